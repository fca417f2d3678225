// Batched writing of TextTraceDatabase: pending lists and sets, the 1000-row INSERTs, the
// thread/process upserts, the metadata updates and FlushAll.
//
// Each batch is bound outside the path lock and stepped once inside it, in autocommit, so
// the lock is held only while SQLite writes. Texts are bound without copying from the pending
// records, which outlive the step; the bindings are cleared right after it so a cached
// statement never points into records that are gone.
#include "modules/timeline/textdb/TextTraceDatabase.h"

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Collects trace records in memory and writes them with multi-row INSERTs. Slices, flows and
// counters go out whenever their list reaches the batch size, either on the calling thread or as a
// job for the write-behind thread, and the metadata folded so far goes ahead of them. Threads and
// processes wait for FlushAll, whose upserts only fill gaps the metadata left.
// PrepareAllStatements has to run before metadata, threads or processes are written, while batch
// statements can also be built on demand. Add calls return true regardless of the write; failures
// are logged and kept through MarkWriteError.
constexpr std::string_view SLICE_ROW = "(?,?,?,?,?,?,?,?,?,?)";
// One placeholder more than SLICE_ROW, for the depth. The number of marks in a row must equal the
// number of names in its column list, or the statement fails to prepare.
constexpr std::string_view SLICE_DEPTH_ROW = "(?,?,?,?,?,?,?,?,?,?,?)";
constexpr std::string_view FLOW_ROW = "(?,?,?,?,?,?)";
constexpr std::string_view COUNTER_ROW = "(?,?,?,?,?)";

// Starts after the table name, which the Create functions put in front. The order of the names is
// the order in which BindSliceRow binds, so both change together.
constexpr const char* SLICE_COLUMNS =
    " (timestamp, duration, name, track_id, cat, args, cname, end_time, flag_id, group_id) VALUES ";
constexpr const char* SLICE_DEPTH_COLUMNS =
    " (timestamp, duration, name, track_id, cat, args, cname, end_time, flag_id, group_id, depth) VALUES ";
constexpr const char* FLOW_COLUMNS = " (flow_id, name, track_id, timestamp, cat, type) VALUES ";
constexpr const char* COUNTER_COLUMNS = " (name, pid, timestamp, cat, args) VALUES ";

// Heads of the three cached 1000-row statements.
constexpr const char* SLICE_BATCH_HEAD =
    "INSERT INTO slice  (timestamp, duration, name, track_id, cat, args, cname, end_time, flag_id, group_id) VALUES ";
constexpr const char* FLOW_BATCH_HEAD = "INSERT INTO flow (flow_id, name, track_id, timestamp, cat, type)  VALUES ";
constexpr const char* COUNTER_BATCH_HEAD = "INSERT INTO  counter  (name, pid, timestamp, cat, args) VALUES ";

// Statements 2 to 6 (overwriting metadata) and 9, 10 (keeping what is stored).
constexpr const char* PROCESS_NAME_SQL =
    "INSERT INTO  process  (pid, process_name) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET process_name = "
    "excluded.process_name;";
// Like the other metadata upserts for processes, it touches a single column besides the key, so
// name, label and sort index can arrive in any order without wiping each other.
constexpr const char* PROCESS_LABEL_SQL =
    "INSERT INTO process (pid, label) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET label = excluded.label;";
constexpr const char* PROCESS_SORT_INDEX_SQL =
    "INSERT INTO process (pid, process_sort_index) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET "
    "process_sort_index = excluded.process_sort_index;";
// Replaces tid and pid along with the name, so the latest name event decides all three.
constexpr const char* THREAD_NAME_SQL =
    "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (?, ?, ?, ?) ON CONFLICT (track_id) DO UPDATE SET "
    "tid = excluded.tid, pid = excluded.pid, thread_name = excluded.thread_name;";
// When the track is new, this creates a row with tid, pid and name unset; THREAD_UPSERT_SQL fills
// them in later.
constexpr const char* THREAD_SORT_INDEX_SQL =
    "INSERT INTO thread (track_id, thread_sort_index) VALUES (?, ?) ON CONFLICT (track_id) DO UPDATE SET "
    "thread_sort_index = excluded.thread_sort_index;";
