// The render engine's flow arrows of one category: the category's points from the data engine,
// narrowed to locked lanes, thinned to the view window, given lane depths and thread texts,
// and paired into events.
//
// Depth of a point on an imported trace's lane, slices [10, 50] depth 0 and [20, 30] depth 1:
//   "s" at 25 -> 1 (innermost open)   "s" at 5 -> 0 (nothing open: the first slice)
//   "s" at 40 -> 0 (after the last slice began)   "f" at 15 -> 1 (next slice to start)

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/ServerLog.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/render/FlowPointThinning.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/render/TextFlowPoints.h"

namespace Vorn::Module::Timeline {

namespace {

using Server::ServerLog;

constexpr std::string_view PYTHON_STACK_PREFIX = "python_stack:";
constexpr std::string_view TEXT_PREFIX = "text:";
constexpr const char* PYTORCH_THREAD = "pytorch";
constexpr int32_t TEXT_META_TYPE = Protocol::MetaTypeValue(Protocol::MetaType::Text);

// The thread key under which a locked lane's track is registered: an imported trace's python
// stack lane is its thread's, a profiler database's is the process's "pytorch" lane.
std::string LockedLaneThread(const std::string& tid)
{
    if (!tid.starts_with(PYTHON_STACK_PREFIX)) {
        return tid;
    }
    const std::string_view rest = std::string_view(tid).substr(PYTHON_STACK_PREFIX.size());
    if (rest.starts_with(TEXT_PREFIX)) {
        const std::string_view thread = rest.substr(TEXT_PREFIX.size());
        return thread.empty() ? tid : std::string(thread);
    }
    return rest.empty() ? tid : PYTORCH_THREAD;
}

std::string RequestKey(const Protocol::FlowCategoryEventsParams& params)
{
    return params.dbPath.empty() ? params.rankId : params.dbPath;
}

// Keeps the flows that have a point on a locked lane inside the lock range, all their points
// on every lane; everything when no lane is locked.
void KeepLockedFlows(const Protocol::FlowCategoryEventsParams& params, const std::string& requestKey,
                     std::vector<FlowPoint>& points)
{
    ServerLog::Info("flowEventsVec size is: ", points.size());
    std::unordered_set<uint64_t> lockedTracks;
    for (const Protocol::SearchSliceItem& lane : params.metadataList) {
        if (lane.tid.empty() || lane.pid.empty()) {
            continue;
        }
        lockedTracks.insert(TrackInfoManager::Instance().FindTrackId(requestKey, lane.pid, LockedLaneThread(lane.tid)));
    }
    if (lockedTracks.empty()) {
        return;
    }
    const auto lockStart = static_cast<uint64_t>(params.lockStartTime);
    const auto lockEnd = static_cast<uint64_t>(params.lockEndTime);
    std::unordered_set<std::string> lockedFlows;
    for (const FlowPoint& point : points) {
        if (lockedTracks.contains(point.trackId) && lockStart <= point.timestamp && point.timestamp <= lockEnd) {
            lockedFlows.insert(point.flowId);
        }
    }
    std::erase_if(points, [&lockedFlows](const FlowPoint& point) { return !lockedFlows.contains(point.flowId); });
    ServerLog::Info("lockFlowPointVec size is: ", points.size());
}

// The track's record under `filter`, then under the request key; empty texts when neither
// knows it.
TrackInfo LookUpTrack(uint64_t trackId, const std::string& filter, const std::string& requestKey)
{
    TrackInfo info;
    if (TrackInfoManager::Instance().QueryTrackInfo(trackId, info, filter)) {
        return info;
    }
    if (filter != requestKey && TrackInfoManager::Instance().QueryTrackInfo(trackId, info, requestKey)) {
        return info;
    }
    return {};
}

// Walks one track's slices forward in time, keeping the slices open at the current time.
class DepthCursor {
public:
    explicit DepthCursor(std::vector<SimpleSlice> trackSlices) : slices(std::move(trackSlices))
    {
        std::sort(slices.begin(), slices.end(), SimpleSlice::Less);
    }

    int32_t DepthAt(const std::string& type, uint64_t time)
    {
        Advance(time);
        const bool rowsAhead = next < slices.size();
        if (type == "s") {
            if (!rowsAhead) {
                return 0;  // also when the last slice still encloses the point
            }
            if (slices[next].startTime == time) {
                return DepthOf(next);
            }
            return open.empty() ? DepthOf(0) : DepthOf(open.back());
        }
        if (type == "f" || type == "t") {
            return rowsAhead ? DepthOf(next) : 0;
        }
        return 0;
    }

private:
    void Advance(uint64_t time)
    {
        while (next < slices.size() && slices[next].startTime < time) {
            while (!open.empty() && slices[open.back()].endTime <= slices[next].endTime) {
                open.pop_back();
            }
            open.push_back(next);
            ++next;
        }
        while (!open.empty() && slices[open.back()].endTime < time) {
            open.pop_back();
        }
    }

    int32_t DepthOf(size_t index) const { return static_cast<int32_t>(slices[index].depth); }

