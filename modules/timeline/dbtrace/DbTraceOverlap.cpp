// Overlap analysis of every device of a profiler database, written to OVERLAP_ANALYSIS.

#include <algorithm>
#include <string>

#include "database/DatabaseException.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// Tasks of zero length are left out, and the order by start is what lets QueryBusyIntervals merge
// in a single pass.
constexpr const char* COMPUTE_INTERVALS =
    "select startNs, endNs from TASK main join COMPUTE_TASK_INFO info  on info.globalTaskId = main.globalTaskId "
    "where deviceId=? and startNs != endNs order by startNs, endNs";
// QueryBusyIntervals joins this with the order clause and, when the device is bound, the filter in
// between. Grouping by opId leaves one row per operator id.
constexpr const char* COMMUNICATION_INTERVALS = "select op.startNs, op.endNs from COMMUNICATION_OP op ";
constexpr const char* COMMUNICATION_DEVICE_FILTER = " where op.deviceId=? ";
constexpr const char* COMMUNICATION_ORDER = " group by opId  order by op.startNs, op.endNs";

// Task kinds that do not bound a device's activity are left out of its time range.
constexpr const char* TASK_TIME_RANGE =
    "SELECT min(main.startNs), max(main.endNs) FROM TASK AS main INNER JOIN STRING_IDS AS si ON main.taskType = "
    "si.id WHERE si.value NOT IN ('PROFILING_ENABLE', 'PROFILING_DISABLE', 'FFTS_PLUS', 'KERNEL_AICORE', "
    "'KERNEL_AIVEC', 'KERNEL_MIX_AIC', 'KERNEL_MIX_AIV') AND main.deviceId = ?";

// The table name is concatenated because SQL parameters cannot stand for identifiers. The depth is
// bound first and the ROWID second.
std::string DepthUpdateSql(const char* table)
{
    return std::string("UPDATE ") + table + " set depth = ? where ROWID = ?";
}

}  // namespace

bool DbTraceDataBase::PrepareOverlapStatements()
{
    // Set only after the whole chain below succeeded, so later calls cost nothing.
    if (writeStatementsPrepared) {
        return true;
    }
    // Each statement only when its table exists; the first failure ends the call, and the
    // next call starts over.
    const auto prepare = [this](bool applies, std::unique_ptr<SqliteStatement>& slot, const std::string& sql,
                                const char* failure) {
        // A missing table counts as success and leaves its slot untouched, so code that uses a
        // slot must still test it for null, as InsertOverlap does.
        if (!applies) {
            return true;
        }
        slot = CreatePreparedStatement(sql);
        if (!slot) {
            ServerLog::Error(failure);
        }
        return slot != nullptr;
    };
    const bool hasTaskTable = CheckTableExist(TableName::TASK);
    // The && chain stops at the first failure. The insert statement needs either the task or the
    // communication table, since both kinds of interval feed the overlap table; its column order
    // is the one InsertOverlap binds in.
    writeStatementsPrepared =
        prepare(hasTaskTable, updateTaskDepthStmt, DepthUpdateSql(TableName::TASK),
                "Failed to prepare update task depth statement.") &&
        prepare(hasTaskTable || CheckTableExist(TableName::COMMUNICATION_OP), insertOverlapStmt,
                std::string("INSERT INTO ") + TableName::OVERLAP_ANALYSIS +
                    " (deviceId, startNs, endNs, type) VALUES (?,?,?,?)",
                "Failed to prepare insert overlap statement.") &&
        prepare(CheckTableExist(TableName::PYTORCH_API), updatePytorchApiDepthStmt,
                DepthUpdateSql(TableName::PYTORCH_API), "Failed to prepare update api depth statement.") &&
        prepare(CheckTableExist(TableName::VRAX_API), updateVraxApiDepthStmt, DepthUpdateSql(TableName::VRAX_API),
                "Failed to prepare update vrax api depth statement.") &&
        prepare(CheckTableExist(TableName::KVIX_EVENTS), updateKvixEventsDepthStmt,
                DepthUpdateSql(TableName::KVIX_EVENTS), "Failed to prepare update KVIX depth statement.");
    return writeStatementsPrepared;
}

