#include "modules/global/CopyStrategyConfigToBaseline.h"

#include "database/DataBaseManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"

namespace Vorn::Module::Global {

void CopyStrategyConfigToBaseline(const std::string& currentClusterPath)
{
    auto& databases = Timeline::DataBaseManager::Instance();
    const auto current = databases.GetClusterDatabase(currentClusterPath);
    if (current == nullptr) {
        return;
    }
    auto& strategies = Summary::ParallelStrategyAlgorithmManager::Instance();
    const Protocol::ParallelStrategyConfig config = strategies.GetStrategyConfig(current->GetDbPath());
    const auto baseline = databases.GetClusterDatabase(BaselineContext::Instance().GetBaselineText());
    if (baseline == nullptr) {
        return;
    }
    std::string error;
    strategies.AddOrUpdateAlgorithm(baseline->GetDbPath(), config, error);
}

}  // namespace Vorn::Module::Global
