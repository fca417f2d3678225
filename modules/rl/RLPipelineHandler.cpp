/*
 * Answers a pipeline request on the calling thread, so the service has finished before the
 * response is sent.
 */
#include <memory>
#include <utility>

#include "framework/WsSession.h"
#include "modules/rl/RLPipelineService.h"
#include "modules/rl/RLRequestHandler.h"
#include "protocol/RlMessages.h"

namespace Vorn::Module::RL {

bool RLPipelineHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::RLPipelineResponse>();
    // A false result still produces a response; it travels as SendResponse's result argument.
    const bool result = RLPipelineService::Instance().GetPipelineInfo(*response);
    SetBaseResponse(*request, *response);
    SendResponse(std::move(response), result, "", 9999);
    return true;
}

}  // namespace Vorn::Module::RL
