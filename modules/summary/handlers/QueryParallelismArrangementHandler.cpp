#include "modules/summary/handlers/QueryParallelismArrangementHandler.h"

#include <map>
#include <optional>
#include <set>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/RequestProject.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/CommunicationDurationHandlers.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "modules/timeline/engine/TrackInfoManager.h"

namespace Vorn::Module::Summary {

bool QueryParallelismArrangementHandler::BuildArrangement(const std::string& projectKey, std::string& error,
                                                          const Protocol::ParallelismArrangementParams& params,
                                                          Protocol::ParallelismArrangementResponse& response)
{
    // The object configured here, even if another request replaces the project's object.
    const auto algorithm = ParallelStrategyAlgorithmManager::Instance().ConfigureAlgorithm(projectKey, params.config, error);
    if (algorithm == nullptr) {
        return false;
    }
    // One view: a set or query of the same project waits until it is copied.
    const auto lock = algorithm->Lock();
    if (!algorithm->UpdateParallelView(params.dimension, params.config, error) || !algorithm->GetConnections(error)) {
        return false;
    }
    ParallelViewData view = algorithm->GetParallelView();
    response.size = view.viewSize;
    response.indicators = std::move(view.indicatorAttributes);
    response.arrangements = std::move(view.arrangementElements);
    response.connections = std::move(view.connections);
    response.rankDbPathList = std::move(view.rankDbPaths);
    return true;
}

bool QueryParallelismArrangementHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::QueryParallelismArrangementRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::ParallelismArrangementResponse>(*query);
    std::string error;
    if (!query->params.CheckParams(error)) {
        return AnswerParamsError(std::move(response), StrategyConfigRefusal(query->params.config));
    }
    std::string dbPath;
    {
        const auto database = Timeline::GetClusterDatabase(query->params.clusterPath);
        if (database == nullptr) {
            SetRequestError(CONNECT_DATABASE_FAILED);
            return Answer(std::move(response), false);
        }
        dbPath = database->GetDbPath();
    }
    if (!BuildArrangement(dbPath, error, query->params, *response)) {
        return Answer(std::move(response), false);
    }
    AppendRankDatabases(query->params.clusterPath, response->arrangements, response->rankDbPathList);
    return Answer(std::move(response), true);
}

void QueryParallelismArrangementHandler::AppendRankDatabases(const std::string& clusterPath,
                                                             const std::vector<ArrangementElement>& arrangements,
                                                             std::vector<RankDbPath>& paths)
{
    auto& tracks = Timeline::TrackInfoManager::Instance();
    std::set<uint32_t> ranks;
    for (const auto& element : arrangements) {
        ranks.insert(element.ranks.begin(), element.ranks.end());
    }
    // The import records each rank of a cluster under the cluster's folder name, and the
    // rank's trace database under the rank's key. Another cluster open beside this one may
    // have the same folder name and rank keys: a database that is not this cluster's own is
    // looked up again among the rank records of this cluster's own members.
    const std::string clusterName = FileUtil::GetFileName(clusterPath);
    std::optional<Communication::RankFileIdMap> ownRanks;
    std::map<std::string, std::string> byRank;
    std::set<std::string> found;
    for (const uint32_t rank : ranks) {
        const std::string rankText = std::to_string(rank);
        const std::string key = tracks.FindClusterRank(clusterName, rankText);
        std::string path = key.empty() ? std::string()
                                       : RankResolver::Instance().PathOf(RequestProject::Current(), RankId(key)).Text();
        if (!path.empty() && tracks.FindClusterOfFile(path) != clusterPath) {
            if (!ownRanks) {
                ownRanks = Communication::BuildRankFileIdMap(clusterPath);
            }
            path = Communication::LookupRankFileId(*ownRanks, rankText);
        }
        if (!path.empty()) {
            byRank[rankText] = path;
            found.insert(path);
        }
    }
    // The registry maps each member's database path to the member's file id (its rank).
    for (const auto& [path, rankId] : tracks.GetRankGroups(clusterPath)) {
        if (!path.empty() && found.count(path) == 0) {
            byRank[rankId] = path;
        }
    }
    for (auto& [rankId, path] : byRank) {
        paths.push_back({rankId, path});
    }
}

}  // namespace Vorn::Module::Summary
