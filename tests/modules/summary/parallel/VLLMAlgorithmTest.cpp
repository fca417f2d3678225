// The vLLM algorithm driven as the Summary handlers drive it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/summary/parallel/VLLMParallelStrategyAlgorithm.h"
#include "tests/modules/summary/parallel/AlgorithmDriver.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::CommInfoMap;
using Vorn::Module::Summary::VLLMParallelStrategyAlgorithm;
using Vorn::Test::ByType;
using Vorn::Test::CommTime;
using Vorn::Test::CountingRanks;
using Vorn::Test::GroupsByType;
using Vorn::Test::MakeConfig;
using Vorn::Test::ParallelSizes;
using Vorn::Test::RecordedCode;
using Vorn::Test::VLLM;
using Strings = std::vector<std::string>;
using Sizes = std::vector<uint32_t>;

// Makes the two derived expert data-parallel sizes readable for the tests; the behaviour is that
// of the base class.
class Vllm : public VLLMParallelStrategyAlgorithm {
public:
    using VLLMParallelStrategyAlgorithm::externalDpSize;
    using VLLMParallelStrategyAlgorithm::innerDpSize;
};

// Describes 2 × 4 × 2 = 16 ranks. The expert size regroups those ranks and does not multiply their
// number.
const ParallelSizes WORKED_EXAMPLE = {.tp = 2, .dp = 4, .pp = 2, .ep = 4};

// The driver and the algorithm in it live for one test, so two arrangements inside a test act on
// the same object.
class VllmTest : public Vorn::Test::RequestErrorTest {
protected:
    bool Arrange(const std::string& dimension, const ParallelSizes& sizes)
    {
        return drive.Arrange(dimension, MakeConfig(VLLM, sizes));
    }

    Vorn::Test::AlgorithmDriver<Vllm> drive;
    // Bound to a member of the driver above, so the driver has to be declared first.
    Vorn::Test::OpenAlgorithm<Vllm>& vllm = drive.algorithm;
};

TEST_F(VllmTest, WorkedExample)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", WORKED_EXAMPLE)) << drive.error;
    // The expert size is split over tensor and data ranks: 4 / 2 = 2 data ranks lie inside an
    // expert group, and 4 / 2 = 2 such blocks remain outside. Their product is the data size of 4,
    // so the full order covers the same 16 ranks as the short one.
    EXPECT_EQ(vllm.innerDpSize, 2u);
    EXPECT_EQ(vllm.externalDpSize, 2u);
    EXPECT_EQ(vllm.shownParallelOrder, (Strings{"tp", "pp", "dp"}));
    EXPECT_EQ(vllm.shownParallelSizes, (Sizes{2, 2, 4}));
    EXPECT_EQ(vllm.shownFullParallelOrder, (Strings{"tp", "pp", "innerDp", "externalDp"}));
    EXPECT_EQ(vllm.shownFullParallelSizes, (Sizes{2, 2, 2, 2}));
    const auto view = vllm.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 16u);
    // Tensor runs fastest, then pipeline, then data: rank 5 = 1 × 4 + 0 × 2 + 1. The column joins
    // data and tensor, 1 × 2 + 1 = 3, and the row is the pipeline stage.
    const auto& cell = view.arrangementElements[5];
    EXPECT_EQ(cell.name, "dp1-pp0-tp1");
    EXPECT_EQ(cell.position.x, 3u);
    EXPECT_EQ(cell.position.y, 0u);
    EXPECT_EQ(cell.attribute.at("epIndex"), 1u);
    EXPECT_EQ(cell.ranks, (std::vector<uint32_t>{5}));
    EXPECT_EQ(cell.formattedRanks, "5");
    // An expert group joins both tensor ranks with two neighbouring data indexes of one stage.
    // Data ranks are 4 apart, which gives 0, 1, 4, 5; ranks 2 and 3 belong to the other stage.
    EXPECT_EQ(ByType(view.connections),
              (GroupsByType{
                  {"tp", {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 13}, {14, 15}}},
                  {"pp", {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {8, 10}, {9, 11}, {12, 14}, {13, 15}}},
                  {"dp", {{0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}}},
                  {"exp", {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}}},
              }));
    // The order in the list is lost in the map compared above, so the place of "exp" at the end is
    // checked separately.
    EXPECT_EQ(Vorn::Test::TypeOrder(view.connections).back(), "exp");
    EXPECT_EQ(ByType(vllm.GetArrangementRanks(drive.error)), ByType(view.connections));
}

