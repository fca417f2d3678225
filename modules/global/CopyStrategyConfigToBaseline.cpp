/*
 * Copies one cluster's strategy configuration to another; the manager keys configurations by
 * database path, so each cluster path is first turned into its database.
 */
#include "modules/global/CopyStrategyConfigToBaseline.h"

#include "modules/communication/ClusterDatabases.h"
#include "modules/global/BaselineContext.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"

namespace Vorn::Module::Global {

void CopyStrategyConfigToBaseline(const std::string& currentClusterPath)
{
    const auto current = Timeline::GetClusterDatabase(currentClusterPath);
    if (current == nullptr) {
        return;
    }
    auto& strategies = Summary::ParallelStrategyAlgorithmManager::Instance();
    const Protocol::ParallelStrategyConfig config = strategies.GetStrategyConfig(current->GetDbPath());
    // The target is whichever cluster baseline the context holds at this moment, so the baseline
    // must be set before this call.
    const auto baseline = Timeline::GetClusterDatabase(BaselineContext::Instance().GetBaselineText());
    if (baseline == nullptr) {
        return;
    }
    std::string error;
    strategies.AddOrUpdateAlgorithm(baseline->GetDbPath(), config, error);
}

}  // namespace Vorn::Module::Global
