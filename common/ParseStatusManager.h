#pragma once
// The process-wide record of parse states. The importers report what their workers do;
// deleting, resetting and baseline code ask whether a file is finished and wait for it.
//
//   SetStatus(id, QUEUED) -> TryStart(id) (QUEUED -> RUNNING, one worker only)
//   -> SetCompleted(id) (RUNNING/STOPPED -> COMPLETED) or SetStatus(id, FAILED)
//   Stopping: TakeFinalStatus(id) / CloseFinished() turn unfinished states into STOPPED;
//   the worker sees GetStatus(id) != RUNNING and ends.
//
// The registry also holds parse cards (files the front end may ask to parse later), the
// states of cluster parses, and the import-responded gate that holds parse tasks until the
// import response has been sent.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn::Module {

struct ParseState {
    static constexpr int32_t NONE = 0;       // no entry; never stored
    static constexpr int32_t QUEUED = 1;     // registered, waiting for a worker
    static constexpr int32_t RUNNING = 2;    // a worker has started it
    static constexpr int32_t COMPLETED = 3;  // done
    static constexpr int32_t FAILED = 4;     // ended with an error
    static constexpr int32_t STOPPED = 5;    // asked to stop; unfinished until completed
};

// Kernel and memory imports keep the state of their part of a file under these prefixes
// followed by the file id.
inline constexpr std::string_view KERNEL_PARSE_PREFIX = "[Kernel]";
inline constexpr std::string_view MEMORY_PARSE_PREFIX = "[Memory]";

struct ParseCardInfo {
    int32_t type = 0;
    std::vector<std::string> filePaths;
};

class ParseStatusManager {
public:
    static ParseStatusManager& Instance();

    ParseStatusManager(const ParseStatusManager&) = delete;
    ParseStatusManager& operator=(const ParseStatusManager&) = delete;

    // Every operation that writes a file's state first drops that id's parse card.
    void SetStatus(const std::string& id, int32_t state);
    // ParseState::NONE when the id has no entry.
    int32_t GetStatus(const std::string& id);
    // QUEUED -> RUNNING; false (and nothing changes) from any other state.
    bool TryStart(const std::string& id);
    // RUNNING or STOPPED -> COMPLETED and wakes WaitParseFinished; false otherwise.
    bool SetCompleted(const std::string& id);
    // STOPPED -> COMPLETED and wakes WaitParseFinished; the id's parse card stays. For a parse
    // that a newer one took over and that nothing queued again.
    void CompleteIfStopped(const std::string& id);
    // The state before the call; a state other than COMPLETED/FAILED becomes STOPPED.
    // NONE (and no new entry) for an unknown id.
    int32_t TakeFinalStatus(const std::string& id);
    // Drops every parse card and turns every unfinished file state into STOPPED.
    void CloseFinished();
    // Forgets every file state, card and cluster state.
    void Reset();
    // Forgets the states and cards of the ids and of their kernel and memory parts, as if
    // they had never been parsed.
    void Forget(const std::vector<std::string>& ids);

    // True when the id, "[Kernel]" + id and "[Memory]" + id are each absent, COMPLETED or
    // FAILED.
    bool IsParseFinished(const std::string& id);
    // Returns once every listed id is finished as IsParseFinished says.
    void WaitParseFinished(const std::vector<std::string>& ids);
    // As WaitParseFinished, giving up after `timeout`; false when it gave up.
    bool WaitParseFinishedFor(const std::vector<std::string>& ids, std::chrono::milliseconds timeout);
    // Calls `then` once the id is finished as IsParseFinished says: at once on this thread when
    // it is, else on the thread whose change finishes it, right after that change and outside
    // the lock. A Reset drops the calls still waiting.
    void WhenParseFinished(const std::string& id, std::function<void()> then);
    // 0, with `pending` set to one pending item (a card's first path, then a QUEUED or
    // RUNNING file id, then such a cluster key), when anything is pending; else 1 and
    // `pending` is left alone.
    int32_t FindUnfinished(std::string& pending);
    // Cards that still list files: parses held back until the front end asks for them.
    size_t CountHeldCards();

    void SetParseCard(const std::string& id, const ParseCardInfo& card);
    // A copy of the id's card; an unknown id first gets an empty card.
    ParseCardInfo GetParseCard(const std::string& id);

    // A cluster-parse key no other parse of this process has: `base`, the local time to the
    // millisecond and a sequence number ("cluster2024-05-01 10:00:00.123#7"). A finished key is
    // never queued again, so two parses begun in the same millisecond must not share one.
    static std::string NewClusterKey(const std::string& base);
    // QUEUED inserts an absent key; RUNNING from QUEUED; COMPLETED, FAILED or STOPPED from
    // QUEUED or RUNNING. True when the transition was applied.
    bool UpdateClusterStatus(const std::string& key, int32_t state);
    // True when the key is absent or COMPLETED, FAILED or STOPPED.
    bool IsClusterFinished(const std::string& key);
    // True while any cluster parse is QUEUED or RUNNING.
    bool IsAnyClusterParsePending();
    // Removes every cluster state whose key contains `text`.
    void EraseClusterStatuses(const std::string& text);

    void SetImportResponded();
    void ClearImportResponded();
    // Returns once the import response has been sent (at once outside an import).
    void WaitImportResponded();
    // As WaitImportResponded, giving up after `timeout`; false when it gave up.
    bool WaitImportRespondedFor(std::chrono::milliseconds timeout);

    // The import generation: the import handler and the import reset advance it, so the
    // final tasks of an import can tell that a newer import or a reset has begun.
    uint64_t GetImportGeneration() const { return importGeneration.load(); }
    // Advances the generation and returns the new value; wakes the waits for a generation.
    uint64_t AdvanceImportGeneration();
    // As WaitImportRespondedFor, also returning (true) once the generation is no longer
    // `generation`.
    bool WaitImportRespondedOrSupersededFor(uint64_t generation, std::chrono::milliseconds timeout);

private:
    ParseStatusManager() = default;

    bool IsKeyFinished(const std::string& key) const;
    bool IsIdFinished(const std::string& id) const;
    // With `guard` held on `lock`: waits until every id is finished or `deadline` has passed,
    // reporting a long wait; true when they finished.
    bool WaitUntilFinished(std::unique_lock<std::shared_mutex>& guard, const std::vector<std::string>& ids,
                           std::chrono::steady_clock::time_point deadline);
    // Called with `lock` held exclusively; the waiting calls whose ids are now finished, for
    // the caller to run once it has let go of the lock.
    [[nodiscard]] std::vector<std::function<void()>> NotifyStateChanged();
    static void RunFinished(std::vector<std::function<void()>> calls);

    std::shared_mutex lock;
    std::map<std::string, int32_t> statuses;
    std::map<std::string, ParseCardInfo> cards;
    std::map<std::string, int32_t> clusterStatuses;
    std::condition_variable_any completion;
    std::vector<std::pair<std::string, std::function<void()>>> whenFinished;

    std::condition_variable respondedCondition;
    std::mutex respondedMutex;
    std::atomic<bool> importResponded{true};
    std::atomic<uint64_t> importGeneration{0};
};

}  // namespace Vorn::Module
