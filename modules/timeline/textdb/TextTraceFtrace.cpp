// The ftrace statistics tables of TextTraceDatabase: creation and the IRQ-column migration,
// buffered 1000-row inserts, the context-switch update and the interrupt aggregation.
#include "modules/timeline/textdb/TextTraceFtrace.h"

#include <array>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

// Each value has to be a real column of trace_task_summary. Some keys differ from their column,
// such as cpu for cpu_id and context_switch_count for cs_count, and cs_involuntary_count has no
// key here.
const std::unordered_map<std::string, std::string> TaskSummaryColumnByKey{
    {"cpu", "cpu_id"},
    {"comm", "comm"},
    {"pid", "pid"},
    {"runnable", "runnable_ns"},
    {"running", "running_ns"},
    {"sleeping", "sleeping_ns"},
    {"context_switch_count", "cs_count"},
    {"soft_irq_count", "soft_irq_count"},
    {"soft_irq_duration", "soft_irq_duration"},
    {"hard_irq_count", "hard_irq_count"},
    {"hard_irq_duration", "hard_irq_duration"},
};

namespace {

// The primary key allows one row per comm, pid and cpu_id. The inserts below are plain INSERTs, so
// a repeated key makes the whole multi-row statement fail, not just the repeated row.
constexpr const char* CREATE_TASK_SUMMARY_SQL =
    "CREATE TABLE IF NOT EXISTS trace_task_summary (comm TEXT NOT NULL, pid INTEGER NOT NULL, cpu_id INTEGER NOT "
    "NULL, running_ns INTEGER DEFAULT 0, sleeping_ns INTEGER DEFAULT 0, runnable_ns INTEGER DEFAULT 0, cs_count "
    "INTEGER DEFAULT 0, cs_involuntary_count INTEGER DEFAULT 0, soft_irq_count INTEGER DEFAULT 0, soft_irq_duration "
    "INTEGER DEFAULT 0, hard_irq_count INTEGER DEFAULT 0, hard_irq_duration INTEGER DEFAULT 0, PRIMARY KEY (comm, "
    "pid, cpu_id));";
// The longer key lets one comm, pid and cpu_id own several rows, one per interrupt type and name.
// AggregateIrqToTaskSummary carries interrupt figures over to the summary table.
constexpr const char* CREATE_IRQ_DETAIL_SQL =
    "CREATE TABLE IF NOT EXISTS trace_irq_detail (comm TEXT NOT NULL, pid INTEGER NOT NULL, cpu_id INTEGER NOT NULL, "
    "irq_type TEXT NOT NULL, irq_name TEXT NOT NULL, count INTEGER DEFAULT 0, time_ns INTEGER DEFAULT 0, PRIMARY KEY "
    "(comm, pid, cpu_id, irq_type, irq_name));";
// Tables written before the interrupt totals existed lack these.
constexpr std::array<const char*, 4> IRQ_COLUMNS{"soft_irq_count", "soft_irq_duration", "hard_irq_count",
                                                 "hard_irq_duration"};
// Adds to the stored counts instead of replacing them: a cs_count of 10 updated with 3 becomes 13,
// and repeating the call makes it 16. A key with no row changes nothing and is not an SQL error.
constexpr const char* CS_UPDATE_SQL =
    "UPDATE trace_task_summary SET cs_count = cs_count + ?, cs_involuntary_count = cs_involuntary_count + ? WHERE "
    "comm = ? AND pid = ? AND cpu_id = ?";
// Selects the soft update during aggregation; any other irq_type takes the hard one.
constexpr const char* SOFT_IRQ_TYPE = "softirq";

// The SQL text and binding of one ftrace table's plain multi-row INSERT.
template <typename Record>
struct FtraceTable;

// The column list in HEAD, the eight placeholders in ROW and the order in Bind must change
// together. The interrupt columns are left out, so new rows start with their default of 0 until
// the aggregation runs.
template <>
struct FtraceTable<TraceTaskSummary> {
    static constexpr const char* HEAD =
        "INSERT INTO trace_task_summary (comm, pid, cpu_id, running_ns, sleeping_ns, runnable_ns, cs_count, "
        "cs_involuntary_count) VALUES ";
    static constexpr const char* ROW = "(?, ?, ?, ?, ?, ?, ?, ?)";
    static constexpr const char* NO_STATEMENT =
        "Failed to create prepared statement for InsertTraceTaskSummaryList.";
    static constexpr const char* FAILURE = "Insert trace task summary data fail. ";

