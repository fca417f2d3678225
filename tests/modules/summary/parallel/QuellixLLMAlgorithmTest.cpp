// The Quellix-LLM algorithm driven as the Summary handlers drive it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "modules/summary/parallel/QuellixLLMParallelStrategyAlgorithm.h"
#include "tests/modules/summary/parallel/AlgorithmDriver.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::CommInfoMap;
using Vorn::Module::Summary::QuellixLLMParallelStrategyAlgorithm;
using Vorn::Test::ByType;
using Vorn::Test::CommTime;
using Vorn::Test::CountingRanks;
using Vorn::Test::GroupsByType;
using Vorn::Test::MakeConfig;
using Vorn::Test::ParallelSizes;
using Vorn::Test::QUELLIX;
using Vorn::Test::RecordedCode;

class QuellixTest : public Vorn::Test::RequestErrorTest {
protected:
    bool Arrange(const std::string& dimension, const ParallelSizes& sizes)
    {
        return drive.Arrange(dimension, MakeConfig(QUELLIX, sizes));
    }

    // (a, b) index pairs of the cells, in cell order.
    std::vector<std::pair<uint32_t, uint32_t>> Pairs(const char* a, const char* b)
    {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const auto& cell : drive.algorithm.GetParallelView().arrangementElements) {
            pairs.emplace_back(cell.attribute.at(a), cell.attribute.at(b));
        }
        return pairs;
    }

    Vorn::Test::AlgorithmDriver<QuellixLLMParallelStrategyAlgorithm> drive;
    Vorn::Test::OpenAlgorithm<QuellixLLMParallelStrategyAlgorithm>& quellix = drive.algorithm;
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
const Pairs FOUR_CELLS = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

TEST_F(QuellixTest, TwoWheelsAndBothKindsOfGroups)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2, .ep = 2, .moeTp = 2})) << drive.error;
    EXPECT_EQ(Pairs("tpIndex", "dpIndex"), FOUR_CELLS);
    EXPECT_EQ(Pairs("moeTpIndex", "epIndex"), FOUR_CELLS);
    const auto view = quellix.GetParallelView();
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"tp", {{0, 1}, {2, 3}}},
                                                      {"dp", {{0, 2}, {1, 3}}},
                                                      {"moeTp", {{0, 1}, {2, 3}}},
                                                      {"exp", {{0, 2}, {1, 3}}}}));
    const auto types = Vorn::Test::TypeOrder(view.connections);
    EXPECT_TRUE(types.back() == "exp" || types.back() == "moeTp");
    EXPECT_EQ(ByType(quellix.allConnections), ByType(view.connections));
}

TEST_F(QuellixTest, HiddenExpertKinds)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2, .ep = 4})) << drive.error;  // moeTp 1
    GroupsByType groups = ByType(quellix.GetParallelView().connections);
    EXPECT_EQ(groups.count("moeTp"), 0u);
    EXPECT_EQ(groups.at("exp"), (std::set<std::vector<uint32_t>>{{0, 1, 2, 3}}));
    for (const auto& [moeTp, ep] : Pairs("moeTpIndex", "epIndex")) {
        EXPECT_EQ(moeTp, 0u);
    }
    EXPECT_EQ(Pairs("moeTpIndex", "epIndex").back().second, 3u);

    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2, .moeTp = 4})) << drive.error;  // ep 1
    groups = ByType(quellix.GetParallelView().connections);
    EXPECT_EQ(groups.count("moeTp"), 0u);
    EXPECT_EQ(groups.count("exp"), 0u);
    EXPECT_EQ(quellix.shownFullParallelOrder, (std::vector<std::string>{"ep"}));  // kept from the view before
}

TEST_F(QuellixTest, ReplicaViewSeeksOnlyDataGroups)
{
    const auto config = MakeConfig(QUELLIX, {.dp = 2, .pp = 2, .ep = 2});
    ASSERT_TRUE(drive.Arrange("ep-dp", config)) << drive.error;
    const auto view = quellix.GetParallelView();
    EXPECT_EQ(view.arrangementElements.size(), 2u);
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"dp", {{0, 1}}}}));
    EXPECT_EQ(view.indicatorAttributes.size(), 4u);
    // Data groups sum the context groups i, i + dp: ranks dp + 2 × pp.
    ASSERT_TRUE(drive.Performance("ep-dp", config, CountingRanks(4))) << drive.error;
    ASSERT_NE(drive.Entry(0), nullptr);
    EXPECT_DOUBLE_EQ(drive.Entry(0)->values.at("Sum of Max computing"), 1 + 3);
    EXPECT_TRUE(quellix.ReduceCommunicationDataByDimension({{"0", {CommTime("dp", 1)}}}, "ep-dp").empty());
}