TEST_F(VllmTest, ReplicaViewHasNoConnections)
{
    ASSERT_TRUE(Arrange("ep-dp", WORKED_EXAMPLE)) << drive.error;
    const auto view = vllm.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 4u);
    EXPECT_EQ(view.arrangementElements[3].name, "dp3");
    // Each cell stands for one data index and holds tp × pp = 4 consecutive ranks, written as a
    // span. The pairs in the stage view are written with a comma instead.
    EXPECT_EQ(view.arrangementElements[3].formattedRanks, "12-15");
    EXPECT_EQ(view.indicatorAttributes.size(), 4u);
    EXPECT_TRUE(view.connections.empty());
}

TEST_F(VllmTest, StageViewListsEveryGroupTwice)
{
    ASSERT_TRUE(Arrange("ep-dp-pp", {.tp = 2, .dp = 2, .pp = 2})) << drive.error;
    const auto view = vllm.GetParallelView();
    std::vector<std::string> ranks;
    for (const auto& cell : view.arrangementElements) {
        ranks.push_back(cell.formattedRanks);
    }
    EXPECT_EQ(ranks, (Strings{"0,1", "2,3", "4,5", "6,7"}));
    // The members are cell indexes here, not ranks: cells 0 and 1 are the two stages of replica 0.
    // ByType collects groups in sets, so repeated groups vanish in this comparison, and the list
    // size below is what reveals them.
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"dp", {{0, 2}, {1, 3}}}, {"pp", {{0, 1}, {2, 3}}}}));
    EXPECT_EQ(view.connections.size(), 8u);  // 8 ranks over 4 cells: each group twice
}

TEST_F(VllmTest, ContextViewHasNoLegendAndNoPerformance)
{
    Vorn::Test::LogCapture log;
    const auto config = MakeConfig(VLLM, {.tp = 2, .dp = 2, .pp = 2});
    // The arrangement succeeds at this dimension although neither the legend nor the performance
    // supports it. The cells are those of data and pipeline, 2 × 2 = 4.
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp", config)) << drive.error;
    const auto view = vllm.GetParallelView();
    EXPECT_TRUE(view.indicatorAttributes.empty());
    EXPECT_EQ(log.Count("Failed to set indicator attributes for the vLLM. Unexpected dimension."), 1u);
    EXPECT_EQ(view.arrangementElements.size(), 4u);
    EXPECT_EQ(ByType(view.connections).size(), 2u);  // "dp" and "pp"
    EXPECT_FALSE(drive.Performance("ep-dp-pp-cp", config, CountingRanks(8)));
    EXPECT_EQ(drive.error, "Failed to get parallelism performance indicator for the vLLM. Unexpected dimension.");
}

TEST_F(VllmTest, HiddenKinds)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", WORKED_EXAMPLE)) << drive.error;
    // The same algorithm was just arranged with ep 4. The expert groups must be gone now, so
    // nothing of the earlier connections may be carried over.
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.tp = 2, .dp = 4, .pp = 2})) << drive.error;  // ep 1
    EXPECT_EQ(ByType(vllm.GetParallelView().connections).count("exp"), 0u);
    EXPECT_EQ(vllm.shownFullParallelOrder, (Strings{"tp", "pp", "innerDp", "externalDp"}));

    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.dp = 2, .pp = 2})) << drive.error;  // tp 1
    const auto view = vllm.GetParallelView();
    EXPECT_EQ(ByType(view.connections).count("tp"), 0u);
    // A tensor size of 1 drops out of the cell names as well as the connections. Index 3 is then
    // data 1 × 2 + stage 1.
    EXPECT_EQ(view.arrangementElements[3].name, "dp1-pp1");
}