// A flushed sort index of 0 is none (the import's records carry 0 unless the event gives one):
// it is stored as NULL, as a thread first written by its name metadata has it, so a thread
// without a sort index lists the same whichever chunk or event meets it first.
constexpr const char* THREAD_UPSERT_SQL =
    "INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (?, ?, ?, ?, NULLIF(?, 0)) ON "
    "CONFLICT (track_id) DO UPDATE SET tid = CASE WHEN tid IS NULL OR tid = '' THEN excluded.tid ELSE tid END, pid = "
    "CASE WHEN pid IS NULL OR pid = '' THEN excluded.pid ELSE pid END, thread_name = CASE WHEN thread_name IS NULL "
    "THEN excluded.thread_name ELSE thread_name END, thread_sort_index = COALESCE(thread_sort_index, "
    "excluded.thread_sort_index);";
// Only a NULL name is filled. A process first created by its label gets its name here, while a
// name set by metadata stays.
constexpr const char* PROCESS_UPSERT_SQL =
    "INSERT INTO  process  (pid, process_name) VALUES (?, ?) ON CONFLICT (pid) DO UPDATE SET process_name = CASE "
    "WHEN process_name IS NULL THEN excluded.process_name ELSE process_name END;";

// head + `rows` copies of `row` separated by ",".
std::string BuildBatchSql(std::string_view head, std::string_view row, size_t rows)
{
    // Three rows of "(?,?)" give "(?,?),(?,?),(?,?)" after the head. At least one row is needed
    // for valid SQL, which WriteBatch ensures by returning early on an empty list. A batch of 1000
    // depth rows has 11 * 1000 = 11000 parameters, which must stay within SQLite's limit for one
    // statement.
    std::string sql(head);
    sql.reserve(head.size() + rows * (row.size() + 1));
    for (size_t i = 0; i < rows; ++i) {
        if (i != 0) {
            sql += ',';
        }
        sql += row;
    }
    return sql;
}

// Both text binds of an optional: the text, or NULL when absent.
void BindOptionalStatic(SqliteStatement& statement, const std::optional<std::string>& text)
{
    // Taken before the branch, so an absent text uses up its placeholder too; otherwise all later
    // values would land one column too early.
    const int32_t index = statement.TakeNextParamIndex();
    if (text) {
        statement.BindTextStatic(index, *text);
    } else {
        statement.BindNull(index);
    }
}

// Binds ten values in the order of SLICE_COLUMNS. The index keeps running from row to row, so the
// second slice of a batch fills parameters 11 to 20; one bind too many or too few here would shift
// the rest of the batch.
void BindSliceRow(SqliteStatement& statement, const Trace::Slice& slice)
{
    statement.BindInt64(statement.TakeNextParamIndex(), slice.timestamp);
    statement.BindInt64(statement.TakeNextParamIndex(), slice.duration);
    statement.BindTextStatic(statement.TakeNextParamIndex(), slice.name);
    statement.BindInt64(statement.TakeNextParamIndex(), slice.trackId);
    BindOptionalStatic(statement, slice.cat);
    BindOptionalStatic(statement, slice.args);
    statement.BindTextStatic(statement.TakeNextParamIndex(), slice.cname);
    statement.BindInt64(statement.TakeNextParamIndex(), slice.endTime);
    statement.BindTextStatic(statement.TakeNextParamIndex(), slice.flagId);
    statement.BindTextStatic(statement.TakeNextParamIndex(), slice.groupId);
}

// Depth comes last in SLICE_DEPTH_COLUMNS, so the ten shared values can be bound by BindSliceRow
// first. The slice is reached through a pointer and has to stay in place until the statement has
// been stepped.
void BindDepthSliceRow(SqliteStatement& statement, const DepthSlice& row)
{
    BindSliceRow(statement, *row.slice);
    statement.BindUint32(statement.TakeNextParamIndex(), row.depth);
}

// Track ids are bound as the same signed 64-bit value in slice, flow and thread, so joins on
// track_id always agree.
void BindFlowRow(SqliteStatement& statement, const Trace::Flow& flow)
{
    statement.BindTextStatic(statement.TakeNextParamIndex(), flow.id);
    statement.BindTextStatic(statement.TakeNextParamIndex(), flow.name);
    statement.BindInt64(statement.TakeNextParamIndex(), flow.trackId);
    statement.BindInt64(statement.TakeNextParamIndex(), flow.timestamp);
    BindOptionalStatic(statement, flow.cat);
    statement.BindTextStatic(statement.TakeNextParamIndex(), flow.ph);
}

