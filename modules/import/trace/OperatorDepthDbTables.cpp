// Depths of a profiler database's tables. Every pass of a large file is read at once on a
// read-only connection of its own (the import's connection holds the write transaction, which
// has written nothing yet, so all of them see the same rows); a small file's passes are read in
// turn on the import's connection. Each is laid out in memory, and only the rows whose stored
// depth differs are written, in row order, on the import's connection. The import adds the
// depth column with the default 0, so on a file as the profiler wrote it only the rows outside
// lane 0 are written; rows no pass lays out are set to NULL, as a cleared column left them.
#include "modules/import/trace/OperatorDepthPersistenceService.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/WorkerThreads.h"
#include "database/SqliteHandle.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr int64_t NULL_DEPTH = -1;

uint64_t NonNegativeColumn(sqlite3_stmt* statement, int column)
{
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// One read of a table: `partitionColumns` partition columns, then ROWID, start, end and the
// stored depth, in partition and start order.
struct TablePass {
    std::string table;
    std::string query;
    int32_t partitionColumns = 0;
    bool checksMarkerDomains = false;  // the TASK rows linked to markers: one domain each first
};

struct PassResult {
    bool ok = true;
    std::string error;  // logged in pass order by the caller
    // (row id, depth or NULL_DEPTH) of the rows whose stored depth is not the laid-out one.
    std::vector<std::pair<uint64_t, int64_t>> changes;
    std::vector<uint64_t> laidOut;  // row ids of every row the pass read
};

bool CheckMarkerDomains(sqlite3* connection, PassResult& result)
{
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(
        connection,
        "SELECT main.ROWID FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON main.connectionId = "
        "kvix.connectionId GROUP BY main.ROWID HAVING COUNT(DISTINCT kvix.domainId) > 1 LIMIT 1",
        -1, &raw, nullptr);
    const SqliteStatementHandle check(raw);
    if (prepared != SQLITE_OK) {
        result.error = "Failed to prepare TASK KVIX domain ownership validation.";
        return false;
    }
    const int code = sqlite3_step(check.get());
    if (code == SQLITE_ROW) {
        result.error = "A TASK row is linked to multiple KVIX domains. rowId: " +
                       std::to_string(NonNegativeColumn(check.get(), 0));
        return false;
    }
    if (code != SQLITE_DONE) {
        result.error = std::string("Failed to validate TASK KVIX domain ownership: ") + sqlite3_errmsg(connection);
        return false;
    }
    return true;
}

void LayOutPartition(std::vector<DepthRecord>& buffer, std::vector<int64_t>& stored, PassResult& result)
{
    OperatorDepthPersistenceService::AssignDepths(buffer);
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (stored[i] != static_cast<int64_t>(buffer[i].depth)) {
            result.changes.emplace_back(buffer[i].id, buffer[i].depth);
        }
        result.laidOut.push_back(buffer[i].id);
    }
    buffer.clear();
    stored.clear();
}

PassResult ReadPass(sqlite3* connection, const TablePass& pass)
{
    PassResult result;
    result.ok = false;
    if (pass.checksMarkerDomains && !CheckMarkerDomains(connection, result)) {
        return result;
    }
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(connection, pass.query.c_str(), -1, &raw, nullptr);
    const SqliteStatementHandle select(raw);
    if (prepared != SQLITE_OK) {
        result.error = "Failed to prepare Full DB operator depth statements. table: " + pass.table;
        return result;
    }
    const int k = pass.partitionColumns;
    std::vector<DepthRecord> buffer;
    std::vector<int64_t> stored;  // the stored depth of each buffered row, NULL_DEPTH when not the integer
    std::vector<std::string> partition(static_cast<size_t>(k));
    std::vector<std::string> previous;
    bool anyRow = false;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int column = 0; column < k; ++column) {
            partition[static_cast<size_t>(column)] = Database::GetColumnText(raw, column);
        }
        if (anyRow && partition != previous) {
            LayOutPartition(buffer, stored, result);
        }
        anyRow = true;
        previous = partition;
        DepthRecord record;
        record.id = NonNegativeColumn(raw, k);
        record.start = NonNegativeColumn(raw, k + 1);
        record.end = NonNegativeColumn(raw, k + 2);
        buffer.push_back(std::move(record));
        const bool integer = sqlite3_column_type(raw, k + 3) == SQLITE_INTEGER;
        const int64_t value = sqlite3_column_int64(raw, k + 3);
        // A stored value outside the layout's range can never hold a laid-out depth.
        stored.push_back(integer && value >= 0 && value <= UINT32_MAX ? value : NULL_DEPTH);
    }
    if (code != SQLITE_DONE) {
        result.error = std::string(anyRow ? "Failed while reading Full DB operator depth input. table: "
                                          : "Failed to query Full DB operator depth input. table: ") +
                       pass.table + ", error: " + sqlite3_errmsg(connection);
        return result;
    }
    LayOutPartition(buffer, stored, result);
    result.ok = true;
    return result;
}

