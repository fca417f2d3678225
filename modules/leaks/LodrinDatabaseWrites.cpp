// The leak database's writes: blocks and allocation points in multi-row inserts of 100 rows,
// slice depths in one savepoint per 100 updates of a trace table, and the rewrite of dump
// events in one savepoint. All of them come from the parse thread, inside the parse's one
// transaction (the savepoints nest in it), or in transactions of their own without one.

#include <string>
#include <utility>

#include "common/StringFormat.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinSqlText.h"

namespace Vorn::Module::FullDb {

namespace {

using Lodrin::MemoryAllocation;
using Lodrin::MemoryBlock;
using Lodrin::PythonTraceSlice;
using Server::ServerLog;

// Shared by PrepareStatements and the one-off inserts of other row counts, so both ways of
// preparing log the same text.
constexpr const char* ALLOCATIONS_PREPARE_FAILED = "Failed to prepare insert allocations statement. Error: ";
constexpr const char* BLOCKS_PREPARE_FAILED = "Failed to prepare insert blocks statement. Error: ";

// "INSERT INTO t(a ,b) VALUES (?,?),(?,?)" for `rows` rows.
std::string InsertText(const char* table, const std::string& columns, const std::string& placeholders,
                       uint64_t rows)
{
    // The first group is written before the loop, which adds rows - 1 more: rows = 3 runs it
    // twice. 0 would give the same text as 1, so GetInsertStatement turns 0 away before it gets
    // here.
    std::string sql = std::string("INSERT INTO ") + table + "(" + columns + ") VALUES (" + placeholders + ")";
    for (uint64_t row = 1; row < rows; ++row) {
        sql += ",(" + placeholders + ")";
    }
    return sql;
}

// The name of a trace table whose suffix is its number written plainly: "python_trace_7",
// never "python_trace_007" or "python_trace_7x".
bool IsCanonicalTraceTable(const std::string& table, uint64_t number)
{
    // The name is built back from the parsed number and compared: a "python_trace_007" read as 7
    // rebuilds to "python_trace_7" and is refused. PrepareStatements relies on this, because it
    // keys the statements and the pending depths by the number, and two tables with the same
    // number would share them.
    return number != 0 && table == LodrinDatabase::TRACE_TABLE_PREFIX + std::to_string(number);
}

// Binds eight parameters per row, in the order that allocationColumns has to follow. The index
// runs on from call to call, so the second point of an insert takes parameters 9 to 16. The texts
// are bound static, so the point must stay in place until StepInsert has run.
void BindAllocation(SqliteStatement& statement, const MemoryAllocation& point)
{
    statement.BindUint64(statement.TakeNextParamIndex(), point.timestamp);
    statement.BindUint64(statement.TakeNextParamIndex(), point.totalSize);
    statement.BindInt(statement.TakeNextParamIndex(), point.optimized ? 1 : 0);
    statement.BindTextStatic(statement.TakeNextParamIndex(), point.deviceId);
    statement.BindTextStatic(statement.TakeNextParamIndex(), point.eventType);
    statement.BindUint64(statement.TakeNextParamIndex(), point.reservedSize);
    statement.BindUint64(statement.TakeNextParamIndex(), point.processUsed);
    statement.BindUint64(statement.TakeNextParamIndex(), point.deviceUsed);
}

// Thirteen parameters per row, in the order of blockColumns: the second block takes 14 to 26, and
// a full batch of 100 uses 1300. As with BindAllocation, the block must stay in place until the
// step.
void BindBlock(SqliteStatement& statement, const MemoryBlock& block)
{
    statement.BindTextStatic(statement.TakeNextParamIndex(), block.deviceId);
    statement.BindTextStatic(statement.TakeNextParamIndex(), block.addr);
    statement.BindUint64(statement.TakeNextParamIndex(), block.size);
    statement.BindUint64(statement.TakeNextParamIndex(), block.startTimestamp);
    statement.BindUint64(statement.TakeNextParamIndex(), block.endTimestamp);
    statement.BindTextStatic(statement.TakeNextParamIndex(), block.eventType);
    statement.BindTextStatic(statement.TakeNextParamIndex(), block.owner);
    statement.BindTextStatic(statement.TakeNextParamIndex(), block.attr);
    statement.BindUint64(statement.TakeNextParamIndex(), block.processId);
    statement.BindUint64(statement.TakeNextParamIndex(), block.threadId);
    // Signed, unlike the start and end times: FillAccessStatistics gives a block without accesses
    // the smallest timestamp minus 1, which is -1 when that timestamp is 0.
    statement.BindInt64(statement.TakeNextParamIndex(), block.firstAccessTimestamp);
    statement.BindInt64(statement.TakeNextParamIndex(), block.lastAccessTimestamp);
    statement.BindUint64(statement.TakeNextParamIndex(), block.maxAccessInterval);
}

}  // namespace

// ---- Statements ----

bool LodrinDatabase::PrepareStatements()
{
    // The flag is set only at the very end, so a repeated call costs nothing after a success,
    // while a call after a failure starts over and replaces the depth statements made before.
    if (statementsPrepared) {
        return true;
    }
    for (const auto& table : GetPythonTraceTables()) {
        const uint64_t number = GetProcessIdFromTableName(table);
        if (!IsCanonicalTraceTable(table, number)) {
            ServerLog::Warn("Cannot get processId from table: ", table);
            continue;
        }
        const std::string sql = StringUtil::FormatString("UPDATE {} SET {} = ? WHERE ROWID = ?;",
                                                         QuoteIdentifier(table), LodrinSql::DEPTH);
        auto statement = Prepare(sql, "Failed to prepare update python trace depth statement. Error: ");
        if (!statement) {
            continue;  // that table keeps its depths; the others are still written
        }
        std::lock_guard<std::mutex> buffers(bufferMutex);
        // This entry is what lets AddSliceDepthUpdate accept slices for the number. It is made
        // only once the statement is prepared, so depths are not collected for a table that cannot
        // be written.
        pendingDepths[number].reserve(BATCH_SIZE);
        depthStatements[number] = std::move(statement);
    }
    // Both inserts stay in locals until both are prepared. A failure of the second then leaves the
    // two members as they were, and the flag false.
    auto allocations = Prepare(InsertText(ALLOCATION_TABLE, allocationColumns, allocationPlaceholders, BATCH_SIZE),
                               ALLOCATIONS_PREPARE_FAILED);
    if (!allocations) {
        return false;
    }
    auto blocks =
        Prepare(InsertText(BLOCK_TABLE, blockColumns, blockPlaceholders, BATCH_SIZE), BLOCKS_PREPARE_FAILED);
    if (!blocks) {
        return false;
    }
    allocationBatchStatement = std::move(allocations);
    blockBatchStatement = std::move(blocks);
    statementsPrepared = true;
    return true;
}

void LodrinDatabase::ReleaseStatements()
{
    // With the flag cleared, the next PrepareStatements builds everything again. Rows still
    // waiting in the pending buffers are neither written nor dropped here.
    allocationBatchStatement.reset();
    blockBatchStatement.reset();
    depthStatements.clear();
    statementsPrepared = false;
}

// A full batch uses the cached statement; another row count gets a statement of its own, handed
// over through `owned`, which must outlive the returned pointer. 250 points thus use the cached
// insert twice and a 50-row one once. Null means no rows or a failed preparation.
SqliteStatement* LodrinDatabase::GetInsertStatement(std::unique_ptr<SqliteStatement>& cached, const char* table,
                                                    const std::string& columns, const std::string& placeholders,
                                                    uint64_t rows, std::unique_ptr<SqliteStatement>& owned,
                                                    const char* failure)
{
    if (rows == 0) {
        return nullptr;
    }
    if (rows == BATCH_SIZE) {
        if (!statementsPrepared) {
            PrepareStatements();
        }
        if (cached) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset has to come before the caller binds the next batch.
            cached->Reset();
        }
        return cached.get();
    }
    owned = Prepare(InsertText(table, columns, placeholders, rows), failure);
    return owned.get();
}

