/*
 * Creates, fills and queries an SQLite database of communication times, bandwidths, matrix links,
 * groups and step statistics. PrepareForImport comes first: it keeps or rebuilds the tables and
 * prepares the statements for full batches. Rows of the three large tables then wait in memory
 * until a batch is full, and FlushPendingRows writes the remainder; a failed batch is logged and
 * remembered in writeFailed. InsertBaseInfo has to follow the step statistics, since it derives
 * the rank and step lists from them, and UpdateParseStatus needs the row it creates. The queries
 * mostly choose the SQL and leave running it to the Read helpers, so column aliases and
 * placeholder order are a contract with those.
 */
#include "modules/communication/TextClusterDatabase.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

namespace {

constexpr const char* CLOSED_DATABASE = "Failed to set config. Cluster Database is not open.";

// The CREATE TABLE statements carry no IF NOT EXISTS, so the script fails on a database that still
// has one of these tables. PrepareForImport therefore drops the tables before it runs this.
const std::string& ClusterTablesSql()
{
    // Joined once, at the first call, and handed out by reference afterwards; C++ makes the
    // initialization of a local static thread-safe.
    static const std::string sql =
        std::string("CREATE TABLE communication_time_info (id INTEGER PRIMARY KEY AUTOINCREMENT, iteration_id "
                    "VARCHAR(50), stage_id VARCHAR(200), rank_id VARCHAR(50), op_name VARCHAR(100), op_suffix "
                    "VARCHAR(100), start_time integer, elapse_time double, synchronization_time_ratio double, "
                    "synchronization_time double, transit_time double, wait_time_ratio double, wait_time double, "
                    "idle_time double);"
                    "CREATE TABLE communication_bandwidth_info (id INTEGER PRIMARY KEY AUTOINCREMENT, iteration_id "
                    "VARCHAR(50), stage_id VARCHAR(200), rank_id VARCHAR(50), op_name VARCHAR(100), op_suffix "
                    "VARCHAR(100), transport_type VARCHAR(20), bandwidth_size double, bandwidth_utilization double, "
                    "large_package_ratio double, size_distribution json, transit_size double, transit_time double);"
                    "CREATE TABLE cluster_base_info (key VARCHAR(50) PRIMARY KEY, value TEXT);"
                    "CREATE TABLE step_statistic_info (id INTEGER PRIMARY KEY AUTOINCREMENT, rank_id VARCHAR(50), "
                    "step_id VARCHAR(50), stage_id VARCHAR(50), compute_time double, pure_communication_time double, "
                    "overlap_communication_time double, communication_time double, free_time double, stage_time "
                    "double, bubble_time double, pure_communication_exclude_receive_time double, preparing double, "
                    "dp_index INTEGER, pp_index INTEGER, tp_index INTEGER);"
                    "CREATE TABLE communication_matrix (id INTEGER PRIMARY KEY AUTOINCREMENT, group_id VARCHAR(100), "
                    "iteration_id VARCHAR(50), op_name VARCHAR(100), op_sort VARCHAR(100), group_name VARCHAR(100), "
                    "src_rank VARCHAR(50), dst_rank VARCHAR(50), transport_type VARCHAR(50), transit_size double, "
                    "transit_time double, bandwidth double);"
                    "CREATE TABLE group_id (id INTEGER PRIMARY KEY AUTOINCREMENT, rank_set VARCHAR(100), type "
                    "VARCHAR(50), group_id_hash VARCHAR(100), group_id VARCHAR(100), pg_name VARCHAR(50));") +
        VirtualClusterDatabase::ExpertTablesSql();
    return sql;
}

// The head already ends with the placeholders of the first row, so only count - 1 copies of row
// follow: a head ending in "VALUES (?,?)", the row ",(?,?)" and a count of 3 give "VALUES
// (?,?),(?,?),(?,?)". A count of 0 still gives a statement for one row, so callers turn empty
// input away first.
std::string RowsSql(const char* head, const char* row, size_t count)
{
    std::string sql = head;
    for (size_t index = 1; index < count; ++index) {
        sql += row;
    }
    return sql;
}

}  // namespace

TextClusterDatabase::TextClusterDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualClusterDatabase(std::move(lock))
{
}

// The flush here is a last resort. A write that fails without throwing is only logged, and
// writeFailed goes with the object, so a caller who needs to know the outcome has to call
// FlushPendingRows before letting the object go.
TextClusterDatabase::~TextClusterDatabase()
{
    try {
        FlushPendingRows();
    } catch (const std::exception&) {
        // A destructor must not throw; the rows of a failing flush are lost, as on any failure.
    }
    // The statements are released after the flush and while the base part of the object still
    // exists.
    timeInfoStatement.reset();
    bandwidthStatement.reset();
    stepStatisticStatement.reset();
    matrixStatement.reset();
}

// ---- Schema and lifecycle ----