// The passes of the file, in the order the depths are defined in; a pass reads only rows of
// its table.
std::vector<TablePass> PassesOf(Database& database)
{
    std::vector<TablePass> passes;
    if (database.CheckTableExist("VRAX_API")) {
        passes.push_back({"VRAX_API",
                          "SELECT globalTid, type, ROWID, startNs, endNs, depth FROM VRAX_API ORDER BY globalTid, type, "
                          "CAST(startNs AS INTEGER), ROWID",
                          2});
    }
    if (database.CheckTableExist("PYTORCH_API")) {
        const std::string select = "SELECT globalTid, ROWID, startNs, endNs, depth FROM PYTORCH_API";
        const std::string order = " ORDER BY globalTid, CAST(startNs AS INTEGER), ROWID";
        passes.push_back({"PYTORCH_API", select + " WHERE type IS NULL OR type != 50003" + order, 1});
        passes.push_back({"PYTORCH_API", select + " WHERE type = 50003" + order, 1});
    }
    const bool hasKvix = database.CheckTableExist("KVIX_EVENTS");
    if (hasKvix) {
        passes.push_back({"KVIX_EVENTS",
                          "SELECT globalTid, domainId, ROWID, startNs, endNs, depth FROM KVIX_EVENTS ORDER BY "
                          "globalTid, domainId, CAST(startNs AS INTEGER), ROWID",
                          2});
    }
    if (database.CheckTableExist("DPU_TASK")) {
        passes.push_back({"DPU_TASK",
                          "SELECT globalTid, dpuDeviceId, streamId, ROWID, startNs, endNs, depth FROM DPU_TASK WHERE "
                          "globalTid IS NOT NULL AND dpuDeviceId IS NOT NULL AND streamId IS NOT NULL ORDER BY "
                          "globalTid, dpuDeviceId, streamId, CAST(startNs AS INTEGER), ROWID",
                          3});
    }
    if (!database.CheckTableExist("TASK")) {
        return passes;
    }
    std::string taskQuery = "SELECT deviceId, streamId, ROWID, startNs, endNs, depth FROM TASK";
    if (hasKvix) {
        taskQuery += " WHERE connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS)";
    }
    passes.push_back({"TASK", taskQuery + " ORDER BY deviceId, streamId, CAST(startNs AS INTEGER), ROWID", 2});
    if (hasKvix) {
        TablePass markers{"TASK",
                          "SELECT DISTINCT main.deviceId, main.streamId, kvix.domainId, main.ROWID, main.startNs, "
                          "main.endNs, main.depth FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON "
                          "main.connectionId = kvix.connectionId ORDER BY main.deviceId, main.streamId, "
                          "kvix.domainId, CAST(main.startNs AS INTEGER), main.ROWID",
                          3};
        markers.checksMarkerDomains = true;
        passes.push_back(markers);
    }
    return passes;
}

// Rows the passes of a file read before they are worth connections of their own: every reader
// leaves the file a descriptor until its last connection closes, a cluster has a thousand files,
// and the passes of a small file take milliseconds in turn.
constexpr uint64_t PARALLEL_PASS_ROWS = 1U << 16U;

// The highest row id of every table the passes read, summed: at least their rows. A table
// that cannot be asked counts as large.
uint64_t RowIdSpan(sqlite3* connection, const std::vector<TablePass>& passes)
{
    std::vector<std::string> tables;
    uint64_t span = 0;
    for (const TablePass& pass : passes) {
        if (std::find(tables.begin(), tables.end(), pass.table) != tables.end()) {
            continue;
        }
        tables.push_back(pass.table);
        sqlite3_stmt* raw = nullptr;
        const std::string sql = "SELECT MAX(ROWID) FROM " + pass.table;
        const int prepared = sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr);
        const SqliteStatementHandle statement(raw);
        if (prepared != SQLITE_OK || sqlite3_step(raw) != SQLITE_ROW) {
            return PARALLEL_PASS_ROWS;
        }
        span += NonNegativeColumn(raw, 0);
    }
    return span;
}

// Every pass on `connection`, one after the other; the first that fails ends the reads.
std::vector<PassResult> ReadPassesInTurn(sqlite3* connection, const std::vector<TablePass>& passes)
{
    std::vector<PassResult> results(passes.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        results[i] = ReadPass(connection, passes[i]);
        if (!results[i].ok) {
            break;
        }
    }
    return results;
}

