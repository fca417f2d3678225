// The slice list and its replacement (graph-debug traces) and the readers the import road
// calls on TextTraceDatabase.
#include "modules/timeline/textdb/TextTraceDatabase.h"

#include <algorithm>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Reads the slice table into rows, replaces its content in one transaction, and answers the
// import's questions about time range, threads and processes. The replacement turns rows into
// insert records and sends them in batches through the same InsertSliceList the import uses, so
// the depth collector and the depth guess must be cleared before the first batch and the collector
// invalidated if the transaction is rolled back. The readers prepare a statement, run it and copy
// the result out. A failure is logged and reaches the caller as false or as an empty container.
constexpr const char* SLICE_LIST_SQL =
    "select id, timestamp, duration, depth, track_id,name, args, cat, flag_id, group_id from slice";
// Sorting uses the stored name, not the one shown, and rowid settles rows equal in both keys, so
// the order is fixed. SQLite puts NULL first in an ascending sort, so processes without a sort
// index lead the list.
constexpr const char* ALL_PROCESSES_SQL =
    "SELECT pid, process_name, label, process_sort_index, parentPid FROM process ORDER BY process_sort_index ASC, "
    "process_name ASC, rowid ASC";

// SQLite integers are signed, and a negative one cast directly would wrap to a huge value, so it
// becomes 0 instead: -5 gives 0. NULL reads as 0 too.
uint64_t ColumnUint64(sqlite3_stmt* statement, int column)
{
    const sqlite3_int64 value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// Reads by position, so the numbers 0 to 9 must follow the column order of SLICE_LIST_SQL; a
// column put in the middle of that list shifts every read after it.
TextSliceRow ReadSliceRow(sqlite3_stmt* statement)
{
    TextSliceRow row;
    row.id = ColumnUint64(statement, 0);
    row.timestamp = ColumnUint64(statement, 1);
    row.duration = ColumnUint64(statement, 2);
    // A depth that is still NULL reads as 0, the same as a stored 0.
    row.depth = static_cast<uint32_t>(std::max(sqlite3_column_int(statement, 3), 0));
    row.trackId = ColumnUint64(statement, 4);
    row.name = Database::GetColumnText(statement, 5);
    row.args = Database::GetColumnText(statement, 6);
    row.cat = Database::GetColumnText(statement, 7);
    row.flagId = Database::GetColumnText(statement, 8);
    row.groupId = Database::GetColumnText(statement, 9);
    return row;
}

// The slice written for a row: new id, NULL depth; '' cat and args stored as NULL.
Trace::Slice ToSlice(const TextSliceRow& row)
{
    Trace::Slice slice;
    slice.timestamp = static_cast<int64_t>(row.timestamp);
    slice.duration = static_cast<int64_t>(row.duration);
    // The end is not read from the table but derived: timestamp 100 with duration 25 gives 125.
    slice.endTime = static_cast<int64_t>(row.timestamp + row.duration);
    slice.name = row.name;
    slice.trackId = static_cast<int64_t>(row.trackId);
    slice.flagId = row.flagId;
    slice.groupId = row.groupId;
    if (!row.cat.empty()) {
        slice.cat = row.cat;
    }
    if (!row.args.empty()) {
        slice.args = row.args;
    }
    return slice;
}

// "name (pid)", or the pid alone when the name is the pid; a simulation trace keeps its names.
std::string ProcessDisplayName(const std::string& pid, const std::string& name, bool simulation)
{
    // Pid 12 named render shows as "render (12)" and pid 12 named 12 shows as "12"; with the flag
    // set the stored name comes back untouched.
    if (simulation) {
        return name;
    }
    return name == pid ? pid : name + " (" + pid + ")";
}

}  // namespace

// ---- Slice replacement ----

bool TextTraceDatabase::QuerySliceList(std::vector<TextSliceRow>& rows)
{
    auto statement = CreatePreparedStatement(SLICE_LIST_SQL);
    if (!statement) {
        ServerLog::Error("Query slice list failed to prepare sql.");
        return false;
    }
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Query slice list failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    sqlite3_stmt* raw = statement->GetRawStatement();
    while (resultSet->Next()) {
        // Rows are appended to whatever the caller passed in, and after a false return the list
        // may hold the part read before the error.
        rows.push_back(ReadSliceRow(raw));
    }
    // A list cut short by an error must never pass for the whole table.
    if (resultSet->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Query slice list failed to read every row.", resultSet->GetErrorMessage());
        return false;
    }
    return true;
}