// Only cat can be NULL here; args is plain text and is bound even when empty.
void BindCounterRow(SqliteStatement& statement, const Trace::Counter& counter)
{
    statement.BindTextStatic(statement.TakeNextParamIndex(), counter.name);
    statement.BindTextStatic(statement.TakeNextParamIndex(), counter.pid);
    statement.BindInt64(statement.TakeNextParamIndex(), counter.timestamp);
    BindOptionalStatic(statement, counter.cat);
    statement.BindTextStatic(statement.TakeNextParamIndex(), counter.args);
}

}  // namespace

// Holds what differs between record types, so that WriteBatch can be written once: how to build
// the statement, how to bind one record and what to log.
template <typename Record>
struct TextTraceDatabase::BatchTable {
    // Member of the database because the table name comes from there; called with the number of
    // rows the statement must hold.
    std::unique_ptr<SqliteStatement> (TextTraceDatabase::*create)(size_t rows);
    // Must bind exactly one row's worth of placeholders of the statement that create builds.
    void (*bindRow)(SqliteStatement& statement, const Record& record);
    const char* noStatementText;
    // Logged together with the statement's own error text, while noStatementText stands alone
    // because there is no statement to ask.
    const char* failureText;
};

// ---- Preparation ----

bool TextTraceDatabase::PrepareAllStatements()
{
    // A repeated call returns true whatever the first one gave; an earlier failure shows in the
    // write error mark and in the statements left null.
    if (statementsPrepared) {
        return true;
    }
    // Set before trying: a failed preparation is never tried again on this object.
    statementsPrepared = true;
    // If the insert statements fail, the second call is skipped and the process and thread
    // statements stay null, so metadata and upserts then fail one by one when they are tried.
    if (!PrepareInsertStatements() || !PrepareProcessThreadStatements()) {
        MarkWriteError();
        return false;
    }
    return true;
}

// Tries all three before checking, so the ones that succeed remain usable. The variant with depths
// is not prepared here; WriteBatch builds and keeps it at the first full batch that needs it.
bool TextTraceDatabase::PrepareInsertStatements()
{
    sliceBatchStatement = CreatePreparedStatement(BuildBatchSql(SLICE_BATCH_HEAD, SLICE_ROW, BATCH_SIZE));
    flowBatchStatement = CreatePreparedStatement(BuildBatchSql(FLOW_BATCH_HEAD, FLOW_ROW, BATCH_SIZE));
    counterBatchStatement = CreatePreparedStatement(BuildBatchSql(COUNTER_BATCH_HEAD, COUNTER_ROW, BATCH_SIZE));
    if (!sliceBatchStatement || !flowBatchStatement || !counterBatchStatement) {
        ServerLog::Error("Failed to prepare slice statement.");
        return false;
    }
    return true;
}

// Pairs each member with its SQL so that one loop fills them all.
bool TextTraceDatabase::PrepareProcessThreadStatements()
{
    const std::pair<std::unique_ptr<SqliteStatement>*, const char*> statements[] = {
        {&processNameStatement, PROCESS_NAME_SQL},     {&processLabelStatement, PROCESS_LABEL_SQL},
        {&processSortIndexStatement, PROCESS_SORT_INDEX_SQL}, {&threadNameStatement, THREAD_NAME_SQL},
        {&threadSortIndexStatement, THREAD_SORT_INDEX_SQL}, {&threadUpsertStatement, THREAD_UPSERT_SQL},
        {&processUpsertStatement, PROCESS_UPSERT_SQL},
    };
    bool prepared = true;
    for (const auto& [slot, sql] : statements) {
        *slot = CreatePreparedStatement(sql);
        // The statement is created before this test, so a failure does not stop the remaining ones
        // from being prepared.
        prepared = prepared && *slot != nullptr;
    }
    if (!prepared) {
        ServerLog::Error("Failed to prepare process and thread statement.");
    }
    return prepared;
}

// Uses the table name held by the object, unlike the batch heads above, which name their table
// directly. Serves any row count, including a full batch whose cached statement is missing.
std::unique_ptr<SqliteStatement> TextTraceDatabase::CreateSliceInsertStatement(size_t rows)
{
    return CreatePreparedStatement(BuildBatchSql("INSERT INTO " + sliceTable + SLICE_COLUMNS, SLICE_ROW, rows));
}

// Used instead of the plain slice insert whenever a depth collector is attached.
std::unique_ptr<SqliteStatement> TextTraceDatabase::CreateSliceDepthInsertStatement(size_t rows)
{
    return CreatePreparedStatement(
        BuildBatchSql("INSERT INTO " + sliceTable + SLICE_DEPTH_COLUMNS, SLICE_DEPTH_ROW, rows));
}

