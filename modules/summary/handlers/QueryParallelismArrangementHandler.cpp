#include "modules/summary/handlers/QueryParallelismArrangementHandler.h"

#include <map>

#include "database/DataBaseManager.h"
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
        const auto database = Timeline::DataBaseManager::Instance().GetClusterDatabase(query->params.clusterPath);
        if (database == nullptr) {
            SetRequestError(CONNECT_DATABASE_FAILED);
            return Answer(std::move(response), false);
        }
        dbPath = database->GetDbPath();
    }
    if (!BuildArrangement(dbPath, error, query->params, *response)) {
        return Answer(std::move(response), false);
    }
    AppendRankDatabases(query->params.clusterPath, response->rankDbPathList);
    return Answer(std::move(response), true);
}

void QueryParallelismArrangementHandler::AppendRankDatabases(const std::string& clusterPath,
                                                             std::vector<RankDbPath>& paths)
{
    // The registry maps each member's database path to the member's file id (its rank).
    std::map<std::string, std::string> byRank;
    for (const auto& [path, rankId] : Timeline::TrackInfoManager::Instance().GetRankGroups(clusterPath)) {
        if (!path.empty()) {
            byRank[rankId] = path;
        }
    }
    for (auto& [rankId, path] : byRank) {
        paths.push_back({rankId, path});
    }
}

}  // namespace Vorn::Module::Summary
