#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/modules/summary/parallel/ProbeAlgorithm.h"

namespace {

using Vorn::Protocol::ParallelStrategyConfig;
using Vorn::Test::ProbeAlgorithm;

ParallelStrategyConfig Sizes(uint32_t tp, uint32_t dp)
{
    ParallelStrategyConfig config;
    config.algorithm = "probe(tp-cp-dp-pp)";
    config.tpSize = tp;
    config.dpSize = dp;
    config.ppSize = 1;
    return config;
}

TEST(BaseAlgorithmState, FreshObject)
{
    ProbeAlgorithm algorithm;
    const ParallelStrategyConfig config = algorithm.GetStrategyConfig();
    EXPECT_EQ(config.algorithm, "probe(tp-cp-dp-pp)");
    EXPECT_EQ(config.ppSize, 0u);
    EXPECT_EQ(config.tpSize, 0u);
    EXPECT_EQ(config.dpSize, 0u);
    EXPECT_EQ(config.cpSize, 1u);
    EXPECT_EQ(config.epSize, 1u);
    EXPECT_EQ(config.moeTpSize, 1u);
    EXPECT_EQ(algorithm.dimension, "ep-dp-pp-cp-tp");
    EXPECT_EQ(algorithm.viewSize, 0u);
    EXPECT_EQ(algorithm.worldRanks, 1u);
}

TEST(BaseAlgorithmState, SlotTwoCopiesEveryField)
{
    ProbeAlgorithm algorithm;
    ParallelStrategyConfig config = Sizes(4, 2);
    config.algorithm = "";
    config.level = "";
    config.sabrel.cpAlgorithm = "";
    config.sabrel.tp2d = true;
    config.sabrel.nd1dim1 = 2;
    config.sabrel.cpWindowSize = 3;
    algorithm.SetStrategyConfig(config);
    const ParallelStrategyConfig back = algorithm.GetStrategyConfig();
    EXPECT_EQ(back, config);
    EXPECT_EQ(back.algorithm, "");
    EXPECT_TRUE(back.sabrel.tp2d);
}

TEST(BaseAlgorithmState, ResetKeepsTheConfigurationAndTheLastFinestConnections)
{
    ProbeAlgorithm algorithm;
    const ParallelStrategyConfig config = Sizes(2, 2);
    algorithm.SetStrategyConfig(config);
    algorithm.dimension = "ep-dp";
    algorithm.ppInnerOrder = true;
    algorithm.worldRanks = 4;
    algorithm.tpStride = algorithm.cpStride = algorithm.dpStride = algorithm.ppStride = 2;
    algorithm.shownCount = algorithm.viewSize = 4;
    algorithm.shownTpStride = algorithm.shownCpStride = algorithm.shownDpStride = algorithm.shownPpStride = 2;
    algorithm.parallelOrder = {"tp", "dp"};
    algorithm.fullParallelOrder = {"tp", "ep", "dp"};
    algorithm.shownParallelOrder = {"tp"};
    algorithm.showMap["tp"] = {true, 2};
    algorithm.indicatorAttributes.resize(2);
    algorithm.arrangementElements.resize(4);
    algorithm.connections.resize(3);
    algorithm.allConnections.resize(3);
    algorithm.tpGroupMax[0] = {};
    algorithm.cpGroupMax[0] = {};
    algorithm.dpGroupSum[0] = {};
    algorithm.slowRankAdvice.resize(1);
    algorithm.matchSuccess = false;
    algorithm.reducerMap["ep-dp-pp"] = [](const auto& data) { return data; };

    algorithm.ResetState();

    EXPECT_FALSE(algorithm.ppInnerOrder);
    EXPECT_EQ(algorithm.viewSize, 0u);
    for (uint32_t stride : {algorithm.worldRanks, algorithm.tpStride, algorithm.cpStride, algorithm.dpStride,
                            algorithm.ppStride, algorithm.shownCount, algorithm.shownTpStride,
                            algorithm.shownCpStride, algorithm.shownDpStride, algorithm.shownPpStride}) {
        EXPECT_EQ(stride, 1u);
    }
    EXPECT_TRUE(algorithm.parallelOrder.empty());
    EXPECT_TRUE(algorithm.fullParallelOrder.empty());
    EXPECT_TRUE(algorithm.shownParallelOrder.empty());
    EXPECT_TRUE(algorithm.showMap.empty());
    EXPECT_TRUE(algorithm.indicatorAttributes.empty());
    EXPECT_TRUE(algorithm.arrangementElements.empty());
    EXPECT_TRUE(algorithm.connections.empty());
    EXPECT_TRUE(algorithm.tpGroupMax.empty());
    EXPECT_TRUE(algorithm.cpGroupMax.empty());
    EXPECT_TRUE(algorithm.dpGroupSum.empty());
    EXPECT_TRUE(algorithm.slowRankAdvice.empty());

    EXPECT_EQ(algorithm.GetStrategyConfig(), config);
    EXPECT_EQ(algorithm.dimension, "ep-dp");
    EXPECT_EQ(algorithm.allConnections.size(), 3u);
    EXPECT_FALSE(algorithm.matchSuccess);
    EXPECT_EQ(algorithm.reducerMap.count("ep-dp-pp"), 1u);
}

// Run under the thread sanitizer to see races; in a plain build it checks that a reader
// never sees a half-written configuration.
TEST(BaseAlgorithmState, ConfigurationAndResetFromManyThreads)
{
    ProbeAlgorithm algorithm;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 500; ++i) {
                const uint32_t size = 1 + (t + i) % 4;
                switch ((t + i) % 3) {
                    case 0: algorithm.SetStrategyConfig(Sizes(size, size)); break;
                    case 1: algorithm.ResetState(); break;
                    default: {
                        const auto config = algorithm.GetStrategyConfig();
                        if (config.tpSize != config.dpSize) {
                            torn = true;
                        }
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(torn);
}

}  // namespace
