#pragma once
// The common interface of the cluster databases: the system's own "cluster.db" built from the
// cluster analysis's text outputs (TextClusterDatabase) and the profiler's analysis database
// read in place (FullDb::DbClusterDataBase, which also serves a rank's communication-detail
// database). Cluster connections are lent by the database manager's pools, one borrower at a
// time, so the buffers and cached statements here need no lock of their own.
//
// Each storage builds its own SQL; the shared readers here prepare, bind and read, so both
// storages' statements of one operation have the same placeholders and result columns.
// Failures are one error log line and a false, empty or unchanged result; nothing throws,
// except that the writers under the file lock raise std::system_error without a lock.
//
// Writers that hold the file lock (one recursive lock per database path, shared by every
// connection to the file): configuration, schema changes, base information, the parallel
// strategy configuration and the expert tables.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/GenericCache.h"
#include "database/Database.h"
#include "database/PartedRead.h"
#include "modules/communication/ClusterDataRecords.h"
#include "modules/communication/ClusterQueryRecords.h"
#include "modules/communication/CommunicationDetailRecords.h"
#include "protocol/ExpertDataRecords.h"
#include "protocol/CommunicationMessages.h"
#include "protocol/SummaryMessages.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module {

class VirtualClusterDatabase : public Database {
public:
    // The source flag of QueryDurationList for a rank's own communication-detail database;
    // any other flag reads the cluster-wide tables, whose rows carry a rank id.
    static constexpr int32_t RANK_DETAIL_SOURCE = 1;

    static constexpr const char* TOTAL_OP_INFO = "Total Op Info";
    static constexpr const char* PARSE_STATUS_KEY = "Cluster files parsing status";
    static constexpr const char* PARSE_STATUS_FINISH = "FINISH";
    static constexpr const char* PARSE_STATUS_NOT_FINISH = "NOT_FINISH";
    static constexpr const char* EXPERT_HOTSPOT_TABLE = "ExpertHotspotInfo";
    static constexpr const char* EXPERT_DEPLOYMENT_TABLE = "ExpertDeploymentInfo";
    static constexpr size_t EXPERT_BATCH_ROWS = 1024;
    // Settings of the operator-type cache.
    static constexpr uint64_t OP_TYPE_CACHE_CAPACITY = 10;
    static constexpr int64_t OP_TYPE_CACHE_MINUTES = 1440;
    static constexpr uint64_t OP_TYPE_CACHE_RESERVE_BYTES = 2147483648ULL;
    static constexpr uint64_t OP_TYPE_CACHE_DIVISOR = 3;

    using OpTypeCache = GenericCache<std::string, std::vector<OpTypeStatistics>>;
    using BaseInfoMap = std::map<std::string, std::string>;

    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualClusterDatabase() override;

    // ---- Parse status and base information ----

    // Text storage: the "parse_status" row; analysis storage: the connection's own text.
    virtual std::string QueryParseStatus() = 0;
    virtual void UpdateParseStatus(const std::string& status) = 0;
    // Ranks, steps, collect times, the database's path and size (MiB).
    virtual bool QueryBaseInfo(Protocol::SummaryBaseInfo& info) = 0;
    // Appends the rank ids (steps: the step ids) the base information lists.
    virtual bool QueryRanks(std::vector<std::string>& ranks) = 0;
    virtual bool QuerySteps(std::vector<std::string>& steps) = 0;
    // Earliest and latest operator start (nanoseconds); 0 and 0 without rows.
    virtual bool QueryTimeRange(uint64_t& minTime, uint64_t& maxTime) = 0;
    // Stores the collect start time and duration of `info`.
    virtual bool UpdateCollectTime(const Protocol::SummaryBaseInfo& info);
    // The keys that have a row; no keys runs nothing.
    virtual BaseInfoMap QueryBaseInfoByKeys(const std::vector<std::string>& keys);
    // Inserts or replaces every pair in one statement; false for an empty map.
    virtual bool UpsertBaseInfo(const BaseInfoMap& values);

