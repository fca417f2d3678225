/*
 * Copies the segments alive at the requested time into one successful response; a scope the store
 * does not hold gives an empty list, not an error, because QuerySegments returns no segments for
 * it.
 */
#include "modules/triton/QueryTritonMemoryUsageHandler.h"

#include <utility>

#include "framework/WsSession.h"
#include "modules/triton/TritonDataManager.h"
#include "protocol/TritonMessages.h"

namespace Vorn::Module::Triton {

bool QueryTritonMemoryUsageHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto& usageRequest = dynamic_cast<const Protocol::TritonMemoryUsageRequest&>(*request);
    auto response = std::make_unique<Protocol::TritonMemoryUsageResponse>();
    SetBaseResponse(usageRequest, *response);
    response->segments = TritonDataManager::Instance().QuerySegments(usageRequest.scope, usageRequest.timestamp);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Triton
