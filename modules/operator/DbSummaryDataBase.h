#pragma once
// The operator database over a profiler database read in place. It reads COMPUTE_TASK_INFO,
// TASK, COMMUNICATION_OP, TASK_PMU_INFO and the strings cache of STRING_IDS; its only write
// to the file is the column COMMUNICATION_OP.opType, derived from the operator names when the
// database is opened:
//   opName text "allReduce__12_3" -> opType = the STRING_IDS id of "allReduce_" (NULL when none)
//
// Texts of the results are STRING_IDS values looked up in the strings cache of the file (an
// id the cache lacks reads as itself). Device ids are bound as integers.
//
// Frame, opening and the small queries: DbSummaryDataBase.cpp; statistics and categories:
// DbSummaryStatistics.cpp; the Summary module's detail lists: DbSummaryDetailLists.cpp; the
// detail and more-info rows: DbSummaryDetails.cpp, their statements DbSummaryDetailSql.cpp, the
// task-row scan in parts DbSummaryPartedScan.cpp, one side of a comparison
// DbSummaryDetailPairs.cpp, the kept pages of a file whose kernels have no key of their own
// DbSummaryStatementPages.cpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/ReadAhead.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/KernelOrders.h"
#include "modules/operator/KeptPages.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/PmuTaskCounters.h"
#include "modules/operator/PmuTaskRows.h"
#include "modules/operator/StatisticCells.h"
#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::FullDb {

using Summary::StatisticCell;

class DbSummaryDataBase : public Summary::VirtualSummaryDataBase {
public:
    // What CheckOptionalTables finds.
    enum class TableCheck {
        PRESENT = 0,      // the tables the group needs are there
        MISSING = 1,      // a table is missing: the query succeeds with no rows
        CHECK_FAILED = 2  // the check itself failed: the query fails
    };