bool TextClusterDatabase::PrepareForImport(bool& reused, bool forceRebuild, const std::string& inputs)
{
    // Read before SetDatabaseVersion below stamps the file, because afterwards the old version
    // could no longer be told.
    const bool changed = IsVersionChanged();
    // The stored status is queried only when neither a forced rebuild nor a version change has
    // settled the matter. Any status but the finished one leads to a rebuild, so rows of an import
    // that did not get that far are not reused.
    reused = !forceRebuild && !changed && QueryParseStatus() == PARSE_STATUS_FINISH;
    // Finished rows are still stale when they were built from other inputs, so the stored
    // description of the inputs has to equal the new one exactly.
    if (reused && QueryBaseInfoByKeys({INPUT_FILES_KEY})[INPUT_FILES_KEY] != inputs) {
        ServerLog::Info("The analysis outputs changed since cluster database was built, rebuild it. path:",
                        GetDbPath());
        reused = false;
    }
    // Drop first, then create; if dropping fails, creation is not tried. A reused database skips
    // both and keeps its rows.
    if (!reused && (!DropAllTables() || !CreateClusterTables())) {
        ServerLog::Error("Failed to dropAllTable. path:", GetDbPath(), "isChange:", changed ? "true" : "false");
        return false;
    }
    // These run for a reused database too. They come after table creation because SQLite can't
    // prepare an INSERT into a table that doesn't exist, and because a rebuild that fails earlier
    // must not leave the file marked with the expected version.
    if (!SetConfig() || !SetDatabaseVersion() || !PrepareInsertStatements()) {
        ServerLog::Error("Failed to update databaseWrite. path:", GetDbPath());
        return false;
    }
    return true;
}

bool TextClusterDatabase::CreateClusterTables()
{
    if (!isOpen) {
        ServerLog::Error(CLOSED_DATABASE);
        return false;
    }
    return ExecSql(ClusterTablesSql());
}

bool TextClusterDatabase::SetDatabaseVersion()
{
    if (!isOpen) {
        ServerLog::Error("Failed to set db version. Database is not open.");
        return false;
    }
    return ExecSql(" PRAGMA user_version = " + GetExpectedVersion() + ";");
}

// PrepareForImport creates no indexes, so this is a call of its own. Building an index once over
// the loaded rows costs less than updating it at each insert, and IF NOT EXISTS lets the call be
// repeated on a reused database.
bool TextClusterDatabase::CreateTimeIndexes()
{
    if (!isOpen) {
        ServerLog::Error(CLOSED_DATABASE);
        return false;
    }
    // Beside idx1 and idx2, the filters of the communication views: iteration, group and rank
    // (operator details, durations, timelines) and the totals of an iteration.
    return ExecSql("CREATE INDEX IF NOT EXISTS idx1 on communication_time_info(stage_id);CREATE INDEX IF NOT EXISTS "
                   "idx2 on communication_bandwidth_info(op_name);"
                   "CREATE INDEX IF NOT EXISTS idx_time_group on communication_time_info(iteration_id, op_suffix, "
                   "rank_id);CREATE INDEX IF NOT EXISTS idx_time_operator on communication_time_info(op_name, "
                   "iteration_id);CREATE INDEX IF NOT EXISTS idx_bandwidth_group on "
                   "communication_bandwidth_info(iteration_id, op_suffix, op_name, rank_id);");
}

bool TextClusterDatabase::CreateMatrixIndex()
{
    if (!isOpen) {
        ServerLog::Error(CLOSED_DATABASE);
        return false;
    }
    // The matrix view filters on (group_name, iteration_id, op_sort), its operator names on
    // (iteration_id, group_id).
    return ExecSql("CREATE INDEX IF NOT EXISTS idx3 on communication_matrix(group_id, op_sort);"
                   "CREATE INDEX IF NOT EXISTS idx_matrix_view on communication_matrix(group_name, iteration_id, "
                   "op_sort);"
                   "CREATE INDEX IF NOT EXISTS idx_matrix_names on communication_matrix(group_id, iteration_id, "
                   "op_sort);");
}

// ---- Queries ----

