/*
 * Imports a snapshot file by running an external dump script, or by reusing the artifacts of an
 * earlier run, and reports the outcome as events. Two pool tasks serve each import: one hashes the
 * file, checks the artifacts and blocks in the script, while the other polls the script's log and
 * manifest and sends the slice and final events. They meet only in a lock-protected context, where
 * each import has a number. A new import or a reset raises that number, so setters called with an
 * older one change nothing. A successful exit of the script counts only after the log and the
 * artifacts have been checked again.
 */
#include "modules/snapshot/SnapshotParser.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/FileHash.h"
#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/SafeFile.h"
#include "common/StringFormat.h"
#include "framework/FileUtil.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "modules/snapshot/SliceManifest.h"
#include "platform/Paths.h"
#include "protocol/LodrinMessages.h"
#include "protocol/ParseEvents.h"
#include "protocol/SnapshotMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::MemSnapshot {

using Server::ServerLog;

namespace {

// One thread for each task of an import: the daemon has to follow the log while the parse task
// blocks in the script.
constexpr size_t POOL_THREADS = 2;
constexpr std::chrono::milliseconds POLL_INTERVAL{100};
constexpr const char* PROGRESS_TEXT = "% of entries have been processed";

// Falls back to the path as given when no full path can be formed.
std::string AbsolutePath(const std::string& path)
{
    const auto full = Platform::FullPath(path);
    return full.empty() ? path : full.string();
}

std::string DumpScriptPath()
{
    return FileUtil::JoinPath("mem_snap_dump", FileUtil::JoinPath("tools", "dump2db.py"));
}

// The type check takes an error_code so it does not throw, and opening the file then shows whether
// this process may read it.
bool IsReadableFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
        return false;
    }
    return OpenReadFileSafely(path, std::ios::in | std::ios::binary).is_open();
}

// Slice 3 of device "0" becomes "0:3". The index follows the last colon, so a device id that
// contains colons still gives distinct keys.
std::string SliceKey(const std::string& device, int32_t index)
{
    return device + ":" + std::to_string(index);
}

}  // namespace

// ---- Context ----

uint64_t SnapshotParseContext::Init(const std::string& pickle, const std::string& log, const std::string& artifacts,
                                    const std::string& hash)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    picklePath = pickle;
    logPath = log;
    artifactDir = artifacts;
    cacheHash = hash;
    failureMessage.clear();
    state = SnapshotParser::STATE_NONE;
    progress = 0;
    initialEventSent = false;
    finalEventPending = false;
    scriptRunning = false;
    return ++importNumber;
}

// The answer can be outdated as soon as it is returned, so the setters compare the number again
// under their own lock.
bool SnapshotParseContext::IsCurrent(uint64_t import) const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return import == importNumber;
}

// Looks at both the state and the script flag, because the daemon can set the state to failed from
// the log while the script is still running.
bool SnapshotParseContext::CanStartParse() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return state != SnapshotParser::STATE_RUNNING && !scriptRunning;
}

// Tells the daemon when to stop polling. The initial state and the running state are the ones that
// keep it waiting.
bool SnapshotParseContext::IsFinished() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return state == SnapshotParser::STATE_SCRIPT_SUCCEEDED || state == SnapshotParser::STATE_FAILED ||
           state == SnapshotParser::STATE_UP_TO_DATE;
}

// Each getter locks for its own call and returns a copy. Two getters in a row may therefore see
// two different imports if Init runs between them; callers that care check IsCurrent afterwards.
#define SNAPSHOT_CONTEXT_GETTER(Type, Name, field)          \
    Type SnapshotParseContext::Name() const                 \
    {                                                       \
        std::shared_lock<std::shared_mutex> guard(lock);    \
        return field;                                       \
    }
