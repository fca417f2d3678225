#pragma once
// The trace database over one profiler database (the SQLite file the accelerator's profiler
// writes for one rank or device), read in place, and over the shared in-memory overlap
// databases derived from such ranks.
//
// Opening configures the connection so that every query may name the profiler tables of the
// catalogue freely: a table the profiler did not write reads as an empty temporary table of
// the expected columns, visible to this connection only. The table flags are taken before and
// describe the profiler's own tables.
//
// One object per pooled connection, lent to one user at a time; stand-alone objects (the
// project parsers) are made with OpenStandalone, which shares the manager's per-path lock.
// The strings cache and the host key registry are process-wide and locked on their own.
//
// Queries never change the profiler's data. The writes are the journal switch of the base
// configuration, the card alias and the import-time derivations (derived columns, their
// reset, OVERLAP_ANALYSIS, wait times, the device of each communication operator and the
// status entries), each under the path lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/SqliteStatement.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/communication/ByteAlignmentInfo.h"
#include "modules/timeline/dbtrace/DbTraceLaneNodes.h"
#include "modules/timeline/tracedb/LightSliceCache.h"
#include "modules/timeline/tracedb/SliceDetailsInPageOrder.h"
#include "modules/timeline/dbtrace/OverlapIntervals.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/sql/AdviceSqlRecords.h"
#include "modules/timeline/sql/SearchTrackFilter.h"
#include "protocol/AdvisorMessages.h"

namespace Vorn::Module::Timeline {
class CounterTrackRegistry;
}  // namespace Vorn::Module::Timeline

namespace Vorn::Module::FullDb {

// The four host-core tables of a threading-analysis database; all four named or all empty.
struct HostCoreTables {
    std::string processTable;
    std::string threadTable;
    std::string metricDescTable;
    std::string metricTable;

    bool operator==(const HostCoreTables&) const = default;
};

// One busy interval of a device.
struct TaskInterval {
    int64_t startNs = 0;
    int64_t endNs = 0;
    int64_t kind = 0;  // 0 a compute task, 1 a communication operator

    bool operator==(const TaskInterval&) const = default;
};

// What QueryDeviceTimeRange finds for one device.
struct DeviceTimeRange {
    std::vector<TaskInterval> computeIntervals;
    std::vector<TaskInterval> communicationIntervals;
    std::optional<std::pair<int64_t, int64_t>> range;  // (MIN(startNs), MAX(endNs)) of its tasks
};

class DbTraceDataBase : public Timeline::VirtualTraceDatabase {
public:
    using RankDeviceMap = std::unordered_map<std::string, std::string>;

    // Not opened here: the pool opens it with OpenDb, or OpenSharedMemoryDb for overlap URIs.
    explicit DbTraceDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbTraceDataBase() override;

    // A stand-alone object on the database manager's lock of `path`, opened without clearing;
    // null when the open fails. Pass the path the file's pool uses: the strings cache is keyed
    // by it.
    static std::unique_ptr<DbTraceDataBase> OpenStandalone(const std::string& path);

    // ---- Opening and configuration ----

    // Refuses a path that does not exist (nothing is created), opens, loads the schema
    // version and configures the connection.
    bool OpenDb(const std::string& path, bool clear) override;
    // The base configuration, the table flags, the placeholder tables and case-sensitive LIKE.
    bool SetConfig() override;
    // Table name -> "create TEMPORARY table if not exists <name> (<columns>)" of the 17
    // catalogue tables that stand in for missing profiler tables.
    static const std::map<std::string, std::string>& TableCreateStatements();

    // The folder above the profiler output folder of a path, joined with "/" and ending in
    // "/": "/runs/job1/PROF_01_x/device_0/a.db" -> "runs/job1/". The walk stops at the first
    // component that begins with "PROF_" or ends with "_zorbel_pt" or "_zorbel_fr"; no such
    // component gives "".
    static std::string FindProfilerRootPath(const std::string& path);

    // ---- Table checks ----

    // At least one of TASK, VRAX_API, PYTORCH_API, COMMUNICATION_OP, DPU_TASK exists (asked
    // of the database each time).
    bool HasTraceTables();
    HostCoreTables QueryHostCoreTables();
    bool HasHostCoreTables();
    // The four host-core tables and none of the trace tables.
    bool IsThreadingAnalysisDb();
    // The table exists and holds at least one row.
    bool TableHasRows(const std::string& table);

    bool HasPytorchApi() const { return hasPytorchApi; }
    bool HasVraxApi() const { return hasVraxApi; }
    bool HasKvixEvents() const { return hasKvixEvents; }
    bool HasCommunicationOp() const { return hasCommunicationOp; }
    bool HasCcu() const { return hasCcu; }
    bool HasDpuTask() const { return hasDpuTask; }
    bool HasTask() const { return hasTask; }
    bool HasComputeTaskInfo() const { return hasComputeTaskInfo; }
    bool HasStringIds() const { return hasStringIds; }
    // What the file lacks of the tables most views read (TASK, STRING_IDS, COMPUTE_TASK_INFO):
    // "the file has no table STRING_IDS", "the file has no tables TASK and COMPUTE_TASK_INFO";
    // empty when it has them all, or is a threading-analysis database (which has none of them).
    std::string MissingTablesNote();
    // The same for the tables of `needed` alone.
    std::string MissingTablesNote(const std::vector<std::string>& needed) const;
    const std::string& GetProfilerRootPath() const { return profilerRootPath; }

