// Flows of an imported trace: the flows of a selected slice with every point bound to the
// slice it sits on, the simulation road that pairs the two points of a slice's flag id, the
// categories present, and the points of one flow id.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/tracedb/TimelineValueRecords.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/render/SliceRepoHelper.h"
#include "modules/timeline/render/TextFlowPoints.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The slices of one track that points bind to, sorted by start then id, and which of them are
// python-function slices.
struct TrackSlices {
    // Holds the track's plain slices together with its python-function slices, so one lookup can
    // bind a point to either kind.
    std::vector<SimpleSlice> slices;
    // Filled only from the python-function query. Once a point is bound, a hit here decides its
    // thread id and meta type.
    std::set<uint64_t> pythonFunctionIds;
};

// Moves the flow lists out of byCategory, so the map must not be read for flows afterwards. Groups
// are appended in the map's key order behind whatever categories already holds; nothing is
// cleared.
void AppendCategories(std::map<std::string, std::vector<Protocol::FlowEventItem>>& byCategory,
                      std::vector<Protocol::UnitFlowGroup>& categories)
{
    for (auto& [category, flows] : byCategory) {
        categories.push_back({category, std::move(flows)});
    }
}

}  // namespace

// Runs in four steps: read the selected track, fetch the flow points, bind each point to a slice
// on its track while grouping by flow id, then let AssembleUnitFlows build the category groups.
// Finding no points is not an error: the result is still true and categories gains nothing.
bool TextTraceDatabase::QueryUnitFlows(const Protocol::UnitFlowsParams& params,
                                       std::vector<Protocol::UnitFlowGroup>& categories, uint64_t minTimestamp,
                                       uint64_t trackId)
{
    // The simulation road works from the slice id alone and does not use trackId or the request's
    // window.
    if (params.isSimulation) {
        return QuerySimulationUnitFlows(params, categories, minTimestamp);
    }
    FlowQuery flowQuery;
    flowQuery.trackId = trackId;
    flowQuery.isPythonStack = params.isPythonStack;
    flowQuery.startTime = TextQuery::RequestTime(params.startTime);
    flowQuery.endTime = TextQuery::RequestTime(params.endTime);
    flowQuery.timeOffset = minTimestamp;
    flowQuery.fileId = params.rankId;

    // A track's slices: the selected one within the request's window, every other one whole
    // (a window whose ends are equal is no window).
    const auto readTrack = [this, &params, minTimestamp](uint64_t track, uint64_t start, uint64_t end) {
        SliceQuery query;
        query.trackId = track;
        // Equal ends select everything, so (0, 0) and (500, 500) both read from 0 to the largest
        // uint64_t, while (100, 500) is passed on as it stands.
        const bool whole = start == end;
        query.startTime = whole ? 0 : start;
        query.endTime = whole ? std::numeric_limits<uint64_t>::max() : end;
        query.timeOffset = minTimestamp;
        query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
        query.rankId = RankId(params.rankId);
        TrackSlices read;
        std::vector<SimpleSlice> python;
        sliceRepoHelper->QueryTrackSlices(query, read.slices);
        sliceRepoHelper->QueryPythonFunctionSlices(query, python);
        for (SimpleSlice& slice : python) {
            // The id is recorded before the slice is moved into the shared vector.
            read.pythonFunctionIds.insert(slice.id);
            read.slices.push_back(std::move(slice));
        }
        // Python slices were appended behind the plain ones, so the merged vector has to be sorted
        // again before any point is looked up in it.
        std::sort(read.slices.begin(), read.slices.end(), SimpleSlice::Less);
        return read;
    };
    std::unordered_map<uint64_t, TrackSlices> tracks;
    // Seeding the map with the selected track makes the loop below find this windowed entry
    // instead of reading the track whole. Points on that track can therefore bind only to slices
    // read for the window.
    tracks.emplace(trackId, readTrack(trackId, flowQuery.startTime, flowQuery.endTime));

    const std::vector<FlowPoint> points = BuildFlowPointVec(flowRepository.get(), flowQuery, params.id);
    ServerLog::Info("Text unit flow points queried. rankId: ", params.rankId, ", selectedSliceId: ", params.id,
                    ", flowPointCount: ", points.size());
    ThreadInfoMap threads;
    ThreadInfoQuery threadQuery;
    threadQuery.fileId = params.rankId;
    sliceRepoHelper->QueryThreadInfo(threadQuery, threads);

    FlowPointsById pointsByFlowId;
    // Taken by value because points is const and each copy is filled in and then moved into its
    // group.
    for (FlowPoint point : points) {
        auto track = tracks.find(point.trackId);
        // Other tracks are read on first sight and kept, so several points on one track cost one
        // pair of slice queries.
        if (track == tracks.end()) {
            track = tracks.emplace(point.trackId, readTrack(point.trackId, 0, 0)).first;
        }
        const auto thread = threads.find(point.trackId);
        const std::string pid = thread == threads.end() ? "" : thread->second.first;
        const std::string tid = thread == threads.end() ? "" : thread->second.second;
        const auto slice = FindFlowPointSlice(point, track->second.slices);
        // A point with no matching slice is not dropped. It skips this block, keeps the id, depth
        // and duration it came with, and still gets its process, thread and rank below.
        if (slice != track->second.slices.end()) {
            const bool pythonStack = track->second.pythonFunctionIds.count(slice->id) > 0;
            point.id = slice->id;
            point.depth = static_cast<int32_t>(slice->depth);
            // Guards the subtraction: a slice starting at 100 and ending at 90 gets duration 0,
            // not a negative or wrapped value.
            point.duration = slice->endTime > slice->startTime ? slice->endTime - slice->startTime : 0;
            point.tid = MakePythonStackThreadId(tid, pythonStack);
            point.metaType = GetTextMetaTypeName(pythonStack);
            ServerLog::Info("Text unit flow endpoint resolved. rankId: ", params.rankId, ", flowId: ", point.flowId,
                            ", trackId: ", point.trackId, ", sliceId: ", point.id,
                            ", isPythonStack: ", pythonStack ? "true" : "false", ", depth: ", point.depth,
                            ", tid: ", point.tid);
        }
        point.pid = pid;
        // A tid that is still empty here, as for an unbound point that brought none, falls back to
        // the thread's plain tid and the non-python meta type. A tid set by the binding above is
        // kept.
        if (point.tid.empty()) {
            point.tid = tid;
            point.metaType = GetTextMetaTypeName(false);
        }
        point.rankId = params.rankId;
        // The flow id is read as the key before push_back moves the point away.
        pointsByFlowId[point.flowId].push_back(std::move(point));
    }
    AssembleUnitFlows(categories, minTimestamp, pointsByFlowId);
    ServerLog::Info("Text unit flows assembled. rankId: ", params.rankId, ", selectedSliceId: ", params.id,
                    ", categoryCount: ", categories.size());
    return true;
}