// Every pass of a large file on a connection of its own, up to 8 at once; all in turn on
// `fallback` when the file is small or a connection cannot be had.
std::vector<PassResult> ReadPasses(FullDb::DbTraceDataBase& database, const std::vector<TablePass>& passes,
                                   sqlite3* fallback)
{
    if (passes.size() < 2 || RowIdSpan(fallback, passes) < PARALLEL_PASS_ROWS) {
        return ReadPassesInTurn(fallback, passes);
    }
    std::vector<SqliteConnectionHandle> readers;
    for (size_t i = 0; i < passes.size(); ++i) {
        readers.push_back(database.OpenReadConnection());
        if (!readers.back()) {
            return ReadPassesInTurn(fallback, passes);
        }
    }
    std::vector<PassResult> results(passes.size());
    std::atomic<size_t> next{0};
    const auto work = [&]() {
        for (size_t i = next++; i < passes.size(); i = next++) {
            try {
                results[i] = ReadPass(readers[i].get(), passes[i]);
            } catch (const std::exception& exception) {
                results[i].ok = false;
                results[i].error = std::string("Failed to persist operator depth: ") + exception.what();
            }
        }
    };
    const size_t workers = std::min<size_t>(passes.size(), 8);
    RunOnWorkers(workers, work);
    return results;
}

// Rows of `table` no pass laid out whose depth is not NULL: they are set to NULL.
bool AddUnlaidRows(Database& database, const std::string& table, std::vector<uint64_t>& laidOut,
                   std::vector<std::pair<uint64_t, int64_t>>& changes)
{
    std::sort(laidOut.begin(), laidOut.end());
    const auto select = database.CreatePreparedStatement("SELECT ROWID FROM " + table + " WHERE depth IS NOT NULL");
    if (!select) {
        ServerLog::Error("Failed to prepare Full DB operator depth statements. table: ", table);
        return false;
    }
    const auto rows = select->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to query Full DB operator depth input. table: ", table,
                         ", error: ", select->GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        const uint64_t id = NonNegativeColumn(select->GetRawStatement(), 0);
        if (!std::binary_search(laidOut.begin(), laidOut.end(), id)) {
            changes.emplace_back(id, NULL_DEPTH);
        }
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed while reading Full DB operator depth input. table: ", table,
                         ", error: ", rows->GetErrorMessage());
        return false;
    }
    return true;
}

bool WriteTableChanges(Database& database, const std::string& table, std::vector<std::pair<uint64_t, int64_t>>& changes)
{
    if (changes.empty()) {
        return true;
    }
    // Row order: updates laid out by partition land all over a large table.
    std::sort(changes.begin(), changes.end());
    const auto update = database.CreatePreparedStatement("UPDATE " + table + " SET depth = ? WHERE ROWID = ?");
    if (!update) {
        ServerLog::Error("Failed to prepare Full DB operator depth statements. table: ", table);
        return false;
    }
    for (const auto& [id, depth] : changes) {
        update->Reset();
        if (depth == NULL_DEPTH) {
            update->BindNull(1);
        } else {
            update->BindUint32(1, static_cast<uint32_t>(depth));
        }
        update->BindUint64(2, id);
        if (!update->Execute()) {
            ServerLog::Error("Failed to update Full DB operator depth. table: ", table,
                             ", error: ", update->GetErrorMessage());
            return false;
        }
    }
    return true;
}

}  // namespace

bool OperatorDepthPersistenceService::PersistAllTableDepths(FullDb::DbTraceDataBase& database)
{
    const std::vector<TablePass> passes = PassesOf(database);
    // The import's own connection, should no reader of our own be had.
    const auto probe = database.CreatePreparedStatement("SELECT 1");
    if (!probe) {
        ServerLog::Error("Failed to prepare Full DB operator depth statements.");
        return false;
    }
    std::vector<PassResult> results = ReadPasses(database, passes, sqlite3_db_handle(probe->GetRawStatement()));
    for (const PassResult& result : results) {
        if (!result.ok) {
            if (!result.error.empty()) {
                ServerLog::Error(result.error);
            }
            return false;
        }
    }
    // The tables in the order of their first pass, each written once.
    std::vector<std::string> tables;
    for (const TablePass& pass : passes) {
        if (std::find(tables.begin(), tables.end(), pass.table) == tables.end()) {
            tables.push_back(pass.table);
        }
    }
    for (const std::string& table : tables) {
        std::vector<std::pair<uint64_t, int64_t>> changes;
        std::vector<uint64_t> laidOut;
        bool filtered = false;  // some rows of the table may be in no pass
        for (size_t i = 0; i < passes.size(); ++i) {
            if (passes[i].table != table) {
                continue;
            }
            filtered = filtered || passes[i].query.find(" WHERE ") != std::string::npos ||
                       passes[i].checksMarkerDomains;
            changes.insert(changes.end(), results[i].changes.begin(), results[i].changes.end());
            laidOut.insert(laidOut.end(), results[i].laidOut.begin(), results[i].laidOut.end());
            std::vector<std::pair<uint64_t, int64_t>>().swap(results[i].changes);
            std::vector<uint64_t>().swap(results[i].laidOut);
        }
        // PYTORCH_API's two passes split every row between them.
        filtered = filtered && table != "PYTORCH_API";
        if ((filtered && !AddUnlaidRows(database, table, laidOut, changes)) ||
            !WriteTableChanges(database, table, changes)) {
            return false;
        }
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
