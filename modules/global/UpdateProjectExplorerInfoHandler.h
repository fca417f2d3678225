#pragma once
// "files/updateProjectExplorer": renames every entry of "oldProjectName" to
// "newProjectName" in the system database. Success is the rename's result; an empty or
// missing name fails, and a failure's message says which of the two it was. Nothing else
// (open databases, parse states, baseline) changes.

#include <string>

#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class UpdateProjectExplorerInfoHandler : public ProjectExplorerHandler {
public:
    using ProjectExplorerHandler::ProjectExplorerHandler;

    // Returns the success flag it sent.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing. The message of a failed rename of these two names.
    static std::string RenameFailure(const std::string& oldProjectName, const std::string& newProjectName);
};

}  // namespace Vorn::Module