    static void Bind(SqliteStatement& statement, const TraceTaskSummary& row)
    {
        statement.BindText(statement.TakeNextParamIndex(), row.comm);
        // The braced list needs a single element type, which is why cpu_id is widened. Its order
        // is the column order after comm.
        for (const int64_t value : {row.pid, static_cast<int64_t>(row.cpu_id), row.running_ns, row.sleeping_ns,
                                    row.runnable_ns, row.cs_count, row.cs_involuntary_count}) {
            statement.BindInt64(statement.TakeNextParamIndex(), value);
        }
    }
};

// Same contract with seven columns; here text and integer columns alternate, so a swapped pair of
// binds would put values into the wrong columns.
template <>
struct FtraceTable<TraceIrqDetail> {
    static constexpr const char* HEAD =
        "INSERT INTO trace_irq_detail (comm, pid, cpu_id, irq_type, irq_name, count, time_ns) VALUES ";
    static constexpr const char* ROW = "(?, ?, ?, ?, ?, ?, ?)";
    static constexpr const char* NO_STATEMENT = "Failed to create prepared statement for InsertTraceIrqDetailList.";
    static constexpr const char* FAILURE = "Insert trace irq detail data fail. ";

    static void Bind(SqliteStatement& statement, const TraceIrqDetail& row)
    {
        statement.BindText(statement.TakeNextParamIndex(), row.comm);
        statement.BindInt64(statement.TakeNextParamIndex(), row.pid);
        statement.BindInt64(statement.TakeNextParamIndex(), row.cpu_id);
        statement.BindText(statement.TakeNextParamIndex(), row.irq_type);
        statement.BindText(statement.TakeNextParamIndex(), row.irq_name);
        statement.BindInt64(statement.TakeNextParamIndex(), row.count);
        statement.BindInt64(statement.TakeNextParamIndex(), row.time_ns);
    }
};

// Joins one placeholder group per row with commas, so two rows give the head followed by "(...),
// (...)". Zero rows would leave nothing after VALUES, which is not valid SQL, so rows must be at
// least 1. A full batch of 1000 summaries needs 8 x 1000 = 8000 parameters, which SQLite's
// variable limit must allow.
std::string BuildFtraceInsertSql(const char* head, const char* row, size_t rows)
{
    std::string sql(head);
    for (size_t i = 0; i < rows; ++i) {
        if (i != 0) {
            sql += ", ";
        }
        sql += row;
    }
    return sql;
}

}  // namespace

// Creates the table if needed, then adds whichever interrupt columns are absent. It can be run
// again on a complete table, where both steps change nothing.
bool TextTraceDatabase::CreateTraceTaskSummaryTable()
{
    if (!isOpen) {
        ServerLog::Error("Failed to create trace_task_summary table. Database is not open.");
        return false;
    }
    // Held until return, so the column checks and the ALTER statements run under the same lock as
    // the creation.
    const auto lock = LockPath();
    if (!ExecSql(CREATE_TASK_SUMMARY_SQL)) {
        return false;
    }
    for (const char* column : IRQ_COLUMNS) {
        // SQLite rejects adding a column that already exists, so each one is checked first. This
        // also covers a table just created, which has all four.
        if (CheckColumnExist("trace_task_summary", column)) {
            continue;
        }
        // A failed ALTER is logged and the loop goes on to the next column; the return value
        // reports only the open check and the CREATE.
        if (!ExecSql(std::string("ALTER TABLE trace_task_summary ADD COLUMN ") + column + " INTEGER DEFAULT 0")) {
            ServerLog::Error("Failed to add column ", column, " to trace_task_summary.");
        }
    }
    return true;
}