std::unique_ptr<SqliteStatement> TextTraceDatabase::CreateFlowInsertStatement(size_t rows)
{
    return CreatePreparedStatement(BuildBatchSql("INSERT INTO " + flowTable + FLOW_COLUMNS, FLOW_ROW, rows));
}

std::unique_ptr<SqliteStatement> TextTraceDatabase::CreateCounterInsertStatement(size_t rows)
{
    return CreatePreparedStatement(BuildBatchSql("INSERT INTO " + counterTable + COUNTER_COLUMNS, COUNTER_ROW, rows));
}

// ---- Batch writes ----

// One statement for the whole list: the cached one for exactly 1000 rows (built on demand
// and kept when missing), a one-off statement for any other count.
template <typename Record>
bool TextTraceDatabase::WriteBatch(const std::vector<Record>& records, std::unique_ptr<SqliteStatement>& cached,
                                   const BatchTable<Record>& table)
{
    // Nothing to write counts as success, and it keeps a zero row count away from the SQL builder.
    if (records.empty()) {
        return true;
    }
    std::unique_ptr<SqliteStatement> oneOff;
    SqliteStatement* statement = nullptr;
    // A list of exactly 1000 reuses the kept statement and saves parsing a very long text again;
    // 999 rows take the other branch and get a statement that lives until this method returns.
    if (records.size() == BATCH_SIZE && cached) {
        // Puts the statement back to its start before new values are bound; SQLite refuses binds
        // on one that is still running.
        cached->Reset();
        statement = cached.get();
    } else {
        oneOff = (this->*table.create)(records.size());
        if (oneOff && records.size() == BATCH_SIZE) {
            // Ownership moves to the member, so the pointer has to be taken from cached
            // afterwards; oneOff is null from here on.
            cached = std::move(oneOff);
            statement = cached.get();
        } else {
            statement = oneOff.get();
        }
    }
    // Reached when SQLite could not prepare the text. Nothing has been bound, and the caller
    // decides what becomes of the records.
    if (statement == nullptr) {
        ServerLog::Error(table.noStatementText);
        MarkWriteError();
        return false;
    }
    // Records are bound by address, so the list must not change or go away before StepBatch
    // returns.
    for (const Record& record : records) {
        table.bindRow(*statement, record);
    }
    return StepBatch(*statement, table.failureText);
}

bool TextTraceDatabase::StepBatch(SqliteStatement& statement, const char* failureText)
{
    // The result and the error text live outside the locked block, so that logging happens after
    // the path lock is released.
    bool written = false;
    std::string failure;
    {
        const auto lock = LockPath();
        written = statement.Execute();
        if (!written) {
            // Fetched under the lock and before Reset, while the error still belongs to this step.
            failure = statement.GetErrorMessage();
        }
    }
    statement.Reset();
    // Resetting a statement in SQLite keeps its bindings, so they need this separate call. It runs
    // after failures too.
    statement.ClearBindings();
    if (!written) {
        ServerLog::Error(failureText, failure);
        MarkWriteError();
    }
    return written;
}

// Takes the next depths from the guess on the calling thread. The guess carries on from batch to
// batch, so each batch must pass through it once and in the order the slices were added. Without a
// collector no depths are needed and an empty list goes along.
bool TextTraceDatabase::InsertSliceList(const std::vector<Trace::Slice>& slices)
{
    if (depthCollector && !slices.empty()) {
        return InsertSliceList(slices, depthGuess.Next(slices));
    }
    return InsertSliceList(slices, {});
}

// For callers that already hold the depths, such as the write-behind job. They are ignored without
// a collector; with one, there must be a depth for every slice.
bool TextTraceDatabase::InsertSliceList(const std::vector<Trace::Slice>& slices, const std::vector<uint32_t>& depths)
{
    static const BatchTable<Trace::Slice> table{&TextTraceDatabase::CreateSliceInsertStatement, &BindSliceRow,
                                                "Failed to get slice stmt.", "Insert slice data fail. "};
    // Comes before the insert, so the layout is dropped even when the write fails.
    ForgetLaneLayout();
    if (depthCollector) {
        return InsertSlicesWithDepths(slices, depths);
    }
    return WriteBatch(slices, sliceBatchStatement, table);
}