std::vector<DbTraceDataBase::OverlapDevice> DbTraceDataBase::ReadOverlapAnalysis()
{
    std::vector<OverlapDevice> devices;
    for (const uint64_t device : QueryNpuIds(GetDbPath())) {
        OverlapDevice read;
        read.deviceId = std::to_string(device);
        // Computing and communication intervals go into one list, told apart by their type. Each
        // call appends intervals that are merged within its own kind only.
        QueryBusyIntervals(true, read.intervals, read.deviceId);
        QueryBusyIntervals(false, read.intervals, read.deviceId);
        // A device without activity gets no entry, so nothing is written or logged for it later.
        if (read.intervals.empty()) {
            continue;
        }
        // Each kind arrives ordered by start, but one list after the other is not, and
        // DeriveOverlapIntervals expects its input sorted across both.
        SortOverlapIntervals(read.intervals);
        read.derived = DeriveOverlapIntervals(read.intervals, read.deviceId);
        devices.push_back(std::move(read));
    }
    return devices;
}

bool DbTraceDataBase::ComputeOverlapAnalysis()
{
    // The reads touch no table the delete or the inserts write.
    std::optional<std::vector<OverlapDevice>> devices = DbReadAhead::Instance().TakeOverlap(GetDbPath());
    if (!devices) {
        devices = ReadOverlapAnalysis();
    }
    {
        // Old rows go first, so running the analysis again does not double them. The lock covers
        // the delete alone; InsertOverlap takes it again for each list.
        const auto lock = LockPath();
        ExecSql("delete from OVERLAP_ANALYSIS where 1 = 1");
    }
    for (const OverlapDevice& device : *devices) {
        // Measured intervals are written before the derived ones. The first list that fails ends
        // the run, and devices handled earlier keep their committed rows.
        if (!InsertOverlap(device.intervals, device.deviceId) || !InsertOverlap(device.derived, device.deviceId)) {
            ServerLog::Error("Failed to generate overlap analysis.");
            return false;
        }
        ServerLog::Info("Successfully generated overlap analysis for device: ", device.deviceId);
    }
    return true;
}

void DbTraceDataBase::QueryBusyIntervals(bool compute, std::vector<OverlapInterval>& out, const std::string& deviceId)
{
    // With one device in the file, every communication operator counts for it.
    const bool bindDevice = compute || !HasSingleNpu(GetDbPath());
    std::string sql = COMPUTE_INTERVALS;
    if (!compute) {
        sql = std::string(COMMUNICATION_INTERVALS) + (bindDevice ? COMMUNICATION_DEVICE_FILTER : "") +
              COMMUNICATION_ORDER;
    }
    const int64_t type = ToInt(compute ? OverlapType::COMPUTING : OverlapType::COMMUNICATION);
    // A failure is logged and does not reach the caller: `out` keeps what it already held, so a
    // database lacking one kind of activity still yields the other.
    try {
        auto statement = CreateStatement();
        PrepareStatementOrThrow(statement.get(), sql);
        if (bindDevice) {
            statement->BindText(statement->TakeNextParamIndex(), deviceId);
        }
        auto rows = statement->ExecuteQuery();
        if (!rows) {
            throw DatabaseException("Failed to ExecuteQuery.");
        }
        // Rows come by start: each one either extends the current interval (touching counts)
        // or closes it and opens the next.
        bool open = false;
        OverlapInterval current;
        // Rows (10,20), (20,30), (35,40) give (10,30) and (35,40): 20 touches the current end and
        // extends it, while 35 lies past 30 and closes it.
        while (rows->Next()) {
            const int64_t endNs = rows->GetInt64("endNs");
            const int64_t startNs = rows->GetInt64("startNs");
            if (!open) {
                current = {startNs, endNs, type};
                open = true;
            } else if (current.endNs < startNs) {
                out.push_back(current);
                current = {startNs, endNs, type};
            } else {
                // The maximum is needed because a row may lie inside the current interval: after
                // (10,50), the row (20,30) must not pull the end back to 30.
                current.endNs = std::max(current.endNs, endNs);
            }
        }
        // The last interval has no following row to close it. With no rows at all, nothing is open
        // and nothing is appended.
        if (open) {
            out.push_back(current);
        }
    } catch (const DatabaseException& error) {
        ServerLog::Error("Query task time info fail, ", error.what());
    }
}

