#include "modules/timeline/render/SliceRepoHelper.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/NumberUtil.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/repository/SideIndexWindows.h"
#include "modules/timeline/repository/TextRepository.h"
#include "modules/timeline/sql/SelfTime.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* PYTHON_STACK_SUFFIX = "@python_stack";
// A stored depth above this is a negative one read as unsigned; it would size the level
// records (and the render engine's depth groups) to billions.
constexpr uint32_t MAX_CONSIDERED_DEPTH = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
// Windows up to this span keep every overlapping slice.
constexpr uint64_t MAX_UNTHINNED_SPAN = 999;
constexpr uint64_t WINDOWS_PER_VIEW = 1000;

// Membership in a sorted id list. A lane of 10^6 slices asks once per slice, so a list whose
// ids lie close together (row ids usually do) is turned into a bitmap over their range;
// a sparse one is searched.
class SortedIdFilter {
public:
    explicit SortedIdFilter(const std::vector<uint64_t>& sortedIds) : ids(sortedIds)
    {
        if (ids.empty()) {
            return;
        }
        first = ids.front();
        const uint64_t range = ids.back() - first;
        if (range < MAX_BITMAP_OVERHEAD * ids.size() + MIN_BITMAP_RANGE) {
            bits.assign(range + 1, false);
            for (const uint64_t id : ids) {
                bits[id - first] = true;
            }
        }
    }

    bool Contains(uint64_t id) const
    {
        if (ids.empty()) {
            return false;
        }
        if (bits.empty()) {
            return std::binary_search(ids.begin(), ids.end(), id);
        }
        return id >= first && id - first < bits.size() && bits[id - first];
    }

private:
    static constexpr uint64_t MAX_BITMAP_OVERHEAD = 64;  // bits per listed id
    static constexpr uint64_t MIN_BITMAP_RANGE = 1 << 20;

    const std::vector<uint64_t>& ids;
    uint64_t first = 0;
    std::vector<bool> bits;
};

bool IsConsidered(const SimpleSlice& slice, const SortedIdFilter& excluded)
{
    return slice.depth <= MAX_CONSIDERED_DEPTH && !excluded.Contains(slice.id);
}

// The walk of ThinSlicesPerDepth: Visit the slices (in list order within each depth; depths
// keep separate state, so their interleaving does not matter), then Finish. `levels` must
// hold one record per level already.
class DepthThinner {
public:
    DepthThinner(uint64_t viewStart, uint64_t viewEnd, std::vector<DepthLevel>& depthLevels,
                 const SortedIdFilter& excludedIds)
        : start(viewStart),
          end(viewEnd),
          thinning(viewEnd - viewStart > MAX_UNTHINNED_SPAN),
          window((viewEnd - viewStart) / WINDOWS_PER_VIEW),
          levels(depthLevels),
          excluded(excludedIds)
    {
        if (thinning) {
            for (DepthLevel& level : levels) {
                level.windowEnd = SaturatingAdd(start, window);
            }
        }
    }

    void Visit(const SimpleSlice& slice)
    {
        if (slice.endTime < start || slice.startTime > end || !IsConsidered(slice, excluded)) {
            return;
        }
        if (!thinning) {
            result.emplace(slice.id, slice.depth);
            return;
        }
        if (slice.depth >= levels.size()) {
            return;  // deeper than the lane's height: a summary older than the lane
        }
        DepthLevel& level = levels[slice.depth];
        // A slice ending before it starts opens and closes windows but is never held.
        const bool wellFormed = slice.endTime >= slice.startTime;
        const uint64_t duration = wellFormed ? slice.endTime - slice.startTime : 0;
        if (level.windowEnd < slice.startTime) {
            result.emplace(level.heldId, slice.depth);
            level = DepthLevel{0, 0, SaturatingAdd(slice.startTime, window)};
            if (wellFormed) {
                level.heldId = slice.id;
                level.heldDuration = duration;
            }
        } else if (wellFormed && duration >= level.heldDuration) {
            level.heldId = slice.id;
            level.heldDuration = duration;
        }
    }

