#pragma once
// The layout of one thread lane for a view window, and the cached slice reads around it.
//
// A lane is drawn in one of two ways:
//   plain         every slice of the thread but its "python_function" slices
//   python stack  only the "python_function" slices, stacked by their own depth
// Either way the layout gives the ids worth drawing (about one slice per depth per thousandth
// of the window), the number of depth levels and each chosen slice's depth.
//
// Slice lists, python flags and python-function ids go through the process-wide
// RepoSliceCache; a miss reads the repository over a widened window (RepoSliceCache::
// WidenQueryRange) and stores the result, so neighbouring views hit. Cache keys:
//   plain lane       prefix@<track id>                 "0@12"
//   python stack     prefix@<track id>@python_stack    "0@12@python_stack"
// with the prefix the query's dbPath, else its fileId (the rank id).
//
// The helper takes no lock; the cache's own lock is never held across a repository query.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/timeline/cache/IndexedSlices.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"

namespace Vorn::Module::Timeline {

class RepoSliceCache;

inline constexpr const char* PYTHON_FUNCTION_CATEGORY = "python_function";

using SliceIdSet = std::set<uint64_t>;
using SliceDepthMap = std::map<uint64_t, uint32_t>;      // slice id -> depth
using SliceDepthPairs = std::set<std::pair<uint64_t, uint32_t>>;
using SelfTimeMap = std::map<std::string, uint64_t>;      // slice name -> summed self time

// The running state of one depth level while a lane is thinned.
struct DepthLevel {
    uint64_t heldId = 0;        // longest slice of the current window so far; 0 for none
    uint64_t heldDuration = 0;
    uint64_t windowEnd = 0;     // absolute end of the current window

    bool operator==(const DepthLevel&) const = default;
};

// Thins `slices` (absolute times, any order) for the window [start, end] to at most one slice
// per depth per thousandth of the window: within each depth a window opens at the first slice
// after the previous window's end, and its longest slice survives (the later one of equal
// length). Windows of 999 ns and less keep every overlapping slice. Slices whose id is in
// `excluded` (sorted) are not considered, nor slices whose depth reads above 2^31-1 (a
// negative stored depth). `levels` gets one record per depth up to the greatest considered
// depth, whether its slices lie in the window or not; a level that held nothing at the end of
// a window contributes the placeholder id 0.
//   window [0, 2000] (2 ns windows), depth 0: a [0,1], b [1,3], c [5,6]  ->  (b, 0), (c, 0)
SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const std::vector<SimpleSlice>& slices,
                                   std::vector<DepthLevel>& levels, const std::vector<uint64_t>& excluded);

// The same for a cached list with its per-depth index: only the slices of each depth that may
// overlap the view are walked, with the same result and level records.
SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const IndexedSlices& slices,
                                   std::vector<DepthLevel>& levels, const std::vector<uint64_t>& excluded);

// The same for the slices of a window read (any depths, list order within a depth) of a lane
// whose height, `levelCount`, is known: the level records cover the whole lane although the
// window holds only some of its depths.
SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const std::vector<SimpleSlice>& slices,
                                   uint32_t levelCount, std::vector<DepthLevel>& levels,
                                   const std::vector<uint64_t>& excluded);

// The same for a lane's digest: every slice of it up to the view's end is walked, with the
// digest's height as the level count.
SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const LaneDigest& digest,
                                   std::vector<DepthLevel>& levels);

// Adds, per slice name, each row's duration minus the durations of its direct children
// (floored at 0). `rows` must be sorted by depth, then start.
void SumSelfTimeByName(const std::vector<CompeteSlice>& rows, SelfTimeMap& selfTimes);

class SliceRepoHelper {
public:
    // Over a new imported-trace repository and the process's cache.
    SliceRepoHelper();
    // Visible for testing: over a cache of the test's own.
    explicit SliceRepoHelper(RepoSliceCache& cache);

    // Replaces the repository; capabilities it lacks make the steps that need them find nothing.
    void SetRepository(std::shared_ptr<IBaseSliceRepo> newRepository);

    // Plain lane layout in the query's window (offset times). Inserts into `ids` and `depths`;
    // the placeholder 0 leaves `ids` unless a cached slice has id 0.
    void BuildThreadStack(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount, SliceDepthMap& depths);
    // Python call-stack layout. A thread without python-function slices gives depthCount 0
    // and leaves `ids` and `depths` as they were.
    void BuildPythonStack(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount, SliceDepthMap& depths);

    // The imported-trace slices of the thread in the window: with `pythonFunctions` only the
    // python-function slices, else the others; bounded by the query's start and end depth texts
    // when either is set. Appends to `rows` sorted by depth then start, and adds the self times
    // of every kept slice of the read (not only those in the window) to `selfTimes`.
    void QueryThreadSlices(const SliceQuery& query, std::vector<CompeteSlice>& rows, SelfTimeMap& selfTimes,
                           bool pythonFunctions);
    // The track's simple slices of the widened window, cached; replaces `slices`.
    void QueryTrackSlices(const SliceQuery& query, std::vector<SimpleSlice>& slices);
    // Of the same cached slices, those at `depth` that overlap the query's window, by start;
    // replaces `slices`. Copies only what a narrow window needs out of a large track; a narrow
    // window of an imported lane not cached is read alone through the lane's summary.
    void QueryTrackSlicesAtDepth(const SliceQuery& query, uint32_t depth, std::vector<SimpleSlice>& slices);
    // The track's "python_function" slices (or the query's category) by start, then id.
    void QueryPythonFunctionSlices(const SliceQuery& query, std::vector<SimpleSlice>& slices);

    // The sorted ids of the track's python-function slices; none when its flag says it has none.
    // The query carries the category already.
    void GetPythonFunctionIds(const SliceQuery& query, std::vector<uint64_t>& ids);
    // Reads the ids over the widened window and caches them under `trackKey`.
    void LoadPythonFunctionIds(const std::string& trackKey, const SliceQuery& query, std::vector<uint64_t>& ids);

    // Forwards to the imported-trace repository; nothing without one.
    void QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out);

private:
    // The track's python flag from the cache, computed and stored on the first ask.
    int32_t EstablishPythonFlag(const SliceQuery& query, const std::string& trackKey);
    // The track's cached list (plain or python stack), or the repository's slices of the
    // widened window, indexed and stored on the way. Null without a repository.
    std::shared_ptr<const IndexedSlices> CachedTrackSlices(const SliceQuery& query);
    std::shared_ptr<const IndexedSlices> CachedPythonStackSlices(const SliceQuery& query);
    // The slices at `depth` of a narrow window of an imported lane the cache does not hold, by
    // start, read through the lane's summary; false where that road does not apply.
    bool ReadDepthFromWindow(const SliceQuery& query, uint32_t depth, std::vector<SimpleSlice>& slices);
    // The plain layout of an imported lane not cached yet, from a read of its window alone;
    // false when the lane's summary is not ready (the whole-lane read answers then).
    bool BuildThreadStackFromWindow(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount,
                                    SliceDepthMap& depths);

    // The same for a profiler-database lane not cached yet, through the file's side index; the
    // lane's widened read then fills the cache in the background. False when the repository
    // cannot answer so (the whole widened read answers then).
    bool BuildThreadStackFromFirstWindow(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount,
                                         SliceDepthMap& depths);

    std::shared_ptr<IBaseSliceRepo> repository;
    RepoSliceCache& cache;
};

}  // namespace Vorn::Module::Timeline
