/*
 * Opens one category of the overall metrics into its detail rows. HandleRequest finds the rank's
 * database, checks the parameters and resolves the device, then picks one of two service queries
 * by the first category name. Success comes back through a shared context, and the paging fields
 * are filled in only after it has been tested.
 */
#include "modules/timeline/handler/QueryOverallMoreDetailsHandler.h"

#include <utility>

#include "common/TraceTimeManager.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* COMMUNICATION_ALL_TIME = "Communication Time";

}  // namespace

bool QueryOverallMoreDetailsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& detailRequest = dynamic_cast<Protocol::SystemViewOverallMoreDetailsRequest&>(*request);
    // Taken as a non-const reference because the device id found below is written into the
    // request's own parameters.
    auto& params = detailRequest.params;
    auto response = std::make_unique<Protocol::UnitThreadsOperatorsResponse>();
    SetBaseResponse(detailRequest, *response);

    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const auto database = GetTraceDatabase(RankId(params.rankId));
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    std::string error;
    // At least two category entries are required, so a list holding only "Computing Time" is
    // refused. This test also makes the later front() valid.
    if (!Protocol::CheckSystemViewOverallParams(params, minTimestamp, error) || params.categoryList.size() < 2) {
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response));
    }
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        return SendFailedWith(GET_DEVICE_ID_FAILED, std::move(response));
    }
    // Has to be set before the queries below, which receive the device through these parameters.
    params.deviceId = deviceId;

    OverallMetricsContext context;
    const std::string& category = params.categoryList.front();
    // The first entry selects the query, and two different names lead to the communication one.
    if (category == SystemViewOverallService::COMPUTING_TIME) {
        SystemViewOverallService::QueryMoreDetails(database, params, *response, minTimestamp, context);
    } else if (category == SystemViewOverallService::COMMUNICATION_TIME || category == COMMUNICATION_ALL_TIME) {
        SystemViewOverallService::QueryCommunicationMoreDetails(database, params, *response, minTimestamp, context);
    }
    if (!context.succeeded) {
        return SendFailedWith(GET_OVERALL_DETAILS_FAILED, std::move(response));
    }
    response->rankId = params.rankId;
    response->pageSize = params.pageSize;
    response->currentPage = params.current;
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