    // What each level holds at the end (the placeholder 0 for levels that hold nothing).
    SliceDepthPairs Finish()
    {
        if (thinning) {
            for (uint32_t depth = 0; depth < levels.size(); ++depth) {
                result.emplace(levels[depth].heldId, depth);
            }
        }
        return std::move(result);
    }

private:
    const uint64_t start;
    const uint64_t end;
    const bool thinning;
    const uint64_t window;
    std::vector<DepthLevel>& levels;
    const SortedIdFilter& excluded;
    SliceDepthPairs result;
};

// A copy of the query whose category is "python_function" when it had none.
SliceQuery WithCategoryDefault(const SliceQuery& query)
{
    SliceQuery copy = query;
    if (copy.cat.empty()) {
        copy.cat = PYTHON_FUNCTION_CATEGORY;
    }
    return copy;
}

void SortByStartThenId(std::vector<SimpleSlice>& slices)
{
    std::sort(slices.begin(), slices.end(), SimpleSlice::Less);
}

// Inserts the thinned pairs into the lane outputs; a later pair of an id overwrites its depth.
void FillLayout(const SliceDepthPairs& pairs, SliceIdSet& ids, SliceDepthMap& depths)
{
    for (const auto& [id, depth] : pairs) {
        ids.insert(id);
        depths[id] = depth;
    }
}

}  // namespace

SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const std::vector<SimpleSlice>& slices,
                                   std::vector<DepthLevel>& levels, const std::vector<uint64_t>& excluded)
{
    const SortedIdFilter excludedIds(excluded);
    uint32_t levelCount = 0;
    for (const SimpleSlice& slice : slices) {
        // Only a deeper slice can add levels: the exclusion test is skipped for the others.
        if (slice.depth >= levelCount && IsConsidered(slice, excludedIds)) {
            levelCount = slice.depth + 1;
        }
    }
    levels.assign(levelCount, DepthLevel{});
    DepthThinner thinner(start, end, levels, excludedIds);
    for (const SimpleSlice& slice : slices) {
        thinner.Visit(slice);
    }
    return thinner.Finish();
}

SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const IndexedSlices& indexed,
                                   std::vector<DepthLevel>& levels, const std::vector<uint64_t>& excluded)
{
    if (indexed.depths.empty()) {
        return ThinSlicesPerDepth(start, end, indexed.slices, levels, excluded);
    }
    const SortedIdFilter excludedIds(excluded);
    const auto hasConsidered = [&indexed, &excludedIds](const IndexedSlices::Depth& depth) {
        return std::any_of(depth.positions.begin(), depth.positions.end(), [&](uint32_t position) {
            return IsConsidered(indexed.slices[position], excludedIds);
        });
    };
    uint32_t levelCount = static_cast<uint32_t>(indexed.depths.size());
    while (levelCount > 0 && !hasConsidered(indexed.depths[levelCount - 1])) {
        --levelCount;
    }
    levels.assign(levelCount, DepthLevel{});
    DepthThinner thinner(start, end, levels, excludedIds);
    for (uint32_t depth = 0; depth < levelCount; ++depth) {
        const IndexedSlices::Depth& run = indexed.depths[depth];
        const auto [first, last] = indexed.ViewRange(run, start, end);
        for (size_t i = first; i < last; ++i) {
            thinner.Visit(indexed.slices[run.positions[i]]);
        }
    }
    return thinner.Finish();
}

SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const std::vector<SimpleSlice>& slices,
                                   uint32_t levelCount, std::vector<DepthLevel>& levels,
                                   const std::vector<uint64_t>& excluded)
{
    const SortedIdFilter excludedIds(excluded);
    levels.assign(levelCount, DepthLevel{});
    DepthThinner thinner(start, end, levels, excludedIds);
    for (const SimpleSlice& slice : slices) {
        thinner.Visit(slice);
    }
    return thinner.Finish();
}

