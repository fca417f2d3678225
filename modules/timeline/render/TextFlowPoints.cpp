/*
 * Turns rows of the flow table into arrows between slices. Points read from a FlowRepoInterface
 * are bound by time to the slices of their track; the flows bound to the selected slice are then
 * read again by flow id and cut down to the points around the selection. Order is the contract
 * between the steps: binding searches slices sorted by start, and pairing expects points grouped
 * by flow id, so SortFlowPointsByFlowId belongs before GroupFlowEvents. The functions hold no
 * state of their own; what calls share is the process-wide RepoSliceCache.
 */
#include "modules/timeline/render/TextFlowPoints.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/repository/TextRepository.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* START = "s";
constexpr const char* STEP = "t";
constexpr const char* FINISH = "f";

// The slice query of a flow query's track and window; category and meta type stay default.
SliceQuery ToSliceQuery(const FlowQuery& query)
{
    SliceQuery sliceQuery;
    sliceQuery.trackId = query.trackId;
    sliceQuery.startTime = query.startTime;
    sliceQuery.endTime = query.endTime;
    sliceQuery.timeOffset = query.timeOffset;
    // The slice side knows a trace by its rank id, so the flow query's file id is converted here.
    sliceQuery.rankId = RankId(query.fileId);
    return sliceQuery;
}

// Works on its own copy, so sorting never reorders the list held by the cache. A list already in
// order costs one linear pass.
std::vector<SimpleSlice> SortedByStart(std::vector<SimpleSlice> slices)
{
    if (!std::is_sorted(slices.begin(), slices.end(), SimpleSlice::Less)) {
        std::sort(slices.begin(), slices.end(), SimpleSlice::Less);
    }
    return slices;
}

// The track's simple slices by start, then id: from the cache, or from the repository over the
// widened window. A lane drawn before left its list there in depth order, which binding by
// start cannot search.
std::vector<SimpleSlice> TrackSlices(const SliceQuery& query, IBaseSliceRepo* slices)
{
    RepoSliceCache& cache = RepoSliceCache::Instance();
    const std::string trackText = std::to_string(query.trackId);
    if (const auto cached = cache.GetSharedSlices(trackText, RepoSliceCache::CachePrefix(query), query)) {
        return SortedByStart(*cached);  // copied outside the lock: the caller edits its list
    }
    if (slices == nullptr) {
        return {};
    }
    const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
    std::vector<SimpleSlice> read;
    slices->QuerySimpleSlice(widened, read);
    // Stored with the widened window, the range really read; storing it with `query` would
    // understate what the list covers. The list goes in unfiltered and in the repository's order,
    // and must go in before the move on the next line empties it.
    cache.PutSlices(trackText, read, widened);
    return SortedByStart(std::move(read));
}

}  // namespace

void MakeTextFlowRepo(std::unique_ptr<FlowRepoInterface>& owner)
{
    owner = std::make_unique<TextRepository>();
}

void SortFlowPointsByFlowId(std::vector<FlowPoint>& points)
{
    std::sort(points.begin(), points.end(), [](const FlowPoint& a, const FlowPoint& b) {
        if (a.flowId != b.flowId) {
            return a.flowId < b.flowId;
        }
        // A start outranks time because GroupFlowEvents draws from a point to the one after it.
        // With "s" at 30 and "f" at 20 in one flow, time order would put the "f" first and no
        // arrow would be drawn; this order gives s->f.
        const bool aStarts = a.type == START;
        const bool bStarts = b.type == START;
        if (aStarts != bStarts) {
            return aStarts;
        }
        if (aStarts) {
            return a.id < b.id;
        }
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.id < b.id;
    });
}

void SortFlowPointsByTrack(std::vector<FlowPoint>& points)
{
    std::sort(points.begin(), points.end(), [](const FlowPoint& a, const FlowPoint& b) {
        return a.trackId != b.trackId ? a.trackId < b.trackId : a.id < b.id;
    });
}

std::vector<SimpleSlice>::const_iterator FindFlowPointSlice(const FlowPoint& point,
                                                            const std::vector<SimpleSlice>& slices)
{
    // The search is by start time alone and returns the first of several slices with equal starts.
    // It needs `slices` in start order.
    const auto firstNotBefore = std::lower_bound(
        slices.begin(), slices.end(), point.timestamp,
        [](const SimpleSlice& slice, uint64_t timestamp) { return slice.startTime < timestamp; });
    // No enclosing slice is looked for here, so a point inside a long slice binds to the next one
    // to start. Past the last start this is slices.end().
    if (point.type == STEP || point.type == FINISH) {
        return firstNotBefore;
    }
    if (point.type != START) {
        return slices.end();
    }
    if (firstNotBefore != slices.end() && firstNotBefore->startTime == point.timestamp) {
        return firstNotBefore;
    }
    // The latest-starting slice that encloses the point: the innermost one of nested slices.
    for (auto candidate = firstNotBefore; candidate != slices.begin();) {
        // Stepping back before the test keeps slices.end() from being dereferenced, and an empty
        // list never enters the loop. A slice that fails cannot end the walk, since an earlier,
        // longer one may still enclose the point: with [10, 90], [20, 30] and [40, 50], an "s" at
        // 60 passes two slices before it binds to [10, 90].
        --candidate;
        if (candidate->startTime <= point.timestamp && point.timestamp <= candidate->endTime) {
            return candidate;
        }
    }
    return slices.end();
}

