// Wait times of compute tasks and communication operators, and the device of each
// communication operator, written into the profiler's own tables.

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "database/ReadOnlyFile.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// Compute tasks with their device, and communication operators with the device of every
// task sharing their connection (UNION drops the repeats), in order of start.
constexpr const char* WAIT_TIME_QUERY =
    "SELECT deviceId, startNs, endNs,'compute' AS type, CTI.ROWID AS id FROM TASK main JOIN  COMPUTE_TASK_INFO CTI "
    "ON main.globalTaskId = CTI.globalTaskId UNION SELECT TASK.deviceId, opInfo.startNs, opInfo.endNs, "
    "'communication' AS type, opInfo.ROWID AS id FROM COMMUNICATION_OP opInfo JOIN TASK ON TASK.connectionId = "
    "opInfo.connectionId ORDER BY startNs;";
constexpr const char* UPDATE_COMPUTE_WAIT = "UPDATE COMPUTE_TASK_INFO SET waitNs = ? WHERE ROWID = ?;";
constexpr const char* UPDATE_COMMUNICATION_WAIT = "UPDATE COMMUNICATION_OP SET waitNs = ? WHERE ROWID = ?;";
constexpr const char* COMPUTE_KIND = "compute";

using Stored = DbTraceDataBase::WaitTimeRows::Stored;

// waitNs of every row of `table` in row order and whether the column's default is 0; false
// when it cannot be read (a stand-in table counts as empty).
bool ReadStoredWaits(sqlite3* reader, const char* table, std::vector<Stored>& rows, bool& defaultsToZero)
{
    const std::string defaultSql =
        std::string("SELECT dflt_value FROM pragma_table_info('") + table + "') WHERE name = 'waitNs'";
    const SqliteStatementHandle column = PrepareStatement(reader, defaultSql);
    if (!column || sqlite3_step(column.get()) != SQLITE_ROW) {
        return false;  // no such column: nothing can be written either
    }
    const unsigned char* text = sqlite3_column_text(column.get(), 0);
    defaultsToZero = text != nullptr && std::string(reinterpret_cast<const char*>(text)) == "0";
    const std::string sql = std::string("SELECT ROWID, waitNs FROM ") + table;
    const SqliteStatementHandle select = PrepareStatement(reader, sql);
    if (!select) {
        return false;
    }
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
        const int type = sqlite3_column_type(select.get(), 1);
        rows.push_back({sqlite3_column_int64(select.get(), 0), type == SQLITE_INTEGER, type == SQLITE_NULL,
                        sqlite3_column_int64(select.get(), 1)});
    }
    return code == SQLITE_DONE;
}

// The writes of one table that make its rows what writing every computed wait (the last of a
// row's waits winning) would make them, in row order.
void AddChangedWaits(const std::vector<DbTraceDataBase::WaitTimeUpdate>& updates, bool compute,
                     const std::vector<Stored>& stored, bool defaultsToZero,
                     std::vector<DbTraceDataBase::WaitTimeUpdate>& changes)
{
    std::vector<std::pair<int64_t, int64_t>> last;  // (row id, wait), the last computed per row
    for (const auto& update : updates) {
        if (update.compute == compute) {
            last.emplace_back(update.rowId, update.waitNs);
        }
    }
    std::stable_sort(last.begin(), last.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t next = 0;  // into `stored`, which is in row order
    for (size_t i = 0; i < last.size(); ++i) {
        if (i + 1 < last.size() && last[i + 1].first == last[i].first) {
            continue;  // a later wait of the same row wins
        }
        const auto [rowId, waitNs] = last[i];
        for (; next < stored.size() && stored[next].rowId < rowId; ++next) {
            if (defaultsToZero && !stored[next].isNull) {
                changes.push_back({0, stored[next].rowId, compute, true});
            }
        }
        const bool holds = next < stored.size() && stored[next].rowId == rowId && stored[next].isInteger &&
                           stored[next].value == waitNs;
        if (next < stored.size() && stored[next].rowId == rowId) {
            ++next;
        }
        if (!holds) {
            changes.push_back({waitNs, rowId, compute, false});
        }
    }
    for (; next < stored.size(); ++next) {
        if (defaultsToZero && !stored[next].isNull) {
            changes.push_back({0, stored[next].rowId, compute, true});
        }
    }
}

// Without it the fill below scans the operators' tasks once per operator (10^5 operators:
// hours); with it the fill takes seconds. Our own name, kept in the file like the derived columns.
constexpr const char* OPERATOR_TASK_INDEX =
    "CREATE INDEX IF NOT EXISTS pendrask_communication_task_op_id ON COMMUNICATION_TASK_INFO(opId);";

constexpr const char* FILL_OPERATOR_DEVICE =
    "UPDATE COMMUNICATION_OP AS op SET deviceId = (SELECT task.deviceId FROM COMMUNICATION_TASK_INFO info JOIN TASK "
    "task ON task.globalTaskId = info.globalTaskId WHERE info.opId = op.opId LIMIT 1) WHERE op.deviceId IS NULL;";

}  // namespace

