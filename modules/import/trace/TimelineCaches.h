#pragma once
// Process-wide caches of the timeline that every parser reset empties (ClearAll): the
// slice-repository cache (RepoSliceCache), the system-view overall results, and the file-level
// pending maps of the event parser, which hold the "SB"/"SE" halves of simulation slices that
// found no partner in their own chunk, until a chunk of the same file brings it:
//
//   chunk 1: SB id 7 at 100 (no SE in chunk 1)   -> pendingSet["file"]["7"] = SB
//   chunk 2: SE id 7 at 250                       -> slice at 100, duration 150; entry erased
//
// One spin flag guards both maps. It is held only while entries are copied or matched, never
// while a database is written.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/TraceEvents.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class TimelineCaches {
public:
    // flagId -> the waiting half.
    using PendingSlices = std::map<std::string, Trace::Slice>;
    // fileId -> that file's waiting halves.
    using FilePendingSlices = std::map<std::string, PendingSlices>;

    static TimelineCaches& Instance();

    TimelineCaches(const TimelineCaches&) = delete;
    TimelineCaches& operator=(const TimelineCaches&) = delete;

    // Runs work(filePendingSet, filePendingWait) with the spin flag held.
    template <typename Work>
    void WithPendingMaps(Work&& work)
    {
        const SpinGuard guard(pendingFlag);
        work(filePendingSet, filePendingWait);
    }

    // Forgets a file's waiting halves (the file is deleted).
    void ErasePendingFile(const std::string& fileId);
    // Forgets every file's waiting halves (the parser is reset).
    void ClearPending();

    // The unfiltered "systemView/overall" result of one rank of a file: a file may hold
    // several ranks, so the rank is part of the key.
    std::optional<std::vector<Protocol::SystemViewStatItem>> GetOverallResult(const std::string& fileId,
                                                                             const std::string& rankId);
    void PutOverallResult(const std::string& fileId, const std::string& rankId,
                          const std::vector<Protocol::SystemViewStatItem>& items);
    void ClearOverallResults();
    // Grows by one each time the overall results are emptied: caches that must be emptied
    // with them (the name cache of the profiler overall repository) compare it to the value
    // they were filled under.
    uint64_t GetOverallGeneration() const { return overallGeneration.load(); }

    // Empties all three caches, each under its own guard.
    void ClearAll();
    // Forgets the overall results of one file, named by its path and its rank ids (a file
    // replaced on disk and imported again); other files keep theirs.
    void ClearFile(const std::set<std::string>& ids);

private:
    TimelineCaches() = default;

    // An atomic boolean taken by exchange in a busy loop and cleared on release.
    class SpinGuard {
    public:
        explicit SpinGuard(std::atomic<bool>& flag);
        SpinGuard(const SpinGuard&) = delete;
        SpinGuard& operator=(const SpinGuard&) = delete;
        ~SpinGuard();

    private:
        std::atomic<bool>& flag;
    };

    std::atomic<bool> pendingFlag{false};
    FilePendingSlices filePendingSet;
    FilePendingSlices filePendingWait;

    std::mutex overallLock;
    std::map<std::pair<std::string, std::string>, std::vector<Protocol::SystemViewStatItem>> overallResults;
    std::atomic<uint64_t> overallGeneration{0};
};

}  // namespace Vorn::Module::Timeline