std::string TextClusterDatabase::QueryParseStatus()
{
    // A database without cluster_base_info makes Prepare fail. That is logged and gives an empty
    // string, as does a missing row, so a caller can't tell the two apart.
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement ||
        !statement->Prepare("SELECT key, value FROM cluster_base_info WHERE key IN ('parse_status');")) {
        ServerLog::Error("Query parse status statement failed to prepare sql.",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return {};
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    // A null result set is treated as one without rows.
    while (rows && rows->Next()) {
        if (rows->GetString(0) == "parse_status") {
            return rows->GetString(1);
        }
    }
    return {};
}

// This is a plain UPDATE: before InsertBaseInfo has created the parse_status row it matches
// nothing and the status is not kept. A failure is only logged; it neither reaches the caller nor
// sets writeFailed.
void TextClusterDatabase::UpdateParseStatus(const std::string& status)
{
    ServerLog::Info("Update_Cluster_Parse_Status status: ", status);
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare("UPDATE cluster_base_info SET value = ? WHERE key = 'parse_status';")) {
        ServerLog::Error("Update cluster parse_status statement failed to prepare sql.",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return;
    }
    statement->BindText(statement->TakeNextParamIndex(), status);
    if (!statement->Execute()) {
        ServerLog::Error("Fail to update clusterParseStatus. ", statement->GetErrorMessage());
    }
}

bool TextClusterDatabase::QueryBaseInfo(Protocol::SummaryBaseInfo& info)
{
    info.filePath = GetDbPath();
    // Scales the size by 2 to the power of -20, so 1572864 becomes 1.5. It reads filePath, which
    // must be set before.
    info.dataSize = std::ldexp(static_cast<double>(FileUtil::GetFileSize(info.filePath)), -20);
    // InsertBaseInfo stores collect_start_time and collect_duration as NULL, so the reader can
    // meet NULL for both.
    return ReadBaseInfo(info, "SELECT key, value FROM cluster_base_info WHERE key IN ('ranks', 'steps', "
                              "'collect_start_time', 'collect_duration');");
}

// The value is a JSON array such as ["0","1"], which InsertBaseInfo takes from
// step_statistic_info. It is a snapshot: ranks inserted later don't appear in it.
bool TextClusterDatabase::QueryRanks(std::vector<std::string>& ranks)
{
    return ReadIdListByKey("SELECT key, value FROM cluster_base_info WHERE key IN ('ranks');", "ranks",
                           "Failed to prepare query ranks statement. error:", ranks);
}

bool TextClusterDatabase::QuerySteps(std::vector<std::string>& steps)
{
    if (!ReadIdListByKey("SELECT key, value FROM cluster_base_info WHERE key IN ('steps');", "steps",
                         "Failed to prepare query iterations statement. error:", steps)) {
        return false;
    }
    // An empty list is no failure: the result says whether the list could be read, not whether it
    // holds steps.
    WarnWithoutSteps(steps);
    return true;
}

bool TextClusterDatabase::QueryTimeRange(uint64_t& minTime, uint64_t& maxTime)
{
    // A start_time of 0 counts as no time; otherwise one such row would pull the minimum down to
    // 0. Starts of 0, 500 and 900 give the range 500 to 900. The maximum is the latest start, not
    // the latest end, as elapse_time isn't added. Without a matching row SQLite still returns one
    // row, with NULL in both columns.
    return ReadTimeRange("SELECT MIN(start_time) as minTime, MAX(start_time) as maxTime FROM communication_time_info "
                         "WHERE start_time != 0",
                         minTime, maxTime);
}

std::vector<std::string> TextClusterDatabase::QueryRankIds()
{
    // SQLite accepts the alias rankId in the WHERE clause. A NULL rank drops out along with the
    // empty one, since comparing NULL is never true.
    return ReadRankIds("SELECT DISTINCT rank_id as rankId FROM step_statistic_info WHERE rankId != ''");
}

bool TextClusterDatabase::QueryParallelIndexes(Protocol::ParallelStrategyConfig& config, std::string& level)
{
    // The subquery restricts the rows to a single step, so that a rank isn't repeated for each
    // step it took part in. It has no ORDER BY, so which step is taken is left to SQLite. The cast
    // sorts ranks as numbers, 2 before 10, where text order would put 10 first.
    return ReadParallelIndexes("select dp_index, pp_index, tp_index from step_statistic_info where rank_id != '' and "
                               "step_id = (select DISTINCT step_id FROM step_statistic_info limit 1) order by step_id "
                               "asc, CAST(rank_id AS INTEGER) asc",
                               config, level);
}

bool TextClusterDatabase::QueryStepStatistics(const std::string& stepId,
                                              std::map<uint32_t, Timeline::StepStatistic>& statistics)
{
    // Both statements name their columns alike, so one reader serves both; only the single-step
    // form has a placeholder for stepId.
    if (IsAllSteps(stepId)) {
        // The steps are added up per rank before a negative preparing is raised to 0. Steps of -2
        // and 5 thus give 3, while clamping each step first would give 5.
        return ReadStepStatistics(
            "select rank_id as rank, round(sum(compute_time), 3) as compute, round(sum(pure_communication_time), 3) as "
            "not_overlap, round(sum(overlap_communication_time), 3) as overlap, round(sum(communication_time), 3) as "
            "communication, round(sum(free_time), 3) as free, round(sum(pure_communication_exclude_receive_time), 3) "
            "as exclude_receive, case WHEN sum(preparing) < 0 then 0 else round(sum(preparing), 3) end as preparing, "
            "round(sum(stage_time), 3) as stage, round(sum(bubble_time), 3) as bubble "
            "FROM step_statistic_info WHERE rank_id <> '' GROUP BY rank_id",
            stepId, statistics);
    }
    // One step needs no sums: stored values are passed on unrounded, and preparing is clamped for
    // that step alone.
    return ReadStepStatistics(
        "select rank_id as rank, compute_time as compute, pure_communication_time as not_overlap, "
        "overlap_communication_time as overlap, communication_time as communication, free_time as free, "
        "pure_communication_exclude_receive_time as exclude_receive, case WHEN preparing < 0 then 0 else preparing "
        "end as preparing, stage_time as stage, bubble_time as bubble FROM step_statistic_info WHERE rank_id <> '' "
        "and step_id = ?",
        stepId, statistics);
}

bool TextClusterDatabase::QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                                   Protocol::CommunicationKernelResponse& body)
{
    // The stage_id of a time row holds the id of a group_id row, here exchanged for that group's
    // rank_set. The LEFT JOIN keeps time rows without a matching group, with NULL as their
    // stage_id; an inner join would lose those iterations. The operator name is bound before the
    // rank.
    static const std::string sql =
        "select iteration_id, tg.rank_set as stage_id from communication_time_info t LEFT JOIN group_id tg "
        "ON t.stage_id = tg.id where op_name = ? and rank_id = ?";
    return ReadIterationAndGroup(sql, params, body);
}

