// The leak dump parse task and its stages.

#include "modules/leaks/LodrinDumpParser.h"

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "database/StorageFaults.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/leaks/LodrinParsePool.h"
#include "protocol/LodrinMessages.h"

namespace Vorn::Module::Lodrin {

namespace {

using FullDb::LodrinDatabase;
using Server::ServerLog;

// Put before the path to form a separate status key: RunStages marks an already parsed file as
// completed under it, while ParseTask sets the status of the bare path.
constexpr const char* MEMORY_STATE_PREFIX = "[Memory]";

std::shared_ptr<LodrinDatabase> DatabaseOf(const std::string& path)
{
    return Timeline::CreateLodrinDatabase(path);
}

// The file's leak database, checked and opened, nothing written yet; null, with the reason,
// when it is refused. A database still open from an earlier import of the file is reused.
std::shared_ptr<LodrinDatabase> OpenLeakDatabase(const std::string& path, std::string& reason)
{
    auto database = DatabaseOf(path);
    if (!database) {
        // The reason stays empty here, so OpenFailureText falls back to its bare text.
        return nullptr;
    }
    if (!database->OpenChecked(path)) {
        reason = database->GetOpenFailure();
        return nullptr;
    }
    return database;
}

// "Failed to get lodrin database /data/leaks_dump_1.db: <reason>", or the bare text when
// the reason is unknown.
std::string OpenFailureText(const std::string& path, const std::string& reason)
{
    return reason.empty() ? std::string(LodrinDumpParser::OPEN_FAILED)
                          : std::string(LodrinDumpParser::OPEN_FAILED) + " " + path + ": " + reason;
}

// "Failed to parse the leak dump /data/leaks_dump_1.db: <cause>.", or the bare text when the
// cause is unknown. A full disk is said as such: the failing statement only knows "database or
// disk is full".
std::string ParseFailureText(const std::string& path, const std::string& cause)
{
    // A storage fault known for this path wins over the cause the stages reported.
    const std::string fault = StorageFaults::Instance().Describe(path);
    const std::string& said = fault.empty() ? cause : fault;
    return said.empty() ? std::string(LodrinDumpParser::PARSE_FAILED)
                        : "Failed to parse the leak dump " + path + ": " + said + ".";
}

// The version stamp of a complete parse, written only when it differs: a parsed file opened
// again is left as it is.
bool StampVersion(LodrinDatabase& database, std::string& cause)
{
    // Must come first: after SQLite has undone the parse, the stamp would be saved on its own and
    // mark a file without results as complete.
    if (database.ParseWritesLost()) {
        cause = database.GetWriteFailure();
        return false;
    }
    if (!database.IsVersionChanged() || database.SetUserVersion("")) {
        return true;
    }
    cause = "its version cannot be stamped: " + database.GetErrorMessage();
    return false;
}

}  // namespace

bool LodrinDumpParser::StopRequested()
{
    return ParseStopRequest().load();
}

void LodrinDumpParser::Parse(const std::shared_ptr<ThreadPool>& pool, const std::string& path)
{
    // Read when the task is queued, not when it runs, so that the task can tell whether a newer
    // import has begun while it waited in the pool.
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    pool->AddTask([generation, path] { ParseTask(generation, path); }, TraceIdManager::GetTraceId());
}

void LodrinDumpParser::Reset(const std::shared_ptr<ThreadPool>& pool)
{
    // Stop first, then wait: the databases are closed only once nothing writes through them.
    ParseStopRequest().store(true);
    if (pool) {
        pool->Reset();
    }
    LodrinDatabase::ResetLodrinDatabases();
    // Lowered last. Tasks still running would otherwise miss the stop and carry on, and left
    // raised it would end every later parse at its first check.
    ParseStopRequest().store(false);
}

// Waits until the import has been answered, opens and checks the file, runs the parse and reports
// the end once. After a stop it returns without an event or a status, so each stop check stands
// before the reporting that follows it.
void LodrinDumpParser::ParseTask(uint64_t generation, const std::string& path)
{
    if (!WaitImportRespondedOf(generation)) {
        ServerLog::Info("[Lodrin] A newer import has begun; leak database parse dropped: ", path);
        return;
    }
    // Drops a fault remembered from an earlier import, which ParseFailureText would otherwise give
    // as the reason of this one.
    StorageFaults::Instance().Forget(path);
    std::string reason;
    const auto database = OpenLeakDatabase(path, reason);
    if (StopRequested()) {
        return;
    }
    if (!database) {
        const std::string failure = OpenFailureText(path, reason);
        ServerLog::Error(failure);
        LogParseEnd(path, false);
        SendParseCompletedEvent(path, false, failure);
        return;
    }
    // One of the two dump tables is enough; only a file with neither is refused.
    if (!database->CheckTableExist(LodrinDatabase::LEAKS_DUMP_TABLE) &&
        !database->CheckTableExist(LodrinDatabase::LODRIN_DUMP_TABLE)) {
        ServerLog::Error(NO_DUMP_TABLE);
        LogParseEnd(path, false);
        SendParseCompletedEvent(path, false, NO_DUMP_TABLE);
        return;
    }
    std::string cause;
    const bool ok = ParseDatabase(path, cause);
    if (StopRequested()) {
        ServerLog::Info("[Lodrin] Leak database parse stopped by a reset: ", path);
        return;
    }
    if (ok) {
        LogParseEnd(path, true);
        SendParseCompletedEvent(path, true, "");
    } else {
        ServerLog::Error("Failed to connect or open lodrin memory database.");
        LogParseEnd(path, false);
        SendParseCompletedEvent(path, false, ParseFailureText(path, cause));
    }
    ParseStatusManager::Instance().SetStatus(path, ok ? ParseState::COMPLETED : ParseState::FAILED);
}

// Runs all stages within one transaction: either everything is committed or nothing stays in the
// file. On failure the cause is filled for the user's message, and the database is closed.
bool LodrinDumpParser::ParseDatabase(const std::string& path, std::string& cause)
{
    // The task's own file: a look-up with the empty key could find another object.
    const auto database = DatabaseOf(path);
    if (!database) {
        ServerLog::Error(NO_DATABASE);
        cause = NO_DATABASE;
        return false;
    }
    if (!database->OpenChecked(path)) {
        cause = database->GetOpenFailure();
        return false;
    }
    // Comes before RunStages, so that the upgrade and the new tables are undone as well when a
    // later stage fails.
    if (!database->BeginParseWrites()) {
        cause = "its writes cannot begin: " + database->GetErrorMessage();
        ServerLog::Error("[Lodrin] Cannot parse the leak dump ", path, ": ", cause);
        return false;
    }
    if (RunStages(database, path, cause)) {
        std::string failure;
        if (database->CommitParseWrites(failure)) {
            return true;
        }
        cause = "its tables cannot be saved (" + failure + ")";
        // The recorded write failure is added because it usually says more than the failed commit
        // itself.
        if (database->HasWriteError()) {
            cause += ": " + database->GetWriteFailure();
        }
        ServerLog::Error("[Lodrin] Cannot parse the leak dump ", path, ": ", cause);
    } else {
        // Reached for a failed stage and also for a stop, as RunStages returns false for both.
        database->RollbackParseWrites();
    }
    // Nothing of the parse is kept; the next import checks the file anew.
    database->Close();
    return false;
}

// The order matters: upgrade, leave early if the file is already parsed, make the tables and
// statements, build blocks and curves, then the depths, and stamp the version last, so that the
// stamp stands only on a complete parse.
bool LodrinDumpParser::RunStages(const std::shared_ptr<LodrinDatabase>& database, const std::string& path,
                                 std::string& cause)
{
    if (!database->Upgrade()) {
        cause = database->GetOpenFailure();
        return false;
    }
    // A file parsed before needs no stage again; at most its version stamp is written.
    if (database->CheckLeakTablesExist() && database->IsParseFinished()) {
        ParseStatusManager::Instance().SetCompleted(MEMORY_STATE_PREFIX + path);
        return StampVersion(*database, cause);
    }
    // The tables must exist before PrepareStatements, since SQLite cannot prepare an insert into a
    // missing table. The status says unfinished until the block stage has been written.
    if (!database->CreateBlockAndAllocationTables() || !database->PrepareStatements() ||
        !database->SetParseStatus(LodrinDatabase::NOT_FINISH)) {
        ServerLog::Error("Cannot create memory allocation and memory block table.");
        cause = std::string("its tables ") + LodrinDatabase::BLOCK_TABLE + " and " + LodrinDatabase::ALLOCATION_TABLE +
                " cannot be made: " + database->GetErrorMessage();
        return false;
    }
    auto context = BuildParseContext(database, cause);
    if (!context) {
        ServerLog::Error("Parse failed: build parse context failed.");
        return false;
    }
    if (!ParseEventsToBlocksAndAllocations(*context, cause)) {
        ServerLog::Error("Parse failed: parse events to blocks and allocations failed.");
        return false;
    }
    // The depth stage uses neither map, so their memory is given back before the traces are
    // loaded.
    context->allocationGroups.clear();
    context->outstandingAllocations.clear();
    bool built = false;
    {
        // The inner scope ends the write group before the version is stamped. The flush stands
        // inside it, so the last partial batches belong to the same group. After a stop they are
        // not flushed, as the parse is rolled back anyway.
        LodrinDatabase::WriteGroup group(*database);
        built = BuildDepths(database, *context);
        if (built) {
            database->FlushSliceDepths();
        }
    }
    // Not built: stopped, and the depths are not complete.
    return built && StampVersion(*database, cause);
}

// Handles one thread at a time, so only one thread's slices are in memory. False means a stop and
// gives up the parse; a thread whose stack cannot be built is logged and skipped, and the others
// go on.
bool LodrinDumpParser::BuildDepths(const std::shared_ptr<LodrinDatabase>& database, ParseContext& context)
{
    std::vector<uint64_t> threads;
    database->CollectTraceThreadIds(threads);
    for (const uint64_t thread : threads) {
        if (StopRequested()) {
            return false;
        }
        if (thread == 0) {
            ServerLog::Warn("Parsing python trace skip invalid threadId: 0.");
            continue;
        }
        Protocol::LodrinPythonTraceReqParams params;
        params.relativeTime = true;
        params.threadId = thread;
        PythonTraceResult slices;
        // The maximum starts at the bottom and the minimum at the top of the range, so the first
        // slice read can replace both.
        slices.maxTimestamp = 0;
        slices.minTimestamp = LodrinDatabase::LARGEST_TIME;
        database->QueryPythonTraces(params, slices, StopRequested);
        // A query cut short by a stop may have returned only some of the slices, and depths built
        // from those would be wrong.
        if (StopRequested()) {
            return false;
        }
        if (!BuildCallStackDepths(slices, context)) {
            // False from BuildCallStackDepths can mean a stop or a failure; the flag tells them
            // apart.
            if (StopRequested()) {
                return false;
            }
            ServerLog::Warn("Parsing python trace failed, threadId: ", thread);
        }
    }
    return true;
}

void LodrinDumpParser::LogParseEnd(const std::string& path, bool ok)
{
    if (ok) {
        ServerLog::Info("[Lodrin]lodrin Dumps Parser ends, filepath: ", path);
    } else {
        ServerLog::Error("[Lodrin]lodrin database parser failed, filepath: ", path);
    }
}

// On success the event carries the devices with their event types and the thread ids, read from
// the finished database; on failure only the message. `message` is not used when `ok` is true.
void LodrinDumpParser::SendParseCompletedEvent(const std::string& path, bool ok, const std::string& message)
{
    auto event = std::make_unique<Protocol::LodrinParseSuccessEvent>();
    event->result = ok;
    if (ok) {
        const auto database = DatabaseOf(path);
        if (!database) {
            // Without the database there is nothing to list, so the success is reported as a
            // failure instead.
            ServerLog::Error(NO_DATABASE);
            event->errMsg = "Failed parse lodrin dump data.";
            event->result = false;
            SendEvent(std::move(event));
            return;
        }
        std::unordered_map<std::string, std::vector<std::string>> eventTypes;
        database->QueryDeviceEventTypes(eventTypes);
        event->deviceIds.insert(eventTypes.begin(), eventTypes.end());
        database->CollectTraceThreadIds(event->threadIds);
    } else {
        event->errMsg = message;
    }
    event->dbPath = path;
    event->module = Protocol::LodrinParseSuccessEvent::MODULE_LEAKS_IMPORT;
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module::Lodrin
