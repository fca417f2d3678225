/*
 * Turns a kernel table request into one database query. The rank's database is found first, then
 * the parameters are checked, then the rank is resolved to a device, which is written into the
 * parameters the query reads. Each step that fails sends its own code and stops the request.
 */
#include "modules/timeline/handler/QueryKernelDetailHandler.h"

#include <string>
#include <utility>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/handler/KernelReplies.h"
#include "modules/timeline/protocol/TimelineRequestChecks.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

bool QueryKernelDetailHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& kernelRequest = dynamic_cast<Protocol::KernelDetailsRequest&>(*request);
    auto& params = kernelRequest.params;
    auto response = std::make_unique<Protocol::KernelDetailsResponse>();
    SetBaseResponse(kernelRequest, *response);

    // Looked up before the checks: an unknown rank is refused whatever else the request holds.
    const auto database = GetTraceDatabase(RankId(params.rankId));
    if (!database) {
        return SendFailedWith(CONNECT_DATABASE_FAILED, std::move(response));
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    std::string error;
    // The outcome is read from the text, not from a return value: an empty string after the call
    // means the parameters passed.
    Protocol::CheckKernelDetailParams(params, minTimestamp, error);
    if (!error.empty()) {
        Server::ServerLog::Warn(error);
        return SendFailedWith(REQUEST_PARAMS_ERROR, std::move(response));
    }
    const std::string deviceId = RankDevice(RankId(params.rankId));
    if (deviceId.empty()) {
        Server::ServerLog::Error("Query kernel detail failed to get deviceId. ");
        return SendFailedWith(GET_DEVICE_ID_FAILED, std::move(response));
    }
    // Replaces whatever device the request carried, so the query runs on the device resolved from
    // the rank. It has to happen before the query, which takes the device from these parameters.
    params.deviceId = deviceId;
    if (!database->QueryKernelDetailData(params, *response, minTimestamp)) {
        Server::ServerLog::Error("Failed to get kernel detail response data.");
        return SendFailedWith(QUERY_KERNEL_DETAIL_FAILED, std::move(response));
    }
    return SendSucceeded(std::move(response));
}

}  // namespace Vorn::Module::Timeline