// Turns each flow id's points into from/to events and files them by category. The point lists are
// sorted in place, so the caller's map is changed.
void TextTraceDatabase::AssembleUnitFlows(std::vector<Protocol::UnitFlowGroup>& categories, uint64_t minTimestamp,
                                          FlowPointsById& pointsByFlowId)
{
    std::map<std::string, std::vector<Protocol::FlowEventItem>> byCategory;
    for (auto& [flowId, points] : pointsByFlowId) {
        // A single point has no partner to form a from/to pair.
        if (points.size() < 2) {
            continue;
        }
        // Sorting has to come before grouping, and it also decides which point is at the front and
        // so whose category is handed over for the whole flow id.
        SortFlowPointsByFlowId(points);
        FlowEventList events;
        GroupFlowEvents(points, points.front().cat, events);
        for (const auto& event : events) {
            // Timestamps are made relative below, and unsigned subtraction would wrap for an
            // earlier one. With minTimestamp 1000, an event from 1500 to 1800 becomes 500 to 800,
            // while one from 900 to 1200 is left out entirely.
            if (event->from.timestamp < minTimestamp || event->to.timestamp < minTimestamp) {
                continue;
            }
            // Works on a copy, so the event held in the list keeps its absolute timestamps.
            Protocol::FlowEventItem flow = *event;
            flow.from.timestamp -= minTimestamp;
            flow.to.timestamp -= minTimestamp;
            byCategory[flow.cat].push_back(std::move(flow));
        }
    }
    AppendCategories(byCategory, categories);
}

