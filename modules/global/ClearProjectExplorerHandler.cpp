/*
 * Clears projects from the explorer and, if the open one is among them, drops the state that
 * depends on it first.
 */
#include "modules/global/ClearProjectExplorerHandler.h"

#include <algorithm>

#include "framework/WsSession.h"
#include "modules/global/BaselineContext.h"
#include "modules/import/ProjectParserBase.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

bool ClearProjectExplorerHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::ProjectExplorerInfoClearRequest&>(*request);
    auto response = std::make_unique<Protocol::ProjectExplorerInfoClearResponse>();
    SetBaseResponse(typed, *response);
    const std::vector<std::string> names = typed.projectNameList;
    // With "P" open, an empty list or {"P", "Q"} gives true, {"Q"} gives false and leaves the
    // import state and baseline alone.
    const bool clearsOpenProject =
        names.empty() || std::find(names.begin(), names.end(), typed.projectName) != names.end();
    if (clearsOpenProject) {
        ProjectParserBase::ResetImportState();
        Global::BaselineContext::Instance().Reset();
    }
    const bool cleared = manager.ClearProjectExplorer(names);
    // The failure text is requested only when clearing failed.
    SendResponse(std::move(response), cleared, cleared ? "" : SystemDatabaseFailure("Failed to clear the project explorer"),
                 GLOBAL_RESPONSE_CODE);
    return cleared;
}

}  // namespace Vorn::Module
