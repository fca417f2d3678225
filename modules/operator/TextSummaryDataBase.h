#pragma once
// The operator database over kernel data imported from CSV files: every query reads the table
// "kernel_detail" (one row per kernel; durations and wait times in microseconds as reals,
// start times in nanoseconds). Rows whose accelerator_core is "TRELL" or "COMMUNICATION" are
// communication kernels, all others compute kernels.
//
// Counter (PMU) columns are the table's columns from "aicore_time_us_" on; their names come
// from the user's CSV header, so they pass a name pattern and enter statements only quoted.
//
// Frame: TextSummaryDataBase.cpp; categories and statistics: TextSummaryStatistics.cpp;
// detail and more-info rows: TextSummaryDetails.cpp; the Summary module's detail lists:
// TextSummaryDetailLists.cpp.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/SqliteHandle.h"
#include "modules/operator/KernelDetailRow.h"
#include "modules/operator/KeptPages.h"
#include "modules/operator/StatisticCells.h"
#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::Operator {
struct DetailLineLayout;
}

namespace Vorn::Module::Summary {

class TextSummaryDataBase : public VirtualSummaryDataBase {
public:
    explicit TextSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextSummaryDataBase() override;

    // ---- The import side (TextSummaryImport.cpp) ----

    static constexpr const char* PARSE_FINISHED = "FINISH";
    static constexpr const char* PARSE_NOT_FINISHED = "NOT_FINISH";
    // Status key of the SourceStamps of the kernel files the table was imported from.
    static constexpr const char* SOURCE_STAMPS_KEY = "Kernel source files";
    static constexpr int32_t DEFAULT_BATCH_ROWS = 600;
    static constexpr int32_t BASE_INSERT_COLUMNS = 16;

    // Opens, configures and checks the schema version (another version drops every table).
    bool OpenDb(const std::string& path, bool clear) override;
    bool SetConfig() override;
    bool SetParseStatus(const std::string& value);
    bool IsParseFinished();
    bool DropKernelTable();
    // Fails when the table exists: the import always drops it first.
    bool CreateKernelTable();
    // Prepares the full-batch statement for these counter columns. Prepared for other
    // columns, the pending rows are written first and the statement is prepared anew.
    bool PrepareInsertStatement(const std::vector<std::string>& counterColumns);
    // Queues one row; a full batch is written at once.
    void AddKernelDetail(const KernelDetailRow& row, const std::vector<std::string>& counterColumns);
    // Writes the rows still queued.
    void FlushKernelDetails(const std::vector<std::string>& counterColumns);
    // One INSERT of every row of `rows`; a failed write loses these rows only.
    void InsertKernelDetails(const std::vector<KernelDetailRow>& rows, const std::vector<std::string>& counterColumns);
    // Finalizes the statement and forgets the queued rows and the write counts.
    void ReleaseInsertStatement();
    // Smallest positive start time; the largest 64-bit value when there is none.
    int64_t QueryMinStartTime();
    std::set<std::string> QueryRankIds();
    // The device ids of the table's rows (QueryRankIds), found once per import of the table.
    std::set<std::string> QueryDeviceIds() override;

    // Visible for testing: the fewest ids per range of a detail id scan read side by side, and
    // (an eighth of it) per range of a grouping's rows.
    void SetScanPartIds(int64_t ids) { scanPartIds_ = ids; }
    void SetKeyPartRows(uint64_t ids) { keyPartRows_ = ids; }

    // Visible for testing: rows of a full batch, and the writes done so far.
    int32_t BatchRows() const { return insertBatchRows_; }
    int64_t CachedWrites() const { return cachedWrites_; }
    int64_t OneOffWrites() const { return oneOffWrites_; }
    int64_t FailedWrites() const { return failedWrites_; }

