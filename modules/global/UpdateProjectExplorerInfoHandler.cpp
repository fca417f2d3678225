#include "modules/global/UpdateProjectExplorerInfoHandler.h"

#include "framework/WsSession.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

bool UpdateProjectExplorerInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::ProjectExplorerInfoUpdateRequest&>(*request);
    auto response = std::make_unique<Protocol::ProjectExplorerInfoUpdateResponse>();
    SetBaseResponse(typed, *response);
    const bool renamed = manager.RenameProject(typed.oldProjectName, typed.newProjectName);
    SendResponse(std::move(response), renamed, "", GLOBAL_RESPONSE_CODE);
    return renamed;
}

}  // namespace Vorn::Module