    // ---- Answers for features a profiler database has no data for ----

    bool QueryTextSlicesByName(const std::string& name, const std::string& metaType,
                               std::vector<Protocol::NamedSliceItem>& slices) override;
    bool QueryCommunicationStatisticsData(const Protocol::SummaryStatisticParams& params,
                                          std::vector<Protocol::SummaryStatisticsItem>& items) override;
    bool QueryStepDuration(const std::string& stepId, uint64_t& start, uint64_t& end) override;
    Timeline::LayerOperatorTime QueryLayerOperatorTime(const Protocol::SystemViewParams& params,
                                                       const std::string& namePattern, uint64_t minTimestamp,
                                                       const std::string& windowClause) override;
    std::pair<std::string, std::string> QueryKernelTid(uint64_t trackId) override;

    // ---- Strings cache (process-wide, per database path) ----

    // Loads STRING_IDS of this database unless its path already has names.
    void InitStringsCache();
    // The name of an id of the database at `path`; the id itself when unknown.
    static std::string LookupString(std::string_view path, std::string_view id);
    // The ids at `path` whose name contains `needle` (ASCII case folded unless `matchCase`), in
    // increasing id-text order.
    static std::vector<std::string> SearchStringIds(std::string_view path, std::string_view needle, bool matchCase);
    static void ClearStringsCache();

    // ---- Host key, card alias, parallel groups ----

    // "<hostName><hostUid>_<number> ", cached once built; empty while HOST_INFO has no row.
    std::string GetHostName() override;
    std::string BuildHostKey(const std::string& rootPath);
    // The single distinct host of HOST_INFO; empty for none or several.
    std::string GetRawHostName() override;
    // "Threading Analysis" for a threading-analysis database, else the stored alias.
    std::string QueryCardAlias() override;
    // Stores `cardAlias` in META_DATA; false without that table.
    bool SetCardAlias(const Protocol::SetCardAliasParams& params) override;
    // Adds the "parallel_group_info" groups of META_DATA to the metadata cache.
    void LoadParallelGroupInfo();

    // ---- Time ranges ----

    // The host-core process table's span, for a threading-analysis database; otherwise true
    // with both left alone (UpdateSessionTime registers ordinary databases).
    bool QueryExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp) override;
    // Registers the database's time range in the time registry under the file id.
    void UpdateSessionTime(const std::string& fileId);
    // The compute and communication intervals and the task span of one device; true when the
    // span is known and some interval exists. Holds the path lock throughout.
    bool QueryDeviceTimeRange(const std::string& deviceId, DeviceTimeRange& out);
    // Runs one interval query of QueryDeviceTimeRange; zero-length rows are left out.
    bool CollectIntervals(const std::string& sql, const std::string& deviceId, bool bindDevice, int64_t kind,
                          std::vector<TaskInterval>& intervals);

    // ---- Ranks and devices ----

    // Rank id -> largest device id on a one-device database, device id -> itself on a
    // multi-device one; empty unless the file flag is 1 and RANK_DEVICE_MAP has rows.
    RankDeviceMap QueryRankDeviceMap();
    // The device id of the profiler tables for a requested rank, device or unit id.
    std::string ResolveDeviceId(const std::string& requestedId);
    // The card ids the database offers (cached per object); its own path when it lists none.
    std::vector<std::string> QueryCardIds();
    // The first deviceId of MEMORY_RECORD; without one the smallest deviceId of TASK, then the
    // smallest id of NPU_INFO (logged); empty when none of them names a device.
    std::string QueryFirstDeviceId();
    // Adds the distinct device ids of StepTraceTime.
    void QueryStepTraceDeviceIds(std::set<std::string>& deviceIds);
    // The device ids of NPU_INFO of the file id; this database's own path is read on this
    // connection (and cached) instead of through the manager.
    std::vector<uint64_t> QueryNpuIds(const std::string& fileId);
    bool HasSingleNpu(const std::string& fileId);

private:
    // The NPU_INFO ids of this database, read once.
    const std::vector<uint64_t>& OwnNpuIds();
    // Column 0 of the first row of `select` + `table` + `tail`, a fixed statement text; empty
    // when the table is missing or holds no such row.
    std::string QueryFirstText(const char* table, const char* select, const char* tail);
    // Registers one session row in the time registry.
    void RegisterSessionRange(const std::string& fileId, int64_t start, int64_t end);
    std::string SessionTimeSql();
    // The (start, end) rows of SessionTimeSql with both times set and neither below 0; nullopt,
    // after a log line, when it cannot run.
    std::optional<std::vector<std::pair<int64_t, int64_t>>> ReadSessionRanges();

    uint32_t writeBatchSize = 5000;
    bool writeStatementsPrepared = false;
    bool hasPytorchApi = false;
    bool hasVraxApi = false;
    bool hasKvixEvents = false;
    bool hasCommunicationOp = false;
    bool hasCcu = false;
    bool hasDpuTask = false;
    bool hasTask = false;
    bool hasComputeTaskInfo = false;
    bool hasStringIds = false;
    std::string hostKey;
    std::string profilerRootPath;
    std::string rankLabelName = "RANK_LABEL";
    std::unique_ptr<SqliteStatement> updateTaskDepthStmt;
    std::unique_ptr<SqliteStatement> updatePytorchApiDepthStmt;
    std::unique_ptr<SqliteStatement> updateVraxApiDepthStmt;
    std::unique_ptr<SqliteStatement> updateKvixEventsDepthStmt;
    std::unique_ptr<SqliteStatement> insertOverlapStmt;
    std::vector<std::string> cardIdList;
    std::optional<std::vector<uint64_t>> npuIds;