// An import's rows go in once, with the depth this connection guesses for them; the collector
// keeps what was written, so the depth pass rewrites only the rows guessed wrong.
bool TextTraceDatabase::InsertSlicesWithDepths(const std::vector<Trace::Slice>& slices,
                                               const std::vector<uint32_t>& depths)
{
    static const BatchTable<DepthSlice> table{&TextTraceDatabase::CreateSliceDepthInsertStatement,
                                              &BindDepthSliceRow, "Failed to get slice stmt.",
                                              "Insert slice data fail. "};
    // Must leave before the collector is told anything: with no row inserted, the last row id
    // would still be that of an earlier insert.
    if (slices.empty()) {
        return true;
    }
    // Pairs each slice with its depth without copying it. The pointers lead into the caller's
    // list, which has to stay unchanged until WriteBatch is done.
    std::vector<DepthSlice> rows;
    rows.reserve(slices.size());
    for (size_t i = 0; i < slices.size(); ++i) {
        rows.push_back({&slices[i], depths[i]});
    }
    // A failed batch is not reported to the collector, which must hold only rows that are in the
    // table. No other insert may run on this connection between this write and reading the last
    // row id below.
    if (!WriteBatch(rows, sliceDepthBatchStatement, table)) {
        return false;
    }
    // The connection's own last row id: other connections' inserts do not move it.
    depthCollector->AddBatch(sqlite3_last_insert_rowid(db.get()), slices, depths);
    return true;
}

// Flows have no depth and leave the lane layout alone, so the list goes straight to WriteBatch.
bool TextTraceDatabase::InsertFlowList(const std::vector<Trace::Flow>& flows)
{
    static const BatchTable<Trace::Flow> table{&TextTraceDatabase::CreateFlowInsertStatement, &BindFlowRow,
                                               "Failed to get flow stmt.", "Insert flow fail. "};
    return WriteBatch(flows, flowBatchStatement, table);
}

bool TextTraceDatabase::InsertCounterList(const std::vector<Trace::Counter>& counters)
{
    static const BatchTable<Trace::Counter> table{&TextTraceDatabase::CreateCounterInsertStatement, &BindCounterRow,
                                                  "Failed to get counter stmt.", "Insert counter data fail. "};
    return WriteBatch(counters, counterBatchStatement, table);
}

// ---- Buffering ----

template <typename Record>
bool TextTraceDatabase::AddToBatch(Record record, std::vector<Record>& pending)
{
    // Needed for the first record and again after each write-behind submit, which leaves a vector
    // without storage. An inline write only clears the list and keeps its capacity.
    if (pending.capacity() < BATCH_SIZE) {
        pending.reserve(BATCH_SIZE);
    }
    pending.push_back(std::move(record));
    // Equality is enough because records come one at a time and WriteFullBatch leaves the list
    // empty: the 1000th record triggers the write and the next one starts at size 1.
    if (pending.size() == BATCH_SIZE) {
        WriteFullBatch(pending);
    }
    // True means the record was accepted. The result of a batch write is not passed on here.
    return true;
}

// Picks the insert by record type at compile time. Whatever is neither slice nor flow is treated
// as a counter, so a new record type needs its own branch.
template <typename Record>
bool TextTraceDatabase::InsertList(const std::vector<Record>& records)
{
    if constexpr (std::is_same_v<Record, Trace::Slice>) {
        return InsertSliceList(records);
    } else if constexpr (std::is_same_v<Record, Trace::Flow>) {
        return InsertFlowList(records);
    } else {
        return InsertCounterList(records);
    }
}

// Empties the list in both modes. Inline, the batch is written before the call returns; with
// write-behind, it is handed over and the caller goes on collecting.
template <typename Record>
void TextTraceDatabase::WriteFullBatch(std::vector<Record>& pending)
{
    if (!writeBehind) {
        // Metadata goes first here as well as in the job below, so both modes write it in the same
        // place relative to the rows.
        WritePendingMetadata();
        InsertList(pending);
        pending.clear();  // written or dropped: a failed batch has been logged
        return;
    }
    // The depth guess stays on this thread, which the rows written here use too.
    std::vector<uint32_t> depths;
    // Has to happen before the batch is moved out of pending below. The job then passes the
    // finished depths along and never touches the guess.
    if constexpr (std::is_same_v<Record, Trace::Slice>) {
        if (depthCollector) {
            depths = depthGuess.Next(pending);
        }
    }
    // The job owns the metadata, batch and depths it writes, and the exchanges leave fresh empty
    // ones for the adding thread. It also captures this, so the database object must outlive every
    // queued job.
    writeBehind->Submit([this, metadata = std::exchange(pendingMetadata, PendingMetadata()),
                         batch = std::exchange(pending, std::vector<Record>()), depths = std::move(depths)]() {
        // There is no caller to receive an exception here, so it becomes a log entry and a write
        // error mark.
        try {
            // Its result is ignored on purpose of order only: the rows are written even if a
            // metadata update failed.
            WriteMetadata(metadata);
            if constexpr (std::is_same_v<Record, Trace::Slice>) {
                InsertSliceList(batch, depths);
            } else {
                InsertList(batch);
            }
        } catch (const std::exception& exception) {
            ServerLog::Error("Write behind failed: ", exception.what());
            MarkWriteError();
        }
    });
}