SliceDepthPairs ThinSlicesPerDepth(uint64_t start, uint64_t end, const LaneDigest& digest,
                                   std::vector<DepthLevel>& levels)
{
    const std::vector<uint64_t> none;
    const SortedIdFilter excludedIds(none);
    levels.assign(digest.levelCount, DepthLevel{});
    DepthThinner thinner(start, end, levels, excludedIds);
    digest.ForEach(end, [&thinner](const SimpleSlice& slice) { thinner.Visit(slice); });
    return thinner.Finish();
}

void SumSelfTimeByName(const std::vector<CompeteSlice>& rows, SelfTimeMap& selfTimes)
{
    const std::vector<uint64_t> self = SelfTime::OfRows(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        selfTimes[rows[i].name] += self[i];
    }
}

SliceRepoHelper::SliceRepoHelper() : SliceRepoHelper(RepoSliceCache::Instance()) {}

SliceRepoHelper::SliceRepoHelper(RepoSliceCache& sliceCache)
    : repository(std::make_shared<TextRepository>()), cache(sliceCache)
{
}

void SliceRepoHelper::SetRepository(std::shared_ptr<IBaseSliceRepo> newRepository)
{
    repository = std::move(newRepository);
}

int32_t SliceRepoHelper::EstablishPythonFlag(const SliceQuery& query, const std::string& trackKey)
{
    const int32_t stored = cache.GetPythonFunctionFlag(trackKey);
    if (stored != 0) {
        return stored;
    }
    // Computed outside the cache's lock; two threads may both compute the same value.
    auto* python = dynamic_cast<IPythonFuncSlice*>(repository.get());
    const int32_t flag = python != nullptr && python->QueryPythonFunction(WithCategoryDefault(query)) != 0
                             ? RepoSliceCache::HAS_PYTHON_FUNCTION
                             : RepoSliceCache::NO_PYTHON_FUNCTION;
    cache.SetPythonFunctionFlag(trackKey, flag);
    return flag;
}

RepoSliceCache::SharedIndexedSlices SliceRepoHelper::CachedTrackSlices(const SliceQuery& query)
{
    const std::string trackText = std::to_string(query.trackId);
    if (auto cached = cache.GetIndexedSlices(trackText, RepoSliceCache::CachePrefix(query), query)) {
        return cached;
    }
    if (!repository) {
        return nullptr;
    }
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
    std::vector<SimpleSlice> read;
    repository->QuerySimpleSlice(widened, read);
    auto slices = std::make_shared<const IndexedSlices>(IndexedSlices::Build(std::move(read)));
    cache.PutIndexedSlices(trackText, slices, widened);
    return slices;
}

RepoSliceCache::SharedIndexedSlices SliceRepoHelper::CachedPythonStackSlices(const SliceQuery& query)
{
    const std::string key = std::to_string(query.trackId) + PYTHON_STACK_SUFFIX;
    if (auto cached = cache.GetIndexedSlices(key, RepoSliceCache::CachePrefix(query), query)) {
        return cached;
    }
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(WithCategoryDefault(query));
    std::vector<SimpleSlice> read;
    QueryPythonFunctionSlices(widened, read);
    auto slices = std::make_shared<const IndexedSlices>(IndexedSlices::Build(std::move(read)));
    cache.PutIndexedSlices(key, slices, widened);
    return slices;
}

bool SliceRepoHelper::ReadDepthFromWindow(const SliceQuery& query, uint32_t depth, std::vector<SimpleSlice>& slices)
{
    // A click naming the rank's own file (its request's file id) is a click naming none.
    SliceQuery lane = query;
    if (!lane.dbPath.Empty() && lane.dbPath == FileOfRank(lane.rankId)) {
        lane.dbPath = DbPath();
    }
    if (!repository || !TextLaneWindows::Applies(lane)) {
        return false;
    }
    // A wide window is read whole once and kept, as before: a read of most of the lane for each
    // click would cost that much every time. The lane was drawn: its drawing asked for the summary.
    const auto summary = TextLaneWindows::FindTrackSummary(cache, lane, false);
    if (!summary || !TextLaneWindows::IsNarrowWindow(*summary, AbsoluteStart(lane), AbsoluteEnd(lane))) {
        return false;
    }
    std::vector<SimpleSlice> window;
    if (!TextLaneWindows::ReadWindow(lane, *summary, window)) {
        return false;
    }
    // By depth, then start: the depth's slices in start order.
    for (SimpleSlice& slice : window) {
        if (slice.depth == depth) {
            slices.push_back(std::move(slice));
        }
    }
    return true;
}

