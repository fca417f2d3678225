#include "modules/summary/ParallelStrategyAlgorithmManager.h"

namespace Vorn::Module::Summary {

ParallelStrategyAlgorithmManager& ParallelStrategyAlgorithmManager::Instance()
{
    static ParallelStrategyAlgorithmManager instance;
    return instance;
}

Protocol::ParallelStrategyConfig ParallelStrategyAlgorithmManager::GetStrategyConfig(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = configs.find(key);
    return it == configs.end() ? Protocol::ParallelStrategyConfig{} : it->second;
}

bool ParallelStrategyAlgorithmManager::AddOrUpdateAlgorithm(const std::string& key,
                                                            const Protocol::ParallelStrategyConfig& config,
                                                            std::string& /*error*/)
{
    std::lock_guard<std::mutex> lock(mutex);
    configs[key] = config;
    return true;
}

void ParallelStrategyAlgorithmManager::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    configs.clear();
}

}  // namespace Vorn::Module::Summary