SNAPSHOT_CONTEXT_GETTER(std::string, GetPicklePath, picklePath)
SNAPSHOT_CONTEXT_GETTER(std::string, GetLogPath, logPath)
SNAPSHOT_CONTEXT_GETTER(std::string, GetArtifactDir, artifactDir)
SNAPSHOT_CONTEXT_GETTER(std::string, GetCacheHash, cacheHash)
SNAPSHOT_CONTEXT_GETTER(std::string, GetFailureMessage, failureMessage)
SNAPSHOT_CONTEXT_GETTER(int32_t, GetState, state)
SNAPSHOT_CONTEXT_GETTER(uint8_t, GetProgress, progress)
SNAPSHOT_CONTEXT_GETTER(bool, IsInitialEventSent, initialEventSent)
SNAPSHOT_CONTEXT_GETTER(bool, IsFinalEventPending, finalEventPending)
#undef SNAPSHOT_CONTEXT_GETTER

bool SnapshotParseContext::SetCacheHash(uint64_t import, const std::string& hash)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    if (import != importNumber) {
        return false;
    }
    cacheHash = hash;
    return true;
}

// False means the import is no longer the current one and nothing was changed. The setters around
// it follow the same rule.
bool SnapshotParseContext::SetParseState(uint64_t import, int32_t value)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    if (import != importNumber) {
        return false;
    }
    state = value;
    ServerLog::Info("Snapshot pickle file parse state changed: " + std::to_string(value));
    return true;
}

bool SnapshotParseContext::SetScriptRunning(uint64_t import, bool running)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    if (import != importNumber) {
        return false;
    }
    scriptRunning = running;
    return true;
}

bool SnapshotParseContext::SetFailureMessage(uint64_t import, const std::string& message)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    if (import != importNumber) {
        return false;
    }
    failureMessage = message;
    return true;
}

// `complete` says whether the event already described a finished import. If it did not, a final
// event stays pending and the daemon sends it at the end.
bool SnapshotParseContext::MarkInitialEventSent(uint64_t import, bool complete)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    if (import != importNumber) {
        return false;
    }
    initialEventSent = true;
    finalEventPending = !complete;
    return true;
}

// Raises the progress and returns the values to report; it cannot go down within an import. From 3
// to 6, stepwise gives 4, 5, 6 and otherwise just 6. An equal or lower value, or an old import,
// gives an empty list. Returning the list lets the caller send events after the lock is released.
std::vector<int32_t> SnapshotParseContext::RaiseProgress(uint64_t import, int32_t value, bool stepwise)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    const int32_t clamped = std::clamp(value, 0, 100);
    if (import != importNumber || clamped <= progress) {
        return {};
    }
    std::vector<int32_t> reports;
    if (stepwise) {
        for (int32_t p = progress + 1; p <= clamped; ++p) {
            reports.push_back(p);
        }
    } else {
        reports.push_back(clamped);
    }
    // The clamp to 0..100 above makes the narrowing to uint8_t lossless.
    progress = static_cast<uint8_t>(clamped);
    return reports;
}

// ---- Parser ----

SnapshotParser& SnapshotParser::Instance()
{
    static SnapshotParser instance;
    return instance;
}

SnapshotParser::SnapshotParser() : pool(std::make_unique<ThreadPool>(POOL_THREADS)) {}

// Stops a running script before shutting the pool down, since the parse task blocks until the
// script ends. Init makes the tasks stale, which ends the daemon's loop.
SnapshotParser::~SnapshotParser()
{
    {
        std::lock_guard<std::mutex> guard(stopMutex);
        if (stopHandle) {
            stopHandle->Stop();
        }
    }
    context.Init("", "", "", "");
    pool->ShutDown();
}

