/*
 * Passes the deletion to the project explorer manager and turns its success flag into the
 * response, with a message that depends on what was to be removed.
 */
#include "modules/global/DeleteProjectExplorerInfoHandler.h"

#include "framework/WsSession.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

bool DeleteProjectExplorerInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::ProjectExplorerInfoDeleteRequest&>(*request);
    auto response = std::make_unique<Protocol::ProjectExplorerInfoDeleteResponse>();
    SetBaseResponse(typed, *response);
    const bool deleted = manager.DeleteProjectExplorerInfo(typed.projectName, typed.dataPath);
    // An empty path list means the whole project, so the wording follows the same distinction. The
    // + operators bind tighter than the conditional, so each branch is a complete sentence.
    const std::string what = typed.dataPath.empty() ? "Failed to remove the project '" + typed.projectName + "'"
                                                    : "Failed to remove data files of the project '" +
                                                          typed.projectName + "'";
    const std::string failure = deleted ? "" : SystemDatabaseFailure(what);
    SendResponse(std::move(response), deleted, failure, GLOBAL_RESPONSE_CODE);
    return deleted;
}

}  // namespace Vorn::Module
