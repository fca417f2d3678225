/*
 * Saves a parallel configuration for a cluster and then registers it in memory, for the cluster's
 * own database and for the current baseline. The order is check, store, register, so a refused
 * configuration never reaches the database. The baseline step is shared with the handler that
 * queries the configuration.
 */
#include "modules/summary/handlers/SetParallelStrategyConfigHandler.h"

#include "common/ParamCheck.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/communication/VirtualClusterDatabase.h"
#include "modules/global/BaselineContext.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "modules/summary/handlers/SummaryHandlerSupport.h"
#include "protocol/ParallelStrategyConfigCheck.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

namespace {

constexpr const char kConfiguredLevel[] = "configured";

}  // namespace

bool UpdateBaselineAlgorithm(const Protocol::ParallelStrategyConfig& config, std::string& error)
{
    // The baseline is looked up anew on each call, so the configuration goes to whichever baseline
    // is current at that moment.
    const auto baseline =
        Timeline::GetClusterDatabase(Global::BaselineContext::Instance().GetBaselineText());
    // Having no baseline database counts as success, because callers turn false into a failed
    // request.
    if (baseline == nullptr) {
        return true;
    }
    return ParallelStrategyAlgorithmManager::Instance().AddOrUpdateAlgorithm(baseline->GetDbPath(), config, error);
}

bool SetParallelStrategyConfigHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    const auto* set = RequestAs<Protocol::SetParallelStrategyRequest>(request);
    if (set == nullptr) {
        return false;
    }
    auto response = NewAnswer<Protocol::SetParallelStrategyResponse>(*set);
    std::string error;
    // The configuration is checked first and `||` stops at the first failure, so when both are bad
    // the detail names the configuration's problem.
    if (!CheckParallelStrategyConfig(set->config, error) || !CheckPathParamText(set->clusterPath, error)) {
        return AnswerParamsError(std::move(response), error);
    }
    std::string dbPath;
    {
        const auto database = Timeline::GetClusterDatabase(set->clusterPath);
        // The level is stored along with the configuration. From here on the new values are in the
        // database, and a registration that fails below doesn't undo them.
        if (database == nullptr || !database->UpdateParallelStrategyConfig(set->config, kConfiguredLevel)) {
            SetRequestError(UPDATE_PARALLEL_STRATEGY_FAILED);
            return Answer(std::move(response), false);
        }
        dbPath = database->GetDbPath();
    }  // the connection goes back to its pool before the baseline's is borrowed
    auto& manager = ParallelStrategyAlgorithmManager::Instance();
    // Both registrations must succeed for a successful answer. The baseline isn't touched when the
    // project's own registration is refused.
    if (!manager.AddOrUpdateAlgorithm(dbPath, set->config, error) || !UpdateBaselineAlgorithm(set->config, error)) {
        return Answer(std::move(response), false);
    }
    return Answer(std::move(response), true);
}

}  // namespace Vorn::Module::Summary
