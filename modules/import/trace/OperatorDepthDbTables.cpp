// Depths of a profiler database's tables. Every pass of a large file is read at once on a
// read-only connection of its own (the import's connection holds the write transaction, which
// has written nothing yet, so all of them see the same rows); a small file's passes are read in
// turn on the import's connection. Rows come in start order within each partition, so each is
// laid out as it is read, keeping only the lanes still open: a partition may be a whole table
// (one thread's ten million calls). Only the rows whose stored depth differs are kept, and
// written, in row order, on the import's connection. The import adds the depth column with the
// default 0, so on a file as the profiler wrote it only the rows outside lane 0 are written;
// rows no pass lays out are set to NULL, as a cleared column left them.
#include "modules/import/trace/OperatorDepthPersistenceService.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/WorkerThreads.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"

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
    bool leavesRows = false;           // the table may hold rows this table's passes never read
};

// Below this highest row id a table's laid-out rows are marked in a bitmap (16 MiB at most);
// above it they are kept as a list of ids.
constexpr uint64_t MOST_BITMAP_ROW_ID = 1ULL << 27U;

// The row ids a pass read, for the tables whose passes may leave rows out; one made without a
// highest row id marks nothing.
class RowIdMarks {
public:
    RowIdMarks() = default;
    explicit RowIdMarks(uint64_t highestRowId)
        : keeps(true), bits(highestRowId < MOST_BITMAP_ROW_ID ? highestRowId / 64 + 1 : 0, 0) {}

    void Mark(uint64_t id)
    {
        if (!keeps) {
            return;
        }
        if (id / 64 < bits.size()) {
            bits[id / 64] |= 1ULL << (id % 64);
        } else {
            listed.push_back(id);
        }
    }

    void Add(RowIdMarks&& other)
    {
        keeps = keeps || other.keeps;
        if (bits.size() < other.bits.size()) {
            bits.swap(other.bits);
        }
        for (size_t i = 0; i < other.bits.size(); ++i) {
            bits[i] |= other.bits[i];
        }
        for (const uint64_t id : other.listed) {
            Mark(id);
        }
        other = RowIdMarks();
    }

    // Before the first Contains.
    void Seal() { std::sort(listed.begin(), listed.end()); }

    bool Contains(uint64_t id) const
    {
        if (id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1U) != 0) {
            return true;
        }
        return std::binary_search(listed.begin(), listed.end(), id);
    }

private:
    bool keeps = false;
    std::vector<uint64_t> bits;
    std::vector<uint64_t> listed;
};

struct PassResult {
    bool ok = true;
    std::string error;  // logged in pass order by the caller
    // (row id, depth or NULL_DEPTH) of the rows whose stored depth is not the laid-out one.
    std::vector<std::pair<uint64_t, int64_t>> changes;
    RowIdMarks laidOut;  // every row the pass read, when its table's passes may leave rows out
};

// A row as the pass reads it.
struct PassRow {
    uint64_t id = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    int64_t stored = NULL_DEPTH;  // the stored depth, NULL_DEPTH when not a depth
};

