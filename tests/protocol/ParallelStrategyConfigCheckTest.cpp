/*
 * Runs CheckParallelStrategyConfig over a table of configurations, then over each size at its
 * limits, and pins the defaults and the equality of ParallelStrategyConfig. Config builds a
 * starting point with all sizes at 1, and a case changes just the fields its rule depends on. The
 * check reports one failure, so cases with several faults fix the order of the rules: sizes are
 * tested in sequence before their product, and some layout rules come before the product too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/ParallelStrategyConfigCheck.h"
#include "protocol/SummaryMessages.h"

using Vorn::Module::Summary::CheckParallelStrategyConfig;
using Vorn::Protocol::ParallelStrategyConfig;

namespace {

// The layout name selects the rules that apply and is matched exactly, including case: the
// upper-case vLLM name is refused.
constexpr const char* MEGATRON = "megatron-lm(tp-cp-ep-dp-pp)";
constexpr const char* MEGATRON_PP = "megatron-lm(tp-cp-pp-ep-dp)";
constexpr const char* SABREL = "sabrel(tp-cp-ep-dp-pp)";
constexpr const char* QUELLIX = "quellix-llm(tp-dp-ep-pp-moetp)";
constexpr const char* VLLM = "vllm(tp-pp-dp-ep)";

// Every size 1 unless the case says otherwise.
ParallelStrategyConfig Config(const std::string& algorithm,
                              const std::function<void(ParallelStrategyConfig&)>& adjust = {})
{
    ParallelStrategyConfig config;
    config.algorithm = algorithm;
    // These three default to 0, which is out of range, so a configuration left at its defaults
    // fails on PP. The other three sizes already default to 1.
    config.ppSize = config.tpSize = config.dpSize = 1;
    // An empty std::function converts to false; calling it would throw.
    if (adjust) {
        adjust(config);
    }
    return config;
}

// One row of the table. The configuration is held by value, already adjusted.
struct Case {
    const char* name;
    ParallelStrategyConfig config;
    std::string message;  // empty: the configuration passes
};

// Follows the label of the size in the range messages, as in "PP" or "MOE_TP".
const std::string RANGE_TAIL = " size must be between 1 and 10000";

// Builds the table on each call. The call comes from a test body, when the strings above are
// already constructed.
std::vector<Case> Cases()
{
    using C = ParallelStrategyConfig;
    return {
        {"MegatronAllOnes", Config(MEGATRON), ""},
        {"SecondMegatronLayout", Config(MEGATRON_PP), ""},
        {"UnknownAlgorithm", Config("deepspeed"), "Algorithm is not allowed."},
        {"UpperCaseVllm", Config("VLLM(TP-PP-DP-EP)"), "Algorithm is not allowed."},
        {"PpAtLimit", Config(MEGATRON, [](C& c) { c.ppSize = 10000; }), ""},
        {"PpZero", Config(MEGATRON, [](C& c) { c.ppSize = 0; }), "PP" + RANGE_TAIL},
        {"TpOverLimit", Config(MEGATRON, [](C& c) { c.tpSize = 10001; }), "TP" + RANGE_TAIL},
        {"DpZero", Config(MEGATRON, [](C& c) { c.dpSize = 0; }), "DP" + RANGE_TAIL},
        {"CpOverLimit", Config(MEGATRON, [](C& c) { c.cpSize = 10001; }), "CP" + RANGE_TAIL},
        {"EpZero", Config(MEGATRON, [](C& c) { c.epSize = 0; }), "EP" + RANGE_TAIL},
        {"MoeTpOverLimit", Config(MEGATRON, [](C& c) { c.moeTpSize = 10001; }), "MOE_TP" + RANGE_TAIL},
        {"MoeTpAtLimit",
         Config(QUELLIX,
                [](C& c) {
                    // Quellix wants MOE_TP times EP to equal TP times DP, so reaching 10000 needs
                    // 100 times 100 on the other side.
                    c.moeTpSize = 10000;
                    c.tpSize = 100;
                    c.dpSize = 100;
                }),
         ""},
        {"FirstOfSeveralOutOfRangeIsNamed",
         Config(MEGATRON,
                [](C& c) {
                    // DP, EP and MOE_TP are all out of range, and DP is the one named.
                    c.dpSize = 0;
                    c.epSize = 0;
                    c.moeTpSize = 0;
                }),
         "DP" + RANGE_TAIL},
        {"TpBeforeDp",
         Config(MEGATRON,
                [](C& c) {
                    // TP is reported ahead of DP. Their product, 400 million, is over its limit as
                    // well, but ranges are tested first.
                    c.tpSize = 20000;
                    c.dpSize = 20000;
                }),
         "TP" + RANGE_TAIL},
        {"DefaultSizesOfARequestFail", ParallelStrategyConfig{}, "PP" + RANGE_TAIL},
        {"QuellixWithContextParallel", Config(QUELLIX, [](C& c) { c.cpSize = 2; }),
         "The CP Parallelism is not supported by the MOE algorithm."},
        {"QuellixContextRuleBeforeProduct",
         Config(QUELLIX,
                [](C& c) {
                    // The product is 2000000 and would fail too; the context-parallel rule is
                    // reported, so it comes earlier.
                    c.cpSize = 2;
                    c.ppSize = 1000;
                    c.tpSize = 1000;
                }),
         "The CP Parallelism is not supported by the MOE algorithm."},
        {"VllmWithContextParallel", Config(VLLM, [](C& c) { c.cpSize = 2; }),
         "The CP Parallelism is not supported by the vLLM."},
        {"ProductAtTheLimitFails",
         Config(MEGATRON,
                [](C& c) {
                    // 600 times 1000 is exactly 600000. The limit itself is already refused.
                    c.ppSize = 600;
                    c.tpSize = 1000;
                }),
         "The product of PP size, TP size, DP size, and CP size must be less than 600000"},
        {"ProductJustBelowPasses",
         Config(MEGATRON,
                [](C& c) {
                    // 599 times 1001 is 599599, just under the limit.
                    c.ppSize = 599;
                    c.tpSize = 1001;
                }),
         ""},
        {"ProductJustBelowAMillionFails",
         Config(MEGATRON,
                [](C& c) {
                    // 999 times 1001 is 999999, far above 600000; the case would pass if the limit
                    // were a million.
                    c.tpSize = 999;
                    c.dpSize = 1001;
                }),
         "The product of PP size, TP size, DP size, and CP size must be less than 600000"},
        {"ProductCountsContextParallel",
         Config(SABREL,
                [](C& c) {
                    // 100 times 60 times 100 reaches 600000. Without CP the product would be 6000,
                    // so this fails only if CP is counted.
                    c.ppSize = 100;
                    c.tpSize = 60;
                    c.cpSize = 100;
                }),
         "The product of PP size, TP size, DP size, and CP size must be less than 600000"},
        {"MegatronDpNotMultipleOfEp",
         Config(MEGATRON,
                [](C& c) {
                    // 4 divided by 3 leaves 1.
                    c.dpSize = 4;
                    c.epSize = 3;
                }),
         "DP size must be evenly divided by EP Size for the Megatron."},
        {"MegatronDpMultipleOfEp",
         Config(MEGATRON_PP,
                [](C& c) {
                    // 4 is a multiple of 2. Using the second Megatron layout shows that it passes
                    // with an EP above 1 as well.
                    c.dpSize = 4;
                    c.epSize = 2;
                }),
         ""},
        {"QuellixProductsMatch",
         Config(QUELLIX,
                [](C& c) {
                    // 2 times 4 on the MOE_TP and EP side equals 2 times 4 for TP and DP.
                    c.tpSize = 2;
                    c.dpSize = 4;
                    c.epSize = 4;
                    c.moeTpSize = 2;
                }),
         ""},
        {"QuellixProductsDiffer",
         Config(QUELLIX,
                [](C& c) {
                    // MOE_TP stays at 1, so 4 stands against 8.
                    c.tpSize = 2;
                    c.dpSize = 4;
                    c.epSize = 4;
                }),
         "The product of MOE_TP size and EP size should match the product of TP size and DP size for the "
         "Quellix-LLM."},
        {"VllmSingleEpPassesAnyTpDp",
         Config(VLLM,
                [](C& c) {
                    // EP is 1, which is no multiple of TP 3, yet the case passes. A single EP is
                    // therefore exempt from the multiple rule.
                    c.tpSize = 3;
                    c.dpSize = 7;
                }),
         ""},
        {"VllmEpDividesAndIsMultipleOfTp",
         Config(VLLM,
                [](C& c) {
                    // Both vLLM rules hold: EP 4 is a multiple of TP 2, and DP times TP, 8, is a
                    // multiple of 4.
                    c.tpSize = 2;
                    c.dpSize = 4;
                    c.epSize = 4;
                }),
         ""},
        {"VllmEpNotMultipleOfTp",
         Config(VLLM,
                [](C& c) {
                    // Breaks only the first rule: 2 is not a multiple of 4, while the product 8 is
                    // divisible by 2.
                    c.tpSize = 4;
                    c.dpSize = 2;
                    c.epSize = 2;
                }),
         "EP size must be evenly divided by TP Size for the vLLM."},
        {"VllmEpNotDividingDpTp",
         Config(VLLM,
                [](C& c) {
                    // Breaks only the second rule: 4 is a multiple of 2, but the product 6 divided
                    // by 4 leaves 2.
                    c.tpSize = 2;
                    c.dpSize = 3;
                    c.epSize = 4;
                }),
         "The product of DP size and TP size must be evenly divided by EP Size for the vLLM."},
        {"SabrelDpCpNotMultipleOfEp",
         Config(SABREL,
                [](C& c) {
                    // DP times CP is 3, which EP 2 does not divide.
                    c.dpSize = 3;
                    c.epSize = 2;
                }),
         "The product of DP size and CP size must be evenly divided by EP Size for the Sabrel."},
        {"SabrelWithoutCpAlgorithmIgnoresTp2d",
         Config(SABREL,
                [](C& c) {
                    // The CP algorithm is empty by default, and then the other Sabrel settings are
                    // not examined, so even zeros pass.
                    c.sabrel.tp2d = true;
                    c.sabrel.nd1dim1 = 0;
                    c.sabrel.cpWindowSize = 0;
                }),
         ""},
        {"SabrelUnknownCpAlgorithm", Config(SABREL, [](C& c) { c.sabrel.cpAlgorithm = "ring_cp_algo"; }),
         "SaBrel CP algorithm is not allowed."},
        {"SabrelTp2dFactorZero",
         Config(SABREL,
                [](C& c) {
                    // One zero among the two factors is enough to fail. Zero needs a rule of its
                    // own, since a remainder by zero is undefined.
                    c.sabrel.cpAlgorithm = "ulysses_cp_algo";
                    c.sabrel.tp2d = true;
                    c.sabrel.nd2dim1 = 0;
                }),
         "Nd1dim1 or nd2dim1 must be greater than 0."},
        {"SabrelTp2dFactorNotDividingTp",
         Config(SABREL,
                [](C& c) {
                    // TP 4 is divisible by 2, but divided by 3 it leaves 1.
                    c.tpSize = 4;
                    c.sabrel.cpAlgorithm = "ulysses_cp_algo";
                    c.sabrel.tp2d = true;
                    c.sabrel.nd1dim1 = 2;
                    c.sabrel.nd2dim1 = 3;
                }),
         "TP size must be evenly divided by nd1dim1 and nd2dim1 for tp2d."},
        {"SabrelHybridTp2dSkipsWindow",
         Config(SABREL,
                [](C& c) {
                    // With tp2d set, a window of 0 is accepted; the same window without tp2d is
                    // refused further down. The Ulysses degree of 2 divides CP 4.
                    c.cpSize = 4;
                    c.sabrel.cpAlgorithm = "hybird_cp_algo";
                    c.sabrel.tp2d = true;
                    c.sabrel.ulyssesDegree = 2;
                    c.sabrel.cpWindowSize = 0;
                }),
         ""},
        {"SabrelHybridUlyssesZero",
         Config(SABREL,
                [](C& c) {
                    // The Ulysses rule covers the adaptive algorithm as well as the plain hybrid
                    // one.
                    c.sabrel.cpAlgorithm = "hybird_adaptive_cp_algo";
                    c.sabrel.ulyssesDegree = 0;
                }),
         "Ulysses degree must be greater than 0."},
        {"SabrelHybridUlyssesNotDividingCp",
         Config(SABREL,
                [](C& c) {
                    // 3 divided by 2 leaves 1.
                    c.cpSize = 3;
                    c.sabrel.cpAlgorithm = "hybird_cp_algo";
                    c.sabrel.ulyssesDegree = 2;
                }),
         "CP size must be evenly divided by ulysses degree for hybird cp."},
        {"SabrelHybridWindowZero",
         Config(SABREL,
                [](C& c) {
                    // The degree keeps its default of 1, which divides CP, so the check gets as
                    // far as the window.
                    c.sabrel.cpAlgorithm = "hybird_cp_algo";
                    c.sabrel.cpWindowSize = 0;
                }),
         "CP Window size must be greater than 0."},
        {"SabrelHybridWindowProduct",
         Config(SABREL,
                [](C& c) {
                    // Degree 2 and window 4 each divide CP 4, but their product 8 does not, and
                    // the product is what counts.
                    c.cpSize = 4;
                    c.sabrel.cpAlgorithm = "hybird_cp_algo";
                    c.sabrel.ulyssesDegree = 2;
                    c.sabrel.cpWindowSize = 4;
                }),
         "CP size must be evenly divided by the product of ulysses degree and cp window size."},
        {"SabrelMegatronCpWindowNotDividing",
         Config(SABREL,
                [](C& c) {
                    // This algorithm tests the window alone, without the Ulysses degree: 4 divided
                    // by 3 leaves 1.
                    c.cpSize = 4;
                    c.sabrel.cpAlgorithm = "megatron_cp_algo";
                    c.sabrel.cpWindowSize = 3;
                }),
         "CP size must be evenly divided by cp window size."},
        {"SabrelMegatronCpWindowDividing",
         Config(SABREL,
                [](C& c) {
                    // The window of 2 divides CP 4.
                    c.cpSize = 4;
                    c.sabrel.cpAlgorithm = "megatron_cp_algo";
                    c.sabrel.cpWindowSize = 2;
                }),
         ""},
        {"SabrelAdaptiveHasNoWindowRule",
         Config(SABREL,
                [](C& c) {
                    // Same window of 0 that hybird_cp_algo refuses; the adaptive variant does not
                    // look at it.
                    c.sabrel.cpAlgorithm = "hybird_adaptive_cp_algo";
                    c.sabrel.cpWindowSize = 0;
                }),
         ""},
    };
}

}  // namespace

TEST(ParallelStrategyConfigCheck, EachRuleWithItsMessage)
{
    for (const Case& c : Cases()) {
        // Starts with recognisable text, so a pass that cleared or changed the string would be
        // noticed.
        std::string error = "caller's text";
        const bool passed = CheckParallelStrategyConfig(c.config, error);
        EXPECT_EQ(passed, c.message.empty()) << c.name << ": " << error;
        // A failure replaces the caller's text; a pass leaves it.
        EXPECT_EQ(error, c.message.empty() ? "caller's text" : c.message) << c.name;
    }
}

TEST(ParallelStrategyConfigCheck, EachSizeAtItsBoundaries)
{
    // Pointers to members let one loop set any of the six sizes, with the label that the range
    // message should carry.
    const struct {
        const char* label;
        uint32_t ParallelStrategyConfig::*size;
    } sizes[] = {
        {"PP", &ParallelStrategyConfig::ppSize}, {"TP", &ParallelStrategyConfig::tpSize},
        {"DP", &ParallelStrategyConfig::dpSize}, {"CP", &ParallelStrategyConfig::cpSize},
        {"EP", &ParallelStrategyConfig::epSize}, {"MOE_TP", &ParallelStrategyConfig::moeTpSize},
    };
    for (const auto& s : sizes) {
        // The value below the range, its upper end, and the first one above it. At 10000 with the
        // rest at 1, the product stays under 600000.
        for (const uint32_t value : {0u, 10000u, 10001u}) {
            ParallelStrategyConfig config = Config(MEGATRON);
            config.*s.size = value;
            // With DP left at 1, an EP of 10000 would pass the range test and then fail the
            // divisibility rule.
            if (s.size == &ParallelStrategyConfig::epSize && value == 10000u) {
                config.dpSize = value;  // the Megatron rule wants DP a multiple of EP
            }
            std::string error;
            const bool passed = CheckParallelStrategyConfig(config, error);
            EXPECT_EQ(passed, value == 10000u) << s.label << " " << value << ": " << error;
            EXPECT_EQ(error, value == 10000u ? "" : s.label + RANGE_TAIL) << s.label << " " << value;
        }
    }
}

TEST(ParallelStrategyConfig, DefaultsAndAnEqualityBlindOnlyToTheLevel)
{
    const ParallelStrategyConfig defaults;
    EXPECT_EQ(defaults.algorithm, MEGATRON);
    // Compared as lists, so a failure prints all six values together. The three zeros make the
    // request state PP, TP and DP itself, since the check refuses 0.
    EXPECT_EQ(std::vector<uint32_t>({defaults.ppSize, defaults.tpSize, defaults.dpSize, defaults.cpSize,
                                     defaults.epSize, defaults.moeTpSize}),
              std::vector<uint32_t>({0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(defaults.sabrel, Vorn::Protocol::SabrelCpSettings{});
    EXPECT_FALSE(defaults.sabrel.tp2d);
    EXPECT_TRUE(defaults.sabrel.cpAlgorithm.empty());
    EXPECT_EQ(std::vector<uint32_t>({defaults.sabrel.nd1dim1, defaults.sabrel.nd2dim1, defaults.sabrel.ulyssesDegree,
                                     defaults.sabrel.cpWindowSize}),
              std::vector<uint32_t>({1, 1, 1, 1}));

    ParallelStrategyConfig other = defaults;
    // Neither level nor worldSize takes part in equality: both differ here and the objects still
    // compare equal.
    other.level = "l1";
    other.worldSize = 64;
    EXPECT_EQ(other, defaults);

    // Each entry moves one compared field away from its default. A field added to the comparison
    // needs an entry here, or its effect goes untested.
    const std::vector<std::function<void(ParallelStrategyConfig&)>> changes = {
        [](ParallelStrategyConfig& c) { c.algorithm = VLLM; },
        [](ParallelStrategyConfig& c) { c.ppSize = 2; },
        [](ParallelStrategyConfig& c) { c.tpSize = 2; },
        [](ParallelStrategyConfig& c) { c.dpSize = 2; },
        [](ParallelStrategyConfig& c) { c.cpSize = 2; },
        [](ParallelStrategyConfig& c) { c.epSize = 2; },
        [](ParallelStrategyConfig& c) { c.moeTpSize = 2; },
        [](ParallelStrategyConfig& c) { c.sabrel.tp2d = true; },
        [](ParallelStrategyConfig& c) { c.sabrel.nd1dim1 = 2; },
        [](ParallelStrategyConfig& c) { c.sabrel.nd2dim1 = 2; },
        [](ParallelStrategyConfig& c) { c.sabrel.cpAlgorithm = "ulysses_cp_algo"; },
        [](ParallelStrategyConfig& c) { c.sabrel.ulyssesDegree = 2; },
        [](ParallelStrategyConfig& c) { c.sabrel.cpWindowSize = 2; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy each time, so exactly one field differs. If changes piled up, the first
        // would make all later comparisons unequal and hide a field that equality ignores.
        ParallelStrategyConfig changed = defaults;
        changes[i](changed);
        // The index counts from 0 in the list above; change 8, for example, is nd1dim1.
        EXPECT_NE(changed, defaults) << "change " << i;
    }
}