    // ---- Import-time derivations, written into the profiler's own file ----
public:
    // One wait time waiting to be written.
    struct WaitTimeUpdate {
        int64_t waitNs = 0;
        int64_t rowId = 0;       // ROWID in COMPUTE_TASK_INFO (compute) or COMMUNICATION_OP
        bool compute = false;    // the query's "compute" rows; the others are "communication"
        bool clear = false;      // written as NULL
    };

    // Adds the derived columns and, once per build (PRAGMA user_version), clears the derived
    // values, creates OVERLAP_ANALYSIS and marks the derivations still to run. Everything
    // after the version check is one transaction: a reset stopped half-way leaves the file as
    // it was. Failing statements are logged and the next one runs.
    void InitOverlapAnalysisTable();
    // ALTER TABLE ... ADD COLUMN when the table is present and lacks the column.
    void AddColumnIfMissing(bool tablePresent, const std::string& table, const std::string& column,
                            const std::string& type);

    // Adds COMMUNICATION_OP.deviceId and fills it from the first task of each operator; true
    // when the column is in place (now or before) or there is no such table.
    bool InitCommunicationOpDeviceId();
    // Stores in waitNs of COMPUTE_TASK_INFO and COMMUNICATION_OP how long the row's device was
    // idle since the previous activity on it (by start). False when a statement did not
    // prepare, the query gave no rows to read or a write failed; earlier batches stay. The
    // wait times come from DbReadAhead when the import read them ahead.
    bool UpdateWaitTime();
    // The wait times, in the order they are written; false (after a log line) when the query
    // could not be read whole, with the rows read until then.
    struct WaitTimeRows {
        bool prepared = false;  // the query and its reading connection could be had
        bool executed = false;  // it gave rows to read
        bool readAll = false;
        std::vector<WaitTimeUpdate> updates;
        // waitNs as each table stores it, by row id; read only when both tables could be.
        struct Stored {
            int64_t rowId = 0;
            bool isInteger = false;
            bool isNull = true;
            int64_t value = 0;
        };
        bool storedRead = false;
        std::vector<Stored> storedCompute;
        std::vector<Stored> storedCommunication;
        // The column reads 0 where the import never wrote (it added it with that default):
        // rows no wait is computed for are set to NULL, as on a column added without one.
        bool computeDefaultsToZero = false;
        bool communicationDefaultsToZero = false;
    };
    WaitTimeRows ReadWaitTimes();
    // Writes and empties pendingWaitTimes in one transaction; false when a write failed (the
    // list is emptied all the same) or the transaction did not start or end.
    bool FlushWaitTimes(SqliteStatement& computeStatement, SqliteStatement& communicationStatement);

    // Prepares once the depth updates of the present tables and the overlap insert; fails
    // while a present table lacks its depth column.
    bool PrepareOverlapStatements();
    // Replaces OVERLAP_ANALYSIS by the analysis of every device; false only when writing the
    // rows of a device failed (earlier devices stay). The intervals come from DbReadAhead when
    // the import read them ahead.
    bool ComputeOverlapAnalysis();
    // The intervals of every device with any, as ComputeOverlapAnalysis writes them.
    struct OverlapDevice {
        std::string deviceId;
        std::vector<OverlapInterval> intervals;  // types 0 and 1, sorted
        std::vector<OverlapInterval> derived;    // types 2 and 3
    };
    std::vector<OverlapDevice> ReadOverlapAnalysis();
    // Appends the merged computing (type 0) or communication (type 1) intervals of a device.
    void QueryBusyIntervals(bool compute, std::vector<OverlapInterval>& out, const std::string& deviceId);
    // Earliest start and latest end of the device's tasks, leaving out the kinds that do not
    // bound its activity; false without a usable range.
    bool QueryTaskTimeRange(std::pair<int64_t, int64_t>& range, const std::string& deviceId);
    // The type 2 and type 3 rows of a device from its sorted type 0 and type 1 rows.
    std::vector<OverlapInterval> DeriveOverlapIntervals(const std::vector<OverlapInterval>& sorted,
                                                        const std::string& deviceId);
    // Writes rows of one device in transactions of writeBatchSize rows.
    bool InsertOverlap(const std::vector<OverlapInterval>& rows, const std::string& deviceId);
    // A plain read-only connection to the same file, for reads beside this connection's work;
    // empty (after a log line) when it cannot be had.
    SqliteConnectionHandle OpenReadConnection();

private:
    // The part of InitOverlapAnalysisTable that runs only when the build changed.
    void ResetDerivedData();
    // OVERLAP_ANALYSIS exists and came with the profiler's file (not made by an import).
    bool IsOverlapTableUpstream();
    // Commits the reset's transaction; a failed commit is rolled back.
    void EndResetTransaction();
    // Rolls back a transaction still open on this connection (after a failed commit).
    void RollbackIfOpen();
    // A read-only connection to the same file for the wait-time query, with the placeholders
    // of the tables it names; empty (after a log line) when it cannot be had.
    SqliteConnectionHandle OpenActivityReader();