// Prepares the context and queues both tasks, then returns; failures show up later as events. The
// context and the stop handle have to be in place before the tasks are queued, because both tasks
// read them.
void SnapshotParser::Parse(const std::string& path)
{
    const std::string picklePath = AbsolutePath(path);
    const std::string artifactDir = GetArtifactDirectory(picklePath);
    const std::string logPath = GetParseLogPath(picklePath);
    // The hash is computed by the parse task: a large file must not stall the message thread.
    const uint64_t import = context.Init(picklePath, logPath, artifactDir, "");
    {
        std::lock_guard<std::mutex> guard(stopMutex);
        stopHandle = std::make_shared<Vorn::Platform::ProcessStopHandle>();
    }
    const std::string traceId = TraceIdManager::GenerateTraceId();
    ServerLog::Info("[Snapshot] Parsing pickle file: %, log file: %, output db file: %.", picklePath, logPath,
                    artifactDir);
    // Taken here rather than in the tasks, so that they wait for the reply to this import and not
    // for a later one.
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    pool->AddTask([this, import, generation] { RunParseThread(import, generation); }, traceId);
    pool->AddTask([this, import, generation] { RunDaemonThread(import, generation); }, traceId);
}

void SnapshotParser::Reset()
{
    ServerLog::Info("[Snapshot] Parser Reset.");
    // A new import number first, so both tasks see they are stale; then end the script they
    // may be waiting on, and wait for them.
    context.Init("", "", "", "");
    {
        std::lock_guard<std::mutex> guard(stopMutex);
        if (stopHandle) {
            stopHandle->Stop();
        }
        stopHandle.reset();
    }
    pool->Reset();
    FullDb::MemSnapshotDatabase::Reset();
    // States of an earlier file's layout must not outlive a re-import of a changed file.
    MemoryStateCache::Instance().Clear();
}

void SnapshotParser::WaitForTasks()
{
    pool->WaitForAllTasks();
}

// The first task of an import. It ends in one of three states, up to date, script succeeded or
// failed, unless the import has become stale. It sends no success or failure event itself: the
// daemon does that once it sees a finished state.
void SnapshotParser::RunParseThread(uint64_t import, uint64_t generation)
{
    // No event of this import may overtake its "import/action" reply.
    if (!WaitImportRespondedOf(generation) || !context.IsCurrent(import)) {
        return;
    }
    ServerLog::Info("[Snapshot] Parse snapshot thread started.");
    try {
        const std::string picklePath = context.GetPicklePath();
        if (!IsReadableFile(picklePath)) {
            ServerLog::Error("[Snapshot] Cannot read pickle file: %.", picklePath);
            // The message is set before the state, because the daemon may read it as soon as the
            // state says failed.
            context.SetFailureMessage(import, "Failed to parse snapshot data. The snapshot file cannot be read: " +
                                                  picklePath + ".");
            context.SetParseState(import, STATE_FAILED);
            return;
        }
        const std::string hash = ComputeFileSha256(picklePath, CACHE_VERSION_TAG);
        // A failed hash is only logged here. VerifyArtifacts treats an empty hash as a mismatch,
        // so old artifacts are not reused and the script runs.
        if (hash.empty()) {
            ServerLog::Error("[Snapshot] Failed to open pickle file for hashing: %.", picklePath);
        }
        if (!context.SetCacheHash(import, hash)) {
            return;
        }
        // True means that the file must be parsed, so this branch is the one where the existing
        // artifacts can be reused.
        if (!VerifyArtifacts(import)) {
            ServerLog::Info("[Snapshot] Parsing pickle file: %, artifact directory: % is up-to-date.", picklePath,
                            context.GetArtifactDir());
            SetProgress(import, 100);
            context.SetParseState(import, STATE_UP_TO_DATE);
            return;
        }
        RunScript(import);
    } catch (const std::exception& error) {
        ServerLog::Error("[Snapshot] Snapshot parse failed: ", error.what());
        context.SetScriptRunning(import, false);
        context.SetParseState(import, STATE_FAILED);
    }
}

