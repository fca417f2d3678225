/*
 * Answers a request for the flows of one category in three steps: the time window and the lock
 * range are checked, a render engine is required, and the engine fills the response's flow list. A
 * step that refuses sends its own failure response and ends the call. The minimum timestamp is
 * read once, so the checks and the query share one time base.
 */
#include "modules/timeline/handler/QueryFlowCategoryEventsHandler.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

// The window, then the locked range; the first refusal wins.
bool CheckFlowEventRanges(const Protocol::FlowCategoryEventsParams& params, uint64_t minTimestamp,
                          std::string& failure)
{
    if (!Protocol::CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "flow category events",
                                   failure)) {
        return false;
    }
    // Compared as unsigned values, so a negative bound would count as a huge one. Equal bounds
    // such as 500 and 500 pass. Testing the order here gives an inverted lock range its own text.
    if (static_cast<uint64_t>(params.lockEndTime) < static_cast<uint64_t>(params.lockStartTime)) {
        failure = "flow category events lock start time is bigger than lock end time";
        return false;
    }
    // The order is settled: only the overflow of the lock end is left to find.
    return Protocol::CheckTimeWindow(params.lockStartTime, params.lockEndTime, minTimestamp,
                                     "flow category events lock", failure);
}

}  // namespace

bool QueryFlowCategoryEventsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& eventsRequest = dynamic_cast<Protocol::FlowCategoryEventsRequest&>(*request);
    auto response = std::make_unique<Protocol::FlowCategoryEventsResponse>();
    SetBaseResponse(eventsRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    if (std::string failure; !CheckFlowEventRanges(eventsRequest.params, minTimestamp, failure)) {
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    if (!renderEngine) {
        Server::ServerLog::Error("Query flow events Failed to render.");
        return SendFailure(std::move(response), QUERY_FLOW_EVENTS_FAILED);
    }
    // The engine writes straight into the response's list, so it must run before the response is
    // moved away.
    const bool ok = renderEngine->QueryFlowCategoryEvents(eventsRequest.params, minTimestamp,
                                                          response->flowDetailList);
    SendResponse(std::move(response), ok, "", SUCCESS_RESPONSE_CODE);
    return ok;
}

}  // namespace Vorn::Module::Timeline