SqliteStatement* LodrinDatabase::GetInsertAllocationsStatement(uint64_t rows, std::unique_ptr<SqliteStatement>& owned)
{
    return GetInsertStatement(allocationBatchStatement, ALLOCATION_TABLE, allocationColumns, allocationPlaceholders,
                              rows, owned, ALLOCATIONS_PREPARE_FAILED);
}

SqliteStatement* LodrinDatabase::GetInsertBlocksStatement(uint64_t rows, std::unique_ptr<SqliteStatement>& owned)
{
    return GetInsertStatement(blockBatchStatement, BLOCK_TABLE, blockColumns, blockPlaceholders, rows, owned,
                              BLOCKS_PREPARE_FAILED);
}

// ---- Blocks and allocation points ----

void LodrinDatabase::NoteWriteFailure(const std::string& reason)
{
    // exchange returns the old value, so only the first failure stores its reason. Later ones are
    // often just its consequences and would hide the cause.
    if (!writeError.exchange(true)) {
        writeFailure = reason;
    }
}

std::string LodrinDatabase::GetWriteFailure()
{
    return writeFailure;
}

bool LodrinDatabase::ParseWritesLost()
{
    // Autocommit is on only while no transaction is open. If the parse's should be open, SQLite
    // has rolled it back by itself, as it can on a full disk or an I/O error. Each further
    // statement would then be saved on its own and leave a partial parse in the file, so the write
    // methods ask here first. Outside a parse the answer is false.
    if (parseWritesOpen.load() && db && sqlite3_get_autocommit(db.get()) != 0) {
        NoteWriteFailure("SQLite undid the parse's writes after a failed statement");
        return true;
    }
    return false;
}