    std::vector<WaitTimeUpdate> pendingWaitTimes;

    // ---- Kernel details, communication kernel lookup and advisor queries ----
public:
    // One page of "unit/kernelDetails": the compute kernels of `deviceId` and, unless
    // `computingOnly`, the communication operators (one row per operator name, whatever its
    // device), filtered, windowed, sorted and paged; `count` counts the rows before paging.
    // False, body unfilled, when the statement cannot be made (a filter on a column the page
    // does not have included) or gives no rows to read. `timeOffset` is the minimum timestamp.
    bool QueryKernelDetailData(const Protocol::KernelDetailsParams& params, Protocol::KernelDetailsResponse& body,
                               uint64_t timeOffset) override;
    // Binds the page's LIMIT and OFFSET, runs the statement and appends its rows; kernels that
    // start before `timeOffset` are left out.
    bool ReadKernelDetailRows(SqliteStatement& statement, const Protocol::KernelDetailsParams& params,
                              Protocol::KernelDetailsResponse& body, uint64_t timeOffset,
                              const std::string& blockColumn);
    // The distinct core types of the compute kernels, in text order; empty on failure.
    std::vector<std::string> QueryCoreType() override;
    // The number of compute kernels, of core type `coreType` when it is not empty; 0 on failure.
    // The count needs no time offset; the parameter is the interface's.
    uint64_t QueryTotalKernel(const Protocol::KernelDetailsParams& params, uint64_t minTimestamp) override;

    // Places the communication operator `name` on the timeline: its row id, lane, start and
    // rank. On a database of several devices only an operator with a task on the rank's
    // device counts. True when the query ran, also with no match (body unchanged).
    bool QueryCommunicationKernelInfo(const std::string& name, const std::string& rankId,
                                      Protocol::CommunicationKernelResponse& body) override;

    // The advice queries. Each appends to its output and returns false (nothing appended) only
    // when its statement cannot be made or run; an order column outside the statement's
    // result columns, or a direction other than "ASC"/"DESC", is refused that way.

    // Framework calls whose name is in `optimizerList`, an SQL list of quoted names
    // (StringUtil::JoinQuoted). False, with a warning, without PYTORCH_API.
    bool QueryAffinityOptimizer(const Advisor::AdvisorQueryParams& params, const std::string& optimizerList,
                                std::vector<Protocol::TraceSliceItem>& slices, uint64_t timeOffset) override;
    // AI CPU tasks of the device whose type is listed, whose data types a rule flags, or that
    // last 20 ns or more.
    bool QueryAICpuOpCanBeOptimized(const Advisor::AdvisorQueryParams& params,
                                    const std::vector<std::string>& listedTypes,
                                    const Timeline::AiCpuRuleTable& rules, std::vector<Protocol::AdvisorOpItem>& ops,
                                    uint64_t timeOffset) override;
    // Tasks of the device of "brqnn..." operators whose name occurs at least `threshold` times
    // in the whole database.
    bool QueryBrqnnOpExceedThreshold(const Advisor::AdvisorQueryParams& params, uint64_t threshold,
                                     std::vector<Protocol::AdvisorOpItem>& ops, uint64_t timeOffset) override;
    // The outermost "aten::" and "npu::" calls of each thread (by global thread id), appended
    // to calls[thread], and the positions among them of those named in `apiNames`, appended
    // to hits[thread] counting from 0 for this call. Every thread found gets both entries.
    bool QueryAffinityApi(const Advisor::AdvisorQueryParams& params, const std::set<std::string>& apiNames,
                          uint64_t timeOffset, std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                          std::map<uint64_t, std::vector<uint32_t>>& hits) override;
    // The same calls as one table, read without building an item per call where it can.
    bool QueryAffinityCallTable(const Advisor::AdvisorQueryParams& params, const std::set<std::string>& apiNames,
                                uint64_t timeOffset, Timeline::AffinityCallTable& table) override;

    // One page of the device's tasks that begin a run matching a fusion rule; the first rule
    // that matches names the run. No rules: true, no rows, no statement. `count` (the matches
    // before paging) is kept when the page holds no row; `dbPath` is left to the caller.
    bool QueryFusibleOperators(const Advisor::AdvisorQueryParams& params, const std::vector<Advisor::FusionRule>& rules,
                               Protocol::FusibleOperatorResult& result, uint64_t timeOffset) override;
    // Every match of those tasks, read once for every order. No rules: answered, no matches.
    Timeline::FusionScanOutcome QueryFusionMatches(const Advisor::AdvisorQueryParams& params,
                                                   const std::vector<Advisor::FusionRule>& rules, uint64_t timeOffset,
                                                   std::vector<Timeline::FusionMatch>& matches) override;
    // Runtime calls of single-operator compile-and-execute. When some but fewer than
    // `minimumCount` records are in `ops` afterwards, the list is emptied (logged); true.
    bool QueryOperatorDispatchData(const Advisor::AdvisorQueryParams& params, std::vector<Protocol::AdvisorOpItem>& ops,
                                   uint64_t timeOffset, uint64_t minimumCount) override;

    // ---- Flows, flow categories, the pipeline view and the communication advisor ----
public:
    // The derived table of every connection id with its flow category ("HostToDevice",
    // "async_npu", "async_task_queue", "fwdbwd", "KvIx"), written once by the import.
    static constexpr const char* CONNECTION_CATS_TABLE = "connectionCats";
    // The rows of one table that carry the selected slice's connection id, earliest first.
    using FlowEnds = std::vector<Protocol::FlowDetailItem>;

