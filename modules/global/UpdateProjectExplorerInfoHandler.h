#pragma once
// "files/updateProjectExplorer": renames every entry of "oldProjectName" to
// "newProjectName" in the system database. Success is the rename's result; an empty or
// missing name fails. Nothing else (open databases, parse states, baseline) changes.

#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class UpdateProjectExplorerInfoHandler : public ProjectExplorerHandler {
public:
    using ProjectExplorerHandler::ProjectExplorerHandler;

    // Returns the success flag it sent.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module