    bool QueryComputeDetail(const Protocol::ComputeDetailParams& params,
                            std::vector<Protocol::ComputeDetailItem>& rows) override;
    bool QueryTotalNum(const std::string& accCore, int64_t& total) override;
    bool QueryCommunicationDetail(const Protocol::CommunicationDetailParams& params,
                                  std::vector<Protocol::CommunicationDetailItem>& rows) override;
    bool QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                       std::vector<Protocol::OperatorDurationInfoRes>& entries) override;
    bool QueryStatistic(Protocol::OperatorStatisticReqParams& params,
                        Protocol::OperatorStatisticInfoResponse& response) override;
    bool QueryDetail(Protocol::OperatorStatisticReqParams& params,
                     Protocol::OperatorDetailInfoResponse& response) override;
    // One run of the detail statement without a page cut, each row handed on as it is read.
    bool WalkDetailRows(Protocol::OperatorStatisticReqParams& params, const DetailRowSink& sink) override;
    bool QueryDetailList(Protocol::OperatorStatisticReqParams& params, std::vector<Protocol::OperatorDetailInfoRes>& rows,
                         std::string& level, const std::string& baselineName) override;
    bool ReadDetailPairSide(Protocol::OperatorStatisticReqParams& params, const std::string& baselineName,
                            DetailPairSide& side, std::string& level) override;
    bool ReadDetailRowsOfIds(const Protocol::OperatorStatisticReqParams& params, const std::vector<int64_t>& ids,
                             std::vector<std::optional<Protocol::OperatorDetailInfoRes>>& rows) override;
    std::set<std::string> DetailListHeaders(Protocol::OperatorStatisticReqParams& params,
                                            const std::string& baselineName) override;
    std::string DetailRowsContext() override;
    // The statistic list is in no order of the request's.
    bool StatisticListFollowsOrder() override { return false; }
    // The list is in no order of the request's.
    std::string DetailPairKey(const Protocol::OperatorStatisticReqParams& /*params*/) override
    {
        return DetailRowsContext();
    }
    bool QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                       Protocol::OperatorMoreInfoResponse& response) override;
    bool QueryStatisticList(Protocol::OperatorStatisticReqParams& params,
                            std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                            const std::string& baselineName) override;
    bool QueryMatmulKernels(std::vector<MatmulKernel>& kernels) override;

    // The counter columns of the table, cached once found; empty (and asked again next time)
    // when the table has no "aicore_time_us_". A name failing the pattern is logged and the
    // call gives none.
    std::set<std::string> GetPmuColumns();

    // Visible for testing: one statistic page read by its paged statement, as QueryStatistic
    // answered before its results were kept between pages.
    bool QueryStatisticPage(Protocol::OperatorStatisticReqParams& params,
                            Protocol::OperatorStatisticInfoResponse& response);
    // Visible for testing: the statements as the queries build them.
    std::string GenerateCategorySql(const Protocol::OperatorCategoryReqParams& params) const;
    static std::string GenerateComputeUnitSql(const Protocol::OperatorCategoryReqParams& params);
    // " ORDER BY "<orderBy>" DESC|ASC" ("descend" -> DESC, anything else ASC) when orderBy is
    // one of `columns`; empty after an error line otherwise.
    static std::string GenerateSortSql(const std::string& orderBy, const std::string& order,
                                       const std::set<std::string>& columns);

private:
    static std::string BuildInsertSql(int32_t rowCount, const std::vector<std::string>& counterColumns);
    // The cached statement when `rowCount` is a full batch (null: never prepared), else a
    // new one-off statement held by `oneOff`.
    sqlite3_stmt* GetInsertStatement(int32_t rowCount, const std::vector<std::string>& counterColumns,
                                     SqliteStatementHandle& oneOff);
    void FinalizeInsertStatement();
    // Rows per full batch for k counter columns, within the connection's parameter limit.
    int32_t BatchRowsFor(size_t counterCount);

    std::string parseStatusKey_ = "Kernel files parsing status";
    // Guarded by resultMutex_; forgotten when the table is dropped.
    std::optional<std::set<std::string>> deviceIds_;
    bool insertStmtPrepared_ = false;
    SqliteStatementHandle insertStmt_;
    std::vector<std::string> preparedColumns_;
    int32_t insertBatchRows_ = DEFAULT_BATCH_ROWS;
    std::vector<KernelDetailRow> pendingRows_;
    int64_t cachedWrites_ = 0;
    int64_t oneOffWrites_ = 0;
    int64_t failedWrites_ = 0;
    int64_t scanPartIds_ = 200000;
    uint64_t keyPartRows_ = 200000;
    // Detail and statistic results between pages; dropped whenever the kernel table changes.
    KeptDetailPages keptDetails_;
    KeptStatisticPages keptStatistics_;
    KeptCategoryPages keptCategories_;
    void InvalidateKeptResults();
    // The category or compute unit of the query; the grouped ones from groupings in parts.
    std::optional<KeptCategoryResult> LoadCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit);

    // The detail statement of a top-K page or of every row.
    enum class DetailForm { TOP_K = 0, ALL_ROWS = 1 };

public:
    // One group of a grouping read in parts: the statistic row it gives (when one is asked for),
    // its cells as the statement orders them, and whether the filters keep it.
    struct KeyGroup {
        Protocol::OperatorStatisticInfoRes row;
        std::vector<StatisticCell> cells;
        bool kept = true;
    };