bool SliceRepoHelper::BuildThreadStackFromWindow(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount,
                                                 SliceDepthMap& depths)
{
    if (!repository || !TextLaneWindows::Applies(query) ||
        cache.GetIndexedSlices(std::to_string(query.trackId), RepoSliceCache::CachePrefix(query), query)) {
        return false;
    }
    const uint64_t start = AbsoluteStart(query);
    const uint64_t end = AbsoluteEnd(query);
    const auto summary = TextLaneWindows::FindTrackSummary(cache, query);
    // A window over most of the lane walks the import's digest rather than reading the rows;
    // a narrow one reads fewer rows through the start index.
    const auto digest = summary && TextLaneWindows::IsNarrowWindow(*summary, start, end)
                            ? nullptr
                            : TextLaneWindows::FindTrackDigest(cache, query);
    // Both roads leave out the python-function slices themselves, so the lane's python ids (a
    // read of their own) would exclude nothing.
    std::vector<DepthLevel> levels;
    SliceDepthPairs pairs;
    if (digest) {
        pairs = ThinSlicesPerDepth(start, end, *digest, levels);
    } else {
        std::vector<SimpleSlice> window;
        if (!summary || !TextLaneWindows::ReadWindow(query, *summary, window)) {
            return false;
        }
        pairs = ThinSlicesPerDepth(start, end, window, summary->levelCount, levels, {});
    }
    FillLayout(pairs, ids, depths);
    if (!(digest ? digest->holdsIdZero : summary->holdsIdZero)) {
        ids.erase(0);
    }
    depthCount = levels.size();
    const uint64_t sliceCount = digest ? digest->sliceCount : summary->sliceCount;
    if (sliceCount > 0 && &cache == &RepoSliceCache::Instance()) {
        TextLaneWindows::QueueLaneFill(repository, query);
    }
    return true;
}

bool SliceRepoHelper::BuildThreadStackFromFirstWindow(const SliceQuery& query, SliceIdSet& ids,
                                                      uint64_t& depthCount, SliceDepthMap& depths)
{
    auto* lanes = dynamic_cast<ILaneFirstWindow*>(repository.get());
    if (lanes == nullptr ||
        cache.GetIndexedSlices(std::to_string(query.trackId), RepoSliceCache::CachePrefix(query), query)) {
        return false;
    }
    // The layout below excludes nothing: lanes with python functions take the whole read.
    std::vector<uint64_t> excluded;
    GetPythonFunctionIds(WithCategoryDefault(query), excluded);
    if (!excluded.empty()) {
        return false;
    }
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
    LaneFirstWindow window;
    if (!lanes->QueryLaneFirstWindow(query, widened, window)) {
        return false;
    }
    // As the data engine orders a lane read, so each depth is walked in the cached list's order.
    std::stable_sort(window.slices.begin(), window.slices.end(), [](const SimpleSlice& a, const SimpleSlice& b) {
        return std::tie(a.depth, a.startTime) < std::tie(b.depth, b.startTime);
    });
    std::vector<DepthLevel> levels;
    FillLayout(
        ThinSlicesPerDepth(AbsoluteStart(query), AbsoluteEnd(query), window.slices, window.levelCount, levels, {}),
        ids, depths);
    if (!window.holdsIdZero) {
        ids.erase(0);
    }
    depthCount = levels.size();
    if (window.laneSlices > 0 && &cache == &RepoSliceCache::Instance()) {
        TextLaneWindows::QueueLaneFill(repository, query);
    }
    return true;
}

