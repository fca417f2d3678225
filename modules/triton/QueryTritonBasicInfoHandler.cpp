/*
 * Builds the whole reply from one locked read of the store and reports success even when there is
 * nothing stored.
 */
#include "modules/triton/QueryTritonBasicInfoHandler.h"

#include <utility>

#include "framework/WsSession.h"
#include "modules/triton/TritonDataManager.h"
#include "protocol/TritonMessages.h"

namespace Vorn::Module::Triton {

bool QueryTritonBasicInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::TritonBasicInfoResponse>();
    SetBaseResponse(*request, *response);
    // This is a copy made under the store's lock, so moving its members out below leaves the store
    // intact.
    TritonBasicInfo info = TritonDataManager::Instance().GetBasicInfo();
    response->kernelName = std::move(info.kernelName);
    response->scopeTypes = std::move(info.scopeTypes);
    SendResponse(std::move(response), true, "", 9999);
    return true;
}

}  // namespace Vorn::Module::Triton