bool DbTraceDataBase::QueryTaskTimeRange(std::pair<int64_t, int64_t>& range, const std::string& deviceId)
{
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(db.get(), TASK_TIME_RANGE, &result);
    if (!statement) {
        ServerLog::Error("Failed to query task earliest and latest time excluding certain event. Msg: ",
                         GetErrorMessage(), " ", result);
        return false;
    }
    sqlite3_bind_text(statement.get(), firstParamIndex, deviceId.c_str(), static_cast<int>(deviceId.size()),
                      SQLITE_TRANSIENT);
    bool read = false;
    std::pair<int64_t, int64_t> found;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        // An aggregate without GROUP BY returns one row even when no task matches, with NULL in
        // both columns, so an empty selection shows up here and not as a missing row.
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL ||
            sqlite3_column_type(statement.get(), 1) == SQLITE_NULL) {
            ServerLog::Warn("Failed to query task earliest and latest time excluding certain event, all tasks may "
                            "have been filtered out.");
            return false;
        }
        found = {sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1)};
        // Zero and negative times count as invalid; the caller's range is then left as it was.
        if (found.first <= 0 || found.second <= 0) {
            ServerLog::Error("Failed to query task earliest and latest time excluding certain event due to invalid "
                             "time.");
            return false;
        }
        read = true;
    }
    // No row at all means the step failed: no range to trust.
    if (read) {
        range = found;
    }
    return read;
}

std::vector<OverlapInterval> DbTraceDataBase::DeriveOverlapIntervals(const std::vector<OverlapInterval>& sorted,
                                                                     const std::string& deviceId)
{
    std::pair<int64_t, int64_t> range;
    if (sorted.empty()) {
        return {};
    }
    const bool hasRange = QueryTaskTimeRange(range, deviceId);
    // Without a usable task range the sweep still runs, but is told that there are no bounds.
    return SweepOverlapIntervals(sorted, hasRange ? std::optional(range) : std::nullopt);
}

bool DbTraceDataBase::InsertOverlap(const std::vector<OverlapInterval>& rows, const std::string& deviceId)
{
    const auto lock = LockPath();
    if (!insertOverlapStmt) {
        ServerLog::Error("Failed to InsertOverlap due to invalid pointer.");
        return false;
    }
    bool inserted = true;
    // The loop divides by this value, so it must not be zero.
    const size_t batchSize = writeBatchSize;
    // Always one transaction more than full batches: 5000 rows end with an empty one.
    for (size_t batch = 0; batch <= rows.size() / batchSize; ++batch) {
        if (!BeginTransaction()) {
            ServerLog::Error("Failed to start Transaction.");
            return false;
        }
        // The last batch is cut to the rows that remain. With a batch size of 5000, 12000 rows are
        // written as 0 to 4999, 5000 to 9999 and 10000 to 11999.
        const size_t end = std::min(batch * batchSize + batchSize, rows.size());
        for (size_t index = batch * batchSize; index < end; ++index) {
            const OverlapInterval& row = rows[index];
            // SQLite accepts new bindings on a statement that has run only after a reset, and one
            // statement serves all rows here.
            insertOverlapStmt->Reset();
            insertOverlapStmt->BindText(insertOverlapStmt->TakeNextParamIndex(), deviceId);
            insertOverlapStmt->BindInt64(insertOverlapStmt->TakeNextParamIndex(), row.startNs);
            insertOverlapStmt->BindInt64(insertOverlapStmt->TakeNextParamIndex(), row.endNs);
            insertOverlapStmt->BindInt64(insertOverlapStmt->TakeNextParamIndex(), row.type);
            if (!insertOverlapStmt->Execute()) {
                ServerLog::Error("Failed to InsertOverlap");
                // A failed row ends its batch, but the rows before it are still committed and
                // later batches still run; the return value carries the failure.
                inserted = false;
                break;
            }
        }
        if (!Commit()) {
            ServerLog::Error("Failed to end Transaction.");
            // A failed commit can leave the transaction open in SQLite, and an open one would make
            // the next BEGIN fail.
            RollbackIfOpen();
            return false;
        }
    }
    return inserted;
}

}  // namespace Vorn::Module::FullDb