std::vector<SimpleSlice> QueryBindableSlices(const FlowQuery& query, FlowRepoInterface* repository)
{
    const SliceQuery sliceQuery = ToSliceQuery(query);
    std::vector<SimpleSlice> slices = TrackSlices(sliceQuery, dynamic_cast<IBaseSliceRepo*>(repository));
    auto* python = dynamic_cast<IPythonFuncSlice*>(repository);
    // Without the python capability no slice can be told to be a python function, so the python
    // stack is empty and the plain lane keeps everything.
    if (python == nullptr) {
        return query.isPythonStack ? std::vector<SimpleSlice>{} : slices;
    }

    SliceQuery pythonQuery = sliceQuery;
    pythonQuery.cat = PYTHON_FUNCTION_CATEGORY;
    // With both ends 0 the category read would stop at time 0; opening the end lets it reach the
    // whole track.
    if (query.startTime == 0 && query.endTime == 0) {
        pythonQuery.endTime = std::numeric_limits<uint64_t>::max();
    }
    std::vector<uint64_t> pythonIds;
    std::vector<SimpleSlice> pythonSlices;
    if (python->QuerySliceByCatAndRange(pythonQuery, pythonSlices)) {
        // These go back in the order of the read, with no sort here, so the repository has to
        // deliver them by start for FindFlowPointSlice.
        if (query.isPythonStack) {
            return pythonSlices;
        }
        for (const SimpleSlice& slice : pythonSlices) {
            pythonIds.push_back(slice.id);
        }
    } else {
        python->QuerySliceIds(pythonQuery, pythonIds);
    }
    // The binary search below needs sorted ids. Its result is compared with the lane kind: in a
    // plain lane a found id is erased, in a python stack an id that is not found.
    std::sort(pythonIds.begin(), pythonIds.end());
    std::erase_if(slices, [&pythonIds, &query](const SimpleSlice& slice) {
        return std::binary_search(pythonIds.begin(), pythonIds.end(), slice.id) != query.isPythonStack;
    });
    return slices;
}

std::unordered_set<std::string> CollectFlowIdsOfSlice(FlowRepoInterface* repository, const FlowQuery& query,
                                                      const std::string& sliceId)
{
    std::unordered_set<std::string> flowIds;
    if (repository == nullptr) {
        return flowIds;
    }
    std::vector<FlowPoint> points;
    repository->QueryFlowPointByRange(query, points);
    Server::ServerLog::Info("flowPointVec is: ", points.size());
    const std::vector<SimpleSlice> slices = QueryBindableSlices(query, repository);
    for (const FlowPoint& point : points) {
        const auto slice = FindFlowPointSlice(point, slices);
        // The selected id arrives as text, so the bound slice's id is compared as text. The end
        // check must come first, as a point may bind to nothing.
        if (slice != slices.end() && std::to_string(slice->id) == sliceId) {
            flowIds.insert(point.flowId);
        }
    }
    return flowIds;
}

std::vector<FlowPoint> BuildFlowPointVec(FlowRepoInterface* repository, FlowQuery& query, const std::string& sliceId)
{
    const std::unordered_set<std::string> flowIds = CollectFlowIdsOfSlice(repository, query, sliceId);
    // Ids the caller already put in the query stay and are read too, so the result can hold points
    // of flows that do not bind to the slice.
    query.flowIds.insert(query.flowIds.end(), flowIds.begin(), flowIds.end());
    if (repository == nullptr || query.flowIds.empty()) {
        return {};
    }
    std::vector<FlowPoint> points;
    repository->QueryFlowPointByFlowId(query, points);

    // Point timestamps are absolute while the query's start is relative to the offset, so the
    // offset is added before they are compared.
    const uint64_t selectedTime = SaturatingAdd(query.startTime, query.timeOffset);
    const uint64_t selectedTrack = query.trackId;
    // Relies on QueryFlowPointByFlowId returning points by timestamp, then track; nothing sorts
    // them here. For time 500 on track 7, a point at 500 on track 3 is skipped and one at 500 on
    // track 7 is taken.
    const auto first = std::lower_bound(points.begin(), points.end(), std::make_pair(selectedTime, selectedTrack),
                                        [](const FlowPoint& point, const std::pair<uint64_t, uint64_t>& key) {
                                            return std::make_pair(point.timestamp, point.trackId) < key;
                                        });
    if (first == points.end()) {
        return {};
    }
    // A walk ends after the nearest point of the selected track at another time.
    const auto endsWalk = [selectedTime, selectedTrack](const FlowPoint& point) {
        return point.timestamp != selectedTime && point.trackId == selectedTrack;
    };
    // With track 7 selected at 500 and points at 100 (track 7), 200 (track 5), 500 (track 7), 600
    // (track 5), 700 (track 7) and 800, the result is 500, 200, 100, 600, 700. Each point is added
    // before the stop test, so the one that ends a walk is included.
    std::vector<FlowPoint> result{*first};
    for (auto point = first; point != points.begin();) {
        --point;
        result.push_back(*point);
        if (endsWalk(*point)) {
            break;
        }
    }
    for (auto point = std::next(first); point != points.end(); ++point) {
        result.push_back(*point);
        if (endsWalk(*point)) {
            break;
        }
    }
    return result;
}