bool CheckMarkerDomains(sqlite3* connection, PassResult& result)
{
    const SqliteStatementHandle check = PrepareStatement(
        connection,
        "SELECT main.ROWID FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON main.connectionId = "
        "kvix.connectionId GROUP BY main.ROWID HAVING COUNT(DISTINCT kvix.domainId) > 1 LIMIT 1");
    if (!check) {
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

void AddLaidOut(const PassRow& row, uint32_t depth, PassResult& result)
{
    if (row.stored != static_cast<int64_t>(depth)) {
        result.changes.emplace_back(row.id, depth);
    }
    result.laidOut.Mark(row.id);
}

// The rows of one partition laid out as they come: the smallest lane free at each start. The
// same lanes as a layout of the whole partition while the rows come in start order; false for
// a row that starts before the one before it, which only the whole partition can lay out.
class StreamedPartition {
public:
    bool Place(const PassRow& row, PassResult& result)
    {
        if (any && row.start < lastStart) {
            return false;
        }
        any = true;
        lastStart = row.start;
        AddLaidOut(row, lanes.Place(row.start, std::max(row.end, row.start)), result);
        return true;
    }

    // The next partition starts with every lane free.
    void Finish(PassResult&) { *this = StreamedPartition(); }

private:
    SortedLanes lanes{LaneRule::PACK};
    uint64_t lastStart = 0;
    bool any = false;
};

// The rows of one partition kept until its last, then laid out together.
class KeptPartition {
public:
    bool Place(const PassRow& row, PassResult&)
    {
        DepthRecord record;
        record.id = row.id;
        record.start = row.start;
        record.end = row.end;
        records.push_back(std::move(record));
        stored.push_back(row.stored);
        return true;
    }

    void Finish(PassResult& result)
    {
        OperatorDepthPersistenceService::AssignDepths(records);
        for (size_t i = 0; i < records.size(); ++i) {
            AddLaidOut({records[i].id, 0, 0, stored[i]}, records[i].depth, result);
        }
        records.clear();
        stored.clear();
    }

private:
    std::vector<DepthRecord> records;
    std::vector<int64_t> stored;
};

PassRow ReadPassRow(sqlite3_stmt* statement, int k)
{
    PassRow row;
    row.id = NonNegativeColumn(statement, k);
    row.start = NonNegativeColumn(statement, k + 1);
    row.end = NonNegativeColumn(statement, k + 2);
    const bool integer = sqlite3_column_type(statement, k + 3) == SQLITE_INTEGER;
    const int64_t value = sqlite3_column_int64(statement, k + 3);
    // A stored value outside the layout's range can never hold a laid-out depth.
    row.stored = integer && value >= 0 && value <= UINT32_MAX ? value : NULL_DEPTH;
    return row;
}

// Reads the pass's rows and lays each partition out as `Layout` does. Not ok with `unsorted`
// when the layout could not place a row.
template <typename Layout>
PassResult ReadPassAs(sqlite3* connection, const TablePass& pass, uint64_t highestRowId, bool& unsorted)
{
    PassResult result;
    result.ok = false;
    if (pass.checksMarkerDomains && !CheckMarkerDomains(connection, result)) {
        return result;
    }
    const SqliteStatementHandle select = PrepareStatement(connection, pass.query);
    if (!select) {
        result.error = "Failed to prepare Full DB operator depth statements. table: " + pass.table;
        return result;
    }
    sqlite3_stmt* raw = select.get();
    if (pass.leavesRows) {
        result.laidOut = RowIdMarks(highestRowId);
    }
    const int k = pass.partitionColumns;
    Layout layout;
    std::vector<std::string> partition(static_cast<size_t>(k));
    std::vector<std::string> previous;
    bool anyRow = false;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int column = 0; column < k; ++column) {
            partition[static_cast<size_t>(column)] = Database::GetColumnText(raw, column);
        }
        if (anyRow && partition != previous) {
            layout.Finish(result);
        }
        anyRow = true;
        previous = partition;
        if (!layout.Place(ReadPassRow(raw, k), result)) {
            unsorted = true;
            return result;
        }
    }
    if (code != SQLITE_DONE) {
        result.error = std::string(anyRow ? "Failed while reading Full DB operator depth input. table: "
                                          : "Failed to query Full DB operator depth input. table: ") +
                       pass.table + ", error: " + sqlite3_errmsg(connection);
        return result;
    }
    layout.Finish(result);
    result.ok = true;
    return result;
}

// The pass laid out as it is read; should a partition come out of start order, read again with
// every partition kept whole.
PassResult ReadPass(sqlite3* connection, const TablePass& pass, uint64_t highestRowId)
{
    bool unsorted = false;
    PassResult streamed = ReadPassAs<StreamedPartition>(connection, pass, highestRowId, unsorted);
    if (!unsorted) {
        return streamed;
    }
    streamed = PassResult();
    return ReadPassAs<KeptPartition>(connection, pass, highestRowId, unsorted);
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
        // The two passes split every row between them.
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
                          3, false, true});
    }
    if (!database.CheckTableExist("TASK")) {
        return passes;
    }
    std::string taskQuery = "SELECT deviceId, streamId, ROWID, startNs, endNs, depth FROM TASK";
    if (hasKvix) {
        taskQuery += " WHERE connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS)";
    }
    // With markers, a task whose connection is NULL is in neither pass.
    passes.push_back(
        {"TASK", taskQuery + " ORDER BY deviceId, streamId, CAST(startNs AS INTEGER), ROWID", 2, false, hasKvix});
    if (hasKvix) {
        const TablePass markers{"TASK",
                          "SELECT DISTINCT main.deviceId, main.streamId, kvix.domainId, main.ROWID, main.startNs, "
                          "main.endNs, main.depth FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON "
                          "main.connectionId = kvix.connectionId ORDER BY main.deviceId, main.streamId, "
                          "kvix.domainId, CAST(main.startNs AS INTEGER), main.ROWID",
                          3, true, true};
        passes.push_back(markers);
    }
    return passes;
}

