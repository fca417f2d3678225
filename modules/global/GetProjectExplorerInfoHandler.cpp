#include "modules/global/GetProjectExplorerInfoHandler.h"

#include <map>

#include "framework/WsSession.h"

namespace Vorn::Module {

std::vector<Protocol::ProjectDirectoryEntry> GetProjectExplorerInfoHandler::GroupByProjectName(
    std::vector<Global::ProjectExplorerInfo> projects)
{
    std::map<std::string, Protocol::ProjectDirectoryEntry> byName;
    for (auto& project : projects) {
        auto& entry = byName[project.projectName];
        entry.projectName = project.projectName;
        entry.parseFileInfos.insert(entry.parseFileInfos.end(), project.children.begin(), project.children.end());
        entry.projectExplorerInfos.push_back(std::make_shared<Global::ProjectExplorerInfo>(std::move(project)));
    }
    std::vector<Protocol::ProjectDirectoryEntry> list;
    list.reserve(byName.size());
    for (auto& [name, entry] : byName) {
        list.push_back(std::move(entry));
    }
    return list;
}

bool GetProjectExplorerInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::ProjectExplorerInfoGetRequest&>(*request);
    auto response = std::make_unique<Protocol::ProjectExplorerInfoGetResponse>();
    SetBaseResponse(typed, *response);
    response->projectDirectoryList =
        GroupByProjectName(manager.QueryProjectExplorerInfo("", {}));
    SendResponse(std::move(response), true, "", GLOBAL_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module