void SliceRepoHelper::BuildThreadStack(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount,
                                       SliceDepthMap& depths)
{
    // The lane's answer says whether it has python functions whichever road lays it out; the
    // window and kept-lane roads read none themselves. One indexed count per track, then cached.
    EstablishPythonFlag(query, RepoSliceCache::MakeTrackKey(RepoSliceCache::CachePrefix(query), query.trackId));
    if (BuildThreadStackFromWindow(query, ids, depthCount, depths) ||
        BuildThreadStackFromFirstWindow(query, ids, depthCount, depths)) {
        return;
    }
    static const IndexedSlices none;
    const auto items = CachedTrackSlices(query);
    const IndexedSlices& slices = items ? *items : none;

    // The ids to exclude are those of the "python_function" slices when the query names no
    // other category: a list read without them needs none.
    std::vector<uint64_t> excluded;
    if (!slices.withoutPythonFunctions || !TextLaneWindows::Applies(query)) {
        GetPythonFunctionIds(WithCategoryDefault(query), excluded);
    }
    std::vector<DepthLevel> levels;
    FillLayout(ThinSlicesPerDepth(AbsoluteStart(query), AbsoluteEnd(query), slices, levels, excluded), ids, depths);
    if (!slices.holdsIdZero) {
        ids.erase(0);
    }
    depthCount = levels.size();
}

void SliceRepoHelper::BuildPythonStack(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount,
                                       SliceDepthMap& depths)
{
    // Stored for the plain layouts that follow; it does not change this one.
    EstablishPythonFlag(query, RepoSliceCache::MakeTrackKey(RepoSliceCache::CachePrefix(query), query.trackId));
    const auto items = CachedPythonStackSlices(query);
    if (!items || items->slices.empty()) {
        depthCount = 0;
        return;
    }
    std::vector<DepthLevel> levels;
    FillLayout(ThinSlicesPerDepth(AbsoluteStart(query), AbsoluteEnd(query), *items, levels, {}), ids, depths);
    ids.erase(0);
    depthCount = levels.size();
}

void SliceRepoHelper::QueryThreadSlices(const SliceQuery& query, std::vector<CompeteSlice>& rows,
                                        SelfTimeMap& selfTimes, bool pythonFunctions)
{
    auto* text = dynamic_cast<ITextSlice*>(repository.get());
    if (text == nullptr) {
        return;
    }
    std::vector<CompeteSlice> candidates;
    text->QueryCompeteSliceByRange(query, candidates);
    if (candidates.empty()) {
        return;
    }
    const std::string trackKey = RepoSliceCache::MakeTrackKey(RepoSliceCache::CachePrefix(query), query.trackId);
    const SliceQuery withCategory = WithCategoryDefault(query);
    std::vector<uint64_t> pythonIds = cache.GetPythonSliceIds(trackKey, withCategory);
    if (pythonIds.empty()) {
        LoadPythonFunctionIds(trackKey, withCategory, pythonIds);
    }

    std::vector<CompeteSlice> kept;
    for (CompeteSlice& candidate : candidates) {
        if (std::binary_search(pythonIds.begin(), pythonIds.end(), candidate.id) == pythonFunctions) {
            candidate.threadId = query.threadId;
            candidate.processId = query.processId;
            kept.push_back(std::move(candidate));
        }
    }
    std::sort(kept.begin(), kept.end(), [](const CompeteSlice& a, const CompeteSlice& b) {
        return std::tie(a.depth, a.startTime) < std::tie(b.depth, b.startTime);
    });
    SumSelfTimeByName(kept, selfTimes);

    // An empty or unreadable depth text counts as 0, so a start depth alone admits depth 0 only.
    const bool depthBounded = !query.startDepth.empty() || !query.endDepth.empty();
    const uint32_t minDepth = StringUtil::StringToInt<uint32_t>(query.startDepth);
    const uint32_t maxDepth = StringUtil::StringToInt<uint32_t>(query.endDepth);
    const uint64_t absoluteStart = AbsoluteStart(query);
    const uint64_t absoluteEnd = AbsoluteEnd(query);
    for (CompeteSlice& row : kept) {
        const bool inWindow = row.startTime <= absoluteEnd && row.endTime >= absoluteStart;
        const bool inDepths = !depthBounded || (minDepth <= row.depth && row.depth <= maxDepth);
        if (inWindow && inDepths) {
            rows.push_back(std::move(row));
        }
    }
}

