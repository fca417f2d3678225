/*
 * Fills the summary of a lane inside a time window straight from the trace database, without the
 * render engine. HandleRequest checks the window before it looks for a database, so a bad window
 * is reported even when the database is missing as well. Each failure is sent with its own code,
 * and the success reply goes out only after the query has filled the data.
 */
#include "modules/timeline/handler/QueryThreadTracesSummaryHandler.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr int SUCCESS_RESPONSE_CODE = 9999;

}  // namespace

bool QueryThreadTracesSummaryHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& summaryRequest = dynamic_cast<Protocol::UnitThreadTracesSummaryRequest&>(*request);
    const auto& params = summaryRequest.params;
    auto response = std::make_unique<Protocol::UnitThreadTracesSummaryResponse>();
    SetBaseResponse(summaryRequest, *response);
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();

    // The lane summary shares the wording of "unit/threads".
    if (std::string failure;
        !Protocol::CheckTimeWindow(params.startTime, params.endTime, minTimestamp, "unit threads", failure)) {
        // The reason is written to the log only; the reply carries just the error code.
        Server::ServerLog::Warn(failure);
        return SendFailure(std::move(response), REQUEST_PARAMS_ERROR);
    }
    const auto database = FindRequestDatabase(DbPath(params.dbPath), RankId(params.cardId));
    if (!database) {
        Server::ServerLog::Error("Query thread traces summary failed to get connection.");
        // The code is worked out from the rank, so a missing database can be reported differently
        // from one card to another.
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(params.cardId)));
    }
    // The query writes directly into the reply's data and takes the minimum timestamp along with
    // the window it was checked against.
    if (!database->QueryThreadTracesSummary(params, response->data, minTimestamp)) {
        return SendFailure(std::move(response), QUERY_THREAD_TRACES_SUMMARY_FAILED);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