    // The status table under the parse-status key (not ParseStatusManager's states).
    bool IsParseFinished();
    bool UpdateClusterStatus(const std::string& value);

    // ---- Parallel strategy configuration ----

    // Algorithm and the six sizes into `config` (the other fields untouched), "level" into
    // `level`. Missing keys read as empty text and 0; true unless the read itself fails.
    virtual bool QueryParallelStrategyConfig(Protocol::ParallelStrategyConfig& config, std::string& level);
    // Inserts or replaces the eight pairs under the file lock.
    virtual bool UpdateParallelStrategyConfig(const Protocol::ParallelStrategyConfig& config,
                                              const std::string& level);
    // True when `table` exists and has a column named exactly `column` (case-sensitive).
    // `table` is one of the system's own names, never request text.
    bool CheckTableColumn(const std::string& table, const std::string& column);

    // ---- Step statistics and rank lists ----

    // Distinct rank ids of the step statistics, in the engine's order (empty on a failure).
    virtual std::vector<std::string> QueryRankIds() = 0;
    // Raises dp, pp and tp sizes to the largest index of one step's ranks plus 1 and picks
    // the algorithm from the index order; `level` becomes "collected", or "undefined" when
    // every index is 0. False on a negative index or (analysis) a missing index column.
    virtual bool QueryParallelIndexes(Protocol::ParallelStrategyConfig& config, std::string& level) = 0;
    // Rank (as a number) -> its statistics of `stepId`; "All" or "" sum every step. Stage and
    // bubble times come only from a storage that keeps them per rank (the text one).
    virtual bool QueryStepStatistics(const std::string& stepId,
                                     std::map<uint32_t, Timeline::StepStatistic>& statistics) = 0;

    // ---- Communication details ----