    // Throws DatabaseException when a connection-id or flow-end query fails.
    bool QueryUnitFlows(const Protocol::UnitFlowsParams& params, std::vector<Protocol::UnitFlowGroup>& categories,
                        uint64_t timeOffset, uint64_t trackId) override;
    // Creates connectionCats unless it exists (its content is never refreshed). The rows come
    // from DbReadAhead when the import read them ahead.
    bool CreateConnectionCatsTable();
    // The rows connectionCats is made of, in the order its creation inserts them; `exists`
    // when the table is there already (nothing is read).
    struct ConnectionCategoryRows {
        bool exists = false;
        bool read = false;
        // A row's connectionId as its type and value (a text one by its place in `texts`) and
        // its category by its place in `cats`: 10^6 rows and more stay small.
        struct Row {
            int64_t integer = 0;  // the value, or the place of the text
            double real = 0;
            uint8_t type = 0;     // of connectionId: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_NULL
            uint32_t cat = 0;
        };
        std::vector<Row> rows;
        std::vector<std::string> texts;
        std::vector<std::string> cats;
    };
    ConnectionCategoryRows ReadConnectionCategories();
    // Makes connectionCats of the rows read, unless it exists; false (rolled back) when a
    // statement fails.
    bool WriteConnectionCategories(const ConnectionCategoryRows& read);
    // False while connectionCats does not exist.
    bool QueryFlowCategoryList(std::vector<std::string>& categories) override;

    // Visible for testing: the pairing steps of QueryUnitFlows, tried in this order until one
    // appends its category. Each flow goes from the first end of one list to the first of
    // another.
    // "KvIx": first marker -> first task, when both have the same rank id.
    static bool FindKvixFlow(const std::string& connectionId, const FlowEnds& markers, const FlowEnds& tasks,
                             std::vector<Protocol::UnitFlowGroup>& categories);
    // "HostToDevice" from the first runtime call, "async_npu" from the first framework call,
    // each to the first task and to the first communication operator of its rank id.
    static bool FindHostToDeviceFlows(const std::string& connectionId, const FlowEnds& frameworkCalls,
                                      const FlowEnds& runtimeCalls, const FlowEnds& tasks,
                                      const FlowEnds& communicationOps,
                                      std::vector<Protocol::UnitFlowGroup>& categories);
    // "async_task_queue": first -> second framework call named "Enqueue..." or "Dequeue...".
    static bool FindAsyncTaskQueueFlow(const std::string& connectionId, const FlowEnds& frameworkCalls,
                                       std::vector<Protocol::UnitFlowGroup>& categories);
    // "fwdbwd": first -> second framework call.
    static bool FindFwdBwdFlow(const std::string& connectionId, const FlowEnds& frameworkCalls,
                               std::vector<Protocol::UnitFlowGroup>& categories);

    // Holds the path lock while it rebuilds this connection's temporary pair table and reads
    // the phases.
    bool QueryFwdBwdDataByFlow(const std::string& rankId, uint64_t timeOffset, const Timeline::TraceSql::TimeRange& range,
                               std::vector<Protocol::TraceSliceItem>& slices) override;
    bool QueryP2PCommunicationOpData(const std::string& rankId, uint64_t timeOffset,
                                     const Timeline::TraceSql::TimeRange& range,
                                     std::vector<Protocol::TraceSliceItem>& slices) override;
    // Always true: an operator list that could not be read is simply shorter.
    bool QueryByteAlignmentAnalyzerData(std::vector<Communication::ByteAlignmentOperatorInfo>& operators) override;
    // Rows of StepTaskInfo, absolute times; false without that table.
    bool QueryFwdBwdDataFromKvix(std::vector<Protocol::TraceSliceItem>& slices) override;
    // Communication operators whose name holds "send" or "receive", absolute times, with the
    // profiler's opConnectionId (empty where it wrote none).
    bool QueryCommunicationOpsWithConnectionId(std::vector<Protocol::TraceSliceItem>& slices) override;

private:
    // The affinity calls by the profiler's ordered statement, where the narrow scan cannot
    // promise its order.
    bool QueryAffinityApiByStatement(const Advisor::AdvisorQueryParams& params, const std::set<std::string>& apiNames,
                                     uint64_t timeOffset,
                                     std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                     std::map<uint64_t, std::vector<uint32_t>>& hits);

    // What every flow-end query of one selection shares.
    struct FlowSelection {
        const Protocol::UnitFlowsParams& params;
        uint64_t timeOffset = 0;
        std::string connectionId;
        std::optional<uint64_t> singleDeviceId;  // set when the rank has exactly one device
        std::optional<std::unordered_map<std::string, std::string>> deviceRanks;  // read on first use
    };

    // What a flow-end query adds to the columns and values every one of them has.
    enum class FlowEndForm {
        Plain,
        TaskWithMarkerDomain,  // a column "domainId": the domain of a marker on the task's connection
        BoundDevice,           // binds the rank's one device id as its third value
    };

    // The ends of one table for the selection's connection id.
    FlowEnds QueryFlowEnds(FlowSelection& selection, const char* fragment, FlowEndForm form);
    // Device id -> the smallest rank id the rank/device map pairs with it.
    std::unordered_map<std::string, std::string> QueryDeviceRanks();
    // Names the task ends by their slices of the device-task repository.
    void CompleteHardwareNames(const std::string& rankId, FlowEnds& taskEnds);