void TextTraceDatabase::StartWriteBehind()
{
    // A second call keeps the running writer and its queue.
    if (!writeBehind) {
        // A few batches ahead at most: enough to keep the writer busy, little memory.
        writeBehind = std::make_unique<WriteBehind>(WRITE_BEHIND_BATCHES);
    }
}

// Without the writer, full batches are written on the calling thread again.
void TextTraceDatabase::StopWriteBehind()
{
    writeBehind.reset();
}

bool TextTraceDatabase::AddSlice(const Trace::Slice& slice)
{
    return AddToBatch(slice, pendingSlices);
}

// The record is moved into the pending list, while the const overload copies it once; AddToBatch
// takes its argument by value to serve both.
bool TextTraceDatabase::AddSlice(Trace::Slice&& slice)
{
    return AddToBatch(std::move(slice), pendingSlices);
}

bool TextTraceDatabase::AddFlow(const Trace::Flow& flow)
{
    return AddToBatch(flow, pendingFlows);
}

bool TextTraceDatabase::AddFlow(Trace::Flow&& flow)
{
    return AddToBatch(std::move(flow), pendingFlows);
}

bool TextTraceDatabase::AddCounter(const Trace::Counter& counter)
{
    return AddToBatch(counter, pendingCounters);
}

bool TextTraceDatabase::AddCounter(Trace::Counter&& counter)
{
    return AddToBatch(std::move(counter), pendingCounters);
}

// Threads are not written at a batch size; they stay here, one per track, until FlushAll. The
// boolean only says the call was accepted, also for a repeated track.
bool TextTraceDatabase::AddThread(const Trace::ThreadEvent& thread)
{
    // Copies only a track not seen yet in this chunk; the first record of a track stays.
    pendingThreads.try_emplace(static_cast<uint64_t>(thread.trackId), thread);
    return true;
}

bool TextTraceDatabase::AddProcess(const Trace::ProcessEvent& process)
{
    // Looked up first so that a record is copied only for a new pid; later ones for the same pid
    // are ignored until the next flush clears the map.
    if (pendingProcesses.find(process.pid) == pendingProcesses.end()) {
        pendingProcesses.emplace(process.pid, process);
    }
    return true;
}

// ---- Threads and processes ----

bool TextTraceDatabase::InsertThreadInfo()
{
    // There is no building on demand here, unlike in the batches: without a successful preparation
    // no thread is written.
    if (!threadUpsertStatement) {
        ServerLog::Error("Insert thread info fail. ");
        MarkWriteError();
        return false;
    }
    SqliteStatement& statement = *threadUpsertStatement;
    for (const auto& [trackId, thread] : pendingThreads) {
        statement.Reset();
        // Taken anew for each thread and released at the end of the pass, so others waiting for
        // the path can get in between two rows.
        const auto lock = LockPath();
        statement.BindInt64(statement.TakeNextParamIndex(), thread.trackId);
        statement.BindText(statement.TakeNextParamIndex(), thread.tid);
        statement.BindText(statement.TakeNextParamIndex(), thread.pid);
        statement.BindText(statement.TakeNextParamIndex(), thread.threadName);
        // The SQL turns 0 into NULL and keeps an index already stored. Stored 3 with 0 flushed
        // stays 3, stored NULL with 7 flushed becomes 7, and a new track with 0 gets NULL.
        statement.BindInt(statement.TakeNextParamIndex(), thread.sortIndex);
        if (!statement.Execute()) {
            ServerLog::Error("Insert thread info fail. ", statement.GetErrorMessage());
            MarkWriteError();
            return false;  // the threads after it are not written
        }
    }
    return true;
}

// Writes pid and name only; label and sort index come through metadata. Like the threads, it takes
// the lock per row and stops at the first failure.
bool TextTraceDatabase::InsertProcessInfo()
{
    if (!processUpsertStatement) {
        ServerLog::Error("Update process info fail. ");
        MarkWriteError();
        return false;
    }
    SqliteStatement& statement = *processUpsertStatement;
    for (const auto& [pid, process] : pendingProcesses) {
        statement.Reset();
        const auto lock = LockPath();
        statement.BindText(statement.TakeNextParamIndex(), process.pid);
        statement.BindText(statement.TakeNextParamIndex(), process.processName);
        if (!statement.Execute()) {
            ServerLog::Error("Update process info fail. ", statement.GetErrorMessage());
            MarkWriteError();
            return false;
        }
    }
    return true;
}

