#pragma once
// "files/getProjectExplorer": every recorded project once per name, ordered by name (byte
// order, so "B" < "a" < "ab" < "b"), with its data files and the top level of its file tree.
// Records that share a name are merged in the order the query returned them.

#include <vector>

#include "modules/global/GlobalHandler.h"
#include "protocol/ProjectExplorerInfo.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

class GetProjectExplorerInfoHandler : public ProjectExplorerHandler {
public:
    using ProjectExplorerHandler::ProjectExplorerHandler;

    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing. One entry per distinct name; the entry keeps the records in
    // query order (their data files make its "fileName") and their top-level nodes, record
    // after record.
    static std::vector<Protocol::ProjectDirectoryEntry> GroupByProjectName(
        std::vector<Global::ProjectExplorerInfo> projects);
};

}  // namespace Vorn::Module