bool TextClusterDatabase::QueryDurationList(const std::string& rankId, const std::string& operatorName,
                                            CommunicationDetailTime& detail, int32_t sourceFlag)
{
    // Only source 0 is served here. For another one detail is emptied, so that values of an
    // earlier query can't be mistaken for an answer.
    if (sourceFlag != 0) {
        detail = CommunicationDetailTime{};
        return false;
    }
    DurationListSql sql;
    // LIMIT 2 is enough to tell a single match from an ambiguous one without reading them all.
    // isComplete is 1 only if iteration, group and both times are present. Asking for 'Total Op
    // Info' itself finds nothing, because that name is excluded.
    sql.timeSql =
        "SELECT iteration_id AS iteration, op_suffix AS communicationGroup, transit_time AS transitTime, wait_time "
        "AS waitTime, CASE WHEN iteration_id IS NOT NULL AND iteration_id != '' AND op_suffix IS NOT NULL AND "
        "op_suffix != '' AND transit_time IS NOT NULL AND wait_time IS NOT NULL THEN 1 ELSE 0 END AS isComplete "
        "FROM communication_time_info WHERE rank_id = ? AND op_name = ? AND op_name != 'Total Op Info' LIMIT 2";
    // Gives one row per transport type, and only if its stored rows agree. Two SDMA rows that both
    // have size 4 and equal times and bandwidths give one row; with sizes 4 and 6, MIN and MAX
    // differ and SDMA is left out. The iteration and group to bind are columns that timeSql
    // returns. The four equality filters are the columns of idx_bandwidth_group.
    sql.bandwidthSql =
        "SELECT transport_type AS transportType, MIN(transit_size) AS transitSize, MIN(transit_time) AS "
        "transitTime, MIN(bandwidth_size) AS bandwidth FROM communication_bandwidth_info WHERE iteration_id = ? AND "
        "rank_id = ? AND op_suffix = ? AND op_name = ? AND transport_type IN ('RDMA', 'PLOVEX', 'PCIE', 'SDMA', "
        "'SIO') AND transit_size IS NOT NULL AND transit_time IS NOT NULL AND bandwidth_size IS NOT NULL GROUP BY "
        "transport_type HAVING MIN(transit_size) = MAX(transit_size) AND MIN(transit_time) = MAX(transit_time) AND "
        "MIN(bandwidth_size) = MAX(bandwidth_size) ORDER BY transport_type";
    return ReadDurationList(sql, rankId, operatorName, detail);
}

// ---- Writes ----

