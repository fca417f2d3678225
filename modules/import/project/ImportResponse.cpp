// Entries and file tree of the "import/action" reply, and its ordering before it is sent.

#include <algorithm>

#include "common/ParseStatusManager.h"
#include "database/PlatformFileId.h"
#include "database/RankResolver.h"
#include "framework/WsSession.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module {

void ProjectParserBase::Import(std::vector<Global::ProjectExplorerInfo>& projects,
                               Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    const std::string projectName = projects.empty() ? request.params.projectName : projects.front().projectName;
    const size_t announced = response.result.size();
    // A rank id met again in a newer import (the same machine profiled again) is that import's.
    const uint64_t import = ParseStatusManager::Instance().GetImportGeneration();
    Parser(projects, request, response);
    for (size_t i = announced; i < response.result.size(); ++i) {
        const Protocol::ImportResultItem& item = response.result[i];
        // A platform card's file is the one its rank's lane parse chooses among the host's
        // databases, which the database manager's records follow.
        if (item.result && !Platform::IsPlatformFileId(item.rankId)) {
            RegisterRankFile(projectName, item.rankId, item.dbPath, import);
        }
    }
}

void ProjectParserBase::RegisterRankFile(const std::string& projectName, const std::string& rankId,
                                         const std::string& dbPath, uint64_t import)
{
    RankResolver::Instance().RegisterImport(ProjectName(projectName), RankId(rankId), DbPath(dbPath), import);
}

void ProjectParserBase::AddImportResult(Protocol::ImportActionResponse& response, const std::string& name,
                                        const std::string& dbPath, const std::string& directory,
                                        const std::vector<std::string>& dataPathList, int64_t projectType)
{
    const auto ranks = Timeline::TrackInfoManager::Instance().GetRankInfos(dbPath, name);
    Protocol::ImportResultItem item;
    item.cardName = name;
    item.rankId = name;
    item.cardPath = "Directory: " + directory;
    item.dbPath = dbPath;
    item.cluster = ranks.empty() ? std::string() : ranks.front().clusterId;
    item.result = true;
    item.projectType = projectType;
    item.dataPathList = dataPathList;
    response.result.push_back(std::move(item));
}

void ProjectParserBase::MergeProjectTree(std::vector<ParseFilePtr>& target, const std::vector<ParseFilePtr>& source)
{
    if (target.empty()) {
        target = source;
        return;
    }
    if (source.empty()) {
        return;
    }
    if (target.front()->subId == source.front()->subId) {
        auto& children = target.front()->children;
        const auto added = source.front()->children;  // a copy: source may be target's own root
        children.insert(children.end(), added.begin(), added.end());
        return;
    }
    target.insert(target.end(), source.begin(), source.end());
}

void ProjectParserBase::SortAndSendImportResponse(std::unique_ptr<Protocol::ImportActionResponse> response)
{
    // Shorter names first, so "2" precedes "10"; equal lengths by their bytes.
    std::sort(response->result.begin(), response->result.end(),
              [](const Protocol::ImportResultItem& a, const Protocol::ImportResultItem& b) {
                  if (a.cardName.size() != b.cardName.size()) {
                      return a.cardName.size() < b.cardName.size();
                  }
                  return a.cardName < b.cardName;
              });
    const bool ok = !response->refusedByParser;
    SendResponse(std::move(response), ok, "", 9999);
}

}  // namespace Vorn::Module