// Writes out everything still held, including lists below the batch size. Return values of the
// slice, flow, counter, thread and process writes are not used: those lists are cleared either
// way, and a failure remains visible through the write error mark.
void TextTraceDatabase::FlushAll()
{
    // Waits for the queued batches, so that the rows below come after them and the cached
    // statements and the collector are not used by two threads at once.
    if (writeBehind) {
        writeBehind->Drain();
    }
    // Ahead of the upserts below, which keep what metadata stored.
    WritePendingMetadata();
    if (!pendingSlices.empty()) {
        // Goes through the overload that asks the depth guess, which continues from the last full
        // batch.
        InsertSliceList(pendingSlices);
        pendingSlices.clear();
    }
    if (!pendingFlows.empty()) {
        InsertFlowList(pendingFlows);
        pendingFlows.clear();
    }
    if (!pendingCounters.empty()) {
        InsertCounterList(pendingCounters);
        pendingCounters.clear();
    }
    if (!pendingThreads.empty()) {
        InsertThreadInfo();
        // Cleared even after a failure that stopped halfway, so the threads not reached are not
        // tried again. A track seen later is collected afresh.
        pendingThreads.clear();
    }
    if (!pendingProcesses.empty()) {
        InsertProcessInfo();
        pendingProcesses.clear();
    }
    // A failed ftrace list stays pending and goes out with the rows added after it.
    if (!pendingTaskSummaries.empty() && InsertTraceTaskSummaryList(pendingTaskSummaries)) {
        pendingTaskSummaries.clear();
    }
    if (!pendingIrqDetails.empty() && InsertTraceIrqDetailList(pendingIrqDetails)) {
        pendingIrqDetails.clear();
    }
}

// Drops what has not been handed over yet. Batches already submitted are still written, since the
// queue is drained rather than emptied, and rows already in the tables stay.
void TextTraceDatabase::DiscardPending()
{
    if (writeBehind) {
        writeBehind->Drain();
    }
    pendingSlices.clear();
    pendingFlows.clear();
    pendingCounters.clear();
    pendingThreads.clear();
    pendingProcesses.clear();
    pendingTaskSummaries.clear();
    pendingIrqDetails.clear();
    pendingMetadata = PendingMetadata();
}

// ---- Metadata updates ----

template <typename Bind>
bool TextTraceDatabase::RunUpdate(SqliteStatement* statement, const char* failureText, const Bind& bind)
{
    // Null when preparation failed; each attempted update then logs its own text and counts as a
    // write error.
    if (statement == nullptr) {
        ServerLog::Error(failureText);
        MarkWriteError();
        return false;
    }
    // Restarts the statement, so that the bind callback fills it from its first parameter.
    statement->Reset();
    const auto lock = LockPath();
    bind(*statement);
    if (!statement->Execute()) {
        ServerLog::Error(failureText, statement->GetErrorMessage());
        MarkWriteError();
        return false;
    }
    return true;
}

// Keeps one event per kind and process, or per kind and track for threads. Names "a" and then "b"
// for pid 7 with a label in between leave two events: the name "b" in slot 0 and the label in slot
// 1.
void TextTraceDatabase::FoldMetadata(MetadataKind kind, const Trace::MetaData& meta)
{
    // The position a new event would take. Slots handed out earlier are all smaller, so comparing
    // with it later tells a new key from a known one.
    const size_t next = pendingMetadata.events.size();
    size_t slot = next;
    if (kind == MetadataKind::THREAD_NAME || kind == MetadataKind::THREAD_SORT_INDEX) {
        // try_emplace leaves an existing entry alone and returns it, so this yields either the
        // slot just stored or the one from the first event of that key.
        slot = pendingMetadata.threadSlots.try_emplace({kind, meta.trackId}, next).first->second;
    } else {
        slot = pendingMetadata.processSlots.try_emplace({kind, meta.pid}, next).first->second;
    }
    if (slot == next) {
        pendingMetadata.events.emplace_back(kind, meta);
    } else {
        // The newest values win but the place in the order stays that of the first event, which
        // decides when its row is created.
        pendingMetadata.events[slot].second = meta;
    }
}