void SliceRepoHelper::QueryTrackSlices(const SliceQuery& query, std::vector<SimpleSlice>& slices)
{
    const auto items = CachedTrackSlices(query);
    slices = items ? items->slices : std::vector<SimpleSlice>{};
}

void SliceRepoHelper::QueryTrackSlicesAtDepth(const SliceQuery& query, uint32_t depth,
                                              std::vector<SimpleSlice>& slices)
{
    slices.clear();
    auto items = cache.GetIndexedSlices(std::to_string(query.trackId), RepoSliceCache::CachePrefix(query), query);
    if (!items) {
        if (ReadDepthFromWindow(query, depth, slices)) {
            return;
        }
        items = CachedTrackSlices(query);
    }
    if (!items) {
        return;
    }
    if (depth < items->depths.size()) {
        const IndexedSlices::Depth& level = items->depths[depth];
        const auto [first, last] = items->ViewRange(level, AbsoluteStart(query), AbsoluteEnd(query));
        for (size_t i = first; i < last; ++i) {
            slices.push_back(items->slices[level.positions[i]]);
        }
        return;
    }
    if (!items->depths.empty()) {
        return;  // indexed, and nothing this deep
    }
    for (const SimpleSlice& slice : items->slices) {
        if (slice.depth == depth) {
            slices.push_back(slice);
        }
    }
}

void SliceRepoHelper::QueryPythonFunctionSlices(const SliceQuery& query, std::vector<SimpleSlice>& slices)
{
    const SliceQuery withCategory = WithCategoryDefault(query);
    auto* python = dynamic_cast<IPythonFuncSlice*>(repository.get());
    if (python == nullptr) {
        return;
    }
    if (python->QuerySliceByCatAndRange(withCategory, slices)) {
        SortByStartThenId(slices);
        return;
    }
    // No ranged answer: the track's slices of the query as passed, kept when their id is one
    // of the category's.
    std::vector<SimpleSlice> all;
    repository->QuerySimpleSlice(query, all);
    if (all.empty()) {
        return;
    }
    std::vector<uint64_t> ids;
    python->QuerySliceIds(withCategory, ids);
    if (ids.empty()) {
        return;
    }
    std::sort(ids.begin(), ids.end());
    for (SimpleSlice& slice : all) {
        if (std::binary_search(ids.begin(), ids.end(), slice.id)) {
            slices.push_back(std::move(slice));
        }
    }
    SortByStartThenId(slices);
}

void SliceRepoHelper::GetPythonFunctionIds(const SliceQuery& query, std::vector<uint64_t>& ids)
{
    const std::string trackKey = RepoSliceCache::MakeTrackKey(RepoSliceCache::CachePrefix(query), query.trackId);
    if (EstablishPythonFlag(query, trackKey) != RepoSliceCache::HAS_PYTHON_FUNCTION) {
        return;
    }
    ids = cache.GetPythonSliceIds(trackKey, query);
    if (ids.empty()) {
        LoadPythonFunctionIds(trackKey, query, ids);
    }
}

void SliceRepoHelper::LoadPythonFunctionIds(const std::string& trackKey, const SliceQuery& query,
                                            std::vector<uint64_t>& ids)
{
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(WithCategoryDefault(query));
    if (auto* python = dynamic_cast<IPythonFuncSlice*>(repository.get())) {
        python->QuerySliceIds(widened, ids);
        std::sort(ids.begin(), ids.end());
    }
    cache.PutPythonSliceIds(trackKey, ids, widened);
}

void SliceRepoHelper::QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out)
{
    if (auto* text = dynamic_cast<ITextSlice*>(repository.get())) {
        text->QueryThreadInfo(query, out);
    }
}

}  // namespace Vorn::Module::Timeline