    // `reads` runs the opening's reads ahead and keeps what they read (the process's scheduler
    // and budget but in tests).
    explicit DbSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock, Summary::OpeningReads reads = {});
    ~DbSummaryDataBase() override;

    // Opens the file read-write and derives COMMUNICATION_OP.opType. Already open on `path`:
    // true, and the derivation is tried again only when it failed before. A file without
    // COMMUNICATION_OP opens with nothing to derive.
    bool OpenDb(const std::string& path, bool clear) override;

    bool QueryComputeDetail(const Protocol::ComputeDetailParams& params,
                            std::vector<Protocol::ComputeDetailItem>& rows) override;
    bool QueryTotalNum(const std::string& accCore, int64_t& total) override;
    bool QueryCommunicationDetail(const Protocol::CommunicationDetailParams& params,
                                  std::vector<Protocol::CommunicationDetailItem>& rows) override;
    bool QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                       std::vector<Protocol::OperatorDurationInfoRes>& entries) override;
    // Visible for testing: the category or compute unit of its statement alone, which
    // QueryCategory answers by operator type from one read of the kernels where it can.
    bool QueryCategoryByStatement(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                                  std::vector<Protocol::OperatorDurationInfoRes>& entries);
    bool QueryStatistic(Protocol::OperatorStatisticReqParams& params,
                        Protocol::OperatorStatisticInfoResponse& response) override;
    bool QueryDetail(Protocol::OperatorStatisticReqParams& params,
                     Protocol::OperatorDetailInfoResponse& response) override;
    // Visible for testing: the statistic page of its count and page statements alone, which
    // QueryStatistic answers from kept rows.
    bool QueryStatisticPage(Protocol::OperatorStatisticReqParams& params,
                            Protocol::OperatorStatisticInfoResponse& response);
    // Visible for testing: the task rows of a compute detail query in page order from the kernel
    // orders of this opening (waited for); nothing where they cannot answer it.
    std::optional<std::vector<int64_t>> KernelOrderIds(const Protocol::OperatorStatisticReqParams& params);
    // Visible for testing: the page statement's rows of a file whose kernels have no key of their
    // own, from the kernel orders of this opening or (not `fromOrders`) from a narrow read of the
    // kernels; nothing where that road cannot answer.
    std::optional<std::vector<Summary::TaskKernelRow>> KeylessStatementRows(
        const Protocol::OperatorStatisticReqParams& params, bool fromOrders);
    bool WalkDetailRows(Protocol::OperatorStatisticReqParams& params, const DetailRowSink& sink) override;
    bool QueryDetailList(Protocol::OperatorStatisticReqParams& params, std::vector<Protocol::OperatorDetailInfoRes>& rows,
                         std::string& level, const std::string& baselineName) override;
    bool ReadDetailPairSide(Protocol::OperatorStatisticReqParams& params, const std::string& baselineName,
                            Summary::DetailPairSide& side, std::string& level) override;
    bool KeepsDetailPairRows(const Protocol::OperatorStatisticReqParams& params) override;
    bool ReadDetailPairRows(const Protocol::OperatorStatisticReqParams& params, const std::string& baselineName,
                            Summary::DetailPairSide& side) override;
    bool NoteDetailPairSide(Protocol::OperatorStatisticReqParams& params, const std::string& baselineName,
                            const Summary::DetailPairSide& side, std::string& level) override;
    bool ReadDetailRowsOfIds(const Protocol::OperatorStatisticReqParams& params, const std::vector<int64_t>& ids,
                             std::vector<std::optional<Protocol::OperatorDetailInfoRes>>& rows) override;
    std::set<std::string> DetailListHeaders(Protocol::OperatorStatisticReqParams& params,
                                            const std::string& baselineName) override;
    std::string DetailRowsContext() override;
    std::string DetailPairKey(const Protocol::OperatorStatisticReqParams& params) override;
    bool CheckDetailListOrder(Protocol::OperatorStatisticReqParams& params, const std::string& baselineName) override;
    bool DetailListLevelInOrder(Protocol::OperatorStatisticReqParams& params, const std::string& baselineName,
                                Summary::DetailListLevel& level) override;
    bool CheckStatisticListOrder(Protocol::OperatorStatisticReqParams& params,
                                 const std::string& baselineName) override;
    bool QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                       Protocol::OperatorMoreInfoResponse& response) override;
    // Visible for testing: the more-info page of its count and page statements alone, which
    // QueryMoreInfo answers for compute kernels from the task rows of one run.
    bool QueryMoreInfoByStatement(const Protocol::OperatorMoreInfoParams& params,
                                  Protocol::OperatorMoreInfoResponse& response);
    bool QueryStatisticList(Protocol::OperatorStatisticReqParams& params,
                            std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                            const std::string& baselineName) override;
    bool QueryMatmulKernels(std::vector<Summary::MatmulKernel>& kernels) override;

    // Communication groups need COMMUNICATION_OP (and, with `requireComputeTable`,
    // COMPUTE_TASK_INFO); other groups are not checked. Logs a warning for MISSING and an
    // error for CHECK_FAILED.
    TableCheck CheckOptionalTables(const std::string& group, const std::string& operation,
                                   const std::string& logContext, bool requireComputeTable);
    // "l0"/"l1" for the rows just read (the level rule of the interface).
    std::string GetProfilingLevel(const std::vector<Protocol::OperatorDetailInfoRes>& rows);
    // The COMPUTE_TASK_INFO column of the block count: "blockNum", else "blockDim".
    std::string BlockColumn();

    // The counter (PMU) names of the file, found once from one task's metric names; empty when
    // the file has none or a name fails the name pattern (logged).
    std::set<std::string> GetPmuColumns();
    // Visible for testing: a "_time" counter's header and value in microseconds.
    //   ToPmuHeaderName("aicore_time") -> "aicore_time(us)"; ConvertPmuTimeValue(.., "1500") -> "1.5"
    static std::string ToPmuHeaderName(const std::string& name);
    static std::string ConvertPmuTimeValue(const std::string& name, const std::string& value);
    // Visible for testing: the same conversion by the streams alone.
    static std::string ConvertPmuTimeValueByStreams(const std::string& name, const std::string& value);

    // Visible for testing: "[name]" lists of an id text, "1_10" -> "Add_VectorKernel[8,16]".
    std::string DecodeStringIds(const std::string& ids);
    // Visible for testing: per filter with a value on a statistic text column, the ids of the
    // cached strings that contain it (case folded).
    std::vector<std::pair<std::string, std::vector<std::string>>> BuildFilterLists(
        const std::vector<Protocol::OperatorColumnFilter>& filters);

