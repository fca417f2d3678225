#pragma once
// Configurations of the parallel-strategy tests, built in code.

#include <cstdint>
#include <string>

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

}  // namespace Vorn::Test
