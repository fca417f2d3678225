#pragma once
// "files/deleteProjectExplorer": removes a project ("projectName", no "dataPath") or the
// data files of it that "dataPath" lists, with the tree nodes left without children; an
// entry goes once none of its data files is kept. Both empty: nothing goes, success.
// Only rows of the system database change.

#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class DeleteProjectExplorerInfoHandler : public GlobalHandler {
public:
    // The backend uses the process-wide manager; tests give one of their own.
    explicit DeleteProjectExplorerInfoHandler(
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
