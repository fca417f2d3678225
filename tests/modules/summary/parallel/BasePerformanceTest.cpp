/*
 * Checks the figures computed from step times per rank: values of single ranks, maxima, minima and
 * ranges of groups, sums per dp index, the rounding, and the advice drawn from a spread. Arrange
 * sets the strides of the layout and comes before Performance, which reuses the stored
 * configuration with a dimension of its own. Group results stay in the probe between passes, so a
 * test that needs new ones resets it or takes a new probe. The rounding and advice tests call
 * static functions and need no probe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/modules/summary/parallel/ParallelTestConfigs.h"
#include "tests/modules/summary/parallel/ProbeAlgorithm.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::BaseParallelStrategyAlgorithm;
using Vorn::Module::Summary::ElementPerformance;
using Vorn::Module::Summary::PerformanceQueryParams;
using Vorn::Module::Summary::StepStatisticData;
using Vorn::Module::Summary::StepStatisticMap;
using Vorn::Test::MakeConfig;
using Vorn::Test::MEGATRON;
using Vorn::Test::MEGATRON_PP_INSIDE;
using Vorn::Test::ParallelSizes;
using Vorn::Test::ProbeAlgorithm;

// Sets pureCommunication equal to communication, so nothing overlaps unless a test sets
// overlapCommunication, and npuTime to the sum of the three times. Preparing defaults to -1, a
// negative value that totals leave out.
StepStatisticData Rank(double computing, double communication = 0, double free = 0, double preparing = -1)
{
    StepStatisticData data;
    data.computing = computing;
    data.communication = communication;
    data.pureCommunication = communication;
    data.free = free;
    data.preparing = preparing;
    data.npuTime = computing + communication + free;
    return data;
}

// Keeps the order of the list, so a comparison through it also checks the order in which entries
// were produced.
std::vector<uint32_t> Indexes(std::vector<ElementPerformance> list)
{
    std::vector<uint32_t> indexes;
    for (const auto& entry : list) {
        indexes.push_back(entry.index);
    }
    return indexes;
}

// Arrange stores the configuration in params, so the later query carries the same sizes as the
// layout.
class PerformanceTest : public ::testing::Test {
protected:
    // The arrangement first (the strides of the layout), then a performance pass, each under
    // one lock as the handlers hold it.
    void Arrange(const std::string& algorithm, const ParallelSizes& sizes)
    {
        params.config = MakeConfig(algorithm, sizes);
        const auto lock = probe.Lock();
        std::string error;
        // ASSERT returns from the enclosing function, which is why Arrange is void. The finest
        // dimension serves for all later queries, because the grouping follows from the sizes and
        // not from the arranged view.
        ASSERT_TRUE(probe.UpdateParallelView("ep-dp-pp-cp-tp", params.config, error));
        ASSERT_TRUE(probe.GetConnections(error));
    }

    std::vector<ElementPerformance> Performance(const std::string& dimension, const StepStatisticMap& data)
    {
        params.dimension = dimension;
        std::vector<ElementPerformance> performance;
        std::string error;
        const auto lock = probe.Lock();
        // Non-fatal because this function returns a value; after a failure the caller still gets
        // what was collected.
        EXPECT_TRUE(probe.GetPerformanceIndicator(params, data, performance, error)) << error;
        return performance;
    }

    ProbeAlgorithm probe;
    PerformanceQueryParams params;
};

TEST_F(PerformanceTest, EmptyRankMapGivesNothing)
{
    Arrange(MEGATRON, {.tp = 2, .dp = 2});
    EXPECT_TRUE(Performance("ep-dp-pp-cp-tp", {}).empty());
    EXPECT_TRUE(Performance("ep-dp", {}).empty());
    // The layout has 4 ranks, but without data no group entry is created for them.
    EXPECT_TRUE(probe.tpGroupMax.empty());
    EXPECT_TRUE(probe.cpGroupMax.empty());
    EXPECT_TRUE(probe.dpGroupSum.empty());
}

TEST_F(PerformanceTest, RankValuesAndRanksBeyondTheWorld)
{
    Arrange(MEGATRON, {.tp = 2, .dp = 4});
    StepStatisticData rank0 = Rank(10.0004, 5, 5, -3);
    rank0.overlapCommunication = 2;
    rank0.stage = 1.5;
    // The layout has 2 × 4 = 8 ranks, yet rank 11 is listed as well. It comes after rank 0
    // although it is given first.
    const auto performance = Performance("ep-dp-pp-cp-tp", {{11, Rank(0, 0, 0, 0)}, {0, rank0}});
    ASSERT_EQ(Indexes(performance), (std::vector<uint32_t>{0, 11}));
    const auto& values = performance[0].values;
    EXPECT_DOUBLE_EQ(values.at("computing"), 10);
    // 10.0004 - 2 = 8.0004 is rounded to 8. The overlap itself is filed under notOverlapped, and
    // pure communication under overlapped.
    EXPECT_DOUBLE_EQ(values.at("pureComputing"), 8);
    EXPECT_DOUBLE_EQ(values.at("notOverlapped"), 2);
    EXPECT_DOUBLE_EQ(values.at("overlapped"), 5);
    EXPECT_DOUBLE_EQ(values.at("preparing"), -3);
    EXPECT_DOUBLE_EQ(values.at("stage"), 1.5);
    // A negative preparing adds nothing to the total 10.0004 + 5 + 5.
    EXPECT_DOUBLE_EQ(values.at("computingRatio"), 50.001);
    // 5 of 20.0004 is 24.99950001 %, which rounds up to 25.
    EXPECT_DOUBLE_EQ(values.at("communicationRatio"), 25);
    // All times 0: both ratios 0.
    EXPECT_DOUBLE_EQ(performance[1].values.at("computingRatio"), 0);
    EXPECT_DOUBLE_EQ(performance[1].values.at("communicationRatio"), 0);
    EXPECT_EQ(performance[0].values.size(), 12u);
}

TEST_F(PerformanceTest, GroupsStayCachedUntilReset)
{
    Arrange(MEGATRON, {.tp = 2, .dp = 2});
    // tp 2 makes pairs: ranks 0 and 1 are group 0, ranks 2 and 3 are group 1.
    const StepStatisticMap first = {{0, Rank(4, 1)}, {1, Rank(6, 3)}, {2, Rank(0)}, {3, Rank(0)}};
    auto performance = Performance("ep-dp-pp-cp", first);
    ASSERT_EQ(Indexes(performance), (std::vector<uint32_t>{0}));  // group 1 computed nothing
    const auto& values = performance[0].values;
    EXPECT_DOUBLE_EQ(values.at("computingMax"), 6);
    EXPECT_DOUBLE_EQ(values.at("computingMin"), 4);
    EXPECT_DOUBLE_EQ(values.at("computingRange"), 2);
    EXPECT_DOUBLE_EQ(values.at("overlappedMax"), 3);
    // npuTime is 4 + 1 = 5 and 6 + 3 = 9, hence a range of 4.
    EXPECT_DOUBLE_EQ(values.at("npuTimeRange"), 4);
    EXPECT_EQ(values.size(), 14u);

    // New times for the same ranks: group 0 keeps its first result, while group 1, which had no
    // computing time before, is filled from this data.
    const StepStatisticMap second = {{0, Rank(40)}, {1, Rank(60)}, {2, Rank(1)}, {3, Rank(2)}};
    performance = Performance("ep-dp-pp-cp", second);
    ASSERT_EQ(Indexes(performance), (std::vector<uint32_t>{0, 1}));
    EXPECT_DOUBLE_EQ(performance[0].values.at("computingMax"), 6);  // kept
    EXPECT_DOUBLE_EQ(performance[1].values.at("computingMax"), 2);  // computed now

    probe.ResetState();
    Arrange(MEGATRON, {.tp = 2, .dp = 2});
    // After the reset and a new arrangement the same data gives 60 instead of the kept 6.
    performance = Performance("ep-dp-pp-cp", second);
    EXPECT_DOUBLE_EQ(performance[0].values.at("computingMax"), 60);
}

TEST_F(PerformanceTest, ContextGroupsRoundEveryValue)
{
    Arrange(MEGATRON, {.tp = 2, .cp = 2, .dp = 1, .pp = 2});
    StepStatisticMap data;
    for (uint32_t rank = 0; rank < 8; ++rank) {
        // A group is 2 tp × 2 cp = 4 ranks. The largest value of ranks 0-3 is 4.00049, which is
        // rounded to 4.
        data[rank] = Rank(1.00049 + rank);
    }
    const auto performance = Performance("ep-dp-pp", data);
    ASSERT_EQ(Indexes(performance), (std::vector<uint32_t>{0, 1}));
    EXPECT_DOUBLE_EQ(performance[0].values.at("computingMax"), 4);  // ranks 0-3, rounded
    EXPECT_DOUBLE_EQ(performance[0].values.at("computingMin"), 1);
    EXPECT_DOUBLE_EQ(performance[1].values.at("computingMax"), 8);
}

TEST_F(PerformanceTest, DataGroupsFollowTheLayout)
{
    // dp 2, pp 2, one rank per context group; rank r computes r + 1.
    const StepStatisticMap data = {{0, Rank(1)}, {1, Rank(2)}, {2, Rank(3)}, {3, Rank(4)}};
    struct Case {
        std::string algorithm;
        double dp0;
        double dp1;
    };
    // With dp inside, dp 0 holds ranks 0 and 2 (1 + 3 = 4) and dp 1 ranks 1 and 3 (6). With pp
    // inside, dp 0 holds ranks 0 and 1 (1 + 2 = 3) and dp 1 ranks 2 and 3 (7).
    for (const Case& c : {Case{MEGATRON, 4, 6}, Case{MEGATRON_PP_INSIDE, 3, 7}}) {
        // A new probe per layout, because group results kept from the first would answer for the
        // second. The lock is declared after it and is therefore released before the probe is
        // destroyed.
        ProbeAlgorithm fresh;
        PerformanceQueryParams query{"", "ep-dp", MakeConfig(c.algorithm, {.dp = 2, .pp = 2})};
        std::string error;
        const auto lock = fresh.Lock();
        ASSERT_TRUE(fresh.UpdateParallelView("ep-dp", query.config, error));
        std::vector<ElementPerformance> performance;
        ASSERT_TRUE(fresh.GetPerformanceIndicator(query, data, performance, error));
        const auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };
        // The order of the entries is not part of this check, so they are sorted by index first.
        std::sort(performance.begin(), performance.end(), byIndex);
        ASSERT_EQ(Indexes(performance), (std::vector<uint32_t>{0, 1})) << c.algorithm;
        EXPECT_DOUBLE_EQ(performance[0].values.at("Sum of Max computing"), c.dp0) << c.algorithm;
        EXPECT_DOUBLE_EQ(performance[1].values.at("Sum of Max computing"), c.dp1) << c.algorithm;
        EXPECT_EQ(performance[0].values.size(), 4u);
    }
}

TEST_F(PerformanceTest, UnknownDimensionFailsAfterAggregating)
{
    Arrange(MEGATRON, {.tp = 2, .dp = 2});
    params.dimension = "ep";
    std::vector<ElementPerformance> performance;
    std::string error;
    // Ranks are grouped before the dimension is looked at. Ranks 0 and 2 fall into two tp groups
    // and two dp groups, which stay filled although the call fails and returns no entries.
    EXPECT_FALSE(probe.GetPerformanceIndicator(params, {{0, Rank(1)}, {2, Rank(1)}}, performance, error));
    EXPECT_TRUE(performance.empty());
    EXPECT_EQ(probe.tpGroupMax.size(), 2u);
    EXPECT_EQ(probe.dpGroupSum.size(), 2u);
}

TEST_F(PerformanceTest, ZeroSizesLogInsteadOfDividing)
{
    // Created first so that it sees the messages of the calls below. The fields are set by hand,
    // without an arrangement, to bring zero sizes into the calculations.
    Vorn::Test::LogCapture log;
    probe.worldRanks = 4;
    probe.tpStride = 0;
    probe.CalculateTpGroupIndicators({{0, Rank(1)}});
    probe.config.tpSize = 0;
    probe.CalculateCpGroupIndicators();
    std::vector<ElementPerformance> performance;
    probe.GetTpGroupPerformance(performance);
    EXPECT_TRUE(performance.empty());
    EXPECT_TRUE(probe.tpGroupMax.empty());
    EXPECT_EQ(log.Count("size is 0"), 3u);
}

TEST(RoundToThousandth, HalvesAwayFromZeroAndTinyValuesToZero)
{
    // 0.0005 is a half and goes up to 0.001, while 0.0004 goes to 0. The largest double would
    // overflow when multiplied by 1000 and is expected as 0, not as infinity.
    const std::pair<double, double> cases[] = {
        {12.3456, 12.346}, {-12.3456, -12.346}, {0.0005, 0.001}, {0.0004, 0}, {1e-10, 0},
        {std::numeric_limits<double>::max(), 0},
    };
    for (const auto& [value, rounded] : cases) {
        EXPECT_DOUBLE_EQ(BaseParallelStrategyAlgorithm::RoundToThousandth(value), rounded) << value;
    }
}

// Common start of the computing advice; tests append the difference with six decimals and the
// unit.
const std::string COMPUTING_ADVICE =
    "Computing has some issues, because the max difference of \"Computing\" has reached ";

ElementPerformance RankValues(uint32_t index, double computing, double overlapped, double free, double preparing)
{
    return {index, {{"computing", computing}, {"overlapped", overlapped}, {"free", free}, {"preparing", preparing}}};
}

TEST(Advice, SpreadAboveFivePercentOfTheMeanStepTime)
{
    std::vector<std::string> advice;
    // Step times 10 and 12 have a mean of 11, so the limit is 0.55 and the difference of 2 exceeds
    // it. Negative preparing values are left out; counting -100 would make the mean negative.
    BaseParallelStrategyAlgorithm::GenerateAdvice("ep-dp-pp-cp-tp", advice,
                                                  {RankValues(0, 10, 0, 0, -1), RankValues(1, 12, 0, 0, -100)});
    EXPECT_EQ(advice, (std::vector<std::string>{COMPUTING_ADVICE + "2.000000us."}));

    advice.clear();  // mean 40, difference 2: exactly 5 %
    BaseParallelStrategyAlgorithm::GenerateAdvice("ep-dp-pp-cp-tp", advice,
                                                  {RankValues(0, 39, 0, 0, 0), RankValues(1, 41, 0, 0, 0)});
    EXPECT_TRUE(advice.empty());

    advice.clear();
    // The sums 3 and 12.5 have a mean of 7.75 and a limit of 0.3875. All three spreads exceed it,
    // and the texts come in the order computing, communication, free.
    BaseParallelStrategyAlgorithm::GenerateAdvice("ep-dp-pp-cp-tp", advice,
                                                  {RankValues(0, 1, 1, 1, 0), RankValues(1, 3, 4, 5.5, 0)});
    ASSERT_EQ(advice.size(), 3u);
    EXPECT_EQ(advice[0], COMPUTING_ADVICE + "2.000000us.");
    EXPECT_EQ(advice[1], "Communication has some issues, because the max difference of \"Communication(Not "
                         "Overlapped)\" has reached 3.000000us.");
    EXPECT_EQ(advice[2], "Free has some issues, because the max difference of \"Free\" has reached 4.500000us.");
}

TEST(Advice, OnlyTheFinestViewWithTimes)
{
    // 10 against 20 would be reported in the finest view, so the silence below is due to the
    // dimension alone.
    const std::vector<ElementPerformance> spread = {RankValues(0, 10, 0, 0, 0), RankValues(1, 20, 0, 0, 0)};
    for (const char* dimension : {"ep-dp", "ep-dp-pp", "ep-dp-pp-cp", "other"}) {
        std::vector<std::string> advice;
        BaseParallelStrategyAlgorithm::GenerateAdvice(dimension, advice, spread);
        EXPECT_TRUE(advice.empty()) << dimension;
    }
    // Shared by both calls, so a text from either would show. An empty list and step times of 0
    // both give no advice.
    std::vector<std::string> advice;
    BaseParallelStrategyAlgorithm::GenerateAdvice("ep-dp-pp-cp-tp", advice, {});
    BaseParallelStrategyAlgorithm::GenerateAdvice("ep-dp-pp-cp-tp", advice,
                                                  {RankValues(0, 0, 0, 0, -5), RankValues(1, 0, 0, 0, 0)});
    EXPECT_TRUE(advice.empty());
}

}  // namespace