// isOpen is tested first, so no SQL goes to a closed connection. The error text is not fetched
// here; a caller that wants it must read it before running anything else on the connection.
bool TextTraceDatabase::ExecOnConnection(const char* sql)
{
    return isOpen && sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Either the whole new list is stored or the old rows stay. With batches of 1000, a list of 2500
// goes in as 1000, 1000 and 500. An empty list is valid and leaves an empty table.
bool TextTraceDatabase::ReplaceSlices(const std::vector<TextSliceRow>& rows)
{
    // Held from before BEGIN to after COMMIT or ROLLBACK; the inserts take it again.
    const auto lock = LockPath();
    if (!ExecOnConnection("BEGIN")) {
        ServerLog::Error("Begin transaction failed: ", GetErrorMessage());
        return false;
    }
    if (!ExecOnConnection("DELETE FROM slice")) {
        // Copied before the ROLLBACK, because the next call on the connection replaces its error
        // text.
        const std::string failure = GetErrorMessage();
        ExecOnConnection("ROLLBACK");
        ServerLog::Error("Delete slices failed: ", failure);
        return false;
    }
    ForgetLaneLayout();
    // The collector and the guess start over, so they describe only the rows inserted below. A
    // failed DELETE has already returned by now, with both still matching the untouched table.
    if (depthCollector) {
        depthCollector->Clear();
        depthGuess.Clear();
    }
    // A rollback brings the old rows back, which the collector no longer holds.
    const auto rollBack = [this]() {
        ExecOnConnection("ROLLBACK");
        if (depthCollector) {
            depthCollector->Invalidate();
        }
    };
    std::vector<Trace::Slice> chunk;
    chunk.reserve(std::min(rows.size(), BATCH_SIZE));
    for (size_t begin = 0; begin < rows.size(); begin += BATCH_SIZE) {
        const size_t end = std::min(rows.size(), begin + BATCH_SIZE);
        chunk.clear();
        for (size_t i = begin; i < end; ++i) {
            chunk.push_back(ToSlice(rows[i]));
        }
        // With a collector attached, this call also guesses depths and records the batch there,
        // which is why a later rollback has to invalidate it.
        if (!InsertSliceList(chunk)) {
            rollBack();
            ServerLog::Error("Slice replacement failed, rolled back");
            return false;
        }
    }
    // A failed COMMIT can leave the transaction open, so it needs the explicit ROLLBACK as well.
    if (!ExecOnConnection("COMMIT")) {
        rollBack();
        ServerLog::Error("Slice replacement failed, rolled back");
        return false;
    }
    ServerLog::Instance()->Record(LogLevel::DEBUG, "Replaced ", rows.size(), " slices atomically");
    return true;
}

// ---- Readers of the import road ----

std::string TextTraceDatabase::ExtremumTimestampSql() const
{
    // The inner selects are aggregates, so an empty table yields one row of NULLs, which the outer
    // min and max skip: without slices the range comes from the counters alone. Counters have no
    // end time, so their timestamp serves for both ends.
    return "SELECT  min(minTimestamp) AS totalMinTimestamp, max(maxTimestamp) AS totalMaxTimestamp FROM (    SELECT "
           "min(timestamp) as minTimestamp, max(end_time) as maxTimestamp FROM " +
           sliceTable + "    UNION SELECT min(timestamp) as minTimestamp, max(timestamp) as maxTimestamp FROM " +
           counterTable + ")";
}

bool TextTraceDatabase::QueryExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp)
{
    // A stored range answers at once; only without it are the slice and counter tables searched.
    if (ReadStoredExtremumTimestamp(minTimestamp, maxTimestamp)) {
        return true;
    }
    auto statement = CreatePreparedStatement(ExtremumTimestampSql());
    if (!statement) {
        ServerLog::Error("Query extremum timestamp failed!.");
        return false;
    }
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Query extremum timestamp failed to get result set.", statement->GetErrorMessage());
        return false;
    }
    if (resultSet->Next()) {
        minTimestamp = resultSet->GetUint64("totalMinTimestamp");
        maxTimestamp = resultSet->GetUint64("totalMaxTimestamp");
    }
    return true;
}

TextTraceDatabase::ThreadMap TextTraceDatabase::QueryAllThreads()
{
    // Failures return this empty map, so a caller can't tell them from a table without threads
    // except by the log.
    ThreadMap threads;
    auto statement = CreatePreparedStatement("SELECT track_id as trackId, tid, pid FROM " + threadTable + " ;");
    if (!statement) {
        ServerLog::Error("Query all thread failed to prepare sql.");
        return threads;
    }
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Query all thread failed to get result set.", statement->GetErrorMessage());
        return threads;
    }
    while (resultSet->Next()) {
        threads[resultSet->GetUint64("trackId")] = {resultSet->GetStringByName("tid"),
                                                    resultSet->GetStringByName("pid")};
    }
    return threads;
}

std::vector<TextProcessInfo> TextTraceDatabase::QueryAllProcesses()
{
    std::vector<TextProcessInfo> processes;
    auto statement = CreatePreparedStatement(ALL_PROCESSES_SQL);
    if (!statement) {
        ServerLog::Error("Query all process failed!.");
        return processes;
    }
    auto resultSet = statement->ExecuteQuery();
    if (!resultSet) {
        ServerLog::Error("Query all process failed to get result set.", statement->GetErrorMessage());
        return processes;
    }
    // Read once before the loop, so the names of one list all take the same form.
    const bool simulation = TraceTimeManager::Instance().GetFlag();
    while (resultSet->Next()) {
        TextProcessInfo process;
        process.pid = resultSet->GetStringByName("pid");
        process.processName = ProcessDisplayName(process.pid, resultSet->GetStringByName("process_name"), simulation);
        process.label = resultSet->GetStringByName("label");
        process.sortIndex = resultSet->GetUint32("process_sort_index");
        process.parentPid = resultSet->GetStringByName("parentPid");
        // Appending keeps the order the SQL set, which was taken from the name before the pid was
        // added to it.
        processes.push_back(std::move(process));
    }
    return processes;
}

}  // namespace Vorn::Module::Timeline