    // ---- The lane tree of a rank ----
public:
    using UnitTrackList = std::vector<std::unique_ptr<Protocol::UnitTrack>>;
    // (process id, thread id) -> bucket width in ns.
    using BucketWidthMap = std::map<std::pair<std::string, std::string>, uint64_t>;

    // Appends the lanes of the rank, roots in this order: host processes, hardware streams,
    // communication, CCU, Overlap Analysis, CPU Metrics, NPU Metrics, threading analysis. The
    // result is the threading-analysis builder's on a database that has the host-core tables,
    // else true.
    bool QueryUnitMetadata(const std::string& rankId, UnitTrackList& out) override;
    // Stream id -> the model id of its tasks that no marker shares a connection with.
    std::map<std::string, std::string> QueryHardwareThreadModelIds() override;

    // Host processes and threads with their API, marker, OS-runtime and GC lanes, then the
    // Python stack lanes. A failing host query costs only its lanes (one error line). True.
    bool QueryHostThreadTracks(const std::string& rankId, UnitTrackList& out);
    // The Python stack lanes of the threads with PYTORCH_API rows of type 50003.
    void AddPythonStackTracks(const std::string& rankId, UnitTrackList& out);
    // The Overlap Analysis process with its four lanes; their names go into the strings cache.
    bool AddOverlapAnalysisTracks(const std::string& rankId, UnitTrackList& out);

    // One lane per stream and marker domain of the rank's device; nothing without tasks.
    bool QueryHardwareStreamTracks(const std::string& rankId, UnitTrackList& out);
    // The rows that lane list is made of, for one device; nullopt when the statement failed
    // (logged).
    struct HardwareStreamRow {
        std::string streamId;
        std::string domainId;
        std::string domainName;
        int64_t maxDepth = 0;
    };
    std::optional<std::vector<HardwareStreamRow>> ReadHardwareStreamRows(const std::string& deviceId);
    // The runtime-API host lanes' rows (the slowest of the host lane queries); nullopt when the
    // query failed (logged).
    std::optional<std::vector<HostLaneRow>> ReadRuntimeLaneRows();
    // QueryHardwareThreadModelIds on this connection, never from what was read ahead.
    std::map<std::string, std::string> ReadHardwareThreadModelIds();
    // The CCU process when the rank's device has CCU rows.
    bool QueryCcuTracks(const std::string& rankId, UnitTrackList& out);
    // DPU labels under the host threads that issued the DPU tasks (of every device).
    bool QueryDpuTracks(const std::string& rankId, UnitTrackList& out);

    // The plane and group lanes' query; its one parameter is the device id.
    std::string BuildCommunicationTrackSql(const std::string& rankId);
    bool QueryCommunicationTracks(const std::string& rankId, UnitTrackList& out);
    // Fills `lane` from the current row and appends it to `process`; a lane of plane
    // 4294967295 is dropped.
    void AddCommunicationTrack(Protocol::UnitTrack& process, const SqliteResultSet& row,
                               std::unique_ptr<Protocol::UnitTrack> lane, const std::string& tid);
    // Names group lanes by their group's text (newer schemas only).
    void RenameCommunicationGroupTracks(Protocol::UnitTrack& process);

    // The "NPU Metrics" tree of the device's metric tables; false when a group's statement
    // failed (the groups done so far stay).
    bool QueryDeviceCounterMetadata(const std::string& cardId, UnitTrackList& lanes);
    // The track list query of one device meta type, with its group and meta type names; false
    // when the meta type has no definition or its table is missing.
    bool BuildDeviceCounterListSql(int32_t metaType, std::string& groupName, std::string& metaTypeName,
                                   std::string& sql);
    // The host groups under "CPU Metrics"; a failing group costs only itself.
    void QueryHostCounterMetadata(const std::string& cardId, UnitTrackList& lanes);
    // The process, thread and counter lanes of the host-core tables; counter lanes of a
    // thread whose global tid names a host thread lane go under that lane.
    bool QueryThreadingAnalysisMetadata(const std::string& cardId, UnitTrackList& lanes);
    // Per thread: the smaller of the smallest gap between its 10 ms thread-state buckets and
    // the median duration of its complete buckets. Empty ids mean every process or thread.
    BucketWidthMap QueryThreadStateBucketWidths(uint64_t minTimestamp, const std::string& processId,
                                                const std::string& threadId);
    bool HasLlcMetrics();
    // The smallest positive step between two LLC samples of one thread; 0 when none.
    uint64_t QueryLlcBucketWidth();

private:
    // The schema version is set and does not start with "1.0".
    bool IsNewerSchema() const;
    // Runs the five host lane queries into `lanes`.
    void CollectHostLaneRows(HostLaneMap& lanes);
    // The rows of a Python stack query of PYTORCH_API; none without that table or on a failure
    // (logged by the prepare).
    std::unique_ptr<SqliteResultSet> QueryPythonStackRows(const std::string& sql);
    // Gives every global tid with PYTORCH_API rows of type 50003 an entry.
    void AddPythonStackThreads(HostLaneMap& lanes);
    // The counter lanes of one host definition under "CPU Metrics".
    void AddHostCounterGroup(const std::string& cardId, const Timeline::CounterTrackRegistry& registry,
                             int32_t metaType, UnitTrackList& lanes);
    // The device's tracks of one meta type as the group's last child; false when its
    // statement failed.
    bool AddDeviceCounterGroup(const std::string& cardId, const std::string& deviceId, int32_t metaType,
                               Protocol::UnitTrack& top);