namespace {

// The column list, the 13 placeholders in both texts and the order in BindTimeInfo have to change
// together. SQLite would store values bound in the wrong order without an error.
const TextClusterDatabase::BatchKind TIME_INFO_KIND{
    "INSERT INTO communication_time_info (iteration_id, stage_id, rank_id, op_name, op_suffix, start_time, "
    "elapse_time, synchronization_time_ratio,synchronization_time, transit_time, wait_time_ratio, wait_time, "
    "idle_time ) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
    ",(?,?,?,?,?,?,?,?,?,?,?,?,?)", "Failed to prepare Inserting TimeInfoList statement. error:",
    "Insert timeInfo data fail. "};
// Twelve columns, in the order of BindBandwidth; the JSON text size_distribution stands between
// the numbers.
const TextClusterDatabase::BatchKind BANDWIDTH_KIND{
    "INSERT INTO communication_bandwidth_info (iteration_id, stage_id, rank_id, op_name, op_suffix, transport_type, "
    "bandwidth_size, bandwidth_utilization,large_package_ratio, size_distribution, transit_size, transit_time) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
    ",(?,?,?,?,?,?,?,?,?,?,?,?)", "Failed to prepare inserting bandwidth statement. error:",
    "Insert bandwidth data fail. "};
// Eleven columns, in the order of BindMatrix.
const TextClusterDatabase::BatchKind MATRIX_KIND{
    "INSERT INTO communication_matrix (group_id, iteration_id, op_name, op_sort, group_name, src_rank, dst_rank, "
    "transport_type, transit_size, transit_time, bandwidth) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
    ",(?,?,?,?,?,?,?,?,?,?,?)", "Failed to prepare matrix table statement. error:", "Insert matrix data fail. "};

// The rows stay alive until the step, so texts are bound without a copy; every placeholder
// is bound again before the next step of a reused statement.
void BindTimeInfo(SqliteStatement& statement, int32_t& index, const Timeline::CommunicationTimeInfo& row)
{
    // The index is shared by all rows of a batch and runs on from row to row. SQLite counts
    // placeholders from 1, so the first row takes 1 to 13 and the second 14 to 26.
    statement.BindTextStatic(index++, row.iterationId);
    statement.BindTextStatic(index++, row.stageId);
    statement.BindTextStatic(index++, row.rankId);
    statement.BindTextStatic(index++, row.opName);
    statement.BindTextStatic(index++, row.opSuffix);
    statement.BindUint64(index++, row.startTime);
    for (const double value : {row.elapseTime, row.synchronizationTimeRatio, row.synchronizationTime,
                               row.transitTime, row.waitTimeRatio, row.waitTime, row.idleTime}) {
        statement.BindDouble(index++, value);
    }
}

void BindBandwidth(SqliteStatement& statement, int32_t& index, const Timeline::CommunicationBandwidthInfo& row)
{
    statement.BindTextStatic(index++, row.iterationId);
    statement.BindTextStatic(index++, row.stageId);
    statement.BindTextStatic(index++, row.rankId);
    statement.BindTextStatic(index++, row.opName);
    statement.BindTextStatic(index++, row.opSuffix);
    statement.BindTextStatic(index++, row.transportType);
    statement.BindDouble(index++, row.bandwidthSize);
    statement.BindDouble(index++, row.bandwidthUtilization);
    statement.BindDouble(index++, row.largePackageRatio);
    statement.BindTextStatic(index++, row.sizeDistribution);
    statement.BindDouble(index++, row.transitSize);
    statement.BindDouble(index++, row.transitTime);
}

void BindMatrix(SqliteStatement& statement, int32_t& index, const Timeline::CommunicationMatrixInfo& row)
{
    statement.BindTextStatic(index++, row.groupId);
    statement.BindTextStatic(index++, row.iterationId);
    statement.BindTextStatic(index++, row.opName);
    statement.BindTextStatic(index++, row.opSort);
    statement.BindTextStatic(index++, row.groupName);
    // The rank columns are VARCHAR, so SQLite turns these integers into text on storing: 3 is kept
    // as '3'.
    statement.BindInt(index++, row.srcRank);
    statement.BindInt(index++, row.dstRank);
    statement.BindTextStatic(index++, row.transportType);
    statement.BindDouble(index++, row.transitSize);
    statement.BindDouble(index++, row.transitTime);
    statement.BindDouble(index++, row.bandwidth);
}

// Joins a row type's bind function to a list of rows, so that RunBatch needn't know the type. The
// result refers to the vector and doesn't copy it, so it must not outlive the rows; the Insert
// batch methods use it only within one call.
template <typename Row, typename Bind>
TextClusterDatabase::RowBinder BinderOf(const std::vector<Row>& rows, Bind bind)
{
    return [&rows, bind](SqliteStatement& statement, int32_t& index) {
        for (const Row& row : rows) {
            bind(statement, index, row);
        }
    };
}

std::mutex& BatchHookMutex()
{
    static std::mutex mutex;
    return mutex;
}

// One slot for the whole process, shared by all database objects. It is read and written under
// BatchHookMutex; being a local static, it exists from its first use, whatever the order of static
// initialization.
TextClusterDatabase::BatchHook& BatchHookSlot()
{
    static TextClusterDatabase::BatchHook hook;
    return hook;
}

void RunBatchHook(const std::string& table)
{
    // The hook is copied under the lock and called after its release. A hook may therefore call
    // SetBatchHook without a deadlock, and a slow one doesn't hold up other threads. In return, a
    // hook just replaced may still run once.
    TextClusterDatabase::BatchHook hook;
    {
        const std::lock_guard<std::mutex> lock(BatchHookMutex());
        hook = BatchHookSlot();
    }
    if (hook) {
        hook(table);
    }
}

}  // namespace