bool TextTraceDatabase::CreateTraceIrqDetailTable()
{
    return ExecLockedIfOpen(CREATE_IRQ_DETAIL_SQL, "Failed to create trace_irq_detail table. Database is not open.");
}

// The cached statement for exactly 1000 rows (prepared on first use), a one-off one otherwise;
// bound outside the lock, stepped inside it.
template <typename Record>
bool TextTraceDatabase::WriteFtraceBatch(const std::vector<Record>& records, std::unique_ptr<SqliteStatement>& cached)
{
    using Table = FtraceTable<Record>;
    // Owns a statement of any other size until the function returns; the raw pointer below merely
    // refers to this one or to the cached one.
    std::unique_ptr<SqliteStatement> oneOff;
    SqliteStatement* statement = nullptr;
    if (records.size() == BATCH_SIZE) {
        if (cached) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            cached->Reset();
        } else {
            // If preparing fails, cached stays null, so the next full batch tries again.
            cached = CreatePreparedStatement(BuildFtraceInsertSql(Table::HEAD, Table::ROW, BATCH_SIZE));
        }
        statement = cached.get();
    } else if (!records.empty()) {
        oneOff = CreatePreparedStatement(BuildFtraceInsertSql(Table::HEAD, Table::ROW, records.size()));
        statement = oneOff.get();
    }
    if (statement == nullptr) {
        ServerLog::Error(Table::NO_STATEMENT);
        MarkWriteError();
        return false;
    }
    // Parameter positions run on from record to record: for summaries the first takes 1 to 8 and
    // the second starts at 9.
    for (const Record& record : records) {
        Table::Bind(*statement, record);
    }
    return StepBatch(*statement, Table::FAILURE);
}

// Accepts any non-empty size. A list of exactly BATCH_SIZE uses the same cached statement as the
// flush in AddTraceTaskSummary.
bool TextTraceDatabase::InsertTraceTaskSummaryList(const std::vector<TraceTaskSummary>& summaries)
{
    return WriteFtraceBatch(summaries, taskSummaryBatchStatement);
}

bool TextTraceDatabase::InsertTraceIrqDetailList(const std::vector<TraceIrqDetail>& details)
{
    return WriteFtraceBatch(details, irqDetailBatchStatement);
}

// Only buffers until BATCH_SIZE rows are waiting, then writes and empties the buffer. After 2500
// calls two batches have been written and 500 rows are still pending, to be inserted separately.
// The true result says the row was accepted, not that it was stored.
bool TextTraceDatabase::AddTraceTaskSummary(const TraceTaskSummary& summary)
{
    pendingTaskSummaries.push_back(summary);
    // Testing for equality is enough because this method adds one row at a time and empties the
    // buffer on reaching the size.
    if (pendingTaskSummaries.size() == BATCH_SIZE) {
        InsertTraceTaskSummaryList(pendingTaskSummaries);
        pendingTaskSummaries.clear();
    }
    return true;
}

// Buffers like AddTraceTaskSummary but with its own list and statement, so the two tables fill and
// flush independently.
bool TextTraceDatabase::AddTraceIrqDetail(const TraceIrqDetail& detail)
{
    pendingIrqDetails.push_back(detail);
    if (pendingIrqDetails.size() == BATCH_SIZE) {
        InsertTraceIrqDetailList(pendingIrqDetails);
        pendingIrqDetails.clear();
    }
    return true;
}