    // ---- Slice-name search and the search cache ----
    // A search covers the whole database when both the track list and the request's
    // metadataList are empty; with an empty track list but a non-empty metadataList (no
    // listed track belongs to this rank) nothing is searched. Otherwise it keeps to the
    // listed tracks, each inside its own window. Reported start times are relative to the
    // time offset. Failures are logged and reported by the result alone.
public:
    // Where a slice of the search cache comes from.
    enum SliceSource : uint8_t {
        SOURCE_TASK = 0,
        SOURCE_VRAX_API = 1,
        SOURCE_PYTORCH_API = 2,
        SOURCE_COMMUNICATION_OP = 3,
        SOURCE_KVIX_EVENTS = 4,
        SOURCE_CCU = 5,
        SOURCE_DPU_TASK = 6,
    };

    // How many slices match, into `count`; false, with SQLite's reason in `error`, when the
    // search cannot run.
    bool QuerySliceNameCount(const Protocol::SearchCountParams& params,
                             const std::vector<Timeline::SearchTrackFilter>& tracks, uint32_t& count,
                             std::string& error) override;
    // The index-th match (zero-based), earliest first, into pid, tid, id, startTime, duration,
    // depth and metaType of `out`; false when there is none, and with `error` set when the
    // search cannot run. The whole-database form resolves the device of out.rankId, which the
    // caller has set.
    bool QuerySliceName(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t timeOffset,
                        Protocol::SearchSliceResponse& out, const std::vector<Timeline::SearchTrackFilter>& tracks,
                        std::string& error) override;
    // Reads the kept list (or head) the index-th whole-database step looks in; a search whose
    // list cannot be kept is left to its steps' scans.
    void ReadSliceMatchesAhead(const Protocol::SearchSliceParams& params, uint32_t index,
                               uint64_t timeOffset) override;
    // One page of matches appended to out.searchAllSlicesDetails, with the total in out.count.
    // Over the whole database the page is sorted as asked (a sort column that is not a result
    // column is refused); over tracks it runs newest first whatever the order asked.
    bool SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& params, Protocol::SearchAllSlicesResponse& out,
                                uint64_t timeOffset, const std::vector<Timeline::SearchTrackFilter>& tracks) override;

    // Fills the cache (emptied first, keys set) with every slice of the seven sources whose
    // name matches: the match runs once on STRING_IDS, the sources are read whole and kept by
    // name id. True with an empty cache when no name matches; false when names match but no
    // slice carries them.
    bool LoadSliceCache(Timeline::LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                        uint64_t timeOffset) override;
    // The details of the referenced rows, appended in the order of the references; a row no
    // longer found is left out. One statement per source on the page. Always true.
    bool QuerySliceDetailsByRowIds(const Timeline::LightSliceCache& cache,
                                   const std::vector<Timeline::SliceRowRef>& rows,
                                   const Protocol::SearchAllSlicesParams& params,
                                   std::vector<Protocol::SliceDetailItem>& out, uint64_t timeOffset) override;

private:
    using NameIdSet = std::unordered_set<int32_t>;
    using SliceDetailMap = Timeline::SliceDetailsByRow;
    struct SliceSourceQuery;

    bool CountMatchingSlices(const Protocol::SearchCountParams& params, uint32_t& count, std::string& error);
    bool QueryMatchingSliceByIndex(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t timeOffset,
                                   Protocol::SearchSliceResponse& out, std::string& error);
    // The file's session as a search's first matches are bounded in it: its start less
    // `timeOffset`, and its span; none without a session.
    std::optional<std::pair<int64_t, int64_t>> SearchSession(uint64_t timeOffset);
    bool SearchMatchingSlices(const Protocol::SearchAllSlicesParams& params, Protocol::SearchAllSlicesResponse& out,
                              uint64_t timeOffset);
    bool CountTrackSlices(const Protocol::SearchCountParams& params,
                          const std::vector<Timeline::SearchTrackFilter>& tracks, uint32_t& count,
                          std::string& error);
    bool QueryTrackSliceByIndex(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t timeOffset,
                                Protocol::SearchSliceResponse& out,
                                const std::vector<Timeline::SearchTrackFilter>& tracks, std::string& error);
    bool SearchTrackSlices(const Protocol::SearchAllSlicesParams& params, Protocol::SearchAllSlicesResponse& out,
                           uint64_t timeOffset, const std::vector<Timeline::SearchTrackFilter>& tracks);
    // Reads the rows of one page into `out` with the fields both page forms share, and sets
    // its page number and size; all rows or, when stepping fails (logged), none.
    using PageRowReader = std::function<void(const SqliteResultSet&, Protocol::SliceDetailItem&)>;
    bool AppendSearchPage(SqliteResultSet& rows, const Protocol::SearchAllSlicesParams& params,
                          Protocol::SearchAllSlicesResponse& out, const PageRowReader& readTimesAndKind);
    // The device id column of a result row as the item's deviceId: the host key before it,
    // or the request's rank id for an empty column.
    static std::string DetailDeviceId(const std::string& hostKey, const std::string& rowDeviceId,
                                      const std::string& rankId);

    bool LoadMatchingNameIds(Timeline::LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                             NameIdSet& matchingIds);
    void LoadSliceSource(Timeline::LightSliceCache& cache, const NameIdSet& matchingIds,
                         const SliceSourceQuery& source);
    void ReadSliceDetailRows(const Timeline::LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                             uint8_t source, SqliteResultSet& rows, SliceDetailMap& details);

    // ---- Timeline answers: counter samples, selections, slices by name, system view ----
    // Request times are relative to the time offset (the minimum timestamp) the handler
    // passes; the profiler tables hold absolute nanoseconds.