// Prepares the statement for exactly BATCH_ROWS rows. BATCH_ROWS times 13, the widest of the three
// rows, has to stay within SQLite's limit of bound values. The slot changes only on success.
bool TextClusterDatabase::PrepareBatchStatement(const BatchKind& kind, std::unique_ptr<SqliteStatement>& slot,
                                                const char* error)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(RowsSql(kind.head, kind.row, BATCH_ROWS))) {
        ServerLog::Error(error, statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    slot = std::move(statement);
    return true;
}

bool TextClusterDatabase::PrepareInsertStatements()
{
    // A second call on the same object keeps the statements it has.
    if (batchStatementsPrepared) {
        return true;
    }
    // Stops at the first failure and leaves the flag unset, so RunBatch won't use the slots filled
    // before it.
    if (!PrepareBatchStatement(TIME_INFO_KIND, timeInfoStatement,
                               "Failed to prepare getting TimeInfoStmtSql statement. error:") ||
        !PrepareBatchStatement(BANDWIDTH_KIND, bandwidthStatement,
                               "Failed to prepare inserting bandwidth statement. error:") ||
        !PrepareBatchStatement(MATRIX_KIND, matrixStatement,
                               "Failed to prepare getting MatrixStmtSql statement. error:")) {
        return false;
    }
    batchStatementsPrepared = true;
    return true;
}

// A full batch reuses the cached statement; another count gets a statement of its own, prepared
// for that size and dropped at the end. With N as BATCH_ROWS, 2N + 3 added rows use the cached one
// twice, and the flush prepares one for 3 rows. Failures reach the caller only through
// writeFailed.
void TextClusterDatabase::RunBatch(const BatchKind& kind, size_t count, std::unique_ptr<SqliteStatement>& cached,
                                   const RowBinder& bindRows)
{
    if (count == 0) {
        return;
    }
    std::unique_ptr<SqliteStatement> own;
    SqliteStatement* statement = nullptr;
    if (count == BATCH_ROWS && batchStatementsPrepared && cached) {
        // SQLite refuses new values on a statement that has been stepped and not reset.
        cached->Reset();
        statement = cached.get();
    } else {
        own = CreateStatement();
        if (!own || !own->Prepare(RowsSql(kind.head, kind.row, count))) {
            ServerLog::Error(kind.prepareError, own ? own->GetErrorMessage() : GetErrorMessage());
            // The rows of this batch are not written, and the Add methods clear them all the same,
            // so there is no second try.
            writeFailed = true;
            return;
        }
        statement = own.get();
    }
    int32_t index = firstParamIndex;
    bindRows(*statement, index);
    if (!statement->Execute()) {
        ServerLog::Error(kind.insertError, statement->GetErrorMessage());
        writeFailed = true;
    }
}

// Replaces the hook for all databases of the process; an empty function switches it off.
void TextClusterDatabase::SetBatchHook(BatchHook hook)
{
    const std::lock_guard<std::mutex> lock(BatchHookMutex());
    BatchHookSlot() = std::move(hook);
}

void TextClusterDatabase::InsertTimeInfoBatch(const std::vector<Timeline::CommunicationTimeInfo>& rows)
{
    RunBatch(TIME_INFO_KIND, rows.size(), timeInfoStatement, BinderOf(rows, BindTimeInfo));
    // The hook runs after a failed insert as well, so it reports that a batch was handled, not
    // that its rows were stored.
    RunBatchHook(TIME_INFO_TABLE);
}

void TextClusterDatabase::InsertBandwidthBatch(const std::vector<Timeline::CommunicationBandwidthInfo>& rows)
{
    RunBatch(BANDWIDTH_KIND, rows.size(), bandwidthStatement, BinderOf(rows, BindBandwidth));
    RunBatchHook(BANDWIDTH_INFO_TABLE);
}

void TextClusterDatabase::InsertMatrixBatch(const std::vector<Timeline::CommunicationMatrixInfo>& rows)
{
    RunBatch(MATRIX_KIND, rows.size(), matrixStatement, BinderOf(rows, BindMatrix));
    RunBatchHook(MATRIX_TABLE);
}

// An added row is invisible to the queries until its batch is full or FlushPendingRows runs. The
// pending lists are changed without taking a lock here, so calls to the Add methods and the flush
// on one object must not overlap.
void TextClusterDatabase::AddTimeInfo(Timeline::CommunicationTimeInfo row)
{
    pendingTimeInfo.push_back(std::move(row));
    if (pendingTimeInfo.size() == BATCH_ROWS) {
        InsertTimeInfoBatch(pendingTimeInfo);
        pendingTimeInfo.clear();
    }
}

// Each table fills its batches on its own, so a bandwidth row can reach the database before a time
// row that was added earlier. No foreign key ties the tables, so SQLite accepts either order.
void TextClusterDatabase::AddBandwidth(Timeline::CommunicationBandwidthInfo row)
{
    pendingBandwidth.push_back(std::move(row));
    if (pendingBandwidth.size() == BATCH_ROWS) {
        InsertBandwidthBatch(pendingBandwidth);
        pendingBandwidth.clear();
    }
}

void TextClusterDatabase::AddMatrix(Timeline::CommunicationMatrixInfo row)
{
    pendingMatrix.push_back(std::move(row));
    if (pendingMatrix.size() == BATCH_ROWS) {
        InsertMatrixBatch(pendingMatrix);
        pendingMatrix.clear();
    }
}

// Needed after the last Add call and before anything that reads these tables or reports the import
// as finished. Empty lists are skipped, so the hook doesn't run for them. As the lists are cleared
// whatever the outcome, writeFailed has to be checked afterwards.
void TextClusterDatabase::FlushPendingRows()
{
    if (!pendingTimeInfo.empty()) {
        InsertTimeInfoBatch(pendingTimeInfo);
        pendingTimeInfo.clear();
    }
    if (!pendingBandwidth.empty()) {
        InsertBandwidthBatch(pendingBandwidth);
        pendingBandwidth.clear();
    }
    if (!pendingMatrix.empty()) {
        InsertMatrixBatch(pendingMatrix);
        pendingMatrix.clear();
    }
}

// The ids in groups are ignored and SQLite assigns new ones; GetGroups reads them back. An empty
// list counts as an error.
bool TextClusterDatabase::InsertGroups(const std::vector<Timeline::CommunicationGroupInfo>& groups)
{
    if (groups.empty()) {
        ServerLog::Error("Group info is empty");
        return false;
    }
    return WriteGroups(groups, false);
}

// Writes the ids as given. A stored row with the same id is replaced whole, so all fields must be
// filled, as in groups obtained from GetGroups. Only the id decides: the same rank_set under
// another id becomes a second row.
bool TextClusterDatabase::UpsertGroups(const std::vector<Timeline::CommunicationGroupInfo>& groups)
{
    if (groups.empty()) {
        ServerLog::Error("Failed to prepare batch insert duplicate update group info statement, invalid input.");
        return false;
    }
    return WriteGroups(groups, true);
}

bool TextClusterDatabase::WriteGroups(const std::vector<Timeline::CommunicationGroupInfo>& groups, bool withIds)
{
    // A statement holds at most GROUP_BATCH_ROWS rows, within SQLite's limit of bound values.
    for (size_t first = 0; first < groups.size(); first += GROUP_BATCH_ROWS) {
        // The last statement is shorter: with 250 groups and a limit of 100 the counts would be
        // 100, 100 and 50. No transaction is opened here, so if a later statement fails, the
        // caller gets false although earlier ones may have stored their groups.
        const size_t count = std::min(GROUP_BATCH_ROWS, groups.size() - first);
        const std::string sql =
            withIds ? RowsSql("INSERT OR REPLACE INTO group_id(id, rank_set, type, group_id_hash, group_id, pg_name) "
                              "VALUES(?, ?, ?, ?, ?, ?)",
                              ",(?, ?, ?, ?, ?, ?)", count)
                    : RowsSql("INSERT INTO group_id (rank_set, type, group_id_hash, group_id, pg_name) VALUES (?, ?, "
                              "?, ?, ?)",
                              ",(?, ?, ?, ?, ?)", count);
        std::unique_ptr<SqliteStatement> statement = CreateStatement();
        if (!statement || !statement->Prepare(sql)) {
            ServerLog::Error(withIds ? "Failed to prepare batch insert duplicate update group info statement. error:"
                                     : "Failed to prepare inserting group infos statement. error:",
                             statement ? statement->GetErrorMessage() : GetErrorMessage());
            return false;
        }
        for (size_t index = first; index < first + count; ++index) {
            const Timeline::CommunicationGroupInfo& group = groups[index];
            if (withIds) {
                // The id comes first because the column list with ids begins with it; the five
                // texts then follow in the same order in both forms.
                statement->BindInt64(statement->TakeNextParamIndex(), group.id);
            }
            for (const std::string* text :
                 {&group.rankSet, &group.type, &group.groupIdHash, &group.groupId, &group.pgName}) {
                statement->BindText(statement->TakeNextParamIndex(), *text);
            }
        }
        if (!statement->Execute()) {
            ServerLog::Error(withIds ? "Batch insert duplicate update group info data fail. "
                                     : "Insert GroupId data fail. ",
                             statement->GetErrorMessage());
            return false;
        }
    }
    return true;
}

// An empty result can mean an empty table or a failed query; only the log tells them apart. The
// rows come in no promised order.
std::vector<Timeline::CommunicationGroupInfo> TextClusterDatabase::GetGroups()
{
    std::vector<Timeline::CommunicationGroupInfo> groups;
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement ||
        !statement->Prepare("SELECT id, rank_set, type, group_id_hash, group_id, pg_name FROM group_id")) {
        ServerLog::Error("Failed to Get Groups info. error: ",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        return groups;
    }
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        Timeline::CommunicationGroupInfo group;
        const int64_t id = rows->GetInt64("id");
        // A negative id is turned into 0.
        group.id = id < 0 ? 0 : id;
        group.rankSet = rows->GetString(1);
        group.type = rows->GetString(2);
        group.groupIdHash = rows->GetString(3);
        group.groupId = rows->GetString(4);
        group.pgName = rows->GetString(5);
        groups.push_back(std::move(group));
    }
    return groups;
}

