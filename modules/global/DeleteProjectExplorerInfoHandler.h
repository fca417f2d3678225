#pragma once
// "files/deleteProjectExplorer": removes a project ("projectName", no "dataPath") or the
// data files of it that "dataPath" lists, with the tree nodes left without children; an
// entry goes once none of its data files is kept. Both empty: nothing goes, success.
// Only rows of the system database change.

#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module {

class DeleteProjectExplorerInfoHandler : public ProjectExplorerHandler {
public:
    using ProjectExplorerHandler::ProjectExplorerHandler;

    // Returns the success flag it sent.
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module