// Rows the passes of a file read before they are worth connections of their own: every reader
// leaves the file a descriptor until its last connection closes, a cluster has a thousand files,
// and the passes of a small file take milliseconds in turn.
constexpr uint64_t PARALLEL_PASS_ROWS = 1U << 16U;

// The highest row id of each table the passes read, in the order of the tables' first passes;
// nullopt for a table that cannot be asked.
struct TableSpan {
    std::string table;
    std::optional<uint64_t> highestRowId;
};

std::vector<TableSpan> TableSpans(sqlite3* connection, const std::vector<TablePass>& passes)
{
    std::vector<TableSpan> spans;
    for (const TablePass& pass : passes) {
        if (std::any_of(spans.begin(), spans.end(), [&pass](const TableSpan& span) { return span.table == pass.table; })) {
            continue;
        }
        TableSpan& span = spans.emplace_back(TableSpan{pass.table, std::nullopt});
        const SqliteStatementHandle statement = PrepareStatement(connection, "SELECT MAX(ROWID) FROM " + pass.table);
        if (statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
            span.highestRowId = NonNegativeColumn(statement.get(), 0);
        }
    }
    return spans;
}

// The summed highest row ids: at least the rows the passes read. A table that cannot be asked
// counts as large.
uint64_t RowIdSpan(const std::vector<TableSpan>& spans)
{
    uint64_t span = 0;
    for (const TableSpan& table : spans) {
        if (!table.highestRowId) {
            return PARALLEL_PASS_ROWS;
        }
        span += *table.highestRowId;
    }
    return span;
}

uint64_t HighestRowId(const std::vector<TableSpan>& spans, const std::string& table)
{
    for (const TableSpan& span : spans) {
        if (span.table == table) {
            return span.highestRowId.value_or(UINT64_MAX);
        }
    }
    return UINT64_MAX;
}

PassResult ReadPassOrFail(sqlite3* connection, const TablePass& pass, uint64_t highestRowId)
{
    try {
        return ReadPass(connection, pass, highestRowId);
    } catch (const std::exception& exception) {
        PassResult failed;
        failed.ok = false;
        failed.error = std::string("Failed to persist operator depth: ") + exception.what();
        return failed;
    }
}

// Every pass on `connection`, one after the other; the first that fails ends the reads.
std::vector<PassResult> ReadPassesInTurn(sqlite3* connection, const std::vector<TablePass>& passes,
                                         const std::vector<TableSpan>& spans)
{
    std::vector<PassResult> results(passes.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        results[i] = ReadPass(connection, passes[i], HighestRowId(spans, passes[i].table));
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
    const std::vector<TableSpan> spans = TableSpans(fallback, passes);
    if (passes.size() < 2 || RowIdSpan(spans) < PARALLEL_PASS_ROWS) {
        return ReadPassesInTurn(fallback, passes, spans);
    }
    std::vector<SqliteConnectionHandle> readers;
    for (size_t i = 0; i < passes.size(); ++i) {
        readers.push_back(database.OpenReadConnection());
        if (!readers.back()) {
            return ReadPassesInTurn(fallback, passes, spans);
        }
    }
    std::vector<PassResult> results(passes.size());
    ForEachIndex(passes.size(), WorkerThreadCount(), [&](size_t i) {
        results[i] = ReadPassOrFail(readers[i].get(), passes[i], HighestRowId(spans, passes[i].table));
    });
    return results;
}

// Rows of `table` no pass laid out whose depth is not NULL: they are set to NULL.
bool AddUnlaidRows(Database& database, const std::string& table, RowIdMarks& laidOut,
                   std::vector<std::pair<uint64_t, int64_t>>& changes)
{
    laidOut.Seal();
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
        if (!laidOut.Contains(id)) {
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
        RowIdMarks laidOut;
        bool leavesRows = false;
        for (size_t i = 0; i < passes.size(); ++i) {
            if (passes[i].table != table) {
                continue;
            }
            leavesRows = leavesRows || passes[i].leavesRows;
            if (changes.empty()) {
                changes.swap(results[i].changes);
            } else {
                changes.insert(changes.end(), results[i].changes.begin(), results[i].changes.end());
            }
            std::vector<std::pair<uint64_t, int64_t>>().swap(results[i].changes);
            laidOut.Add(std::move(results[i].laidOut));
        }
        if ((leavesRows && !AddUnlaidRows(database, table, laidOut, changes)) ||
            !WriteTableChanges(database, table, changes)) {
            return false;
        }
    }
    return true;
}

}  // namespace Vorn::Module::Timeline
