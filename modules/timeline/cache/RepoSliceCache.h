#pragma once
// The process-wide cache in front of the slice repositories: the simple slices of recently
// drawn lanes, the python-function flag of each track and the python-function slice ids of a
// few tracks. Lanes are read again and again while the user scrolls and zooms, so a read is
// widened first (WidenQueryRange) and the cached window then serves the neighbouring views.
//
// Keys:
//   slices            prefix + "@" + track text    "0@12", "0@12@python_stack"
//   flags, slice ids  MakeTrackKey(prefix, id)     "0@12"
// The prefix of a query is its dbPath when that is set, else the file its fileId (a rank id)
// means in the request's project (FileOfRank): two files imported under one rank id never
// share entries.
//
// Cached windows are kept in absolute nanoseconds (window plus the query's time offset):
// a window relative to the global minimum timestamp goes stale when a card parsed later
// lowers that minimum.
//
// A list keeps the order its writer gave it: the lane layout stores lists by depth, then start;
// the flow binding by start. A reader that needs another order sorts its copy.
//
// Slice lists are stored with their per-depth index (IndexedSlices), built before the lock is
// taken. Entries are held as shared immutable lists. One byte-wide spin lock guards every member,
// and under it only pointers move: a reader copies its list after releasing the lock, and a
// list that a put replaces or evicts is freed after it. No repository is queried under the
// lock, and no operation of the cache runs while it is held (the lock is not recursive).
//
// Slice lists and counter samples are kept for later answers, so the process's cache counts
// them in the one budget of kept memory (KeptMemory.h): the budget drops the least recently
// used of them (or of anybody's) to make room, and the next request reads the lane again. What
// a file's preparation stores before any request counts against the file (AheadOf).

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/KeptMemory.h"
#include "modules/timeline/cache/CounterSeries.h"
#include "modules/timeline/cache/IndexedSlices.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/cache/LaneSummary.h"
#include "modules/timeline/cache/SpinLock.h"
#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline {

class RepoSliceCache {
public:
    using SliceList = std::vector<SimpleSlice>;
    using SharedSliceList = std::shared_ptr<const SliceList>;
    using SharedIndexedSlices = std::shared_ptr<const IndexedSlices>;
    using IdList = std::vector<uint64_t>;

    static constexpr uint64_t DEFAULT_SLICE_CAPACITY = 100000000;  // slices over all entries
    static constexpr uint64_t DEFAULT_PYTHON_CAPACITY = 3;         // tracks with slice ids
    // Values of the python-function flag; GetPythonFunctionFlag gives 0 when none is stored.
    static constexpr int32_t HAS_PYTHON_FUNCTION = 1;
    static constexpr int32_t NO_PYTHON_FUNCTION = 2;

    // The one cache of the process, created on first use.
    static RepoSliceCache& Instance();

    // Tests and benchmarks make caches of their own, small ones to see eviction; without a
    // budget nothing is counted.
    explicit RepoSliceCache(uint64_t sliceCapacity = DEFAULT_SLICE_CAPACITY,
                            uint64_t pythonCapacity = DEFAULT_PYTHON_CAPACITY,
                            std::shared_ptr<KeptMemory> budget = nullptr);
    ~RepoSliceCache();
    RepoSliceCache(const RepoSliceCache&) = delete;
    RepoSliceCache& operator=(const RepoSliceCache&) = delete;

    // prefix + "@" + the track id in decimal.
    static std::string MakeTrackKey(const std::string& prefix, uint64_t trackId);
    // dbPath when set, else FileOfRank(fileId).
    static std::string CachePrefix(const SliceQuery& query);
    // A copy of the query whose window spans at least 300 s around the asked window's middle
    // and covers it; imported text traces (meta type 27) are read whole.
    static SliceQuery WidenQueryRange(const SliceQuery& query);

    // ---- Slice lists ----

    // Stores a copy of `slices` under CachePrefix(query) + "@" + trackText, covering the
    // query's window. An empty list stores nothing. Storing a new key first evicts the least
    // recently used keys while the cache holds its capacity or more.
    void PutSlices(const std::string& trackText, const SliceList& slices, const SliceQuery& query);
    // As PutSlices, for a list the caller has indexed already; no copy.
    void PutIndexedSlices(const std::string& trackText, SharedIndexedSlices slices, const SliceQuery& query);
    // A copy of the list under prefix + "@" + trackText when its window covers the query's
    // (or the query's start equals its end); empty on a miss. A hit makes the key most recent.
    SliceList GetSlices(const std::string& trackText, const std::string& prefix, const SliceQuery& query);
    // As GetSlices, without the copy; null on a miss.
    SharedSliceList GetSharedSlices(const std::string& trackText, const std::string& prefix,
                                    const SliceQuery& query);
    // As GetSlices, the list with its index, without a copy; null on a miss.
    SharedIndexedSlices GetIndexedSlices(const std::string& trackText, const std::string& prefix,
                                         const SliceQuery& query);

    // ---- Work done outside a request (background fills) ----

    // Counts every Clear and EraseFile. Work that read before a removal must not store what it
    // read: it takes the generation first and passes it to the *IfCurrent puts.
    uint64_t Generation();
    // PutIndexedSlices, unless the generation moved on since `generation` was taken; `ahead`
    // when no request asked for them. False when not stored, or not kept within the budget.
    bool PutIndexedSlicesIfCurrent(const std::string& trackText, SharedIndexedSlices slices, const SliceQuery& query,
                                   uint64_t generation, const KeptMemory::AheadOf* ahead = nullptr);

