#pragma once
// Configurations of the parallel-strategy tests, built in code.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/ParallelViewRecords.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Test {

struct ParallelSizes {
    uint32_t tp = 1;
    uint32_t cp = 1;
    uint32_t dp = 1;
    uint32_t pp = 1;
    uint32_t ep = 1;
    uint32_t moeTp = 1;
};

inline Protocol::ParallelStrategyConfig MakeConfig(const std::string& algorithm, const ParallelSizes& sizes)
{
    Protocol::ParallelStrategyConfig config;
    config.algorithm = algorithm;
    config.tpSize = sizes.tp;
    config.cpSize = sizes.cp;
    config.dpSize = sizes.dp;
    config.ppSize = sizes.pp;
    config.epSize = sizes.ep;
    config.moeTpSize = sizes.moeTp;
    return config;
}

inline const std::string MEGATRON = "megatron-lm(tp-cp-ep-dp-pp)";
inline const std::string MEGATRON_PP_INSIDE = "megatron-lm(tp-cp-pp-ep-dp)";
inline const std::string VLLM = "vllm(tp-pp-dp-ep)";
inline const std::string QUELLIX = "quellix-llm(tp-dp-ep-pp-moetp)";
inline const std::string SABREL = "sabrel(tp-cp-ep-dp-pp)";

// Connections by type, each type's groups as a set (the order of the types is free).
using GroupsByType = std::map<std::string, std::set<std::vector<uint32_t>>>;

inline GroupsByType ByType(const std::vector<Module::Summary::ParallelConnection>& connections)
{
    GroupsByType groups;
    for (const auto& connection : connections) {
        groups[connection.type].insert(connection.list);
    }
    return groups;
}

// The order of the types as they first appear.
inline std::vector<std::string> TypeOrder(const std::vector<Module::Summary::ParallelConnection>& connections)
{
    std::vector<std::string> types;
    for (const auto& connection : connections) {
        if (types.empty() || types.back() != connection.type) {
            types.push_back(connection.type);
        }
    }
    return types;
}

// The eight-box Megatron-LM job (tp 2, dp 2, pp 2; one rank per box at the finest view) and
// its groups there.
inline const ParallelSizes EIGHT_BOX_MEGATRON = {.tp = 2, .dp = 2, .pp = 2};
inline const GroupsByType EIGHT_BOX_MEGATRON_GROUPS = {
    {"tp", {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
    {"dp", {{0, 2}, {1, 3}, {4, 6}, {5, 7}}},
    {"pp", {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
    {"mp", {{0, 1, 4, 5}, {2, 3, 6, 7}}},
    {"tp-dp", {{0, 1, 2, 3}, {4, 5, 6, 7}}},
};

// The communication record of one rank.
inline Module::CommInfoUnderRank CommTime(const std::string& type, double time, const std::string& rankId = "")
{
    return {time, rankId, "", type, ""};
}

}  // namespace Vorn::Test