private:
    // One grouped statement a grouping read answers: its columns and grouping, the cells its
    // groups carry and whether they carry the statistic row.
    struct RowGrouping {
        std::string columns;
        std::string grouping;
        int cells = 0;
        bool statisticRows = false;
    };
    // The groups of each grouped statement of `groupings` over the device's rows (every
    // device's without one) whose core is `cores`, in key order (NULL first), worked out from
    // one read of the rows in id ranges side by side: each group carries its cells, the
    // statistic row (when asked) and whether the filters keep it. Nothing with `failed` clear
    // where the statements must answer themselves (another plan or form, a value they would add
    // up otherwise); nothing with it set after a failed read.
    std::optional<std::vector<std::vector<KeyGroup>>> GroupByRowParts(
        const Protocol::OperatorStatisticReqParams& params, const std::vector<RowGrouping>& groupings,
        const std::string& cores, const char* operation, bool& failed);
    // The compute units of a grouped kind (all but "Operator") as the outer statement gives them.
    std::optional<std::vector<KeyGroup>> ComputeUnitsByRowParts(const Protocol::OperatorCategoryReqParams& params,
                                                                bool& failed);
    std::optional<KeptStatisticResult> StatisticByRowParts(const Protocol::OperatorStatisticReqParams& params,
                                                           bool& failed);
    bool QueryStatisticCount(const Protocol::OperatorStatisticReqParams& params, int64_t& total);
    // The count and every grouped row of the statistic query in page order; none after an
    // error line.
    std::optional<KeptStatisticResult> LoadKeptStatistic(const Protocol::OperatorStatisticReqParams& params);
    // Reads the single count of a kernel-table `sql` bound with the device and top K, then the
    // filter values; `operation` and `purpose` name it in error lines.
    bool RunKernelCountQuery(std::string sql, const Protocol::OperatorStatisticReqParams& params,
                             const std::string& operation, const std::string& purpose, int64_t& total);
    std::string GenerateStatisticBaseSql(const Protocol::OperatorStatisticReqParams& params) const;
    std::string GenerateStatisticSql(const Protocol::OperatorStatisticReqParams& params) const;
    bool RunStatisticQuery(const std::string& sql, const Protocol::OperatorStatisticReqParams& params,
                           std::vector<Protocol::OperatorStatisticInfoRes>& rows, const std::string& baselineName);

    // With `withRowId` the statement ends in the kernel's id ("kernelRowId").
    std::string GenerateDetailBaseSql(const Protocol::OperatorStatisticReqParams& params, DetailForm form,
                                      const std::set<std::string>& pmuNames, bool withRowId = false) const;
    std::string GenerateDetailSql(const Protocol::OperatorStatisticReqParams& params,
                                  const std::set<std::string>& pmuNames, bool withRowId = false) const;
    // The count and the ids of every row of the detail query, in page order; none after an
    // error line. A device's ids come from one narrow scan ordered in memory.
    std::optional<KeptDetailResult> LoadKeptDetail(const Protocol::OperatorStatisticReqParams& params,
                                                   const std::set<std::string>& pmuNames);
    std::optional<KeptDetailResult> ScanKeptDetail(const Protocol::OperatorStatisticReqParams& params,
                                                   const std::set<std::string>& pmuNames);
    // The export lines of the rows of `ids` in that order, straight from the statement, to
    // `sink.line`.
    bool WalkDetailLines(const std::vector<int64_t>& ids, const Protocol::OperatorStatisticReqParams& params,
                         const std::set<std::string>& pmuNames, const Operator::DetailLineLayout& layout,
                         const DetailRowSink& sink);
    // Appends the detail rows of `ids`, in that order.
    bool ReadDetailRowsById(const std::vector<int64_t>& ids, const Protocol::OperatorStatisticReqParams& params,
                            const std::set<std::string>& pmuNames, std::vector<Protocol::OperatorDetailInfoRes>& rows);
    // The detail rows of `ids` in their places; a row that is gone reads as nothing.
    bool PlaceDetailRowsById(const std::vector<int64_t>& ids, const Protocol::OperatorStatisticReqParams& params,
                             const std::set<std::string>& pmuNames,
                             std::vector<std::optional<Protocol::OperatorDetailInfoRes>>& placed);
    bool QueryDetailCount(const Protocol::OperatorStatisticReqParams& params, int64_t& total);
    // Prepares a generated detail statement; an empty one is refused after an error line.
    bool PrepareDetailSql(const std::string& sql, SqliteStatementHandle& handle, const char* what,
                          const std::string& context);
    // Prepares, binds and reads the list's statement (every row, no cut or page); the level of
    // the rows read goes to `level`.
    bool RunDetailQuery(const std::string& sql, const Protocol::OperatorStatisticReqParams& params,
                        const std::set<std::string>& pmuNames, std::vector<Protocol::OperatorDetailInfoRes>& rows,
                        std::string& level, const std::string& baselineName);
    // More-info results between pages, dropped with the others (InvalidateKeptResults).
    KeptDetailPages keptMoreInfo_;
    std::optional<KeptDetailResult> ScanKeptMoreInfo(const Protocol::OperatorMoreInfoParams& params);
};

}  // namespace Vorn::Module::Summary
