/*
 * Refuses parallel-strategy configurations whose sizes are out of range, multiply to too much or
 * do not divide as their algorithm needs. CheckParallelStrategyConfig runs the general checks
 * first and then hands over to the check of the chosen algorithm; the Sabrel check goes on to the
 * tp2d, Ulysses and window rules. The order matters: the range check bounds the factors that the
 * product check multiplies, and the first failure decides which message the caller sees.
 */
#include "protocol/ParallelStrategyConfigCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Vorn::Module::Summary {

namespace {

using Protocol::ParallelStrategyConfig;

constexpr uint32_t MAX_PARALLEL_SIZE = 10000;
// Exclusive. No job comes near 600,000 ranks; an arrangement of a million took half a
// minute and gigabytes, one of 500,000 a few seconds.
constexpr uint64_t MAX_SIZE_PRODUCT = 600000;

// A name added here also needs a branch in CheckParallelStrategyConfig, or it is checked by the
// Sabrel rules.
constexpr std::array<std::string_view, 5> ALGORITHMS = {
    Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP, Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP,
    Protocol::ALGORITHM_SABREL, Protocol::ALGORITHM_QUELLIX, Protocol::ALGORITHM_VLLM};

// The empty name is not listed; CheckSabrelConfig accepts it before it looks here.
constexpr std::array<std::string_view, 4> CP_ALGORITHMS = {
    Protocol::CP_ALGORITHM_ULYSSES, Protocol::CP_ALGORITHM_MEGATRON, Protocol::CP_ALGORITHM_HYBRID,
    Protocol::CP_ALGORITHM_HYBRID_ADAPTIVE};

template <size_t N>
bool IsOneOf(const std::array<std::string_view, N>& list, std::string_view text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Returns false in every case, so a check can set its message and refuse in one statement.
bool Fail(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

// `value` is a multiple of `divisor`; a divisor of 0 divides nothing.
bool Divides(uint64_t divisor, uint64_t value)
{
    return divisor != 0 && value % divisor == 0;
}

bool IsMegatron(std::string_view algorithm)
{
    return algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_EP_DP_PP ||
           algorithm == Protocol::ALGORITHM_MEGATRON_TP_CP_PP_EP_DP;
}

bool CheckSizeProduct(const ParallelStrategyConfig& config, std::string& error)
{
    // Widening the first factor makes the whole multiplication 64-bit. Four sizes of at most 10000
    // give at most 10^16, which fits; that bound comes from CheckParallelSizes, so it has to run
    // first.
    const uint64_t product = uint64_t{config.ppSize} * config.tpSize * config.dpSize * config.cpSize;
    // The limit itself is refused: 6 x 10 x 100 x 100 is 600000 and fails. EP and MOE_TP do not
    // count.
    if (product >= MAX_SIZE_PRODUCT) {
        return Fail(error, "The product of PP size, TP size, DP size, and CP size must be less than " +
                               std::to_string(MAX_SIZE_PRODUCT));
    }
    return true;
}

// Binds the two hybrid CP algorithms only. With CP 8 a degree of 4 passes and 3 fails, as 8 % 3 is
// 2.
bool CheckUlyssesDegree(const ParallelStrategyConfig& config, std::string& error)
{
    const auto& sabrel = config.sabrel;
    if (sabrel.cpAlgorithm != Protocol::CP_ALGORITHM_HYBRID &&
        sabrel.cpAlgorithm != Protocol::CP_ALGORITHM_HYBRID_ADAPTIVE) {
        return true;
    }
    // The division test would refuse 0 too, but with a message that points at the CP size.
    if (sabrel.ulyssesDegree == 0) {
        return Fail(error, "Ulysses degree must be greater than 0.");
    }
    if (!Divides(sabrel.ulyssesDegree, config.cpSize)) {
        return Fail(error, "CP size must be evenly divided by ulysses degree for hybird cp.");
    }
    return true;
}

}  // namespace

bool CheckParallelSizes(const ParallelStrategyConfig& config, std::string& error)
{
    // EP and MOE_TP are tested for every algorithm, even where its own rule does not read them.
    // With several sizes out of range the first in this array is reported.
    const std::array<std::pair<std::string_view, uint32_t>, 6> sizes = {{
        {"PP", config.ppSize},
        {"TP", config.tpSize},
        {"DP", config.dpSize},
        {"CP", config.cpSize},
        {"EP", config.epSize},
        {"MOE_TP", config.moeTpSize},
    }};
    for (const auto& [name, size] : sizes) {
        if (size < 1 || size > MAX_PARALLEL_SIZE) {
            return Fail(error, std::string(name) + " size must be between 1 and " + std::to_string(MAX_PARALLEL_SIZE));
        }
    }
    if (config.algorithm == Protocol::ALGORITHM_QUELLIX && config.cpSize != 1) {
        return Fail(error, "The CP Parallelism is not supported by the MOE algorithm.");
    }
    // The vLLM view numbers its cells by tp, pp and dp only.
    if (config.algorithm == Protocol::ALGORITHM_VLLM && config.cpSize != 1) {
        return Fail(error, "The CP Parallelism is not supported by the vLLM.");
    }
    return true;
}

bool CheckMegatronConfig(const ParallelStrategyConfig& config, std::string& error)
{
    // DP 8 with EP 2 passes; DP 2 with EP 4 fails, since 2 % 4 is 2.
    if (!Divides(config.epSize, config.dpSize)) {
        return Fail(error, "DP size must be evenly divided by EP Size for the Megatron.");
    }
    return true;
}

bool CheckQuellixConfig(const ParallelStrategyConfig& config, std::string& error)
{
    // Both products are 64-bit, so neither can wrap and match by accident. MOE_TP 2 with EP 8
    // matches TP 4 with DP 4, both 16.
    if (uint64_t{config.moeTpSize} * config.epSize != uint64_t{config.tpSize} * config.dpSize) {
        return Fail(error,
                    "The product of MOE_TP size and EP size should match the product of TP size and DP size "
                    "for the Quellix-LLM.");
    }
    return true;
}

bool CheckVllmConfig(const ParallelStrategyConfig& config, std::string& error)
{
    // EP 1 has to leave early, because the last rule would refuse it for any TP above 1.
    if (config.epSize == 1) {
        return true;
    }
    if (!Divides(config.epSize, uint64_t{config.dpSize} * config.tpSize)) {
        return Fail(error, "The product of DP size and TP size must be evenly divided by EP Size for the vLLM.");
    }
    // With TP 4 and DP 2, EP 4 and 8 pass; EP 2 divides the product 8 but fails here.
    if (!Divides(config.tpSize, config.epSize)) {
        return Fail(error, "EP size must be evenly divided by TP Size for the vLLM.");
    }
    return true;
}

bool CheckTp2dConfig(const ParallelStrategyConfig& config, std::string& error)
{
    const auto& sabrel = config.sabrel;
    if (sabrel.nd1dim1 == 0 || sabrel.nd2dim1 == 0) {
        return Fail(error, "Nd1dim1 or nd2dim1 must be greater than 0.");
    }
    // Each factor is tested against TP on its own: for TP 8, 2 and 4 pass, 3 and 4 fail.
    if (!Divides(sabrel.nd1dim1, config.tpSize) || !Divides(sabrel.nd2dim1, config.tpSize)) {
        return Fail(error, "TP size must be evenly divided by nd1dim1 and nd2dim1 for tp2d.");
    }
    return true;
}

bool CheckCpWindow(const ParallelStrategyConfig& config, std::string& error)
{
    const auto& sabrel = config.sabrel;
    // With tp2d set no window rule applies, so even a window size of 0 passes.
    if (sabrel.tp2d) {
        return true;
    }
    uint64_t window = 0;
    if (sabrel.cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID) {
        window = uint64_t{sabrel.cpWindowSize} * sabrel.ulyssesDegree;
    } else if (sabrel.cpAlgorithm == Protocol::CP_ALGORITHM_MEGATRON) {
        window = sabrel.cpWindowSize;
    } else {
        return true;
    }
    // Tested before the division so that a window of 0 gets its own message. In the hybrid case
    // CheckUlyssesDegree has already refused a degree of 0 when the call comes from
    // CheckSabrelConfig.
    if (sabrel.cpWindowSize == 0) {
        return Fail(error, "CP Window size must be greater than 0.");
    }
    // Hybrid with window 2 and degree 2 gives 4, which divides CP 8; window 3 gives 6 and fails.
    if (!Divides(window, config.cpSize)) {
        return Fail(error, sabrel.cpAlgorithm == Protocol::CP_ALGORITHM_HYBRID
                               ? "CP size must be evenly divided by the product of ulysses degree and cp window size."
                               : "CP size must be evenly divided by cp window size.");
    }
    return true;
}

bool CheckSabrelConfig(const ParallelStrategyConfig& config, std::string& error)
{
    const auto& sabrel = config.sabrel;
    // The product counts, not DP alone: DP 2 with CP 4 allows EP 8.
    if (!Divides(config.epSize, uint64_t{config.dpSize} * config.cpSize)) {
        return Fail(error, "The product of DP size and CP size must be evenly divided by EP Size for the Sabrel.");
    }
    // Without a CP algorithm the tp2d, Ulysses and window fields are not looked at.
    if (sabrel.cpAlgorithm.empty()) {
        return true;
    }
    if (!IsOneOf(CP_ALGORITHMS, sabrel.cpAlgorithm)) {
        return Fail(error, "SaBrel CP algorithm is not allowed.");
    }
    if (sabrel.tp2d && !CheckTp2dConfig(config, error)) {
        return false;
    }
    return CheckUlyssesDegree(config, error) && CheckCpWindow(config, error);
}

bool CheckParallelStrategyConfig(const ParallelStrategyConfig& config, std::string& error)
{
    if (!IsOneOf(ALGORITHMS, config.algorithm)) {
        return Fail(error, "Algorithm is not allowed.");
    }
    if (!CheckParallelSizes(config, error) || !CheckSizeProduct(config, error)) {
        return false;
    }
    if (IsMegatron(config.algorithm)) {
        return CheckMegatronConfig(config, error);
    }
    if (config.algorithm == Protocol::ALGORITHM_QUELLIX) {
        return CheckQuellixConfig(config, error);
    }
    if (config.algorithm == Protocol::ALGORITHM_VLLM) {
        return CheckVllmConfig(config, error);
    }
    // Sabrel is the one listed algorithm that has not returned by now.
    return CheckSabrelConfig(config, error);
}

}  // namespace Vorn::Module::Summary
