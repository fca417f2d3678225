/*
 * Answers with slow-rank advice that the cluster's algorithm already holds; no calculation starts
 * here. Control passes the request type, the parameters, the cluster database and the algorithm in
 * that order, and a failure after the type check still sends a failed answer. The database serves
 * only to give the path under which the manager keeps the algorithm.
 */
#include "modules/summary/handlers/SummarySlowRankAdvisorHandler.h"

#include <string>

#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

bool SummarySlowRankAdvisorHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::QueryParallelismArrangementRequest>(request);
    if (query == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::SummarySlowRankAdvisorResponse>(*query);
    std::string error;
    if (!query->params.CheckParams(error)) {
        SetRequestError(REQUEST_PARAMS_ERROR);
        return Answer(std::move(response), false, error);
    }
    // Only the path outlives this scope, so the database handle is gone before the algorithm's
    // lock is awaited.
    std::string dbPath;
    {
        const auto database = Timeline::GetClusterDatabase(query->params.clusterPath);
        if (database == nullptr) {
            SetRequestError(CONNECT_DATABASE_FAILED);
            return Answer(std::move(response), false);
        }
        dbPath = database->GetDbPath();
    }
    // The manager records 2101 when the cluster has no algorithm yet.
    const auto algorithm = ParallelStrategyAlgorithmManager::Instance().GetAlgorithm(dbPath);
    if (algorithm == nullptr) {
        return Answer(std::move(response), false);
    }
    {
        // The list and the flag of one calculation, never a mix with a running one.
        const auto lock = algorithm->Lock();
        response->topNElements = algorithm->GetSlowRankAdvice(response->matchSuccess);
    }
    // An empty list means "no slow rank" only when the data matched the configuration; after a
    // mismatch the response keeps its default flag.
    if (response->matchSuccess && response->topNElements.empty()) {
        response->hasSlowRank = false;
    }
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
