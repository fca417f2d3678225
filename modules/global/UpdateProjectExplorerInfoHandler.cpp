/*
 * Renames a project in answer to a request: the rename runs first, and its boolean becomes the
 * success flag sent, picks the message and is returned.
 */
#include "modules/global/UpdateProjectExplorerInfoHandler.h"

#include "framework/WsSession.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

std::string UpdateProjectExplorerInfoHandler::RenameFailure(const std::string& oldProjectName,
                                                            const std::string& newProjectName)
{
    // Either name being empty gives the fixed text; "A" and "B" instead put both names into the
    // text handed to SystemDatabaseFailure.
    if (oldProjectName.empty() || newProjectName.empty()) {
        return "Failed to rename the project: both the old and the new project name must be given.";
    }
    return SystemDatabaseFailure("Failed to rename the project '" + oldProjectName + "' to '" + newProjectName + "'");
}

bool UpdateProjectExplorerInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // The reference cast throws std::bad_cast for another request type, before anything is renamed
    // or sent.
    auto& typed = dynamic_cast<Protocol::ProjectExplorerInfoUpdateRequest&>(*request);
    auto response = std::make_unique<Protocol::ProjectExplorerInfoUpdateResponse>();
    SetBaseResponse(typed, *response);
    const bool renamed = manager.RenameProject(typed.oldProjectName, typed.newProjectName);
    SendResponse(std::move(response), renamed, renamed ? "" : RenameFailure(typed.oldProjectName, typed.newProjectName),
                 GLOBAL_RESPONSE_CODE);
    return renamed;
}

}  // namespace Vorn::Module