void LodrinDatabase::StepInsert(SqliteStatement& statement, const char* failure)
{
    auto lock = LockPath();
    // Once the parse's transaction is gone, the rows are skipped without a try; ParseWritesLost
    // has recorded the failure by then.
    if (!ParseWritesLost() && !statement.Execute()) {
        ServerLog::Error(failure, statement.GetErrorMessage());
        NoteWriteFailure(statement.GetErrorMessage());
    }
    statement.ClearBindings();  // the bound texts belong to the pending rows
}

// The whole vector goes out as one statement, so its rows are inserted together or not at all. A
// failure is not returned but kept by NoteWriteFailure, and the callers clear their rows either
// way: a batch is never tried twice.
void LodrinDatabase::InsertAllocations(const std::vector<MemoryAllocation>& allocations)
{
    std::unique_ptr<SqliteStatement> owned;
    SqliteStatement* statement = GetInsertAllocationsStatement(allocations.size(), owned);
    if (statement == nullptr) {
        ServerLog::Error("Failed to get Insert allocation stmt.");
        NoteWriteFailure("the insert of allocation points cannot be prepared: " + GetErrorMessage());
        return;
    }
    for (const auto& point : allocations) {
        BindAllocation(*statement, point);
    }
    StepInsert(*statement, "Failed to insert allocations. Error: ");
}

void LodrinDatabase::InsertBlocks(const std::vector<MemoryBlock>& blocks)
{
    std::unique_ptr<SqliteStatement> owned;
    SqliteStatement* statement = GetInsertBlocksStatement(blocks.size(), owned);
    if (statement == nullptr) {
        ServerLog::Error("Failed to get Insert Blocks Stmt.");
        NoteWriteFailure("the insert of blocks cannot be prepared: " + GetErrorMessage());
        return;
    }
    for (const auto& block : blocks) {
        BindBlock(*statement, block);
    }
    StepInsert(*statement, "Failed to insert block. Error: ");
}

void LodrinDatabase::AddAllocation(const MemoryAllocation& allocation)
{
    // Held across the insert as well: the bound texts point into this vector, and a push_back from
    // another AddAllocation could move them before the step.
    std::lock_guard<std::mutex> buffers(bufferMutex);
    pendingAllocations.push_back(allocation);
    if (pendingAllocations.size() >= BATCH_SIZE) {
        InsertAllocations(pendingAllocations);
        pendingAllocations.clear();
    }
}

void LodrinDatabase::AddBlock(const MemoryBlock& block)
{
    std::lock_guard<std::mutex> buffers(bufferMutex);
    pendingBlocks.push_back(block);
    if (pendingBlocks.size() >= BATCH_SIZE) {
        InsertBlocks(pendingBlocks);
        pendingBlocks.clear();
    }
}

// Writes the remainder of fewer than 100 points. It has to follow the last AddAllocation, or up to
// 99 points would stay in memory.
void LodrinDatabase::FlushAllocations()
{
    if (!pendingAllocations.empty()) {
        InsertAllocations(pendingAllocations);
        pendingAllocations.clear();
    }
}