TEST_F(VllmTest, ConnectionsBeforeAnyViewFail)
{
    // Called without an arrangement, which is the precondition that the error reports. The
    // untouched algorithm still has a view, made of one cell.
    EXPECT_FALSE(vllm.GetConnections(drive.error));
    EXPECT_EQ(vllm.GetParallelView().arrangementElements.size(), 1u);
    EXPECT_EQ(drive.error, "Failed to get connections for vLLM. Parallel strategy configs have not been updated yet.");
    EXPECT_EQ(RecordedCode(), 2102);
}

TEST_F(VllmTest, AnotherIdentifierFailsAfterTheConfigurationCopy)
{
    const auto config = MakeConfig(Vorn::Test::MEGATRON, {.tp = 2});
    EXPECT_FALSE(vllm.UpdateParallelView("ep-dp-pp-cp-tp", config, drive.error));
    EXPECT_EQ(drive.error, "Failed to update parallel view. Unexpected algorithm for the vLLM.");
    EXPECT_EQ(RecordedCode(), 3303);
    // The copy comes before the identifier check, so a failed update replaces the stored
    // configuration too. A caller cannot take the stored one as proof that the last update
    // succeeded.
    EXPECT_EQ(vllm.GetStrategyConfig(), config);
}

TEST_F(VllmTest, PerformanceByDimension)
{
    const auto config = MakeConfig(VLLM, {.dp = 2, .pp = 2});
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp-tp", config)) << drive.error;
    auto other = config;
    // A different pipeline size makes this another configuration than the arranged one.
    // Performance is refused with a message and without a recorded code.
    other.ppSize = 1;
    EXPECT_FALSE(drive.Performance("ep-dp-pp-cp-tp", other, CountingRanks(4)));
    EXPECT_EQ(drive.error, "Failed to get parallelism performance indicator for the vLLM. Unexpected parallel config.");
    EXPECT_EQ(RecordedCode(), 0);

    ASSERT_TRUE(drive.Performance("ep-dp-pp-cp-tp", config, CountingRanks(4))) << drive.error;
    EXPECT_EQ(drive.performance.size(), 4u);
    // CountingRanks gives rank r the computing time r + 1, so rank 3 has 4.
    EXPECT_DOUBLE_EQ(drive.Entry(3)->values.at("computing"), 4);
    ASSERT_TRUE(drive.Performance("ep-dp-pp", config, CountingRanks(4))) << drive.error;
    EXPECT_DOUBLE_EQ(drive.Entry(1)->values.at("computingMax"), 2);  // tp 1: one rank per group
    // Pipeline inside data: ranks 0, 1 (the two stages of replica 0) form data group 0.
    ASSERT_TRUE(drive.Performance("ep-dp", config, CountingRanks(4))) << drive.error;
    // Entry hands back a pointer that is dereferenced next. ASSERT stops the test here instead of
    // letting it read through null.
    ASSERT_NE(drive.Entry(0), nullptr);
    EXPECT_DOUBLE_EQ(drive.Entry(0)->values.at("Sum of Max computing"), 1 + 2);
    // Replica 1 holds ranks 2 and 3 with the times 3 and 4. Stages of a replica are neighbours
    // here, whereas the Sabrel layout puts them a whole tp × cp × dp block apart.
    EXPECT_DOUBLE_EQ(drive.Entry(1)->values.at("Sum of Max computing"), 3 + 4);
}

TEST_F(VllmTest, ReductionDropsExpertTimesBelowTheFinestView)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2, .ep = 2})) << drive.error;
    // Rank 3 has no data at all. Group 0 averages its two tensor times, (2 + 4) / 2 = 3, and group
    // 1 divides by the one rank present and keeps 6. The expert time of rank 0 is removed from the
    // stage view and returns in the finest one.
    const CommInfoMap data = {{"0", {CommTime("tp", 2, "0"), CommTime("exp", 5, "0")}},
                              {"1", {CommTime("tp", 4, "1")}},
                              {"2", {CommTime("tp", 6, "2")}}};
    EXPECT_TRUE(vllm.ReduceCommunicationDataByDimension(data, "ep-dp").empty());
    const CommInfoMap stages = vllm.ReduceCommunicationDataByDimension(data, "ep-dp-pp");
    ASSERT_EQ(stages.size(), 2u);  // group key rank / tp
    ASSERT_EQ(stages.at("0").size(), 1u);
    EXPECT_EQ(stages.at("0")[0].type, "tp");
    EXPECT_DOUBLE_EQ(stages.at("0")[0].time, 3);
    EXPECT_DOUBLE_EQ(stages.at("1")[0].time, 6);
    const CommInfoMap finest = vllm.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp-tp");
    EXPECT_EQ(finest.at("0").size(), 2u);
}

