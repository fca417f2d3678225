#pragma once
// One parallel-strategy algorithm object per cluster project, filed by the path of the
// project's cluster database; the only place algorithm objects are made. A cluster baseline
// takes over the configuration of the current cluster through it.
//
//   AddOrUpdateAlgorithm(key, vLLM config)      -> a new vLLM object
//   AddOrUpdateAlgorithm(key, Megatron config)  -> another family: a new Megatron object
//   AddOrUpdateAlgorithm(key, the other Megatron identifier)
//                                               -> the same object, reset, new configuration
//
// Locks: the manager's recursive mutex guards the map. A reset and configuration of an
// existing object also happen under that object's own lock, taken after the manager's.
// Callers use a handle after the manager's lock is released and never call the manager while
// they hold an algorithm's lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "modules/summary/parallel/BaseParallelStrategyAlgorithm.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

class ParallelStrategyAlgorithmManager {
public:
    static ParallelStrategyAlgorithmManager& Instance();

    ParallelStrategyAlgorithmManager(const ParallelStrategyAlgorithmManager&) = delete;
    ParallelStrategyAlgorithmManager& operator=(const ParallelStrategyAlgorithmManager&) = delete;

    // The project's algorithm; empty, with 2101 recorded for the request, when it has none.
    std::shared_ptr<BaseParallelStrategyAlgorithm> GetAlgorithm(const std::string& key);
    // A copy of the configuration in force, or the defaults (and a warning) without an algorithm.
    Protocol::ParallelStrategyConfig GetStrategyConfig(const std::string& key);
    // Configures the project's algorithm: the same family keeps the object (reset first),
    // another one replaces it. False with 3501 and `error` for an identifier without a class.
    bool AddOrUpdateAlgorithm(const std::string& key, const Protocol::ParallelStrategyConfig& config,
                              std::string& error);
    // The same, giving the object it configured: a caller that builds a view from it is not
    // thrown by another request replacing the project's object in between. Empty on failure.
    std::shared_ptr<BaseParallelStrategyAlgorithm> ConfigureAlgorithm(const std::string& key,
                                                                      const Protocol::ParallelStrategyConfig& config,
                                                                      std::string& error);
    void RemoveAlgorithm(const std::string& key);
    // Visible for testing: forgets every project.
    void Clear();

    // Equal identifiers, or two that both hold "megatron" (case-sensitive).
    static bool IsSameAlgorithmFamily(const std::string& first, const std::string& second);
    // A new object of the identifier's class (compared in lower case); empty when it has none.
    static std::shared_ptr<BaseParallelStrategyAlgorithm> CreateAlgorithm(const std::string& identifier);

private:
    ParallelStrategyAlgorithmManager() = default;

    std::recursive_mutex mutex;
    std::map<std::string, std::shared_ptr<BaseParallelStrategyAlgorithm>> algorithms;
};

}  // namespace Vorn::Module::Summary