void LodrinDatabase::FlushBlocks()
{
    if (!pendingBlocks.empty()) {
        InsertBlocks(pendingBlocks);
        pendingBlocks.clear();
    }
}

bool LodrinDatabase::BeginWriteGroup()
{
    auto lock = LockPath();
    if (ParseWritesLost()) {
        return false;
    }
    // Read before the SAVEPOINT, which opens a transaction when there is none and so turns
    // autocommit off. Inside the parse's transaction the value is false. CommitWriteGroup needs it
    // later and there is one member for it, so write groups must not nest.
    writeGroupOutermost = sqlite3_get_autocommit(db.get()) != 0;
    if (!ExecSql("SAVEPOINT lodrin_batches;")) {
        ServerLog::Error("An error occurred while begin the transaction: ", GetErrorMessage());
        return false;
    }
    return true;
}

bool LodrinDatabase::CommitWriteGroup()
{
    auto lock = LockPath();
    if (EndSavepoint("lodrin_batches", writeGroupOutermost, true)) {
        return true;
    }
    // Recorded as a write failure too, so that a stage that checks for write errors after its
    // commit also learns of a failed commit.
    NoteWriteFailure("the batches cannot be saved: " + GetErrorMessage());
    return false;
}

// ---- Slice depths ----

void LodrinDatabase::AddSliceDepthUpdate(const PythonTraceSlice& slice)
{
    std::vector<PythonTraceSlice> full;
    {
        std::lock_guard<std::mutex> buffers(bufferMutex);
        const auto pending = pendingDepths.find(slice.processId);
        // No entry means that no depth statement was prepared for this process number; the slice
        // is dropped with a warning.
        if (pending == pendingDepths.end()) {
            ServerLog::Warn("Cannot update python trace slice, process id not found");
            return;
        }
        pending->second.push_back(slice);
        if (pending->second.size() < BATCH_SIZE) {
            return;
        }
        // The full batch is taken out under the lock and written after its release, so the updates
        // do not hold up other users of the buffers. The swap leaves the pending vector without
        // capacity, hence the new reserve.
        full.swap(pending->second);
        pending->second.reserve(BATCH_SIZE);
    }
    UpdateSliceDepths(full, slice.processId);
}

SqliteStatement* LodrinDatabase::GetDepthUpdateStatement(uint64_t tableNumber)
{
    const auto found = depthStatements.find(tableNumber);
    if (found == depthStatements.end()) {
        return nullptr;
    }
    if (!statementsPrepared) {
        PrepareStatements();
    }
    if (found->second) {
        found->second->Reset();
    }
    return found->second.get();
}

void LodrinDatabase::UpdateSliceDepths(const std::vector<PythonTraceSlice>& slices, uint64_t tableNumber)
{
    SqliteStatement* statement = GetDepthUpdateStatement(tableNumber);
    if (statement == nullptr) {
        ServerLog::Error("Failed to get update slice stmt.");
        return;
    }
    // A savepoint is a transaction of its own outside a write group and nests inside one.
    auto lock = LockPath();
    if (ParseWritesLost()) {
        return;
    }
    const bool outermost = sqlite3_get_autocommit(db.get()) != 0;
    if (!ExecSql("SAVEPOINT lodrin_depths;")) {
        ServerLog::Error("An error occurred while begin the transaction: ", GetErrorMessage());
        return;
    }
    for (const auto& slice : slices) {
        // The order is that of the statement's text: the depth first, then the ROWID, which is the
        // slice's id. Both are bound anew on every pass, so nothing has to be cleared in between.
        statement->BindInt64(firstParamIndex, slice.depth);
        statement->BindInt64(firstParamIndex + 1, slice.id);
        if (!statement->Execute()) {
            ServerLog::Error("Failed to update slice. slice id %, Error: %", slice.id, statement->GetErrorMessage());
            // One failed update gives up the whole batch: if the 40th of 100 fails, the 39 before
            // it are undone with it. This is logged but not recorded as a write failure.
            EndSavepoint("lodrin_depths", outermost, false);
            return;
        }
        statement->Reset();
    }
    // A transaction left open would make every later batch fail to begin.
    EndSavepoint("lodrin_depths", outermost, true);
}

