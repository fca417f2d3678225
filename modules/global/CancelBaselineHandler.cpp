/*
 * Answers a cancel request only after the baseline has been ended, so the reply can be delayed by
 * the wait for a running parse.
 */
#include "modules/global/CancelBaselineHandler.h"

#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

bool CancelBaselineHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::BaselineCancelRequest&>(*request);
    auto response = std::make_unique<Protocol::BaselineCancelResponse>();
    SetBaseResponse(typed, *response);
    // The request's own projectName hides the base class's, hence the qualified name; "P" in both
    // gives false.
    const bool releaseTraceDatabases = typed.Protocol::Request::projectName != typed.projectName;
    Global::CancelCurrentBaseline(releaseTraceDatabases);
    SendResponse(std::move(response), true, "", GLOBAL_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module