    // The step and the group rank set in which the named communication operator ran on the
    // rank, into `body.step` and `body.group` (the last matching row wins; no row leaves them
    // as they were). True whenever the statement was prepared, also with no row.
    virtual bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                          Protocol::CommunicationKernelResponse& body) = 0;
    // Transit and wait time and the agreed bandwidth per transport of one operator. True only
    // with exactly one complete time row; otherwise `detail` is cleared.
    virtual bool QueryDurationList(const std::string& rankId, const std::string& operatorName,
                                   CommunicationDetailTime& detail, int32_t sourceFlag) = 0;
    // The rank id a device (on a host, when one is given) maps to. This storage knows none.
    virtual std::optional<std::string> QueryRankIdByDevice(const std::string& host, const std::string& deviceId);

    // ---- Communication queries ----
    // The analysis storage stores iteration n as "step<n>". Its queries that take a
    // parameter record write that form into the caller's record before they read (the
    // operator details: QueryOperatorCount only), so a second call on one record prefixes
    // again. Use a fresh record per call, except QueryOperatorCount then QueryAllOperators.

    // Per rank and group, the summed "Total Op Info" time; "" and "All" sum every
    // iteration. Rows in the engine's order; empty on a failure.
    virtual std::vector<GroupCommunicationTime> QueryGroupCommunicationTime(const std::string& iterationId) = 0;
    // Up to three operators of `params`' iteration and group on which the fast rank took
    // longer than `slow`'s rank, largest difference first, appended to `slow.opList`.
    virtual bool QueryFastSlowOperatorCompare(const Protocol::DurationListParams& params,
                                              const std::string& fastRankId, SlowRankEntry& slow) = 0;
    // One rank's operators, ordered by params.orderBy (an unknown column becomes
    // "elapseTime") and paged, appended to `operators`.
    virtual bool QueryAllOperators(Protocol::OperatorDetailsParams& params,
                                   std::vector<CommunicationOperatorDetail>& operators) = 0;
    // True when a count was read.
    virtual bool QueryOperatorCount(Protocol::OperatorDetailsParams& params, int32_t& count) = 0;
    // The groups, "p2p" left out, rank sets normalised to "(0, 1, 2)".
    virtual bool QueryGroups(std::vector<CommunicationGroupInfo>& groups) = 0;
    virtual bool QueryMatrix(Protocol::MatrixBandwidthParams& params, std::vector<MatrixInfo>& matrix) = 0;
    // A storage whose matrix query gives its rows in row-id order can read a large matrix by
    // parts: the span of its rows (none: last < first); how many of them lie in each of `parts`
    // (the span cut by SplitRowIds, one part or several per call); then the rows of QueryMatrix
    // whose ids lie in [first, last], `rows` of them, in that order, each handed to `take` (false
    // from it ends the read as failed). False where the storage cannot (the analysis storage
    // scans its table).
    using MatrixRowSink = std::function<bool(MatrixInfo&&)>;
    virtual bool QueryMatrixSpan(const Protocol::MatrixBandwidthParams& params, MatrixRowSpan& span);
    virtual bool QueryMatrixPartSizes(const Protocol::MatrixBandwidthParams& params,
                                      const std::vector<RowIdRange>& parts, std::vector<int64_t>& sizes);
    virtual bool QueryMatrixPart(const Protocol::MatrixBandwidthParams& params, int64_t first, int64_t last,
                                 int64_t rows, const MatrixRowSink& take);
    // A read-only connection of the same storage to the same file for one part of such a read,
    // used on one thread (no lock per call); null where the storage has none.
    virtual std::shared_ptr<VirtualClusterDatabase> OpenPartReader();
    // One row per transport type of the operator.
    virtual bool QueryBandwidth(Protocol::BandwidthDataParams& params, std::vector<BandwidthInfo>& rows) = 0;
    // The packet-size distribution as a JSON object text: {"1.5":[3,12]}.
    virtual bool QueryDistribution(Protocol::DistributionDataParams& params, std::string& distribution) = 0;
    // Distinct operator names, "Total Op Info" first when present.
    virtual bool QueryOperatorNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names) = 0;
    virtual bool QueryRankDurationList(Protocol::DurationListParams& params, std::vector<RankDuration>& rows) = 0;
    // Starts and durations in nanoseconds, ranks in numeric order; "Total Op Info" as the
    // operator lists every other operator.
    virtual bool QueryOperatorTimeline(Protocol::DurationListParams& params,
                                       std::vector<OperatorTimelineItem>& rows) = 0;
    // Sorted operator names of the matrix.
    virtual bool QuerySortOpNames(Protocol::OperatorNamesParams& params, std::vector<std::string>& names) = 0;
    virtual bool QueryPacketData(std::vector<PacketInfo>& rows) = 0;
    virtual bool QueryBandwidthContention(std::vector<BandwidthContentionInfo>& rows, const std::string& rankId) = 0;
    // The same rows of every rank in one read, each rank's in its own list; false when the
    // storage has no such read (its ranks are then read one by one) or it failed.
    virtual bool QueryBandwidthContentionOfRanks(
        std::map<std::string, std::vector<BandwidthContentionInfo>>& /*rowsByRank*/)
    {
        return false;
    }
    virtual bool QueryRetransmission(std::vector<RetransmissionInfo>& rows) = 0;
    // Both reads above in one where the storage has it; false when it has not (each is then
    // read on its own) or it failed.
    virtual bool QueryAdvisorRows(ClusterAdvisorRows& /*rows*/) { return false; }
    // Operator types (digits and "_" removed) per group of one step, counted; cached per
    // connection.
    std::vector<OpTypeStatistics> QueryOperatorTypesByStep(const std::string& stepId);

    // Visible for testing: the step's operator types through `cache` (any clock).
    template <typename Cache>
    void GetOperatorTypesCached(std::vector<OpTypeStatistics>& result, Cache& cache, const std::string& key,
                                const std::string& stepId)
    {
        result = cache.GetOrFetchUnlessEmpty(key, [this, &stepId] { return FetchOperatorTypes(stepId); });
    }

    // The texts as a parenthesised list of SQL literals: ('0', '1'). Empty for an empty list,
    // and, with an error logged, when a text is not a plain id.
    static std::string CheckSqlParam(const std::vector<std::string>& texts);

    // ---- Expert tables (both storages) ----
    // Rows wait in per-connection buffers and go 1024 to a statement. A flush reports false
    // when any batch written since the previous flush failed.

    void AddExpertHotspot(const Summary::ExpertHotspotRow& row);
    void AddExpertDeployment(const Summary::ExpertDeploymentRow& row);
    bool FlushExpertHotspot();
    bool FlushExpertDeployment();
    bool InsertExpertHotspotRows(const std::vector<Summary::ExpertHotspotRow>& rows);
    bool InsertExpertDeploymentRows(const std::vector<Summary::ExpertDeploymentRow>& rows);
    // Empty texts match every stage (version).
    bool DeleteExpertHotspot(const std::string& modelStage, const std::string& version);
    bool DeleteExpertDeployment(const std::string& modelStage, const std::string& version);
    std::vector<Summary::ExpertHotspotRow> QueryExpertHotspot(const std::string& modelStage,
                                                              const std::string& version);
    std::vector<Summary::ExpertDeploymentRow> QueryExpertDeployment(const std::string& modelStage,
                                                                        const std::string& version);

    // Visible for testing: the creation script of the expert tables, shared by both storages.
    static const std::string& ExpertTablesSql();