// Takes the flow id of the slice named by params.id, loads the rows with that id, completes each
// from the slice with the same flag on the same track, and hands them over to be paired.
bool TextTraceDatabase::QuerySimulationUnitFlows(const Protocol::UnitFlowsParams& params,
                                                 std::vector<Protocol::UnitFlowGroup>& categories,
                                                 uint64_t minTimestamp)
{
    FlowPoint selected;
    QuerySliceById(params.id, selected);
    const std::set<std::string> flagIds{selected.flowId};
    FlowEventsByCategory byCategory;
    for (const std::string& flagId : flagIds) {
        std::vector<TextFlowRow> rows = QuerySingleFlowDetail(flagId);
        const ThreadMap threads = QueryAllThreads();
        for (TextFlowRow& row : rows) {
            const std::vector<Protocol::NamedSliceItem> slices = QuerySimpleSliceByFlagAndTrackId(row.flowId, row.trackId);
            // A row without such a slice stays in rows and still reaches AppendFlowRowPair, but
            // without the thread, depth and start time set below.
            if (slices.empty()) {
                continue;
            }
            const auto thread = threads.find(row.trackId);
            if (thread != threads.end()) {
                row.tid = thread->second.first;
                row.pid = thread->second.second;
            }
            row.depth = static_cast<int32_t>(slices.front().depth);
            // The start is the flow row's own timestamp, not the start of the slice; the slice
            // supplies only the depth.
            row.startTime = row.timestamp;
        }
        AppendFlowRowPair(rows, byCategory, minTimestamp);
    }
    AppendCategories(byCategory, categories);
    return true;
}

// Appends to categories without clearing it. An empty table gives true with nothing added; false
// means that preparing or running the statement failed.
bool TextTraceDatabase::QueryFlowCategoryList(std::vector<std::string>& categories)
{
    // GROUP BY yields each category once. The table name is spliced in because SQL parameters can
    // stand for values but not for identifiers.
    auto statement = CreatePreparedStatement("SELECT cat FROM " + flowTable + " GROUP BY cat");
    if (!statement) {
        ServerLog::Error("Query flow category list failed!.");
        return false;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Query flow category list. Failed to get result set.", GetErrorMessage());
        return false;
    }
    while (rows->Next()) {
        categories.push_back(rows->GetString(0));
    }
    return true;
}

// Returns an empty vector both when no row matches and when the statement fails, so a caller can
// tell the two apart only by the log.
std::vector<TextFlowRow> TextTraceDatabase::QuerySingleFlowDetail(const std::string& flowId)
{
    std::vector<TextFlowRow> points;
    // The aliases must match the names read in the loop below. There is no ORDER BY, so callers
    // must not rely on the order of the points.
    auto statement = CreatePreparedStatement("SELECT name, cat, flow_id as flowId, timestamp, type, track_id as trackId FROM " +
                                             flowTable + " WHERE flow_id = ?");
    if (!statement) {
        ServerLog::Error("Query single flow detail failed to prepare sql.");
        return points;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(flowId).Execute();
    if (!rows) {
        ServerLog::Error("Query single flow detail failed to get result set.", GetErrorMessage());
        return points;
    }
    while (rows->Next()) {
        TextFlowRow point;
        point.name = rows->GetStringByName("name");
        point.cat = rows->GetStringByName("cat");
        point.flowId = rows->GetStringByName("flowId");
        point.timestamp = rows->GetUint64("timestamp");
        point.type = rows->GetStringByName("type");
        point.trackId = rows->GetUint64("trackId");
        points.push_back(std::move(point));
    }
    return points;
}

}  // namespace Vorn::Module::Timeline