bool DbTraceDataBase::InitCommunicationOpDeviceId()
{
    if (!CheckTableExist(TableName::COMMUNICATION_OP)) {
        return true;
    }
    if (CheckColumnExist(TableName::COMMUNICATION_OP, "deviceId")) {
        return true;
    }
    const auto lock = LockPath();
    // The column and its values go in together: a column left behind empty would be taken
    // as filled by the next import.
    const bool ownTransaction = BeginTransaction();
    bool filled = false;
    if (CheckTableExist(TableName::COMMUNICATION_TASK_INFO)) {
        ExecSql(OPERATOR_TASK_INDEX);  // only speed depends on it: a failure is logged and the fill goes on
    }
    if (!ExecSql(std::string("ALTER TABLE ") + TableName::COMMUNICATION_OP + " ADD COLUMN deviceId INTEGER;")) {
        ServerLog::Error("Failed to add deviceId column to table ", TableName::COMMUNICATION_OP);
    } else if (!ExecSql(FILL_OPERATOR_DEVICE)) {
        ServerLog::Error("Failed to initialize deviceId column of table ", TableName::COMMUNICATION_OP);
    } else {
        filled = true;
    }
    if (ownTransaction) {
        filled = filled && Commit();
        if (!filled) {
            RollbackIfOpen();
        }
    }
    return filled;
}

DbTraceDataBase::WaitTimeRows DbTraceDataBase::ReadWaitTimes()
{
    WaitTimeRows read;
    // The activities are read on a connection of their own. A query left open on this
    // connection would keep its snapshot across the batches, and once another connection had
    // written to the file in between, the next batch could not be written.
    const SqliteConnectionHandle reader = OpenActivityReader();
    std::unique_ptr<SqliteStatement> query;
    if (reader) {
        query = std::make_unique<SqliteStatement>(reader.get());
        if (!query->Prepare(WAIT_TIME_QUERY)) {
            ServerLog::Error("Update wait time. ", query->GetErrorMessage());
            return read;
        }
    } else {
        return read;
    }
    read.prepared = true;
    auto rows = query->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Update wait time. failed to get result set.", query->GetErrorMessage());
        return read;
    }
    read.executed = true;
    // Device -> end of the previous activity on it, by start (not the latest end seen).
    std::map<int64_t, int64_t> lastEnds;
    while (rows->Next()) {
        const bool compute = rows->GetStringByName("type") == COMPUTE_KIND;
        const int64_t startNs = rows->GetInt64("startNs");
        const int64_t endNs = rows->GetInt64("endNs");
        const auto deviceId = static_cast<int64_t>(static_cast<int32_t>(rows->GetInt64("deviceId")));
        // The first activity of a device waits 0.
        const auto entry = lastEnds.try_emplace(deviceId, startNs).first;
        const int64_t waitNs = startNs > entry->second ? startNs - entry->second : 0;
        entry->second = endNs;
        read.updates.push_back({waitNs, rows->GetInt64("id"), compute, false});
    }
    read.readAll = rows->GetResultCode() == SQLITE_DONE;
    if (!read.readAll) {
        ServerLog::Error("Update wait time. Failed to read rows.", rows->GetErrorMessage());
        return read;
    }
    read.storedRead =
        ReadStoredWaits(reader.get(), TableName::COMPUTE_TASK_INFO, read.storedCompute, read.computeDefaultsToZero) &&
        ReadStoredWaits(reader.get(), TableName::COMMUNICATION_OP, read.storedCommunication,
                        read.communicationDefaultsToZero);
    return read;
}

