/*
 * Finds the database for the request's path and rank, asks it whether the connection categories
 * are finished, and only then reads them into the response. Each step depends on the one before,
 * and each failure ends the call with its own code.
 */
#include "modules/timeline/handler/QueryFlowCategoryListHandler.h"

#include <utility>

#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/timeline/handler/TimelineRequestFrame.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/LaneRequestSteps.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* CONNECTION_CATEGORY = "CONNECTION_CATEGORY";
constexpr const char* FINISH = "FINISH";
constexpr int SUCCESS_RESPONSE_CODE = 9999;

}  // namespace

bool QueryFlowCategoryListHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& listRequest = dynamic_cast<Protocol::FlowCategoryListRequest&>(*request);
    auto response = std::make_unique<Protocol::FlowCategoryListResponse>();
    SetBaseResponse(listRequest, *response);

    const auto database = FindRequestDatabase(DbPath(listRequest.params.dbPath), RankId(listRequest.params.rankId));
    if (!database) {
        Server::ServerLog::Error("Query flow category list failed to get connection. ");
        // The code depends on the rank id instead of being fixed, unlike the two failures below.
        return SendFailure(std::move(response), MissingDatabaseCode(RankId(listRequest.params.rankId)));
    }
    // Must come before the read: a client can then tell categories that are not finished yet from
    // a query that failed.
    if (!database->CheckStatusValue(CONNECTION_CATEGORY, FINISH)) {
        return SendFailure(std::move(response), FLOW_CATEGORY_NOT_FINISHED);
    }
    if (!database->QueryFlowCategoryList(response->category)) {
        return SendFailure(std::move(response), QUERY_FLOW_CATEGORY_FAILED);
    }
    SendResponse(std::move(response), true, "", SUCCESS_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Timeline
