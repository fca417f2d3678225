/*
 * Draws the slices of a single lane, or of a list of lanes merged depth by depth, through the
 * render engine. HandleRequest checks the window, the database, the overlap status and the engine,
 * then sends an empty thread list to RenderLane and a filled one to QueryThreadListTraces. Both
 * resolve the lane before asking LaneTrackId for its track, and both skip a lane whose id is 0.
 * Merged rows are sorted once, after the last lane has been added.
 */
#include "modules/timeline/handler/QueryThreadTracesHandler.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* OVERLAP_ANALYSIS = "OVERLAP_ANALYSIS";
constexpr const char* FINISH = "FINISH";
constexpr const char* VRAX_API = "VRAX_API";
constexpr int SUCCESS_RESPONSE_CODE = 9999;
constexpr uint64_t NO_TRACK = 0;

const char* FlagText(bool flag)
{
    return flag ? "true" : "false";
}

// Orders by start, then end, then id, so slices covering the same time still get a fixed order.
// For example, (10, 20, "a") comes before (10, 20, "b"), and both come before (10, 30, "a").
bool SliceBefore(const Protocol::TraceSliceItem& left, const Protocol::TraceSliceItem& right)
{
    return std::tie(left.startTime, left.endTime, left.id) < std::tie(right.startTime, right.endTime, right.id);
}

// Adds one lane's rows to the merged ones, matching them by depth. The slices are moved out, so
// the lane's rows must not be read afterwards. Rows are left unsorted here; the caller sorts them
// at the end.
void AppendLaneRows(Protocol::UnitThreadTracesBody& lane, Protocol::UnitThreadTracesBody& merged)
{
    // Only grows the merged rows, because an earlier lane may have been deeper. After a lane of
    // one row, a lane of two rows raises the size to 2; a further lane of one row leaves it there.
    if (merged.data.size() < lane.data.size()) {
        merged.data.resize(lane.data.size());
    }
    for (size_t depth = 0; depth < lane.data.size(); ++depth) {
        auto& row = merged.data[depth];
        row.insert(row.end(), std::make_move_iterator(lane.data[depth].begin()),
                   std::make_move_iterator(lane.data[depth].end()));
    }
    // Lanes share the same rows instead of being stacked, so the depth is the largest of them and
    // not their sum: depths 3 and 5 give 5.
    merged.maxDepth = std::max(merged.maxDepth, lane.maxDepth);
    merged.currentMaxDepth = std::max(merged.currentMaxDepth, lane.currentMaxDepth);
}

}  // namespace