Protocol::FlowDetailItem MakeFlowDetailItem(const FlowPoint& point, const std::string& type)
{
    Protocol::FlowDetailItem item;
    item.tid = point.tid;
    item.pid = point.pid;
    item.depth = point.depth;
    item.timestamp = point.timestamp;
    item.rankId = point.rankId;
    item.duration = point.duration;
    item.metaType = point.metaType;
    item.id = std::to_string(point.id);
    item.extra2 = type;  // the point type; never written to JSON
    return item;
}

void GroupFlowEvents(const std::vector<FlowPoint>& points, const std::string& category, FlowEventList& events)
{
    std::optional<Protocol::FlowDetailItem> start;
    // Only points of the current flow: an arrow never starts at a point of an earlier flow.
    std::optional<Protocol::FlowDetailItem> lastNonFinish;
    const std::string* previousFlowId = nullptr;
    for (const FlowPoint& point : points) {
        const bool newFlow = previousFlowId == nullptr || point.flowId != *previousFlowId;
        // Points into `points`, which must not change during the loop.
        previousFlowId = &point.flowId;
        if (newFlow) {
            lastNonFinish.reset();
        }
        // The first point of a flow becomes the pending origin whatever its type, and so does each
        // further "s", which replaces the one before it. Neither draws an arrow.
        if (point.type == START || newFlow) {
            start = MakeFlowDetailItem(point, point.type);
            continue;
        }
        if (point.type != STEP && point.type != FINISH) {
            continue;
        }
        std::optional<Protocol::FlowDetailItem> from;
        // `start` holds the previous point of the flow. Unless that was a finish it is the origin
        // and is remembered for later finishes: s t f f gives s->t, t->f, t->f. The origin has to
        // be copied out before `start` is overwritten below.
        if (start && start->extra2 != FINISH) {
            from = start;
            lastNonFinish = start;
        } else {
            from = lastNonFinish;
        }
        start = MakeFlowDetailItem(point, point.type);
        // Reached when the flow has had only finishes so far, as in f f; the current point still
        // becomes the next candidate origin.
        if (!from) {
            continue;
        }
        auto event = std::make_unique<Protocol::FlowEventItem>();
        event->cat = category;
        event->from = std::move(*from);
        event->to = MakeFlowDetailItem(point, "");
        events.push_back(std::move(event));
    }
}

void AppendFlowRowPair(const std::vector<TextFlowRow>& rows, FlowEventsByCategory& eventsByCategory, uint64_t offset)
{
    if (rows.size() != 2) {
        return;
    }
    // Rows of equal type, or of different types with no "s" second, keep their given order.
    const bool secondStarts = rows[0].type != rows[1].type && rows[1].type == START;
    const TextFlowRow& startRow = secondStarts ? rows[1] : rows[0];
    const TextFlowRow& endRow = secondStarts ? rows[0] : rows[1];
    // Timestamps are unsigned, so subtracting a larger offset would wrap to a huge time. One early
    // endpoint drops the whole arrow.
    if (startRow.timestamp < offset || endRow.timestamp < offset) {
        return;
    }
    const auto endpoint = [offset](const TextFlowRow& row) {
        Protocol::FlowDetailItem item;
        item.id = row.sliceId;
        item.pid = row.pid;
        item.tid = row.tid;
        item.depth = row.depth;
        item.timestamp = row.timestamp - offset;
        return item;
    };
    Protocol::FlowEventItem event;
    event.cat = rows[0].cat;
    event.id = rows[0].flowId;
    event.title = rows[0].name;
    event.from = endpoint(startRow);
    event.to = endpoint(endRow);
    eventsByCategory[event.cat].push_back(std::move(event));
}

}  // namespace Vorn::Module::Timeline
