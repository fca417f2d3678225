/*
 * Reads a cluster's stored parallel configuration, normalises it and registers it with the
 * algorithm manager before sending it back. The configuration lives in the response from the
 * start: the database fills it, the normalising step corrects it in place, and both registrations
 * read it from there. So the client and the manager see the same values.
 */
#include "modules/summary/handlers/QueryParallelStrategyConfigHandler.h"

#include <algorithm>
#include <array>

#include "common/ParamCheck.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/handlers/SetParallelStrategyConfigHandler.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"

namespace Vorn::Module::Summary {

void QueryParallelStrategyConfigHandler::NormaliseConfig(Protocol::ParallelStrategyConfig& config)
{
    // The list holds pointers so that the loop writes into `config` itself. The sizes are
    // unsigned, so 0 is the only value changed: ppSize 0 becomes 1, while tpSize 8 stays 8.
    for (uint32_t* size : {&config.ppSize, &config.tpSize, &config.dpSize, &config.cpSize, &config.epSize,
                           &config.moeTpSize}) {
        *size = std::max<uint32_t>(*size, 1);
    }
    static const std::array<std::string, 5> identifiers = {
        Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP, Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP,
        Protocol::ALGORITHM_SABREL, Protocol::ALGORITHM_QUELLIX, Protocol::ALGORITHM_VLLM};
    // The match is exact, so an empty identifier or one that differs only in case also falls back
    // to the default.
    if (std::find(identifiers.begin(), identifiers.end(), config.algorithm) == identifiers.end()) {
        config.algorithm = Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP;
    }
}

bool QueryParallelStrategyConfigHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* query = RequestAs<Protocol::QueryParallelStrategyRequest>(request);
    if (query == nullptr) {
        return false;
    }
    // The base fields come first, so that a refused path is answered to its request.
    auto response = NewAnswer<Protocol::QueryParallelStrategyResponse>(*query);
    std::string error;
    if (!CheckPathParamText(query->clusterPath, error)) {
        return AnswerParamsError(std::move(response));
    }
    // Only the path outlives the block below. The database handle is released at its end, before
    // UpdateBaselineAlgorithm asks for the baseline's.
    std::string dbPath;
    {
        const auto database = Timeline::GetClusterDatabase(query->clusterPath);
        // Config and level are written straight into the response. A missing database and a failed
        // read share one error code.
        if (database == nullptr || !database->QueryParallelStrategyConfig(response->config, response->level)) {
            SetRequestError(QUERY_PARALLEL_STRATEGY_FAILED);
            Server::ServerLog::Error("Failed to query parallel strategy config.");
            return Answer(std::move(response), false);
        }
        dbPath = database->GetDbPath();
    }
    // This has to come before the registrations, which would otherwise receive the raw stored
    // values, including sizes of 0.
    NormaliseConfig(response->config);
    auto& manager = ParallelStrategyAlgorithmManager::Instance();
    // The project comes first and the baseline is tried only when that succeeded. If the baseline
    // is refused, the request fails but nothing here takes the project's registration back.
    if (!manager.AddOrUpdateAlgorithm(dbPath, response->config, error) ||
        !UpdateBaselineAlgorithm(response->config, error)) {
        return Answer(std::move(response), false);
    }
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