void LodrinDatabase::FlushSliceDepths()
{
    for (auto& [tableNumber, slices] : pendingDepths) {
        // Writes what AddSliceDepthUpdate left below a full batch: of 250 slices for a table, 200
        // went out there in two batches and 50 go out here. Each table's rest gets its own
        // savepoint.
        if (!slices.empty()) {
            UpdateSliceDepths(slices, tableNumber);
            slices.clear();
        }
    }
}

// ---- Dump events ----

bool LodrinDatabase::UpdateDumpEvents(const std::vector<Lodrin::MemoryEvent>& events)
{
    if (events.empty()) {
        return true;
    }
    // The tool's table has no index on ID, so one UPDATE per event would scan it per event.
    // The new values go into a keyed temporary table first; one UPDATE ... FROM then scans
    // the dump table once. A later event of the same ID wins, as it would row by row.
    const std::string table = GetDumpTableName();
    // State before path, as everywhere: the open check takes the state lock.
    auto state = LockState();
    auto lock = LockPath();
    // The drop comes first because a table left on this connection by an earlier call would make
    // the CREATE fail.
    if (!IsOpen() || !ExecSql("DROP TABLE IF EXISTS temp.lodrin_event_rewrite;"
                              "CREATE TEMP TABLE lodrin_event_rewrite (id INTEGER PRIMARY KEY, type TEXT, attr TEXT);")) {
        ServerLog::Error("Failed to prepare update dump event sql. table=%, Error: %", table, GetErrorMessage());
        return false;
    }
    auto statement = std::make_unique<SqliteStatement>(db.get());
    // The key on id does the merging: events with the ids 5, 7 and 5 leave two rows, and the row
    // for 5 holds the last values.
    if (!statement->Prepare("INSERT OR REPLACE INTO temp.lodrin_event_rewrite VALUES (?, ?, ?);")) {
        ServerLog::Error("Failed to prepare update dump event sql. table=%, Error: %", table, GetErrorMessage());
        ExecSql("DROP TABLE IF EXISTS temp.lodrin_event_rewrite;");
        return false;
    }
    const bool outermost = sqlite3_get_autocommit(db.get()) != 0;
    // Ends the savepoint either way and then removes the temporary table. That table was created
    // before the savepoint, so a rollback to it would not take the table away. The result is the
    // savepoint's; a failed drop does not change it.
    const auto finish = [this, outermost](bool commit) {
        // Filters on the rewritten types and texts may match other events now.
        ClearKeptOrders();
        const bool kept = EndSavepoint("lodrin_rewrite", outermost, commit);
        ExecSql("DROP TABLE IF EXISTS temp.lodrin_event_rewrite;");
        return kept;
    };
    // No savepoint is open on this path, so `finish` must not run; only the temporary table is
    // removed.
    if (ParseWritesLost() || !ExecSql("SAVEPOINT lodrin_rewrite;")) {
        ServerLog::Error("An error occurred while begin the transaction. table=%, Error: %", table, GetErrorMessage());
        ExecSql("DROP TABLE IF EXISTS temp.lodrin_event_rewrite;");
        return false;
    }
    for (const auto& event : events) {
        statement->BindUint64(firstParamIndex, event.id);
        statement->BindText(firstParamIndex + 1, event.eventType);
        statement->BindText(firstParamIndex + 2, event.attr);
        if (!statement->Execute()) {
            ServerLog::Error("Failed to update dump event id %. table=%, Error: %", event.id, table,
                             statement->GetErrorMessage());
            // The insert is destroyed before `finish`, here and after the loop, so that it is no
            // longer open on the temporary table when that is dropped.
            statement.reset();
            return finish(false);
        }
        statement->Reset();
        statement->ClearBindings();
    }
    statement.reset();
    // Only the type and attribute columns of rows with a matching id change; other rows of the
    // dump table keep their values.
    const std::string update = StringUtil::FormatString(
        "UPDATE {} SET {} = r.type, {} = r.attr FROM temp.lodrin_event_rewrite AS r WHERE {}.{} = r.id;", table,
        LodrinSql::EVENT_TYPE, "Attr", table, "ID");
    if (!ExecSql(update)) {
        ServerLog::Error("Failed to update dump events. table=%, Error: %", table, GetErrorMessage());
        return finish(false);
    }
    return finish(true);
}

}  // namespace Vorn::Module::FullDb