    std::vector<SimpleSlice> slices;
    size_t next = 0;
    std::vector<size_t> open;
};

DepthCursor MakeDepthCursor(DataEngineInterface& engine, uint64_t trackId, const std::string& fileId,
                            const std::string& dbPath)
{
    SliceQuery query;
    query.trackId = trackId;
    query.startTime = 0;
    query.endTime = std::numeric_limits<uint64_t>::max();
    query.metaType = TEXT_META_TYPE;
    query.rankId = RankId(fileId);
    query.dbPath = DbPath(dbPath);
    std::vector<SimpleSlice> slices;
    engine.QuerySimpleSlice(query, slices);
    return DepthCursor(std::move(slices));
}

// Depths from the lanes' slices for points that need them, process and thread texts for all.
// `points` are sorted by track.
void DescribeEndpoints(const Protocol::FlowCategoryEventsParams& params, uint64_t minTimestamp,
                       DataEngineInterface& engine, std::vector<FlowPoint>& points)
{
    const std::string requestKey = RequestKey(params);
    uint64_t previousTrack = 0;
    TrackInfo track;
    std::optional<DepthCursor> cursor;
    for (FlowPoint& point : points) {
        if (point.trackId != previousTrack) {
            previousTrack = point.trackId;
            const std::string filter = point.rankId.empty() ? requestKey : point.rankId;
            track = LookUpTrack(point.trackId, filter, requestKey);
            cursor.reset();
            if (point.needDepth) {
                cursor = MakeDepthCursor(engine, point.trackId, filter, params.dbPath);
            }
        }
        if (point.needDepth && cursor) {
            point.depth = cursor->DepthAt(point.type, SaturatingAdd(minTimestamp, point.timestamp));
        }
        point.pid = track.pid;
        point.tid = track.tid;
    }
}

// Simulation traces: a point's depth is that of its track's slice flagged with its flow id.
void DescribeSimulationEndpoints(const Protocol::FlowCategoryEventsParams& params, DataEngineInterface& engine,
                                 std::vector<FlowPoint>& points)
{
    SliceQuery query;
    query.metaType = TEXT_META_TYPE;
    query.rankId = RankId(params.rankId);
    query.startTime = static_cast<uint64_t>(params.startTime);
    query.endTime = static_cast<uint64_t>(params.endTime);
    uint64_t previousTrack = 0;
    TrackInfo track;
    std::unordered_map<std::string, uint32_t> flagDepths;
    for (FlowPoint& point : points) {
        if (point.trackId != previousTrack) {
            previousTrack = point.trackId;
            track = {};
            TrackInfoManager::Instance().QueryTrackInfo(point.trackId, track, params.rankId);
            query.trackId = point.trackId;
            std::vector<CompeteSlice> flagged;
            engine.QuerySliceFlag(query, flagged);
            flagDepths.clear();
            for (const CompeteSlice& slice : flagged) {
                flagDepths[slice.flagId] = slice.depth;
            }
        }
        const auto flag = flagDepths.find(point.flowId);
        point.depth = flag == flagDepths.end() ? 0 : static_cast<int32_t>(flag->second);
        point.pid = track.pid;
        point.tid = track.tid;
    }
}

// Endpoints keyed by the request key show the rank; with a rank of several files each endpoint
// also names the file.
void SetRankTexts(const Protocol::FlowCategoryEventsParams& params, FlowEventList& events, size_t firstNew)
{
    if (params.dbPath.empty()) {
        return;
    }
    const bool severalFiles = RankResolver::Instance().PathsOfFile(FileId(params.rankId)).size() >= 2;
    const auto rewrite = [&params, severalFiles](Protocol::FlowDetailItem& endpoint) {
        if (endpoint.rankId == params.dbPath) {
            endpoint.rankId = params.rankId;
        }
        if (severalFiles) {
            endpoint.dbPath = params.dbPath;
        }
    };
    for (size_t index = firstNew; index < events.size(); ++index) {
        if (events[index]) {
            rewrite(events[index]->from);
            rewrite(events[index]->to);
        }
    }
}

}  // namespace

bool RenderEngine::QueryFlowCategoryEvents(const Protocol::FlowCategoryEventsParams& params, uint64_t minTimestamp,
                                           FlowEventList& events)
{
    const std::shared_ptr<DataEngineInterface> engine = GetDataEngine();
    const std::string requestKey = RequestKey(params);
    FlowQuery query;
    query.cat = params.category;
    query.fileId = requestKey;
    query.timeOffset = minTimestamp;
    std::vector<FlowPoint> points;
    engine->QueryFlowPoint(query, points);
    KeepLockedFlows(params, requestKey, points);

    std::vector<FlowPoint> endpoints;
    ThinFlowPoints(points, static_cast<uint64_t>(params.startTime), static_cast<uint64_t>(params.endTime), endpoints);
    std::vector<FlowPoint>().swap(points);  // the category's whole point list is no longer needed
    SortFlowPointsByTrack(endpoints);

    const size_t firstNew = events.size();
    if (params.isSimulation) {
        DescribeSimulationEndpoints(params, *engine, endpoints);
        SortFlowPointsByFlowId(endpoints);
        GroupFlowEvents(endpoints, params.category, events);
        ServerLog::Info("Query Simulation flow category events. size:", events.size());
        return true;
    }
    DescribeEndpoints(params, minTimestamp, *engine, endpoints);
    SortFlowPointsByFlowId(endpoints);
    GroupFlowEvents(endpoints, params.category, events);
    SetRankTexts(params, events, firstNew);
    ServerLog::Info("Query flow category events. size:", events.size());
    return true;
}

}  // namespace Vorn::Module::Timeline
