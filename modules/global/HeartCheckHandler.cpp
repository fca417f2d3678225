/*
 * Answers a heart-check request at once with a success that carries just what SetBaseResponse
 * fills in; a request of another class makes the reference cast raise std::bad_cast.
 */
#include "modules/global/HeartCheckHandler.h"

#include "framework/WsSession.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

bool HeartCheckHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& heartCheck = dynamic_cast<Protocol::HeartCheckRequest&>(*request);
    auto response = std::make_unique<Protocol::TokenHeartCheckResponse>();
    SetBaseResponse(heartCheck, *response);
    SendResponse(std::move(response), true, "", GLOBAL_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module