// Step rows are written one at a time and not held back, so InsertBaseInfo can derive its lists
// from them without a flush. The statement is prepared at the first row and kept; if that fails
// the slot stays empty and the next row tries again.
bool TextClusterDatabase::InsertStepStatistic(const Timeline::StepStatistic& row)
{
    if (!stepStatisticStatement) {
        std::unique_ptr<SqliteStatement> statement = CreateStatement();
        if (!statement ||
            !statement->Prepare("INSERT INTO step_statistic_info(rank_id, step_id, stage_id, compute_time, "
                                "pure_communication_time, overlap_communication_time, communication_time, free_time, "
                                "stage_time, bubble_time, pure_communication_exclude_receive_time, preparing, "
                                "dp_index, pp_index, tp_index) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                "?)")) {
            ServerLog::Error("Failed to prepare stepTraceTable statement. error:",
                             statement ? statement->GetErrorMessage() : GetErrorMessage());
            writeFailed = true;
            return false;
        }
        stepStatisticStatement = std::move(statement);
    } else {
        stepStatisticStatement->Reset();
    }
    SqliteStatement& statement = *stepStatisticStatement;
    int32_t index = firstParamIndex;
    statement.BindText(index++, row.rankId);
    statement.BindText(index++, row.stepId);
    statement.BindText(index++, row.stageId);
    // Nine numbers in the order of the column list; a swapped pair would be stored without an
    // error.
    for (const double value : {row.computeTime, row.pureCommunicationTime, row.overlapCommunicationTime,
                               row.communicationTime, row.freeTime, row.stageTime, row.bubbleTime,
                               row.pureCommunicationExcludeReceiveTime, row.preparing}) {
        statement.BindDouble(index++, value);
    }
    for (const int64_t value : {row.dpIndex, row.ppIndex, row.tpIndex}) {
        statement.BindInt64(index++, value);
    }
    if (!statement.Execute()) {
        ServerLog::Error("Failed to insert step trace data. ", statement.GetErrorMessage());
        writeFailed = true;
        return false;
    }
    return true;
}