public:
    // A metric counter lane: equal successive values collapse into one sample, the rest is
    // thinned to the counter point limit and the last row read is appended once more. A
    // threading-analysis lane goes to the thread-state or LLC aggregation.
    bool QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                          std::vector<Protocol::UnitCounterPoint>& samples) override;
    // The 10 ms buckets of a thread's four thread states; only complete buckets.
    bool QueryThreadStateCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                                 std::vector<Protocol::UnitCounterPoint>& samples);
    // The 10 ms buckets of a thread's LLC hits and misses.
    bool QueryLlcCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                         std::vector<Protocol::UnitCounterPoint>& samples);

    // Every lane's slices that touch the window, filtered by depth, grouped by name. A lane
    // that fails contributes nothing (logged) and the others still count. Always true.
    // The lanes are read from their keys; `trackIds` is not used.
    bool QueryThreads(const Protocol::UnitThreadsParams& params, Protocol::UnitThreadsResponse& out,
                      uint64_t timeOffset, const std::vector<uint64_t>& trackIds) override;
    // Metric lanes have no strip: true with nothing appended, no SQL run.
    bool QueryThreadTracesSummary(const Protocol::UnitThreadTracesSummaryParams& params,
                                  std::vector<Protocol::TraceSummaryItem>& spans, uint64_t timeOffset) override;

    // Start times absolute, depth 0, tid empty. True with nothing appended when the kind has
    // no source in this database.
    bool QueryHostSlicesByName(const std::string& name, const std::string& metaType,
                               std::vector<Protocol::NamedSliceItem>& slices) override;
    bool QueryDeviceSlicesByName(const std::string& rankId, const std::string& name, const std::string& metaType,
                                 std::vector<Protocol::NamedSliceItem>& slices) override;
    // Thread keys and the order column are checked before any SQL runs.
    bool QueryAllSameOperatorsDuration(const Protocol::UnitThreadsOperatorsParams& params,
                                       Protocol::UnitThreadsOperatorsResponse& out, uint64_t timeOffset,
                                       const std::vector<uint64_t>& trackIds) override;
    // A kernel within 500 ns of the requested start; of several, the closest, then the first
    // source in the union's order. `out` is untouched when none is found.
    bool QueryKernelDepthAndThread(const Protocol::KernelParams& params, Protocol::OneKernelResponse& out,
                                   uint64_t timeOffset) override;

    bool QuerySystemViewData(const Protocol::SystemViewParams& params, Protocol::SystemViewResponse& out,
                             uint64_t timeOffset) override;
    // Rows that start before the time offset are left out and do not set the count.
    bool QuerySystemViewTraceData(const Protocol::SystemViewParams& params, Protocol::SystemViewTraceResponse& out,
                                  uint64_t timeOffset) override;
    // The whole database, whatever step the parameters name.
    bool QueryComputeStatisticsData(const Protocol::SummaryStatisticParams& params,
                                    std::vector<Protocol::SummaryStatisticsItem>& items) override;
    // The profiler's file has no lane for the samples: `result` is left as it is.
    bool QueryAICoreFreqData(const Protocol::ExpAnaAICoreFreqParams& params, Protocol::ExpAnaAICoreFreqResult& result,
                             std::vector<Protocol::AICoreFreqPoint>& samples, uint64_t& maxFreq,
                             uint64_t& minFreq) override;
    bool QueryEventsViewData(const Protocol::EventsViewParams& params, Protocol::EventsViewResponse& body,
                             uint64_t minTimestamp) override;

private:
    // The slices of one selected lane with their names looked up in `names` (filled from the
    // strings cache as new ids come); adds the lane's self times to `selfTimes`.
    using NameLookup = std::unordered_map<std::string, std::string>;
    std::vector<Protocol::NamedSliceItem> QueryThreadLaneSlices(const Protocol::UnitThreadsMetadata& lane,
                                                                uint64_t windowStart, uint64_t windowEnd,
                                                                const Protocol::UnitThreadsParams& params,
                                                                std::map<std::string, uint64_t>& selfTimes,
                                                                NameLookup& names);
    // Pages through the same-operator rows: stops after the last row of the page.
    void ReadSameOperatorRows(SqliteResultSet& rows, const Protocol::UnitThreadsOperatorsParams& params,
                              Protocol::UnitThreadsOperatorsResponse& out, const std::vector<std::string>& threadKeys);
    // Runs a by-name statement (name bound first, then `deviceId` unless empty) and appends
    // its rows; `what` names the query in the log lines.
    bool ReadSlicesByName(const std::string& sql, const std::string& name, const std::string& deviceId,
                          const std::string& what, std::vector<Protocol::NamedSliceItem>& slices);
};

}  // namespace Vorn::Module::FullDb