protected:
    // "cluster_base_info" or "ClusterBaseInfo".
    virtual const char* BaseInfoTable() const = 0;

    // The shared readers of the communication queries; each storage passes its own SQL.
    std::vector<GroupCommunicationTime> ReadGroupCommunicationTime(const std::string& sql,
                                                                   const std::string& iterationValue, bool filtered);
    // The fast rank's and the slow rank's operators side by side, most slowed first; `side` is a
    // storage's select of one rank's operators, closed by ") ".
    static std::string FastSlowCompareSql(const std::string& side);
    bool ReadFastSlowOperatorCompare(const std::string& sql, const Protocol::DurationListParams& params,
                                     const std::string& fastRankId, SlowRankEntry& slow);
    bool ReadOperatorCount(std::string sql, const Protocol::OperatorDetailsParams& params, int32_t& count);
    bool ReadAllOperators(std::string sql, Protocol::OperatorDetailsParams& params,
                          std::vector<CommunicationOperatorDetail>& operators);
    bool ReadGroups(const std::string& sql, std::vector<CommunicationGroupInfo>& groups);
    // The rows of the block's group, iteration and operator, each handed to `take`; `idRange`,
    // when given, binds two more parameters after them.
    bool ReadMatrix(const std::string& sql, const Protocol::MatrixBandwidthParams& params, const MatrixRowSink& take,
                    const std::pair<int64_t, int64_t>* idRange = nullptr);
    bool ReadMatrix(const std::string& sql, const Protocol::MatrixBandwidthParams& params,
                    std::vector<MatrixInfo>& matrix);
    bool ReadBandwidth(const std::string& sql, const Protocol::BandwidthDataParams& params,
                       std::vector<BandwidthInfo>& rows);
    bool ReadSortOpNames(const std::string& sql, const Protocol::OperatorNamesParams& params,
                         std::vector<std::string>& names);
    bool ReadOperatorNames(const std::string& sql, const Protocol::OperatorNamesParams& params,
                           std::vector<std::string>& names);
    bool ReadRankDurationList(const std::string& sql, const Protocol::DurationListParams& params,
                              std::vector<RankDuration>& rows);
    bool ReadOperatorTimeline(const std::string& sql, const Protocol::DurationListParams& params,
                              std::vector<OperatorTimelineItem>& rows);
    bool ReadPacketData(const std::string& sql, std::vector<PacketInfo>& rows);
    bool ReadBandwidthContention(const std::string& sql, const std::string& rankId,
                                 std::vector<BandwidthContentionInfo>& rows);
    // `sql` selects the rank id before the columns of ReadBandwidthContention.
    bool ReadBandwidthContentionOfRanks(const std::string& sql,
                                        std::map<std::string, std::vector<BandwidthContentionInfo>>& rowsByRank);
    bool ReadRetransmission(const std::string& sql, std::vector<RetransmissionInfo>& rows);
    // The counted operator types of `sql`'s rows (?1 = `step`); no value when the statement
    // does not prepare.
    std::optional<std::vector<OpTypeStatistics>> ReadOperatorTypes(const std::string& step, const std::string& sql);
    // The storage's SQL and bound step text for the operator types of `stepId`.
    virtual std::optional<std::vector<OpTypeStatistics>> FetchOperatorTypes(const std::string& stepId) = 0;

    // "(3,1,2)" -> "(1, 2, 3)"; pieces that are no number sort as 0.
    static std::string NormaliseRankSet(const std::string& rankSet);

    // Runs `sql` (operator name at ?1, rank id at ?2; step and group as columns 0 and 1) for
    // both storages.
    bool ReadIterationAndGroup(const std::string& sql, const Protocol::CommunicationKernelParams& params,
                               Protocol::CommunicationKernelResponse& body);

    struct DurationListSql {
        std::string timeSql;
        std::string bandwidthSql;
        bool bindRankId = true;
    };

    bool ReadDurationList(const DurationListSql& sql, const std::string& rankId, const std::string& operatorName,
                          CommunicationDetailTime& detail);

    // Base information: key/value rows of `sql` into `info` (ranks, steps, collect times).
    bool ReadBaseInfo(Protocol::SummaryBaseInfo& info, const std::string& sql);
    // The id list of `key` ("ranks" or "steps") read from the key/value rows of `sql`.
    bool ReadIdListByKey(const std::string& sql, const std::string& key, const char* prepareError,
                         std::vector<std::string>& ids);
    // Every row's first column is a JSON array of ids.
    bool ReadIdListRows(const std::string& sql, const char* prepareError, std::vector<std::string>& ids);
    // Appends the elements of a JSON array text (non-texts as ""); logs a text that is no JSON.
    static void ParseIdList(const std::string& text, std::vector<std::string>& ids);
    static void WarnWithoutSteps(const std::vector<std::string>& steps);
    bool ReadTimeRange(const std::string& sql, uint64_t& minTime, uint64_t& maxTime);
    std::vector<std::string> ReadRankIds(const std::string& sql);
    bool ReadParallelIndexes(const std::string& sql, Protocol::ParallelStrategyConfig& config, std::string& level);
    bool ReadStepStatistics(const std::string& sql, const std::string& stepId,
                            std::map<uint32_t, Timeline::StepStatistic>& statistics);
    // "All" and "" mean every step.
    static bool IsAllSteps(const std::string& stepId) { return stepId.empty() || stepId == "All"; }

    std::vector<std::string> opTypeFilterChars_;
    // Step text -> its operator types; per connection.
    OpTypeCache opTypeStatisticsCache_;

private:
    struct DurationRow {
        std::string iteration;
        std::string group;
    };

    bool ReadDurationTime(const DurationListSql& sql, const std::string& rankId, const std::string& operatorName,
                          CommunicationDetailTime& detail, DurationRow& row);
    bool ReadDurationBandwidth(const DurationListSql& sql, const std::string& rankId,
                               const std::string& operatorName, const DurationRow& row,
                               CommunicationDetailTime& detail);

    // The statement for `count` expert rows: the cached one for a full batch, else a new one.
    SqliteStatement* ExpertInsertStatement(bool hotspot, size_t count, std::unique_ptr<SqliteStatement>& owned);
    bool DeleteExpertRows(const char* table, const char* prepareError, const std::string& modelStage,
                          const std::string& version);

    std::unique_ptr<SqliteStatement> hotspotInsertStmt_;
    std::unique_ptr<SqliteStatement> deploymentInsertStmt_;
    std::vector<Summary::ExpertHotspotRow> hotspotBuffer_;
    std::vector<Summary::ExpertDeploymentRow> deploymentBuffer_;
    bool hotspotWriteFailed_ = false;
    bool deploymentWriteFailed_ = false;
};

}  // namespace Vorn::Module
