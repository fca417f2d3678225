#pragma once
// The one validation a parallel-strategy configuration from the front end passes before it is
// stored or drawn. Each check returns false at its first failing rule, with that rule's
// message in `error` (the whole text is replaced); on success `error` is left as it was.
//
//   {"vllm(tp-pp-dp-ep)", pp 1, tp 4, dp 2, ep 2} -> false,
//   "EP size must be evenly divided by TP Size for the vLLM."

#include <string>

#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

// The algorithm, the size ranges and the MoE context-parallel rule, the product of sizes,
// then the rule of the algorithm.
bool CheckParallelStrategyConfig(const Protocol::ParallelStrategyConfig& config, std::string& error);

// Every size in 1..10000 (PP, TP, DP, CP, EP, MOE_TP in this order), then the context
// parallelism that the Quellix-LLM and vLLM algorithms cannot draw.
bool CheckParallelSizes(const Protocol::ParallelStrategyConfig& config, std::string& error);

// DP a multiple of EP.
bool CheckMegatronConfig(const Protocol::ParallelStrategyConfig& config, std::string& error);
// MoE-TP x EP equal to TP x DP.
bool CheckQuellixConfig(const Protocol::ParallelStrategyConfig& config, std::string& error);
// With EP above 1: DP x TP a multiple of EP, and EP a multiple of TP.
bool CheckVllmConfig(const Protocol::ParallelStrategyConfig& config, std::string& error);
// DP x CP a multiple of EP; then, with a CP algorithm, its tp2d, Ulysses and window rules.
bool CheckSabrelConfig(const Protocol::ParallelStrategyConfig& config, std::string& error);
// Both tp2d factors above 0 and dividing TP (only called with tp2d set).
bool CheckTp2dConfig(const Protocol::ParallelStrategyConfig& config, std::string& error);
// The window rules of "hybird_cp_algo" and "megatron_cp_algo" (none for the others).
bool CheckCpWindow(const Protocol::ParallelStrategyConfig& config, std::string& error);

}  // namespace Vorn::Module::Summary
