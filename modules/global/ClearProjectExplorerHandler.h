#pragma once
// "files/clearProjectExplorer": removes the projects of "projectNameList", or every project
// when the list is empty. Clearing everything, or the project the front end has open, first
// resets the backend's import state and forgets the baseline, whatever the database then
// answers.

#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class ClearProjectExplorerHandler : public ProjectExplorerHandler {
public:
    using ProjectExplorerHandler::ProjectExplorerHandler;

    // Returns the success flag it sent.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module