// Runs the dump script and blocks until it ends. The resolved path is used for the existence test
// and the messages, while ExecuteScript gets the unresolved one.
void SnapshotParser::RunScript(uint64_t import)
{
    const std::string picklePath = context.GetPicklePath();
    const std::string script = DumpScriptPath();
    const std::string resolved = PythonUtil::ResolveScript(script);
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(resolved), error)) {
        // Nothing is removed and nothing runs: the user would be pointed at a log nobody wrote.
        ServerLog::Error("[Snapshot] Dump script not found: %.", resolved);
        context.SetFailureMessage(
            import, "Failed to parse snapshot data. The memory snapshot dump script was not found: " + resolved + ".");
        context.SetParseState(import, STATE_FAILED);
        return;
    }
    const std::string logPath = context.GetLogPath();
    // The daemon starts reading both files once the state is running, so they are removed before
    // that. Leftovers could report a failure or progress of the previous run, or announce its
    // slices. A failed removal is logged and does not stop the import.
    for (const std::string& stale : {logPath, GetSliceManifestPath(picklePath)}) {
        if (FileUtil::IsFilePathExist(stale) && std::remove(stale.c_str()) != 0) {
            ServerLog::Warn("[Snapshot] Failed to remove stale parsing state file: %.", stale);
        }
    }
    ServerLog::Info("[Snapshot] Start parsing.");
    const std::vector<std::string> args = {picklePath, "--dump_dir", context.GetArtifactDir(), "--log", logPath,
                                           "--cache_hash", context.GetCacheHash(), "--events_per_slice",
                                           EVENTS_PER_SLICE};
    std::shared_ptr<Vorn::Platform::ProcessStopHandle> stop;
    {
        std::lock_guard<std::mutex> guard(stopMutex);
        // This copy keeps the handle alive while the script runs, even though Reset drops the
        // member.
        stop = stopHandle;
    }
    // The last gate before the script starts: a stale import leaves here and changes no state.
    // Reset clears the handle only after raising the import number, so a null handle after a reset
    // means the same.
    if (!stop || !context.SetScriptRunning(import, true)) {
        return;
    }
    context.SetParseState(import, STATE_RUNNING);
    std::string joined;
    for (const auto& arg : args) {
        joined += (joined.empty() ? "" : " ") + arg;
    }
    ServerLog::Info("[Snapshot] Script: %, arguments: %", script, joined);
    // Stays -1 if ExecuteScript throws, so an exception ends as a failed parse just like a
    // non-zero exit code.
    int result = -1;
    try {
        result = PythonUtil::ExecuteScript(script, args, "", "", stop.get());
        ServerLog::Info("[Snapshot] Parsing finished.result = " + std::to_string(result));
    } catch (...) {
        ServerLog::Error("[Snapshot] Parsing finished.result = UNKNOWN_ERROR");
    }
    // Cleared before the state becomes final, so that CanStartParse is not held back by the flag
    // once the state is.
    context.SetScriptRunning(import, false);
    context.SetParseState(import, result == 0 ? STATE_SCRIPT_SUCCEEDED : STATE_FAILED);
}