    // The lane summaries of an imported file under prefix + "@"; null when none is stored.
    SharedFileLaneSummary GetLaneSummary(const std::string& prefix);
    bool PutLaneSummaryIfCurrent(const std::string& prefix, SharedFileLaneSummary summary, uint64_t generation);
    // The lane digests an import kept of an imported file, by the file's path (every connection
    // of a file shares them); null when none are kept. Any write of the file's slices erases
    // them.
    SharedFileLaneDigests GetLaneDigests(const std::string& dbPath);
    void PutLaneDigests(const std::string& dbPath, SharedFileLaneDigests digests);
    // Stores them unless some are stored already (a file's import may have come first).
    void PutLaneDigestsIfAbsent(const std::string& dbPath, SharedFileLaneDigests digests);
    void EraseLaneDigests(const std::string& dbPath);
    // A counter lane's samples under a key beginning with the file's prefix + "@".
    SharedCounterSeries GetCounterSeries(const std::string& key);
    bool PutCounterSeriesIfCurrent(const std::string& key, SharedCounterSeries series, uint64_t generation,
                                   const KeptMemory::AheadOf* ahead = nullptr);

    // ---- Python-function flags and slice ids (keys from MakeTrackKey) ----

    // The stored flag; 0 when none is stored.
    int32_t GetPythonFunctionFlag(const std::string& key);
    // Stores the flag, replacing any stored one.
    void SetPythonFunctionFlag(const std::string& key, int32_t flag);
    // The ids stored under the key when their window covers the query's; empty on a miss.
    IdList GetPythonSliceIds(const std::string& key, const SliceQuery& query);
    // Stores a copy of the ids (an empty list too), making the key most recent; a new key
    // first drops the least recent ones while the capacity is reached. The window is
    // recorded when the query's end time is not 0.
    void PutPythonSliceIds(const std::string& key, const IdList& ids, const SliceQuery& query);

    // ---- Removal ----

    // Empties every map and list (the trace parsers' reset).
    void Clear();
    // Drops every key of one file, i.e. every key beginning with prefix + "@". A path that
    // contains "@" may share that start with another file's keys; those are read again.
    void EraseFile(const std::string& prefix);

    // Slices counted into the slice lists.
    uint64_t GetSliceCount();

private:
    using Window = std::pair<uint64_t, uint64_t>;  // absolute start, end
    using Recency = std::list<std::string>;        // most recent first

    template <typename List>
    struct Entry {
        List list;
        Recency::iterator position;
    };
    using SliceEntry = Entry<SharedIndexedSlices>;
    using PythonEntry = Entry<std::shared_ptr<const IdList>>;

    // Move the entry's key to the front of its recency list; the lock is held.
    void TouchSlices(SliceEntry& entry);
    void TouchPythonSliceIds(PythonEntry& entry);
    // Evicts least recent keys until the count is below the capacity; returns what was
    // evicted so the caller frees it after the lock. The lock is held.
    std::vector<SharedIndexedSlices> EvictSlicesForNewKey();
    // The put of PutIndexedSlices; with `taken`, only while the generation is still that one.
    bool StoreIndexedSlices(const std::string& trackText, SharedIndexedSlices slices, const SliceQuery& query,
                            const uint64_t* taken, const KeptMemory::AheadOf* ahead);

    // ---- The budget (outside the lock) ----

    // Counts what was just stored under `key`; not kept, it is taken out again. `held` keeps it
    // alive meanwhile, so that its address names nothing else.
    bool KeepStored(const std::string& key, const std::shared_ptr<const void>& held, uint64_t bytes, bool slices,
                    const KeptMemory::AheadOf* ahead);
    // The budget's drop: takes the entry out when it still holds `kept`.
    void DropKept(const std::string& key, const void* kept, bool slices);
    bool Holds(const std::string& key, const void* kept, bool slices);
    void Touch(const void* kept);
    void ForgetAll(const std::vector<std::shared_ptr<const void>>& released);
    // EraseFile's removal under the lock; `released` gets what the budget counted.
    void EraseFileLocked(const std::string& keyStart, std::vector<std::shared_ptr<const void>>& released,
                         std::vector<std::shared_ptr<const IdList>>& releasedIds,
                         std::vector<std::shared_ptr<const void>>& releasedSide);

    // The maps start as std::unordered_map does: one bucket, maximum load factor 1.0.
    SpinLock lock;
    std::unordered_map<std::string, SliceEntry> sliceEntries;
    Recency sliceRecency;
    std::unordered_map<std::string, Window> sliceRanges;
    std::unordered_map<std::string, Window> pythonRanges;
    uint64_t sliceCapacity;
    uint64_t sliceCount = 0;
    std::unordered_map<std::string, int32_t> pythonFunctionFlags;
    std::unordered_map<std::string, PythonEntry> pythonEntries;
    Recency pythonRecency;
    uint64_t pythonCapacity;
    uint64_t generation = 0;
    std::unordered_map<std::string, SharedFileLaneSummary> laneSummaries;  // key: prefix + "@"
    std::unordered_map<std::string, SharedCounterSeries> counterSeries;
    std::unordered_map<std::string, SharedFileLaneDigests> laneDigests;  // key: the file's path
    std::shared_ptr<KeptMemory> budget;
};

}  // namespace Vorn::Module::Timeline
