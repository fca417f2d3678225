/*
 * Keeps a map from project key to algorithm object and decides, on each configuration, whether to
 * reuse, replace or create the object. A new object comes from a table of identifier tests and
 * makers, so a further algorithm class needs a row there. Methods that touch the map lock the
 * manager's mutex themselves; it has to be recursive, as ConfigureAlgorithm calls RemoveAlgorithm
 * while holding it. Handles are shared pointers, so an object dropped from the map lives on for
 * callers still holding it.
 */
#include "modules/summary/ParallelStrategyAlgorithmManager.h"

#include <array>
#include <functional>

#include "framework/ServerLog.h"
#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"
#include "modules/summary/parallel/QuellixLLMParallelStrategyAlgorithm.h"
#include "modules/summary/parallel/SabrelParallelStrategyAlgorithm.h"
#include "modules/summary/parallel/SummaryErrorTable.h"
#include "modules/summary/parallel/VLLMParallelStrategyAlgorithm.h"

namespace Vorn::Module::Summary {

namespace {

using Server::ServerLog;

// One way to make an algorithm object: a test for the identifiers it covers and a maker for the
// class.
struct CreationRow {
    std::function<bool(const std::string&)> serves;  // on the lower-case identifier
    std::function<std::shared_ptr<BaseParallelStrategyAlgorithm>()> create;
};

template <typename Algorithm>
std::shared_ptr<BaseParallelStrategyAlgorithm> Make()
{
    return std::make_shared<Algorithm>();
}

// Consulted in order; the first row that serves the identifier makes its object.
const std::array<CreationRow, 4>& CreationTable()
{
    // Built once, on the first call. The tests compare with the lower-cased identifier, so a
    // constant holding an upper-case letter could never match its row.
    static const std::array<CreationRow, 4> table = {{
        {[](const std::string& id) {
             return id == Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP || id == Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP;
         },
         Make<MegatronParallelStrategyAlgorithm>},
        {[](const std::string& id) { return id == Protocol::ALGORITHM_SABREL; }, Make<SabrelParallelStrategyAlgorithm>},
        {[](const std::string& id) { return id == Protocol::ALGORITHM_QUELLIX; },
         Make<QuellixLLMParallelStrategyAlgorithm>},
        {[](const std::string& id) { return id == Protocol::ALGORITHM_VLLM; }, Make<VLLMParallelStrategyAlgorithm>},
    }};
    return table;
}

// Changes only the letters A to Z, whatever the locale: "vLLM" becomes "vllm", while digits,
// dashes and bytes above 127 stay.
std::string AsciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

ParallelStrategyAlgorithmManager& ParallelStrategyAlgorithmManager::Instance()
{
    static ParallelStrategyAlgorithmManager instance;
    return instance;
}

std::shared_ptr<BaseParallelStrategyAlgorithm> ParallelStrategyAlgorithmManager::GetAlgorithm(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = algorithms.find(key);
    if (found == algorithms.end()) {
        // A missing project is an error of the request here, while GetStrategyConfig only warns
        // and answers defaults.
        SetRequestError(GET_ALGORITHM_FAILED);
        return nullptr;
    }
    ServerLog::Info("Success to get algorithm by project name.");
    return found->second;
}

Protocol::ParallelStrategyConfig ParallelStrategyAlgorithmManager::GetStrategyConfig(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = algorithms.find(key);
    if (found == algorithms.end()) {
        ServerLog::Warn("Fail to get parallel strategy config.");
        return Protocol::ParallelStrategyConfig{};
    }
    return found->second->GetStrategyConfig();
}

bool ParallelStrategyAlgorithmManager::AddOrUpdateAlgorithm(const std::string& key,
                                                            const Protocol::ParallelStrategyConfig& config,
                                                            std::string& error)
{
    return ConfigureAlgorithm(key, config, error) != nullptr;
}

std::shared_ptr<BaseParallelStrategyAlgorithm> ParallelStrategyAlgorithmManager::ConfigureAlgorithm(
    const std::string& key, const Protocol::ParallelStrategyConfig& config, std::string& error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = algorithms.find(key);
    if (found != algorithms.end()) {
        // A handle of its own, declared ahead of the object's lock: the lock is released before
        // this reference is given up.
        std::shared_ptr<BaseParallelStrategyAlgorithm> algorithm = found->second;
        if (IsSameAlgorithmFamily(algorithm->GetStrategyConfig().algorithm, config.algorithm)) {
            // One step for the object's other users: none sees the reset view with the old
            // configuration.
            const auto objectLock = algorithm->Lock();
            algorithm->ResetState();
            algorithm->SetStrategyConfig(config);
            ServerLog::Info("Algorithm already exist. Update parallel strategy config for this program.");
            return algorithm;
        }
        // Erasing invalidates `found`, which is not used past this point; the code below then
        // treats the key as new.
        RemoveAlgorithm(key);
    }
    std::shared_ptr<BaseParallelStrategyAlgorithm> algorithm = CreateAlgorithm(config.algorithm);
    // The key has no entry after this failure, also when an object of another family was filed
    // under it before.
    if (algorithm == nullptr) {
        error = "Failed to add algorithm to manager. Unexpected algorithm.";
        SetRequestError(ADD_ALGORITHM_FAILED);
        return nullptr;
    }
    algorithms.emplace(key, algorithm);
    // The mutex is still held, so no GetAlgorithm caller can pick up the new object without its
    // configuration, although it is already in the map.
    algorithm->SetStrategyConfig(config);
    return algorithm;
}

void ParallelStrategyAlgorithmManager::RemoveAlgorithm(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    algorithms.erase(key);
}

void ParallelStrategyAlgorithmManager::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    algorithms.clear();
}

// Case counts here although CreateAlgorithm ignores it: the same name in other capitals has its
// object replaced, not reset, unless both hold "megatron".
bool ParallelStrategyAlgorithmManager::IsSameAlgorithmFamily(const std::string& first, const std::string& second)
{
    constexpr const char kMegatron[] = "megatron";
    return first == second ||
           (first.find(kMegatron) != std::string::npos && second.find(kMegatron) != std::string::npos);
}

std::shared_ptr<BaseParallelStrategyAlgorithm> ParallelStrategyAlgorithmManager::CreateAlgorithm(
    const std::string& identifier)
{
    const std::string lower = AsciiLower(identifier);
    for (const CreationRow& row : CreationTable()) {
        if (row.serves(lower)) {
            return row.create();
        }
    }
    return nullptr;
}

}  // namespace Vorn::Module::Summary