// The second task of an import: it follows the script while it runs, then settles the result and
// sends the events that are still owed. It also serves an import that needs no script, in which
// case the loop ends without having read a log.
void SnapshotParser::RunDaemonThread(uint64_t import, uint64_t generation)
{
    if (!WaitImportRespondedOf(generation) || !context.IsCurrent(import)) {
        return;
    }
    ServerLog::Info("[Snapshot] Daemon thread started.");
    std::set<std::string> sentSlices;
    std::ifstream log;
    bool stampSeen = false;
    uint64_t lastWrite = 0;
    const std::string logPath = context.GetLogPath();
    const std::string manifestPath = GetSliceManifestPath(context.GetPicklePath());
    while (context.IsCurrent(import) && !context.IsFinished()) {
        // Until the state is running, the parse task is still hashing or checking, and the log and
        // manifest on disk may belong to an earlier run.
        if (context.GetState() != STATE_RUNNING) {
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        uint64_t size = 0;
        uint64_t time = 0;
        // The manifest is looked at again only when its write time has moved. The first sighting
        // always counts, so `lastWrite` needs no special start value.
        if (GetFileStamp(manifestPath, size, time) && (!stampSeen || time != lastWrite)) {
            SendSliceReadyEvent(import, sentSlices);
            stampSeen = true;
            lastWrite = time;
        }
        if (!log.is_open() && FileUtil::IsFilePathExist(logPath)) {
            log = OpenReadFileSafely(logPath, std::ios::in);
        }
        if (!log.is_open()) {
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        // Reading to the end of the log sets the end-of-file state, which would make later reads
        // fail. Clearing it lets this poll continue at the same position with the lines added
        // since.
        log.clear();
        std::string failureLine;
        const int32_t value = ReadLogProgress(log, failureLine);
        if (value == -1) {
            ServerLog::Error(
                "Parsing failure information was detected while reading the process logs, and the daemon has exited.");
            context.SetParseState(import, STATE_FAILED);
            break;
        }
        // 100 is held back until the result has been checked after the loop. A poll without
        // progress lines yields 0, which RaiseProgress ignores.
        SetProgress(import, std::min(value, 99), true);
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    if (!context.IsCurrent(import)) {
        return;
    }
    // Catches slices written after the last poll. For an import that was already up to date, this
    // is the first call and so it sends the initial event.
    SendSliceReadyEvent(import, sentSlices);
    if (context.GetState() == STATE_SCRIPT_SUCCEEDED) {
        // Opened again because `log` has already moved past the lines it read, and the success
        // keyword may be among them.
        std::ifstream check = OpenReadFileSafely(logPath, std::ios::in);
        const bool open = check.is_open();
        // An exit code of 0 is not enough: the log must hold the success keyword and the manifest,
        // hash and databases must pass. The log comes first, so the costlier walk through the
        // slices is skipped when the keyword is missing.
        if (VerifyLogSuccess(check, open) && !VerifyArtifacts(import)) {
            SetProgress(import, 100);
            ServerLog::Info("Parse thread has successfully finished with double check.");
        } else {
            ServerLog::Warn("The parsing thread returned a success response, but we did not find a corresponding "
                            "success event confirmed in the logs.");
            context.SetParseState(import, STATE_FAILED);
        }
    }
    // A failure is reported even if slices were announced before. A success needs a final event
    // only if no initial event went out or that one described an unfinished import, so an
    // up-to-date snapshot is not announced twice.
    if (context.GetState() == STATE_FAILED || !context.IsInitialEventSent() || context.IsFinalEventPending()) {
        SendFinalEvent(import);
    }
}

namespace {

constexpr int32_t FULL_PERCENT = 100;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The whole percent written before the first "<n>[.<m>]% of entries have been processed" of
// `line`, or -1 when the line holds none. Scanned by hand: the log is the
// script's, and its lines may be long.
int32_t ProgressOfLine(const std::string& line)
{
    const std::string text = PROGRESS_TEXT;
    // The search text begins with the percent sign, so `at` is its position and the number ends
    // just before it. An occurrence without a digit in front is passed over for the next one.
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
        size_t begin = at;
        while (begin > 0 && IsDigit(line[begin - 1])) {
            --begin;
        }
        if (begin == at) {
            continue;  // no digit before the sign
        }
        size_t wholeEnd = at;
        // For "42.7%" the first scan stops at the 7. The point and the digit before it move the
        // end to the point, and the second scan reads 42. Requiring begin > 1 keeps line[begin -
        // 2] inside the string.
        if (begin > 1 && line[begin - 1] == '.' && IsDigit(line[begin - 2])) {
            wholeEnd = begin - 1;  // "<n>.<m>%": the whole part ends at the point
            begin = wholeEnd;
            while (begin > 0 && IsDigit(line[begin - 1])) {
                --begin;
            }
        }
        // A number above 100 is no percent: it counts as 0, as an unreadable one does.
        int32_t value = 0;
        // Leaving as soon as the value passes 100 also keeps a long run of digits from
        // overflowing: "250" returns 0 at its third digit.
        for (size_t i = begin; i < wholeEnd; ++i) {
            value = value * 10 + (line[i] - '0');
            if (value > FULL_PERCENT) {
                return 0;
            }
        }
        return value;
    }
    return -1;
}

}  // namespace

// Reads from the current position to the end and returns the last percentage found, not the
// largest: lines with 10 and 12 give 12. No percentage gives 0. The first line with the failure
// keyword ends the reading with -1, whatever progress came before it.
int32_t SnapshotParser::ReadLogProgress(std::istream& stream, std::string& failureLine)
{
    int32_t last = 0;
    std::string line;
    while (std::getline(stream, line)) {
        if (line.empty()) {
            continue;
        }
        if (line.find(FAILURE_KEYWORD) != std::string::npos) {
            failureLine = line;
            return -1;
        }
        const int32_t progress = ProgressOfLine(line);
        if (progress >= 0) {
            last = progress;
        }
    }
    return last;
}

// Whether the file was opened is passed in, because a plain std::istream has no is_open. Reading
// starts where the stream stands, so it has to be a fresh one.
bool SnapshotParser::VerifyLogSuccess(std::istream& stream, bool open) const
{
    const std::string logPath = context.GetLogPath();
    if (!open) {
        ServerLog::Warn("An exception occurred while re-verifying the parsing results; the output log file % could "
                        "not be opened.",
                        logPath);
        return false;
    }
    std::string line;
    while (std::getline(stream, line)) {
        if (line.find(SUCCESS_KEYWORD) != std::string::npos) {
            return true;
        }
    }
    ServerLog::Warn("An exception occurred while re-verifying the parsing results: the success keyword \"%\" was not "
                    "found in the output log. Please check the log file %.",
                    SUCCESS_KEYWORD, logPath);
    return false;
}

// Sends one event for each value that RaiseProgress returns. With `whileRunning` a jump from 3 to
// 6 sends three events; without it, a single event with the final value.
void SnapshotParser::SetProgress(uint64_t import, int32_t value, bool whileRunning)
{
    for (const int32_t report : context.RaiseProgress(import, value, whileRunning)) {
        ServerLog::Info("Snapshot pickle file parse progress changed: " + std::to_string(report));
        SendProgressEvent(import, report);
    }
}

// Returns true when the file must be parsed again and false when the artifacts can be used. It
// does more than check: it builds an allocation cache that is absent, and each refusal resets the
// database class.
bool SnapshotParser::VerifyArtifacts(uint64_t import)
{
    const std::string picklePath = context.GetPicklePath();
    const auto rebuild = [](const std::string& reason) {
        ServerLog::Info(reason);
        FullDb::MemSnapshotDatabase::Reset();
        return true;
    };
    const auto manifest = LoadSliceManifest(picklePath);
    if (!manifest || !manifest->IsComplete()) {
        return rebuild("[Snapshot] Slice manifest is missing or incomplete; the file needs to re-parse.");
    }
    const std::string hash = context.GetCacheHash();
    // Two empty hashes do not count as a match, because an unavailable hash proves nothing about
    // the file.
    if (hash.empty() || manifest->cacheHash.empty() || hash != manifest->cacheHash) {
        return rebuild("[Snapshot] Snapshot cache hash changed or is unavailable. The file needs to re-parse.");
    }
    for (const auto& [device, slices] : manifest->devices) {
        for (const auto& slice : slices.slices) {
            // Checked for every slice because opening databases takes time. A stale import ends
            // the walk with true.
            if (!context.IsCurrent(import)) {
                return true;
            }
            const std::string where = " for device " + device + ", slice " + std::to_string(slice.index);
            const std::string dbPath = ResolveSliceFilePath(picklePath, slice);
            if (!slice.ready || dbPath.empty() || !FileUtil::IsFilePathExist(dbPath)) {
                return rebuild("[Snapshot] Slice artifact is missing" + where + "; the file needs to re-parse.");
            }
            {
                // Lives in its own scope so that this connection is gone before the allocation
                // cache of the same file is checked or built.
                FullDb::MemSnapshotDatabase database(std::make_shared<std::recursive_mutex>());
                if (!database.Init(dbPath) || !database.HasDevice(device)) {
                    return rebuild("[Snapshot] Slice database is incomplete" + where + "; the file needs to re-parse.");
                }
            }
            // The build runs only when the check fails, so a slice with a usable cache costs one
            // check.
            if (!FullDb::MemSnapshotDatabase::CheckAllocationCache(dbPath, device) &&
                !FullDb::MemSnapshotDatabase::BuildAllocationCache(dbPath, device)) {
                return rebuild("[Snapshot] Allocation cache is missing" + where + "; the file needs to re-parse.");
            }
        }
    }
    return false;
}

// ---- Events ----

void SnapshotParser::SendProgressEvent(uint64_t import, int32_t progress)
{
    auto event = std::make_unique<Protocol::MemSnapshotParseProgressEvent>();
    event->result = true;
    event->fileId = context.GetPicklePath();
    event->progress = progress;
    // Checked after the path was read. Import numbers only grow, so if the import is still current
    // here, the path was its own.
    if (context.IsCurrent(import)) {
        SendEvent(std::move(event));
    }
}

// Announces slices not announced before. The first one goes out inside the initial success event
// and later ones as slice events. With two ready slices and nothing sent yet, slice 0 produces the
// success event and slice 1 a slice event.
void SnapshotParser::SendSliceReadyEvent(uint64_t import, std::set<std::string>& sentSlices)
{
    const std::string picklePath = context.GetPicklePath();
    const auto manifest = LoadSliceManifest(picklePath);
    if (!manifest) {
        return;
    }
    bool readyMet = false;
    for (const auto& [device, slices] : manifest->devices) {
        for (const auto& slice : slices.slices) {
            if (!slice.ready || !context.IsCurrent(import)) {
                continue;
            }
            readyMet = true;
            const std::string key = SliceKey(device, slice.index);
            if (sentSlices.count(key) != 0) {
                continue;
            }
            const std::string dbPath = ResolveSliceFilePath(picklePath, slice);
            // The slice is announced only after its allocation cache is built. On failure its key
            // stays out of `sentSlices`, so the next call tries again.
            if (dbPath.empty() || !FullDb::MemSnapshotDatabase::BuildAllocationCache(dbPath, device)) {
                ServerLog::Error("[Snapshot] Failed to build allocation cache for device %, slice %.", device,
                                 std::to_string(slice.index));
                continue;
            }
            sentSlices.insert(key);
            if (context.IsInitialEventSent()) {
                auto event = std::make_unique<Protocol::MemSnapshotSliceReadyEvent>();
                event->result = true;
                event->fileId = picklePath;
                event->fileHash = context.GetCacheHash();
                event->deviceId = device;
                event->index = slice.index;
                event->startEventId = slice.startEventId;
                event->endEventId = slice.endEventId;
                event->ready = true;
                SendEvent(std::move(event));
                continue;
            }
            // Passing the set limits the event to slices whose cache is built. A slice that the
            // manifest calls ready but this loop has not reached is shown as not ready and follows
            // in its own event.
            auto event = BuildParseSuccessEvent(&sentSlices);
            if (event) {
                // Read before the event is moved away, as the pointer is null afterwards.
                const bool complete = event->snapshotParsingComplete;
                SendEvent(std::move(event));
                context.MarkInitialEventSent(import, complete);
            }
        }
    }
    if (readyMet && !context.IsInitialEventSent()) {
        ServerLog::Warn("[Snapshot] Ready slice exists, but the initial parse event could not be built.");
    }
}

// Describes the whole import from a freshly loaded manifest. With a null set each ready slice
// counts; otherwise a slice must also be in the set. Returns null when the manifest cannot be
// loaded, and the callers have to handle that.
std::unique_ptr<Protocol::LodrinParseSuccessEvent> SnapshotParser::BuildParseSuccessEvent(
    const std::set<std::string>* countedSlices) const
{
    const std::string picklePath = context.GetPicklePath();
    const auto manifest = LoadSliceManifest(picklePath);
    if (!manifest) {
        ServerLog::Error("[Snapshot] Failed to build success event: load slice manifest failed.");
        return nullptr;
    }
    auto event = std::make_unique<Protocol::LodrinParseSuccessEvent>();
    event->result = true;
    std::string recognized;
    for (const auto& [device, slices] : manifest->devices) {
        Protocol::SnapshotDeviceSlices states;
        states.eventCount = slices.eventCount;
        states.sliceCount = slices.sliceCount;
        for (const auto& slice : slices.slices) {
            const bool counted =
                slice.ready && (countedSlices == nullptr || countedSlices->count(SliceKey(device, slice.index)) != 0);
            states.slices.push_back({slice.index, slice.startEventId, slice.endEventId, counted});
            if (counted) {
                states.readySlices.push_back(slice.index);
            }
        }
        // A device without a counted slice is left out of deviceIds, yet its slices still appear
        // in snapshotSlices with their ranges.
        if (!states.readySlices.empty()) {
            recognized += (recognized.empty() ? "" : ", ") + device;
            event->deviceIds[device] = {"BLOCK"};
        }
        event->snapshotSlices[device] = std::move(states);
    }
    ServerLog::Info("[Snapshot] Recognized devices: %", recognized);
    event->dbPath = picklePath;
    event->module = Protocol::LodrinParseSuccessEvent::MODULE_SNAPSHOT_IMPORT;
    event->fileHash = context.GetCacheHash();
    event->snapshotParsingComplete = manifest->IsComplete();
    return event;
}

// Here rankId carries the snapshot path and fileId the artifact directory, unlike the progress and
// slice events, whose fileId is the snapshot path.
std::unique_ptr<Protocol::ParseFailEvent> SnapshotParser::BuildParseFailEvent(const std::string& message) const
{
    auto event = std::make_unique<Protocol::ParseFailEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = false;
    event->rankId = context.GetPicklePath();
    event->error = message;
    event->fileId = context.GetArtifactDir();
    return event;
}

// Sends one closing event, success or failure, for the current import. A success whose manifest
// can no longer be loaded turns into a failure event, so the client still gets an answer.
void SnapshotParser::SendFinalEvent(uint64_t import)
{
    if (!context.IsCurrent(import)) {
        return;
    }
    const int32_t state = context.GetState();
    if (state == STATE_SCRIPT_SUCCEEDED || state == STATE_UP_TO_DATE) {
        // A null set counts every ready slice, as the import is over and no further slice events
        // will follow.
        if (auto event = BuildParseSuccessEvent(nullptr)) {
            SendEvent(std::move(event));
            return;
        }
        const std::string message =
            StringUtil::FormatString("Failed to build success event for snapshot data {}.", context.GetPicklePath());
        ServerLog::Error(message);
        SendEvent(BuildParseFailEvent(message));
        return;
    }
    // Only some failures store a message of their own, such as an unreadable file or a missing
    // script. The others point the user at the parse log.
    std::string message = context.GetFailureMessage();
    if (message.empty()) {
        message = StringUtil::FormatString("Failed to parse snapshot data. For details, please check {}.",
                                           context.GetLogPath());
    }
    ServerLog::Error(message);
    SendEvent(BuildParseFailEvent(message));
}

}  // namespace Vorn::Module::MemSnapshot