private:
    bool AddCommunicationOpTypeColumn();
    // Prepares `sql` on the connection; nothing, after `failureText` and SQLite's message at
    // error level, when the database is closed or the text does not prepare.
    std::optional<Summary::OperatorStatement> PrepareOrLog(const std::string& sql, const char* failureText);
    // The compute and communication lists: prepared, with the minimum timestamp, the time
    // flag and the page bound.
    std::optional<Summary::OperatorStatement> PrepareListPage(const std::string& sql, const char* failureText,
                                                              const std::string& timeFlag, int64_t currentPage,
                                                              int64_t pageSize);
    std::string StringValue(const std::string& id);
    // The time the start times count from, bound as a value: the minimum timestamp of all
    // imported data, or, while no import registered one (a database without SESSION_TIME_INFO
    // and PYTORCH_API opened alone), the database's first task start.
    int64_t StartTimeBase();

    // Statistics and categories.
    std::string BuildCategorySql(const Protocol::OperatorCategoryReqParams& params) const;
    static std::string BuildCommunicationCategorySql(int kind);
    static std::string BuildComputeUnitSql(const Protocol::OperatorCategoryReqParams& params);
    static std::string BuildCommunicationStatisticSql();
    std::string BuildStatisticSql(const Protocol::OperatorStatisticReqParams& params) const;
    bool QueryStatisticCount(const Protocol::OperatorStatisticReqParams& params, int64_t& total);
    // An operator type's group of the category: its ids, the sum of its durations in ns (NULL
    // when none has one) and that sum in microseconds as the statement rounds it.
    struct RankedGroup {
        int64_t opType = 0;
        int64_t taskType = 0;
        std::optional<int64_t> sumNs;
        std::optional<double> duration;
    };
    std::optional<std::vector<Protocol::OperatorDurationInfoRes>> OperatorTypeCategoryByKernelRead(
        const Protocol::OperatorCategoryReqParams& params, bool computeUnit);
    // The compute unit's sums per core of the groups kept by its cut.
    std::optional<std::vector<Protocol::OperatorDurationInfoRes>> SumByCore(const std::vector<RankedGroup>& groups);
    bool RoundMicroseconds(std::vector<RankedGroup>& groups);
    static std::vector<RankedGroup> TopByDuration(std::vector<RankedGroup> groups, int64_t topK);
    std::optional<Summary::KeptStatisticResult> LoadKeptStatistic(Protocol::OperatorStatisticReqParams params);
    // A compute statistic group read kernel by kernel: SUM, COUNT, max and min of the durations
    // in ns (no value: NULL), and the columns outside the grouping of the row SQLite picks.
    struct KernelGroup {
        std::optional<int64_t> sum;
        int64_t count = 0;
        std::optional<int64_t> max;
        std::optional<int64_t> min;
        bool pickedHere = false;
        std::vector<StatisticCell> others;
    };
    std::optional<std::vector<Protocol::OperatorStatisticInfoRes>> StatisticByKernelRead(
        const Protocol::OperatorStatisticReqParams& params);
    static bool AddKernel(KernelGroup& group, std::optional<int64_t> duration);
    static bool MergeKernels(KernelGroup& earlier, KernelGroup&& later);
    struct GroupKey;
    struct GroupKeyHash;
    std::optional<std::vector<Protocol::OperatorStatisticInfoRes>> StatisticRowsOfGroups(
        const std::map<GroupKey, KernelGroup>& groups, size_t keyCount, bool byType,
        const Protocol::OperatorStatisticReqParams& params);
    bool RunStatisticQuery(const std::string& sql, const Protocol::OperatorStatisticReqParams& params,
                           std::vector<Protocol::OperatorStatisticInfoRes>& rows, const std::string& baselineName);

    // Detail and more-info rows.
    struct DetailStatement;
    // `forExport`: the compute rows end with the kernel's task id (after the counters), and a
    // top K of every row is no cut.
    DetailStatement BuildDetailSql(const Protocol::OperatorStatisticReqParams& params, bool forList,
                                   const std::set<std::string>& pmuNames, bool withOrder = true,
                                   bool forExport = false);
    // `withTaskRow`: the compute rows end with the kernel's task row and kernel row (after the
    // counters). `tables` as ComputeSource joins them (null: as it joins them by default).
    DetailStatement BuildMoreInfoSql(const Protocol::OperatorMoreInfoParams& params,
                                     const std::set<std::string>& pmuNames, bool withTaskRow = false,
                                     const char* tables = nullptr);
    struct MoreInfoPage {
        int64_t total = 0;
        std::vector<Protocol::OperatorDetailInfoRes> rows;
    };
    // The same for a file whose task rows can be two rows (DbSummaryStatementPages.cpp): the
    // statement's rows as (task row, kernel row) pairs, where its plan can be read narrow.
    std::optional<MoreInfoPage> MoreInfoByStatementRows(const Protocol::OperatorMoreInfoParams& params,
                                                        const std::set<std::string>& pmuNames);
    std::optional<std::vector<Summary::TaskKernelRow>> MoreInfoStatementPairs(
        const Protocol::OperatorMoreInfoParams& params, const std::set<std::string>& pmuNames);
    // The (task row, kernel row) pairs of a statement built `withTaskRow`, in its order; nothing
    // when it does not prepare or a read fails.
    std::optional<std::vector<Summary::TaskKernelRow>> StatementPairs(const DetailStatement& statement);
    std::optional<MoreInfoPage> MoreInfoByTaskRows(const Protocol::OperatorMoreInfoParams& params,
                                                   const std::set<std::string>& pmuNames);
    void SetMoreInfoRows(const std::set<std::string>& pmuNames, std::vector<Protocol::OperatorDetailInfoRes> rows,
                         Protocol::OperatorMoreInfoResponse& response);
    bool EachTaskRowIsOneRow();
    bool IsSoleKey(const std::string& table, const std::string& column);
    bool CountRows(const DetailStatement& statement, const std::string& operation, const std::string& purpose,
                   const std::string& context, int64_t& total);
    // Each row of `statement` handed to `take` as it is read; a false from `take` stops early.
    // `read` is the statement, at the row.
    using DetailRowTaker = std::function<bool(Protocol::OperatorDetailInfoRes&& row, sqlite3_stmt* read)>;
    bool StepDetailRows(const DetailStatement& statement, const std::string& operation, const std::string& purpose,
                        const std::string& context, const std::set<std::string>& pmuNames,
                        const DetailRowTaker& take);
    bool WalkJoinedDetailRows(const Protocol::OperatorStatisticReqParams& params,
                              const std::set<std::string>& statementNames, const std::set<std::string>& pmuNames,
                              const std::string& context, const DetailRowSink& sink);
    std::future<std::optional<Summary::PmuTaskCounters>> FoldPmuCounters(const std::set<std::string>& pmuNames,
                                                                        const std::string& context);
    bool RunDetailQuery(const DetailStatement& statement, const std::string& operation, const std::string& purpose,
                        const std::string& context, const std::set<std::string>& pmuNames,
                        std::vector<Protocol::OperatorDetailInfoRes>& rows);
    // The compute detail pages: the ordered task rows of the query kept between pages, each
    // page's rows read by task row.
    std::optional<Summary::KeptDetailResult> ScanKeptDetail(const Protocol::OperatorStatisticReqParams& params,
                                                            const std::string& context);
    static Summary::DetailOrder ScanOrder(const Protocol::OperatorStatisticReqParams& params,
                                          const std::string& orderColumn);
    // The scan, looking up only the strings in `read`.
    std::optional<Summary::KeptDetailResult> ScanKeptDetailReading(const Protocol::OperatorStatisticReqParams& params,
                                                                   const std::set<std::string>& read,
                                                                   const std::string& context);
    // The kept result from the kernel orders of this opening, when they are kept, were read
    // under the query's time base and hold its order and filters; nothing otherwise (the
    // scan then answers).
    std::optional<Summary::KeptDetailResult> KeptFromKernelOrders(const Protocol::OperatorStatisticReqParams& params,
                                                                  const std::string& context);
    // The kept orders of this opening and the query as they hold it, on the same terms.
    struct KernelOrdersOfQuery {
        Summary::KernelOrdersScan::Orders orders;
        Summary::KernelOrderQuery query;
    };
    std::optional<KernelOrdersOfQuery> KernelOrdersFor(const Protocol::OperatorStatisticReqParams& params,
                                                       const std::string& context);
    // The query's order and filters as the kernel orders hold them; nothing for others.
    std::optional<Summary::KernelOrderQuery> KernelOrderQueryOf(const Protocol::OperatorStatisticReqParams& params,
                                                                const std::string& context);
    // The ids of the strings "LIKE ? ESCAPE '\'" finds for a filter value; nothing when one is
    // not an integer or the read fails.
    std::optional<std::unordered_set<int64_t>> StringIdsLike(const std::string& value, const std::string& context);
    // `withKernelRows` for a file whose kernels have no key of their own.
    static Summary::KernelOrdersStatement KernelOrdersSql(const std::string& block, bool withKernelRows);
    // Starts the kernel orders' read of `generation` unless one runs already (`replace`: anew,
    // under `timeBase`); stops the one it replaces.
    void StartKernelOrdersScan(const std::string& path, const std::string& block, uint64_t generation,
                               std::optional<int64_t> timeBase, bool replace);
    std::shared_ptr<Summary::KernelOrdersScan> KernelOrdersScanOf(uint64_t generation);
    // The kernel id scan: its statement (the task row range bound last) and values, what it reads.
    struct IdScan {
        std::string sql;
        std::vector<std::variant<int64_t, std::string>> values;
        const std::unordered_set<int64_t>* stringIds = nullptr;  // set: check the unjoined ids
        bool byKey = false;
        // After the row range, the least and greatest task id of its task rows are bound too.
        bool taskIdBounds = false;
        // How many parts the task rows are read in, side by side.
        size_t parts = 4;
        // A statement read (ReadStatementScan) leaves out the rows its filters drop: no cut counts them.
        bool keptOnly = false;
    };
    // Whether the row's kernel has every unjoined required string: its ids in columns
    // [from, to) are ids of `stringIds`, as the lookups would find them; nothing when one met
    // before a missing one is neither an integer nor NULL, which only the lookup matches exactly.
    static std::optional<bool> NamedByIds(sqlite3_stmt* row, int from, int to,
                                          const std::unordered_set<int64_t>& stringIds);
    struct ScanPart {
        enum class End { DONE, FAILED, UNNAMED };
        std::vector<Summary::DetailScanRow> rows;
        Summary::SortTexts texts;
        End end = End::DONE;
    };
    std::optional<ScanPart> ScanInParts(const IdScan& scan, const std::string& context);
    // Reads part `part` of a scan's bound statement to its end; says how it ended.
    using PartRead = std::function<ScanPart::End(Summary::OperatorStatement& statement, size_t part)>;
    // The scan over the task rows in parts side by side (the parted read's bounds, cut and
    // fan-out), each part on a read-only connection of its own: `begin` is told the number of
    // parts and the rows each makes room for, then `read` steps each. When a part fails, `begin(1, ..)` and one read of the whole on the database's own
    // connection follow. False when a read ends UNNAMED or the scan fails.
    bool ScanPartsSideBySide(const IdScan& scan, const std::string& context,
                             const std::function<void(size_t parts, uint64_t rowsPerPart)>& begin,
                             const PartRead& read);
    // False when the range's task ids cannot bound the scan (a text or blob among them).
    static bool BindScan(Summary::OperatorStatement& statement, const IdScan& scan, int64_t from, int64_t to);
    static void ReadScanPart(Summary::OperatorStatement& statement, const IdScan& scan, ScanPart& part);
    ScanPart::End ReadPartOnOwnConnection(const std::string& path, const IdScan& scan, int64_t from, int64_t to,
                                          size_t part, const PartRead& read);
    static void AppendScanPart(ScanPart& whole, ScanPart&& part);
    // One side of a comparison read narrow (ReadDetailPairSide), looking up only the strings in
    // `read`.
    std::optional<Summary::DetailPairSide> ScanDetailPairs(const Protocol::OperatorStatisticReqParams& params,
                                                           const std::set<std::string>& read,
                                                           const std::string& context,
                                                           std::optional<int64_t>& firstListed);
    static ScanPart::End ReadPairScanPart(Summary::OperatorStatement& statement, const IdScan& scan,
                                          const std::array<int, 3>& idColumns, Summary::DetailPairScan& rows);
    std::optional<std::unordered_map<int64_t, std::string>> StringTexts(const std::vector<int64_t>& ids,
                                                                        const std::string& context);
    // Whether a side is read narrow: compute rows of a file whose task rows are each one row.
    bool ReadsDetailPairsNarrow(const Protocol::OperatorStatisticReqParams& params);
    // The values of the side's tied rows in every column its list may be ordered by.
    bool ReadTiedValues(Summary::DetailPairSide& side, const std::string& context);
    // The ids of STRING_IDS.
    std::optional<std::unordered_set<int64_t>> StringIds(const std::string& context);
    // The counter rows of TASK_PMU_INFO by task, scanned once per opening in the background and
    // waited for here; null when the file's table cannot be mapped (the pages then group the
    // counters of their tasks by a scan).
    std::shared_ptr<const Summary::PmuTaskRows> PmuRowsByTask(const std::string& context);
    // "(rowid BETWEEN .. ) AND " for the counter rows of the table's first task, empty without a
    // map or when that task id is not an integer.
    std::string FirstPmuTaskRows(const std::shared_ptr<const Summary::PmuTaskRows>& map);
    // The condition that limits the counter rows grouped for the task rows `ids` to their runs;
    // empty for no limit.
    std::string PmuRowCondition(const std::vector<int64_t>& ids, const std::string& context);
    bool ReadDetailRowsByTask(const std::vector<int64_t>& ids, const std::set<std::string>& pmuNames,
                              const std::string& context, std::vector<Protocol::OperatorDetailInfoRes>& rows);
    // The same in the places of `ids`; a row that is gone reads as nothing.
    bool PlaceDetailRowsByTask(const std::vector<int64_t>& ids, const std::set<std::string>& pmuNames,
                               const std::string& context,
                               std::vector<std::optional<Protocol::OperatorDetailInfoRes>>& placed);
    bool AnswerDetailPage(Protocol::OperatorStatisticReqParams& params, Protocol::OperatorDetailInfoResponse& response);
    bool QueryKeptDetail(Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames,
                         const std::string& context, std::vector<Protocol::OperatorDetailInfoRes>& rows,
                         int64_t& total);
    // The compute detail pages of a file whose task rows can be two rows of the statement
    // (DbSummaryStatementPages.cpp): the statement's rows in its own order kept between pages,
    // each page's rows read by them. False where they cannot be kept exactly or a read failed:
    // the count and page statements then answer.
    bool QueryKeptStatementDetail(const Protocol::OperatorStatisticReqParams& params,
                                  const std::set<std::string>& pmuNames, const std::string& context,
                                  std::vector<Protocol::OperatorDetailInfoRes>& rows, int64_t& total);
    std::optional<Summary::KeptStatementResult> KeptPairsFromKernelOrders(
        const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames,
        const std::string& context);
    std::optional<Summary::KeptStatementResult> ScanStatementRows(const Protocol::OperatorStatisticReqParams& params,
                                                                  const std::set<std::string>& pmuNames,
                                                                  const std::string& context);
    // A statement over the kernels of one device, as a narrow read of them stands in for it: its
    // plan, its order and the test of the rows it keeps.
    struct NarrowStatement {
        const char* operation = "QueryDetail";  // as its log lines name it
        std::string planned;  // the statement as it runs, with its order and page bound
        std::string deviceId;
        std::string orderColumn;
        Summary::DetailOrder order;
        // Over the columns of its kernel rows (name, accCore, inputShape, ...), values bound in order.
        std::string kept;
        std::vector<std::variant<int64_t, std::string>> keptValues;
        std::set<std::string> tested;  // the columns the order and `kept` test
    };
    NarrowStatement NarrowDetailStatement(const Protocol::OperatorStatisticReqParams& params,
                                          const std::set<std::string>& pmuNames);
    std::optional<NarrowStatement> NarrowMoreInfoStatement(const Protocol::OperatorMoreInfoParams& params,
                                                           const std::set<std::string>& pmuNames);
    std::optional<Summary::KeptStatementResult> ScanNarrowStatement(const NarrowStatement& statement,
                                                                    const std::string& context);
    // The same, looking up only the strings in `joined`; `last` says when no other read follows
    // (its failure is then told).
    std::optional<Summary::KeptStatementResult> ScanNarrowStatementReading(const NarrowStatement& statement,
                                                                           const std::set<std::string>& joined,
                                                                           bool last, const std::string& context);
    // The statement's rows as a scan reads them: the pairs, and the scan rows that order them.
    struct StatementScan {
        std::vector<Summary::TaskKernelRow> pairs;
        ScanPart scan;
    };
    static ScanPart::End ReadStatementScan(Summary::OperatorStatement& statement, const IdScan& scan,
                                           StatementScan& read);
    std::optional<StatementScan> ScanStatementWhole(const IdScan& scan, const std::string& context);
    bool OrderKernelsOfEachTask(StatementScan& read, const std::string& context);
    std::optional<std::vector<std::string>> IndexedKernelColumns(const std::string& context);
    // Kernel columns by kernel row.
    struct KernelKeys {
        std::unordered_map<int64_t, std::vector<Summary::SortValue>> values;
        Summary::SortTexts texts;
    };
    std::optional<KernelKeys> ReadKernelKeys(const std::vector<int64_t>& kernelRows,
                                             const std::vector<std::string>& columns, const std::string& context);
    std::optional<StatementScan> ScanStatementInParts(const IdScan& scan, const std::string& context);
    std::optional<QueryPlan> PlanOf(const std::string& sql);
    // The loops of `sql`'s plan over the kernels, their tasks and their required strings, in plan
    // order; nothing when it does not prepare or a line of it reads as nothing known.
    std::optional<std::vector<PlanLoop>> KernelLoops(const std::string& sql);
    bool ReadStatementRows(const std::vector<Summary::TaskKernelRow>& page, const std::set<std::string>& pmuNames,
                           const std::string& context, std::vector<Protocol::OperatorDetailInfoRes>& rows);
    // Renames the "_time" counters of `rows` to their headers and gives the header set;
    // with resultMutex_ held it also becomes pmuHeaders_.
    std::set<std::string> RenamePmuTimeColumns(const std::set<std::string>& pmuNames,
                                               std::vector<Protocol::OperatorDetailInfoRes*>& rows);

    Summary::KeptDetailPages keptDetails_;
    Summary::KeptStatementPages keptStatementDetails_;
    // The more-info rows of a statistic row, by task row (keyed kernels) or by pair.
    Summary::KeptDetailPages keptMoreInfo_;
    Summary::KeptStatementPages keptStatementMoreInfo_;
    Summary::KeptStatisticPages keptStatistics_;
    Summary::KeptCategoryPages keptCategories_;
    // Starts the counter row scan of `generation` unless it runs already; stops the one it
    // replaces.
    void StartPmuRowsScan(const std::string& path, uint64_t generation);

    // The counter row map of the opening `pmuRowsGeneration_` names, scanned in the background
    // from the opening on; OpenDb moves pmuGeneration_ on and starts a scan of the file as it is,
    // stopping the one before, so a map of an earlier file is never read.
    const Summary::OpeningReads openingReads_;
    std::mutex pmuRowsMutex_;
    std::shared_ptr<Summary::PmuTaskRowsScan> pmuRowsScan_;
    uint64_t pmuRowsGeneration_ = 0;
    std::atomic<uint64_t> pmuGeneration_{0};
    // The kernel orders of the opening `kernelOrdersGeneration_` names (of pmuGeneration_), read
    // in the background from the opening on, as the counter map is.
    std::mutex kernelOrdersMutex_;
    std::shared_ptr<Summary::KernelOrdersScan> kernelOrdersScan_;
    uint64_t kernelOrdersGeneration_ = 0;
    // Guarded by resultMutex_ of the interface: the counter names of the opening
    // `pmuColumnsGeneration_` names, found anew for a later one.
    void ForgetPmuColumnsOfEarlierOpening();
    std::set<std::string> pmuColumns_;
    uint64_t pmuColumnsGeneration_ = 0;
    std::optional<int64_t> firstTaskStart_;
    // Guarded by the state lock (set while opening).
    std::string blockColumn_ = "blockDim";
    bool opTypeDerived_ = false;
};

}  // namespace Vorn::Module::FullDb
