#pragma once
// The memory-snapshot import, one per process. A pickle is converted by an external dump
// script into the artifact directory beside it (slice databases and their manifest); the
// parser skips the script when complete artifacts of the same content are there, follows
// the script's log and manifest, builds the allocation cache of each slice that turns ready
// and tells the front end through the parse events.
//
// Two tasks of the parser's own pool serve one import: the parse task (hash, up-to-date
// check, script) and the daemon (100 ms polls of log and manifest, events). Every import has
// a number; a task changes the context, sends an event or touches artifacts only while its
// import is the current one, and Reset ends a running script.

#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/ThreadPool.h"
#include "platform/Process.h"

namespace Vorn::Protocol {
class LodrinParseSuccessEvent;
class ParseFailEvent;
}  // namespace Vorn::Protocol

namespace Vorn::Module::MemSnapshot {

// The state of the current (or last) import, under one reader-writer lock.
class SnapshotParseContext {
public:
    // Starts import number n + 1 with state -1, progress 0 and both flags false; returns it.
    uint64_t Init(const std::string& picklePath, const std::string& logPath, const std::string& artifactDir,
                  const std::string& cacheHash);
    bool IsCurrent(uint64_t import) const;
    // False while the script of the current import runs (state 1, or a failure line already
    // read while it still runs).
    bool CanStartParse() const;
    bool IsFinished() const;

    std::string GetPicklePath() const;
    std::string GetLogPath() const;
    std::string GetArtifactDir() const;
    std::string GetCacheHash() const;
    std::string GetFailureMessage() const;
    int32_t GetState() const;
    uint8_t GetProgress() const;
    bool IsInitialEventSent() const;
    bool IsFinalEventPending() const;

    // Each change below applies only while `import` is current; false otherwise.
    bool SetCacheHash(uint64_t import, const std::string& hash);
    bool SetParseState(uint64_t import, int32_t state);
    bool SetScriptRunning(uint64_t import, bool running);
    bool SetFailureMessage(uint64_t import, const std::string& message);
    bool MarkInitialEventSent(uint64_t import, bool complete);
    // Raises the progress; the percentages to report (none when it does not rise): every
    // whole percent on the way when `stepwise`, else the new value alone.
    std::vector<int32_t> RaiseProgress(uint64_t import, int32_t value, bool stepwise);

private:
    mutable std::shared_mutex lock;
    uint64_t importNumber = 0;
    std::string picklePath;
    std::string logPath;
    std::string artifactDir;
    std::string cacheHash;
    std::string failureMessage;  // replaces the log hint of the failure event when set
    int32_t state = -1;
    uint8_t progress = 0;
    bool initialEventSent = false;
    bool finalEventPending = false;
    bool scriptRunning = false;
};

class SnapshotParser {
public:
    static constexpr int32_t STATE_NONE = -1;
    static constexpr int32_t STATE_RUNNING = 1;
    static constexpr int32_t STATE_SCRIPT_SUCCEEDED = 2;
    static constexpr int32_t STATE_FAILED = 3;
    static constexpr int32_t STATE_UP_TO_DATE = 4;
    // Hashed before the file: another tag makes every earlier artifact directory stale.
    static constexpr const char* CACHE_VERSION_TAG = "quorlet-snapshot-v0001";  // 22 characters
    static constexpr const char* EVENTS_PER_SLICE = "500000";
    static constexpr const char* SUCCESS_KEYWORD = "Successfully dump the snapshot to database for devices";
    static constexpr const char* FAILURE_KEYWORD = "Failed to dump the snapshot to database.";

    static SnapshotParser& Instance();
    // Visible for testing: a parser of its own (the backend uses Instance()).
    SnapshotParser();
    ~SnapshotParser();
    SnapshotParser(const SnapshotParser&) = delete;
    SnapshotParser& operator=(const SnapshotParser&) = delete;

    bool CanStartParse() const { return context.CanStartParse(); }
    int32_t GetParseState() const { return context.GetState(); }
    SnapshotParseContext& GetContext() { return context; }
    // Queues the import of the pickle at `path` (made absolute) and returns at once.
    void Parse(const std::string& path);
    // Forgets the current import: ends its script, waits for both tasks, drops every
    // registered snapshot database.
    void Reset();
    // Visible for testing: returns once no task is queued or running.
    void WaitForTasks();

    // Visible for testing (the daemon's steps on the current import).
    // The last progress number of the lines read since the last call; -1 at a failure line.
    static int32_t ReadLogProgress(std::istream& stream, std::string& failureLine);
    bool VerifyLogSuccess(std::istream& stream, bool open) const;
    // One report per whole percent while the script runs (as the daemon saw it), else one.
    void SetProgress(uint64_t import, int32_t value, bool whileRunning = false);
    // True when the artifacts must be built anew.
    bool VerifyArtifacts(uint64_t import);
    void SendSliceReadyEvent(uint64_t import, std::set<std::string>& sentSlices);
    std::unique_ptr<Protocol::LodrinParseSuccessEvent> BuildParseSuccessEvent(
        const std::set<std::string>* countedSlices) const;
    std::unique_ptr<Protocol::ParseFailEvent> BuildParseFailEvent(const std::string& message) const;
    void SendFinalEvent(uint64_t import);

private:
    void RunParseThread(uint64_t import, uint64_t generation);
    void RunDaemonThread(uint64_t import, uint64_t generation);
    void RunScript(uint64_t import);
    void SendProgressEvent(uint64_t import, int32_t progress);

    std::unique_ptr<ThreadPool> pool;
    SnapshotParseContext context;
    std::mutex stopMutex;
    std::shared_ptr<Vorn::Platform::ProcessStopHandle> stopHandle;  // of the current import's script
};

}  // namespace Vorn::Module::MemSnapshot