// Only remembers the event, as the four methods after it do. The result is always true, and the
// write comes with the next full batch or FlushAll.
bool TextTraceDatabase::UpdateProcessName(const Trace::MetaData& meta)
{
    FoldMetadata(MetadataKind::PROCESS_NAME, meta);
    return true;
}

bool TextTraceDatabase::UpdateProcessLabel(const Trace::MetaData& meta)
{
    FoldMetadata(MetadataKind::PROCESS_LABEL, meta);
    return true;
}

bool TextTraceDatabase::UpdateProcessSortIndex(const Trace::MetaData& meta)
{
    FoldMetadata(MetadataKind::PROCESS_SORT_INDEX, meta);
    return true;
}

// Folded by track id rather than by pid, as is the thread sort index.
bool TextTraceDatabase::UpdateThreadName(const Trace::MetaData& meta)
{
    FoldMetadata(MetadataKind::THREAD_NAME, meta);
    return true;
}

bool TextTraceDatabase::UpdateThreadSortIndex(const Trace::MetaData& meta)
{
    FoldMetadata(MetadataKind::THREAD_SORT_INDEX, meta);
    return true;
}

bool TextTraceDatabase::WritePendingMetadata()
{
    if (pendingMetadata.Empty()) {
        return true;
    }
    // The pending set is emptied before the write, so a failed update is not tried again, and
    // events that follow start with new slots.
    return WriteMetadata(std::exchange(pendingMetadata, PendingMetadata()));
}

// In the order the events came, so that each row is created by the first event that names it;
// every write is tried, a failed one logged with its text.
bool TextTraceDatabase::WriteMetadata(const PendingMetadata& folded)
{
    bool written = true;
    for (const auto& [kind, meta] : folded.events) {
        const auto run = [this, &written](SqliteStatement* statement, const char* failureText, const auto& bind) {
            // RunUpdate stands on the left so that it runs every time; with the operands swapped,
            // the first failure would skip all updates after it.
            written = RunUpdate(statement, failureText, bind) && written;
        };
        switch (kind) {
            case MetadataKind::PROCESS_NAME:
                // The capture names meta again because a structured binding can't be captured by
                // reference directly in C++17. The values must be bound in the order of the
                // columns in PROCESS_NAME_SQL.
                run(processNameStatement.get(), "Update process name fail. ", [&meta = meta](SqliteStatement& bound) {
                    bound.BindText(bound.TakeNextParamIndex(), meta.pid);
                    bound.BindText(bound.TakeNextParamIndex(), meta.argName);
                });
                break;
            case MetadataKind::PROCESS_LABEL:
                run(processLabelStatement.get(), "Update process label fail. ", [&meta = meta](SqliteStatement& bound) {
                    bound.BindText(bound.TakeNextParamIndex(), meta.pid);
                    bound.BindText(bound.TakeNextParamIndex(), meta.labels);
                });
                break;
            case MetadataKind::PROCESS_SORT_INDEX:
                run(processSortIndexStatement.get(), "Update process sort index fail. ",
                    [&meta = meta](SqliteStatement& bound) {
                        bound.BindText(bound.TakeNextParamIndex(), meta.pid);
                        bound.BindInt64(bound.TakeNextParamIndex(), meta.sortIndex);
                    });
                break;
            case MetadataKind::THREAD_NAME:
                // Four values in the order of THREAD_NAME_SQL; tid and pid go along because the
                // event may be the one that creates the row.
                run(threadNameStatement.get(), "Update thread name fail. ", [&meta = meta](SqliteStatement& bound) {
                    bound.BindInt64(bound.TakeNextParamIndex(), meta.trackId);
                    bound.BindText(bound.TakeNextParamIndex(), meta.tid);
                    bound.BindText(bound.TakeNextParamIndex(), meta.pid);
                    bound.BindText(bound.TakeNextParamIndex(), meta.argName);
                });
                break;
            case MetadataKind::THREAD_SORT_INDEX:
                // An index of 0 given by metadata is stored as 0, not as NULL, and the flush
                // upsert then keeps it because it is a stored value.
                run(threadSortIndexStatement.get(), "Update thread sort index fail. ",
                    [&meta = meta](SqliteStatement& bound) {
                        bound.BindInt64(bound.TakeNextParamIndex(), meta.trackId);
                        bound.BindInt64(bound.TakeNextParamIndex(), meta.sortIndex);
                    });
                break;
        }
    }
    return written;
}

}  // namespace Vorn::Module::Timeline