TEST_F(VllmTest, SlowRankAdviceThroughTheFilteredReduction)
{
    ASSERT_TRUE(Arrange("ep-dp-pp", {.dp = 2})) << drive.error;
    // The rank with the shorter synchronize time is the one the others wait for, so rank 1 with 8
    // against 10 is reported. Its large expert time would bring it to 58 against 11 if it were
    // counted, which is why the filter matters here.
    CommInfoMap data = {{"0", {CommTime("dp", 10), CommTime("exp", 1)}},
                        {"1", {CommTime("dp", 8), CommTime("exp", 50)}}};
    EXPECT_TRUE(vllm.CalculateSlowRankAdvice(data));
    bool match = false;
    const auto advice = vllm.GetSlowRankAdvice(match);
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].index, 1u);
    EXPECT_EQ(advice[0].name, "dp1");
    EXPECT_EQ(advice[0].synchronizeTime.count("exp"), 0u);
}

TEST_F(VllmTest, AdviceIsTheBasesAdvice)
{
    std::vector<std::string> advice;
    // No view is arranged first: this advice works from the indicator values passed in. The
    // comparison takes the 24 leading characters and leaves the rest of the text open.
    vllm.GetAdvice("ep-dp-pp-cp-tp", advice, {{0, {{"computing", 10}}}, {1, {{"computing", 12}}}});
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].substr(0, 24), "Computing has some issue");
}

// Configurations the check refuses but the stored-configuration road may register.
TEST_F(VllmTest, ExpertSizesThatCannotBeDerivedStayOne)
{
    Vorn::Test::LogCapture log;
    // Starts from a configuration that yields 2, so the value 1 expected below proves a reset and
    // not just an untouched default.
    vllm.SetStrategyConfig(MakeConfig(VLLM, WORKED_EXAMPLE));
    EXPECT_EQ(vllm.innerDpSize, 2u);
    // In turn, the expert size is smaller than the tensor size (2 / 4), not a multiple of it (3 /
    // 2) and zero. None gives a whole number of at least one data rank per expert group.
    const ParallelSizes unchecked[] = {
        {.tp = 4, .dp = 2, .ep = 2}, {.tp = 2, .dp = 2, .ep = 3}, {.tp = 2, .dp = 2, .ep = 0}};
    for (const ParallelSizes& sizes : unchecked) {
        vllm.SetStrategyConfig(MakeConfig(VLLM, sizes));
        EXPECT_EQ(vllm.innerDpSize, 1u);
        EXPECT_EQ(vllm.externalDpSize, 1u);
    }
    // One line for each refused configuration. The capture began before the valid one, so that one
    // must not log this.
    EXPECT_EQ(log.Count("for the vLLM; the expert data-parallel sizes stay 1."), 3u);
}

TEST_F(VllmTest, AnImpossibleExpertIndexIsLoggedOncePerView)
{
    Vorn::Test::LogCapture log;
    // dp × tp / ep = 2 / 4 = 0.
    EXPECT_FALSE(Arrange("ep-dp-pp-cp-tp", {.dp = 2, .pp = 2, .ep = 4}));
    const auto view = vllm.GetParallelView();
    // The cells are built before the connections fail, so all 2 × 2 of them are still there, each
    // with a usable expert index of 0.
    ASSERT_EQ(view.arrangementElements.size(), 4u);
    for (const auto& cell : view.arrangementElements) {
        EXPECT_EQ(cell.attribute.at("epIndex"), 0u);
    }
    EXPECT_EQ(log.Count("The expert index of the vLLM view cannot be computed"), 1u);
    // externalDp = 2 / 4 = 0: the expert groups meet the rank-group check.
    EXPECT_EQ(RecordedCode(), 2301);
    EXPECT_EQ(drive.error, "Failed to get connections by token list for the vLLM. Group name: exp");
}

}  // namespace