bool QueryThreadTracesHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& tracesRequest = dynamic_cast<Protocol::UnitThreadTracesRequest&>(*request);
    const auto& params = tracesRequest.params;
    auto response = std::make_unique<Protocol::UnitThreadTracesResponse>();
    SetBaseResponse(tracesRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (std::string failure; !Protocol::CheckTimeWindow(params.startTime, params.endTime, minTimestamp,
                                                        "unit thread traces", failure)) {
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    // The connection serves the existence test and the status check below; drawing goes through
    // the render engine and does not receive it.
    const auto database = FindRequestDatabase(DbPath(params.dbPath), RankId(params.cardId));
    if (!database) {
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(params.cardId)));
    }
    // Only the overlap lane depends on that analysis, so other lanes can be drawn while it is
    // still running. The loading flag marks this refusal as temporary.
    if (params.metaType == OVERLAP_ANALYSIS && !database->CheckStatusValue(OVERLAP_ANALYSIS, FINISH)) {
        response->isLoading = true;
        return SendFailure(std::move(response), OVERLAP_NOT_FINISHED);
    }
    if (!renderEngine) {
        Server::ServerLog::Error("Query thread traces Failed to render.");
        return SendFailure(std::move(response), QUERY_THREAD_TRACES_FAILED);
    }
    if (params.threadIdList.empty()) {
        // RenderLane resolves the lane in place, so it gets a copy and the request's own
        // parameters stay unchanged.
        Protocol::UnitThreadTracesParams lane = params;
        RenderLane(lane, *response, minTimestamp);
    } else {
        QueryThreadListTraces(tracesRequest, *response, minTimestamp);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

std::string QueryThreadTracesHandler::GetRequestKey(const Protocol::Request& request)
{
    const auto& params = dynamic_cast<const Protocol::UnitThreadTracesRequest&>(request).params;
    // The time window is left out, so two requests for the same lanes with different windows have
    // equal keys. The list keeps its order and repeats, so "4,5" and "5,4" give different keys.
    return request.command + "_" + params.cardId + "_" + params.dbPath + "_" + params.processId + "_" +
           params.threadId + "_" + StringUtil::Join(params.threadIdList, ",");
}

// Needs a render engine, which HandleRequest has checked before calling; it is used here without
// another test.
void QueryThreadTracesHandler::QueryThreadListTraces(const Protocol::UnitThreadTracesRequest& request,
                                                     Protocol::UnitThreadTracesResponse& response,
                                                     uint64_t minTimestamp)
{
    // A list may name a lane twice, or name lanes that do not exist: each distinct lane is
    // looked up once, and only the lanes found are drawn.
    const auto& params = request.params;
    // Each lane's copy leaves the list out: copying it per entry made the work quadratic.
    Protocol::UnitThreadTracesParams base = params;
    base.threadIdList.clear();
    std::unordered_set<std::string> seen;
    size_t drawn = 0;
    for (const auto& threadId : params.threadIdList) {
        // insert reports false for an id already in the set, so a repeat is dropped before any
        // lookup. Without this, its slices would appear twice in the merged rows.
        if (!seen.insert(threadId).second) {
            continue;
        }
        // A fresh copy for each thread keeps what resolving one lane changes from reaching the
        // next.
        Protocol::UnitThreadTracesParams lane = base;
        lane.threadId = threadId;
        ResolvePythonStackLane(lane);
        const uint64_t trackId = LaneTrackId(lane);
        if (trackId == NO_TRACK) {
            continue;
        }
        ++drawn;
        // A separate body per lane lets its rows be appended to the merged ones instead of being
        // rendered straight into the response.
        Protocol::UnitThreadTracesBody body;
        renderEngine->QueryThreadTraces(lane, body, minTimestamp, trackId);
        AppendLaneRows(body, response);
    }
    // The three counts tell repeats from unknown lanes. For the list 4, 4, 9, where 9 has no
    // track, they read 3 asked, 2 distinct and 1 drawn.
    Server::ServerLog::Info("Query thread traces lanes resolved. rankId: ", params.cardId, ", pid: ", params.processId,
                            ", lanes asked: ", params.threadIdList.size(), ", distinct: ", seen.size(),
                            ", drawn: ", drawn);
    // Each lane was appended as a block, so a row holding several lanes is not in time order until
    // this sort.
    for (auto& row : response.data) {
        std::sort(row.begin(), row.end(), SliceBefore);
    }
}

void QueryThreadTracesHandler::RenderLane(Protocol::UnitThreadTracesParams& lane,
                                          Protocol::UnitThreadTracesBody& body, uint64_t minTimestamp)
{
    // Must come before the track lookup, which expects a resolved lane, and before the log line,
    // which reports the python-stack flag.
    ResolvePythonStackLane(lane);
    const uint64_t trackId = LaneTrackId(lane);
    Server::ServerLog::Info("Query thread traces lane resolved. rankId: ", lane.cardId, ", pid: ", lane.processId,
                            ", tid: ", lane.threadId, ", trackId: ", trackId,
                            ", isPythonStack: ", FlagText(lane.isPythonStack),
                            ", filterPythonFunction: ", FlagText(lane.isFilterPythonFunction));
    if (trackId == NO_TRACK) {
        return;  // no such lane of an imported trace: nothing to draw
    }
    renderEngine->QueryThreadTraces(lane, body, minTimestamp, trackId);
}

uint64_t QueryThreadTracesHandler::LaneTrackId(const Protocol::UnitThreadTracesParams& lane)
{
    // The track is normally filed under the card id. A VRAX_API lane that carries a path uses that
    // path as its key instead, and without a path it falls back to the card.
    const std::string& fileKey = (lane.metaType == VRAX_API && !lane.dbPath.empty()) ? lane.dbPath : lane.cardId;
    return TrackInfoManager::Instance().GetLaneTrackId(fileKey, lane.processId, lane.threadId);
}

}  // namespace Vorn::Module::Timeline
