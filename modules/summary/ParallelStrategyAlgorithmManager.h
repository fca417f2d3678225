#pragma once
// The parallel-strategy configuration of each cluster, filed by the cluster database's
// path. A cluster baseline takes over the configuration of the current cluster.

#include <map>
#include <mutex>
#include <string>

#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class ParallelStrategyAlgorithmManager {
public:
    static ParallelStrategyAlgorithmManager& Instance();

    // A copy of the configuration filed under `key`, or the defaults when there is none.
    Protocol::ParallelStrategyConfig GetStrategyConfig(const std::string& key);
    // Files `config` under `key`, replacing an earlier one.
    bool AddOrUpdateAlgorithm(const std::string& key, const Protocol::ParallelStrategyConfig& config,
                              std::string& error);
    void Clear();

private:
    ParallelStrategyAlgorithmManager() = default;
    std::mutex mutex;
    std::map<std::string, Protocol::ParallelStrategyConfig> configs;
};

}  // namespace Vorn::Module::Summary
