#include "modules/timeline/render/SliceRepoHelper.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/NumberUtil.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/repository/TextRepository.h"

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

    SliceDepthPairs result;
    const auto overlapsView = [start, end](const SimpleSlice& slice) {
        return slice.endTime >= start && slice.startTime <= end;
    };
    const uint64_t span = end - start;
    if (span <= MAX_UNTHINNED_SPAN) {
        for (const SimpleSlice& slice : slices) {
            if (overlapsView(slice) && IsConsidered(slice, excludedIds)) {
                result.emplace(slice.id, slice.depth);
            }
        }
        return result;
    }

    const uint64_t window = span / WINDOWS_PER_VIEW;
    for (DepthLevel& level : levels) {
        level.windowEnd = SaturatingAdd(start, window);
    }
    for (const SimpleSlice& slice : slices) {
        if (!overlapsView(slice) || !IsConsidered(slice, excludedIds)) {
            continue;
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
    for (uint32_t depth = 0; depth < levelCount; ++depth) {
        result.emplace(levels[depth].heldId, depth);
    }
    return result;
}

void SumSelfTimeByName(const std::vector<CompeteSlice>& rows, SelfTimeMap& selfTimes)
{
    // Rows are sorted by depth, then start, so the children of consecutive rows of one depth
    // follow each other: each scan resumes where the previous one stopped.
    size_t resume = 0;
    for (const CompeteSlice& row : rows) {
        uint64_t self = row.duration;
        const uint64_t childDepth = uint64_t{row.depth} + 1;
        size_t scan = resume;
        for (; scan < rows.size(); ++scan) {
            const CompeteSlice& child = rows[scan];
            if (child.depth < childDepth || (child.depth == childDepth && child.startTime < row.startTime)) {
                continue;
            }
            if (child.depth > childDepth || child.endTime > row.endTime) {
                break;
            }
            self = child.duration > self ? 0 : self - child.duration;
        }
        resume = scan;
        selfTimes[row.name] += self;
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

std::shared_ptr<const std::vector<SimpleSlice>> SliceRepoHelper::CachedTrackSlices(const SliceQuery& query)
{
    const std::string trackText = std::to_string(query.trackId);
    if (auto cached = cache.GetSharedSlices(trackText, RepoSliceCache::CachePrefix(query), query)) {
        return cached;
    }
    if (!repository) {
        return nullptr;
    }
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
    auto slices = std::make_shared<std::vector<SimpleSlice>>();
    repository->QuerySimpleSlice(widened, *slices);
    cache.PutSlices(trackText, *slices, widened);
    return slices;
}

std::shared_ptr<const std::vector<SimpleSlice>> SliceRepoHelper::CachedPythonStackSlices(const SliceQuery& query)
{
    const std::string key = std::to_string(query.trackId) + PYTHON_STACK_SUFFIX;
    if (auto cached = cache.GetSharedSlices(key, RepoSliceCache::CachePrefix(query), query)) {
        return cached;
    }
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(WithCategoryDefault(query));
    auto slices = std::make_shared<std::vector<SimpleSlice>>();
    QueryPythonFunctionSlices(widened, *slices);
    cache.PutSlices(key, *slices, widened);
    return slices;
}

void SliceRepoHelper::BuildThreadStack(const SliceQuery& query, SliceIdSet& ids, uint64_t& depthCount,
                                       SliceDepthMap& depths)
{
    const auto items = CachedTrackSlices(query);
    static const std::vector<SimpleSlice> none;
    const std::vector<SimpleSlice>& slices = items ? *items : none;

    std::vector<uint64_t> excluded;
    GetPythonFunctionIds(WithCategoryDefault(query), excluded);
    std::vector<DepthLevel> levels;
    FillLayout(ThinSlicesPerDepth(AbsoluteStart(query), AbsoluteEnd(query), slices, levels, excluded), ids, depths);
    const bool holdsIdZero =
        std::any_of(slices.begin(), slices.end(), [](const SimpleSlice& slice) { return slice.id == 0; });
    if (!holdsIdZero) {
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
    if (!items || items->empty()) {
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
    slices = items ? *items : std::vector<SimpleSlice>{};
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