TEST_F(QuellixTest, ContextViewIsBuiltWithoutLegendOrPerformance)
{
    Vorn::Test::LogCapture log;
    const auto config = MakeConfig(QUELLIX, {.tp = 2, .dp = 2, .pp = 2, .ep = 2, .moeTp = 2});
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp", config)) << drive.error;
    const auto view = quellix.GetParallelView();
    EXPECT_TRUE(view.indicatorAttributes.empty());
    EXPECT_EQ(log.Count("Failed to set indicator attributes for the Quellix-LLM. Unexpected dimension."), 1u);
    EXPECT_EQ(view.arrangementElements.size(), 4u);
    GroupsByType groups = ByType(view.connections);
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.count("dp") + groups.count("pp"), 2u);
    EXPECT_FALSE(drive.Performance("ep-dp-pp-cp", config, CountingRanks(8)));
    EXPECT_EQ(drive.error,
              "Failed to get parallelism performance indicator for the Quellix-LLM. Unexpected dimension.");
    EXPECT_FALSE(quellix.dpGroupSum.empty());  // aggregated before failing
    EXPECT_TRUE(quellix.ReduceCommunicationDataByDimension({{"0", {CommTime("dp", 1)}}}, "ep-dp-pp-cp").empty());
}

TEST_F(QuellixTest, StageReductionDropsTheExpertTimes)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2, .ep = 2, .moeTp = 2})) << drive.error;
    const CommInfoMap data = {{"0", {CommTime("tp", 1), CommTime("moeTp", 3), CommTime("exp", 4)}},
                              {"1", {CommTime("tp", 3), CommTime("dp", 2)}},
                              {"3", {CommTime("exp", 7)}}};
    const CommInfoMap reduced = quellix.ReduceCommunicationDataByDimension(data, "ep-dp-pp");
    ASSERT_EQ(reduced.count("0"), 1u);
    for (const auto& [key, list] : reduced) {
        for (const auto& entry : list) {
            EXPECT_TRUE(entry.type == "tp" || entry.type == "dp") << entry.type;
        }
    }
    EXPECT_EQ(reduced.at("0").size(), 2u);
    EXPECT_EQ(quellix.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp-tp").at("0").size(), 3u);
}

TEST_F(QuellixTest, SingleRankFailsAfterTheArrangement)
{
    EXPECT_FALSE(Arrange("ep-dp-pp-cp-tp", {}));
    EXPECT_EQ(drive.error,
              "Failed to get connections for the Quellix-LLM. Parallel strategy configs have not been updated yet.");
    EXPECT_EQ(RecordedCode(), 2102);
    EXPECT_EQ(quellix.GetParallelView().arrangementElements.size(), 1u);
}

TEST_F(QuellixTest, AnotherIdentifierFailsAfterTheConfigurationCopy)
{
    const auto config = MakeConfig(Vorn::Test::SABREL, {.tp = 2});
    EXPECT_FALSE(quellix.UpdateParallelView("ep-dp-pp-cp-tp", config, drive.error));
    EXPECT_EQ(drive.error, "Failed to update parallel view. Unexpected algorithm for the Quellix-LLM.");
    EXPECT_EQ(RecordedCode(), 3303);
    EXPECT_EQ(quellix.GetStrategyConfig(), config);
}

TEST_F(QuellixTest, PerformanceServesTheTensorGroupsAtTheStageView)
{
    const auto config = MakeConfig(QUELLIX, {.tp = 2, .dp = 2, .ep = 2, .moeTp = 2});
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp-tp", config)) << drive.error;
    auto other = config;
    other.moeTpSize = 4;
    EXPECT_FALSE(drive.Performance("ep-dp-pp", other, CountingRanks(4)));
    EXPECT_EQ(drive.error,
              "Failed to get parallelism performance indicator for the Quellix-LLM. Unexpected parallel config.");
    ASSERT_TRUE(drive.Performance("ep-dp-pp", config, CountingRanks(4))) << drive.error;
    ASSERT_EQ(drive.performance.size(), 2u);
    EXPECT_DOUBLE_EQ(drive.Entry(1)->values.at("computingMax"), 4);
    ASSERT_TRUE(drive.Performance("ep-dp-pp-cp-tp", config, CountingRanks(4))) << drive.error;
    EXPECT_EQ(drive.performance.size(), 4u);
}

}  // namespace