// Reaches only rows already in the table. A summary still waiting in pendingTaskSummaries is not
// matched, and the call returns true all the same, so pending summaries must be written first.
bool TextTraceDatabase::UpdateTraceTaskSummaryCsCount(const std::string& comm, int64_t pid, int32_t cpuId,
                                                      int64_t csCount, int64_t csInvoluntaryCount)
{
    // Covers binding as well as execution, since every call shares the one cached statement.
    const auto lock = LockPath();
    if (!taskSummaryCsUpdateStatement) {
        taskSummaryCsUpdateStatement = CreatePreparedStatement(CS_UPDATE_SQL);
        if (!taskSummaryCsUpdateStatement) {
            ServerLog::Error("Create prepared statement for UpdateTraceTaskSummaryCsCount fail.");
            MarkWriteError();
            return false;
        }
    }
    SqliteStatement& statement = *taskSummaryCsUpdateStatement;
    statement.Reset();
    // Follows the order of the placeholders in CS_UPDATE_SQL: the two increments first, then the
    // three key columns.
    statement.BindInt64(statement.TakeNextParamIndex(), csCount);
    statement.BindInt64(statement.TakeNextParamIndex(), csInvoluntaryCount);
    statement.BindText(statement.TakeNextParamIndex(), comm);
    statement.BindInt64(statement.TakeNextParamIndex(), pid);
    statement.BindInt64(statement.TakeNextParamIndex(), cpuId);
    if (!statement.Execute()) {
        ServerLog::Error("Update trace_task_summary cs_count fail. ", statement.GetErrorMessage());
        MarkWriteError();
        return false;
    }
    return true;
}

// Steps through the aggregate query and applies each result row to the summary table through one
// of two prepared updates. All three statements are prepared before the transaction begins, so a
// failure there returns with nothing to roll back.
bool TextTraceDatabase::AggregateIrqToTaskSummary()
{
    if (!isOpen) {
        ServerLog::Error("Failed to aggregate IRQ to task summary. Database is not open.");
        return false;
    }
    const auto lock = LockPath();
    auto select = CreateStatement();
    auto softUpdate = CreateStatement();
    auto hardUpdate = CreateStatement();
    if (!select || !select->Prepare(IrqAggregateSelectSql)) {
        ServerLog::Error("Failed to prepare IRQ aggregate statement: ", GetErrorMessage());
        return false;
    }
    if (!softUpdate || !softUpdate->Prepare(SoftIrqUpdateSql) || !hardUpdate || !hardUpdate->Prepare(HardIrqUpdateSql)) {
        ServerLog::Error("Failed to prepare IRQ update statement: ", GetErrorMessage());
        return false;
    }
    // One transaction for all updates: each UPDATE would otherwise commit on its own. A caller's
    // open transaction is joined instead.
    const bool ownTransaction = sqlite3_get_autocommit(db.get()) != 0 && ExecOnConnection("BEGIN");
    int64_t updated = 0;
    sqlite3_stmt* rows = select->GetRawStatement();
    // The select stays open while the updates execute, which is why they need statements of their
    // own.
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::string comm = GetColumnText(rows, 0);
        const int64_t pid = sqlite3_column_int64(rows, 1);
        const auto cpuId = static_cast<int32_t>(sqlite3_column_int64(rows, 2));
        const std::string irqType = GetColumnText(rows, 3);
        SqliteStatement& update = irqType == SOFT_IRQ_TYPE ? *softUpdate : *hardUpdate;
        update.Reset();
        // Columns 4 and 5 hold the values to store and are bound first; columns 0 to 2 identify
        // the summary row and follow.
        update.BindInt64(update.TakeNextParamIndex(), sqlite3_column_int64(rows, 4));
        update.BindInt64(update.TakeNextParamIndex(), sqlite3_column_int64(rows, 5));
        update.BindText(update.TakeNextParamIndex(), comm);
        update.BindInt64(update.TakeNextParamIndex(), pid);
        update.BindInt64(update.TakeNextParamIndex(), cpuId);
        // Counts executions that succeeded, one per aggregate row. A failed one is logged and the
        // loop continues, so it does not undo the others or change the return value.
        if (update.Execute()) {
            ++updated;
        } else {
            ServerLog::Warn("Failed to update IRQ aggregate for comm=", comm, " pid=", pid, " cpu_id=", cpuId);
        }
    }
    // Only a transaction begun here is ended here. When a caller's was joined, the changes are
    // kept or dropped with the caller's own COMMIT or ROLLBACK.
    if (ownTransaction && !ExecOnConnection("COMMIT")) {
        ServerLog::Error("Failed to commit IRQ aggregation: ", GetErrorMessage());
        ExecOnConnection("ROLLBACK");
        return false;
    }
    ServerLog::Info("IRQ aggregation complete. Updated ", updated, " rows in trace_task_summary.");
    return true;
}

}  // namespace Vorn::Module::Timeline
