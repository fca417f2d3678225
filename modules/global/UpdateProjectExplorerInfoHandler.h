#pragma once
// "files/updateProjectExplorer": renames every entry of "oldProjectName" to
// "newProjectName" in the system database. Success is the rename's result; an empty or
// missing name fails. Nothing else (open databases, parse states, baseline) changes.

#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class UpdateProjectExplorerInfoHandler : public GlobalHandler {
public:
    // The backend uses the process-wide manager; tests give one of their own.
    explicit UpdateProjectExplorerInfoHandler(
        Global::ProjectExplorerManager& manager = Global::ProjectExplorerManager::Instance())
        : manager(manager)
    {
    }

    // Returns the success flag it sent.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

private:
    Global::ProjectExplorerManager& manager;
};

}  // namespace Vorn::Module