// Run once after a rebuild: key is the primary key, so a second run on the same rows fails and
// sets writeFailed. The lists of ranks and steps are worked out by the statement itself, so step
// statistics inserted later are missing from them. parse_status gets a NULL row here so that
// UpdateParseStatus has something to update.
bool TextClusterDatabase::InsertBaseInfo(const ClusterBaseInfoRecord& record)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement ||
        !statement->Prepare(
            "INSERT INTO cluster_base_info (key, value) VALUES ('file_path', ?),  ('ranks', (SELECT "
            "json_group_array(rank_id) FROM  (SELECT DISTINCT rank_id FROM step_statistic_info WHERE rank_id !=''))),  "
            "('steps', (SELECT json_group_array(step_id) FROM  (SELECT DISTINCT step_id FROM step_statistic_info WHERE "
            "rank_id !=''))),  ('collect_start_time', NULL), ('collect_duration', NULL),  ('stages', ?), ('pp_stages', "
            "?), ('algorithm', ?), ('dp_size', ?), ('pp_size', ?),  ('tp_size', ?), ('cp_size', ?), ('ep_size', ?), "
            "('moe_tp_size', ?),  ('level', ?), ('parse_status', NULL);")) {
        ServerLog::Error("Failed to prepare baseInfoTable statement. error:",
                         statement ? statement->GetErrorMessage() : GetErrorMessage());
        writeFailed = true;
        return false;
    }
    const Protocol::ParallelStrategyConfig& config = record.config;
    // Eleven texts for eleven placeholders, in the order of the keys; the sizes are stored as
    // text. The strings live only as long as this loop, but the statement runs after it, so
    // BindTextStatic would leave it with dangling pointers here.
    for (const std::string& value :
         {record.filePath, record.stages, record.ppStages, config.algorithm, std::to_string(config.dpSize),
          std::to_string(config.ppSize), std::to_string(config.tpSize), std::to_string(config.cpSize),
          std::to_string(config.epSize), std::to_string(config.moeTpSize), record.level}) {
        statement->BindText(statement->TakeNextParamIndex(), value);
    }
    if (!statement->Execute()) {
        ServerLog::Error("Insert baseInfoTable data fail. ", statement->GetErrorMessage());
        writeFailed = true;
        return false;
    }
    return true;
}

}  // namespace Vorn::Module
