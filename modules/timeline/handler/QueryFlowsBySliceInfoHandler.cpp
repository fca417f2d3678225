/*
 * Checks the time window, finds the database of the request's rank, settles which thread and track
 * the slice belongs to, and lets the database collect the slice's flows into the response. The
 * minimum timestamp used by the window check is also the one handed to the query. A database
 * exception is turned into a failure response here.
 */
#include "modules/timeline/handler/QueryFlowsBySliceInfoHandler.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

}  // namespace

bool QueryFlowsBySliceInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& flowsRequest = dynamic_cast<Protocol::UnitFlowsRequest&>(*request);
    auto response = std::make_unique<Protocol::UnitFlowsResponse>();
    SetBaseResponse(flowsRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (std::string failure; !Protocol::CheckTimeWindow(flowsRequest.params.startTime, flowsRequest.params.endTime,
                                                        minTimestamp, "unit flows", failure)) {
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    const auto database = FindRequestDatabase(DbPath(flowsRequest.params.dbPath), RankId(flowsRequest.params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query flows by slice info failed to get connection. ");
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(flowsRequest.params.rankId)));
    }
    // A copy, so the python stack flag set below, and whatever resolving does to the thread id,
    // stay out of the request.
    Protocol::UnitFlowsParams params = flowsRequest.params;
    if (ResolvePythonStackTrack(params.tid, params.metaType)) {
        params.isPythonStack = true;
    }
    // Looked up after the python stack step because it uses the thread id as that step leaves it;
    // swapping the two could give the track of another lane.
    const uint64_t trackId = TrackInfoManager::Instance().GetLaneTrackId(params.rankId, params.pid, params.tid);
    Server::ServerLog::Info("Query unit flows. rankId: ", params.rankId, ", pid: ", params.pid, ", tid: ", params.tid,
                            ", sliceId: ", params.id, ", trackId: ", trackId,
                            ", isPythonStack: ", params.isPythonStack ? "true" : "false");
    // Only DatabaseException is handled; any other exception leaves the method before a response
    // is sent.
    try {
        // A slice without flows answers false: that is no failure.
        database->QueryUnitFlows(params, response->unitAllFlows, minTimestamp, trackId);
    } catch (const DatabaseException& error) {
        // The flag decides just the log level, error or warning. The client gets the same failure
        // code either way.
        if (error.messageSet) {
            Server::ServerLog::Error("Query flows by slice info Fail, ", error.what());
        } else {
            Server::ServerLog::Warn("Query flows by slice info Fail, ", error.what());
        }
        return SendFailure(std::move(response), QUERY_UNIT_FLOWS_FAILED);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