bool DbTraceDataBase::UpdateWaitTime()
{
    pendingWaitTimes.clear();
    std::optional<WaitTimeRows> read = DbReadAhead::Instance().TakeWaitTimes(GetDbPath());
    auto computeStatement = CreatePreparedStatement(UPDATE_COMPUTE_WAIT);
    auto communicationStatement = CreatePreparedStatement(UPDATE_COMMUNICATION_WAIT);
    if (!computeStatement || !communicationStatement) {
        ServerLog::Error("Update wait time, fail to prepare sql.");
        return false;
    }
    if (!read) {
        read = ReadWaitTimes();
    }
    if (!read->prepared) {
        ServerLog::Error("Update wait time, fail to prepare sql.");
        return false;
    }
    if (!read->executed) {
        return false;
    }
    // The path lock is taken per batch (FlushWaitTimes), not for the whole pass: the pass runs
    // after the import has reported success, and a new connection to the file waits for the
    // lock while it opens, so the front end's queries would stall for the whole pass.
    // Only the rows whose stored wait differs are written (with the import's column, whose
    // default is 0, most waits are 0 already): the same rows come out as writing every one.
    if (read->storedRead) {
        std::vector<WaitTimeUpdate> changes;
        AddChangedWaits(read->updates, true, read->storedCompute, read->computeDefaultsToZero, changes);
        AddChangedWaits(read->updates, false, read->storedCommunication, read->communicationDefaultsToZero, changes);
        read->updates = std::move(changes);
    }
    std::vector<WaitTimeUpdate>& updates = read->updates;
    const auto batch = [&updates](size_t first, size_t last) {
        return std::vector<WaitTimeUpdate>(std::make_move_iterator(updates.begin() + static_cast<std::ptrdiff_t>(first)),
                                           std::make_move_iterator(updates.begin() + static_cast<std::ptrdiff_t>(last)));
    };
    size_t first = 0;
    for (; writeBatchSize > 0 && first + writeBatchSize <= updates.size(); first += writeBatchSize) {
        pendingWaitTimes = batch(first, first + writeBatchSize);
        if (!FlushWaitTimes(*computeStatement, *communicationStatement)) {
            ServerLog::Error("Update wait time. Failed to update data.");
            return false;
        }
    }
    pendingWaitTimes = batch(first, updates.size());
    if (!FlushWaitTimes(*computeStatement, *communicationStatement)) {
        ServerLog::Error("Update wait time. Failed to update last data.");
        return false;
    }
    return read->readAll;
}

SqliteConnectionHandle DbTraceDataBase::OpenReadConnection()
{
    const char* file = IsOpen() ? sqlite3_db_filename(db.get(), "main") : nullptr;
    if (file == nullptr || *file == '\0') {
        return nullptr;
    }
    std::string cause;
    SqliteConnectionHandle reader = OpenReadOnlyFile(file, cause);
    if (!reader) {
        ServerLog::Error("Failed to open a reading connection to ", file, ": ", cause);
    }
    return reader;
}

SqliteConnectionHandle DbTraceDataBase::OpenActivityReader()
{
    SqliteConnectionHandle reader = OpenReadConnection();
    if (!reader) {
        ServerLog::Error("Update wait time. Failed to open a reading connection.");
        return nullptr;
    }
    // Tables the profiler did not write read as empty ones here too.
    for (const char* table : {TableName::TASK, TableName::COMPUTE_TASK_INFO, TableName::COMMUNICATION_OP}) {
        if (CheckTableExist(table)) {
            continue;
        }
        const std::string& create = TableCreateStatements().at(table);
        if (sqlite3_exec(reader.get(), create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            ServerLog::Error("Update wait time. Failed to stand in for table ", table, ": ",
                             sqlite3_errmsg(reader.get()));
            return nullptr;
        }
    }
    return reader;
}

bool DbTraceDataBase::FlushWaitTimes(SqliteStatement& computeStatement, SqliteStatement& communicationStatement)
{
    const auto lock = LockPath();
    if (!BeginTransaction()) {
        ServerLog::Error("Failed to start Transaction.");
        return false;
    }
    bool written = true;
    for (const WaitTimeUpdate& update : pendingWaitTimes) {
        SqliteStatement& statement = update.compute ? computeStatement : communicationStatement;
        statement.Reset();
        if (update.clear) {
            statement.BindNull(statement.TakeNextParamIndex());
        } else {
            statement.BindInt64(statement.TakeNextParamIndex(), update.waitNs);
        }
        statement.BindInt64(statement.TakeNextParamIndex(), update.rowId);
        if (!statement.Execute()) {
            ServerLog::Error("Failed to update task info wait time");
            written = false;
            break;
        }
    }
    pendingWaitTimes.clear();
    if (!Commit()) {
        ServerLog::Error("Failed to end update task info wait time.");
        RollbackIfOpen();
        return false;
    }
    return written;
}

}  // namespace Vorn::Module::FullDb
