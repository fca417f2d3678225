// The Megatron-LM algorithm driven as the arrangement and performance handlers drive it:
// slot 2, then slots 3, 4 and GetParallelView; or slot 2, then slot 5 and the slow-rank advice.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/BaseModule.h"
#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"
#include "tests/modules/summary/parallel/AlgorithmDriver.h"
#include "tests/modules/summary/parallel/ParallelTestConfigs.h"

namespace {

using Vorn::Module::Summary::CommInfoMap;
using Vorn::Module::Summary::ElementPerformance;
using Vorn::Module::Summary::MegatronParallelStrategyAlgorithm;
using Vorn::Module::Summary::StepStatisticMap;
using Vorn::Test::ByType;
using Vorn::Test::Computing;
using Vorn::Test::CountingRanks;
using Vorn::Test::RecordedCode;
using Vorn::Test::CommTime;
using Vorn::Test::EIGHT_BOX_MEGATRON;
using Vorn::Test::EIGHT_BOX_MEGATRON_GROUPS;
using Vorn::Test::GroupsByType;
using Vorn::Test::MakeConfig;
using Vorn::Test::MEGATRON;
using Vorn::Test::MEGATRON_PP_INSIDE;
using Vorn::Test::ParallelSizes;
using Strings = std::vector<std::string>;
using Sizes = std::vector<uint32_t>;

class MegatronTest : public Vorn::Test::RequestErrorTest {
protected:
    bool Arrange(const std::string& dimension, const std::string& algorithm, const ParallelSizes& sizes)
    {
        return drive.Arrange(dimension, MakeConfig(algorithm, sizes));
    }

    Vorn::Test::AlgorithmDriver<MegatronParallelStrategyAlgorithm> drive;
    Vorn::Test::OpenAlgorithm<MegatronParallelStrategyAlgorithm>& algorithm_ = drive.algorithm;
    std::string& error = drive.error;
};

TEST_F(MegatronTest, FrameOfTheFinestViewInBothLayouts)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    EXPECT_EQ(algorithm_.parallelOrder, (Strings{"tp", "cp", "dp", "pp"}));
    EXPECT_EQ(algorithm_.fullParallelOrder, (Strings{"tp", "cp", "ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownParallelOrder, (Strings{"tp", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownParallelSizes, (Sizes{2, 4, 2}));
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"tp", "ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2, 2}));
    EXPECT_EQ(algorithm_.GetParallelView().arrangementElements.size(), 16u);
    EXPECT_FALSE(algorithm_.ppInnerOrder);

    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON_PP_INSIDE, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    EXPECT_EQ(algorithm_.fullParallelOrder, (Strings{"tp", "cp", "pp", "ep", "dp"}));
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"tp", "pp", "ep", "dp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2, 2}));
    EXPECT_EQ(algorithm_.GetParallelView().viewSize, 16u);
    EXPECT_TRUE(algorithm_.ppInnerOrder);
}

TEST_F(MegatronTest, CoarserFrameAndAHiddenExpertKeepsTheExpertLists)
{
    ASSERT_TRUE(Arrange("ep-dp-pp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    EXPECT_EQ(algorithm_.shownParallelOrder, (Strings{"dp", "pp"}));
    EXPECT_EQ(algorithm_.shownParallelSizes, (Sizes{4, 2}));
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2}));
    EXPECT_EQ(algorithm_.GetParallelView().arrangementElements.size(), 8u);

    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2})) << error;
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2}));
}

TEST_F(MegatronTest, AnotherIdentifierFailsAfterTheConfigurationCopy)
{
    const auto config = MakeConfig("vllm(tp-pp-dp-ep)", {.tp = 2});
    const auto lock = algorithm_.Lock();
    EXPECT_FALSE(algorithm_.UpdateParallelView("ep-dp-pp-cp-tp", config, error));
    EXPECT_EQ(error, "Failed to update parallel view. Unexpected algorithm for Megatron-LM.");
    EXPECT_EQ(RecordedCode(), 3303);
    EXPECT_EQ(algorithm_.GetStrategyConfig(), config);
    EXPECT_TRUE(algorithm_.parallelOrder.empty());
}

TEST_F(MegatronTest, EightOneRankBoxesAndTheirGroups)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 8u);
    for (const auto& box : view.arrangementElements) {
        EXPECT_EQ(box.ranks, (std::vector<uint32_t>{box.index}));
    }
    EXPECT_EQ(view.arrangementElements[5].name, "dp0-pp1-tp1");
    EXPECT_EQ(view.indicatorAttributes.size(), 12u);
    EXPECT_EQ(ByType(view.connections), EIGHT_BOX_MEGATRON_GROUPS);
    EXPECT_EQ(ByType(algorithm_.GetArrangementRanks(error)), EIGHT_BOX_MEGATRON_GROUPS);
    EXPECT_TRUE(view.rankDbPaths.empty());
}

TEST_F(MegatronTest, PipelineInsideDataSwapsThePipelineAndDataGroups)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON_PP_INSIDE, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    const auto& box2 = view.arrangementElements.at(2).attribute;
    EXPECT_EQ(box2.at("tpIndex"), 0u);
    EXPECT_EQ(box2.at("ppIndex"), 1u);
    EXPECT_EQ(box2.at("dpIndex"), 0u);
    GroupsByType expected = EIGHT_BOX_MEGATRON_GROUPS;
    std::swap(expected["dp"], expected["pp"]);
    expected["mp"] = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    expected["tp-dp"] = {{0, 1, 4, 5}, {2, 3, 6, 7}};
    EXPECT_EQ(ByType(view.connections), expected);
}

TEST_F(MegatronTest, StageViewKeepsTheFinestConnections)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    ASSERT_TRUE(Arrange("ep-dp-pp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 4u);
    for (const auto& box : view.arrangementElements) {
        EXPECT_EQ(box.index, box.attribute.at("dpIndex") + 2 * box.attribute.at("ppIndex"));
    }
    EXPECT_EQ(view.arrangementElements[3].formattedRanks, "6,7");
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"dp", {{0, 1}, {2, 3}}}, {"pp", {{0, 2}, {1, 3}}}}));
    EXPECT_EQ(ByType(algorithm_.allConnections), EIGHT_BOX_MEGATRON_GROUPS);
}

TEST_F(MegatronTest, ExpertGroupsFollowTheDenseOnes)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    const auto view = algorithm_.GetParallelView();
    const GroupsByType groups = ByType(view.connections);
    const std::pair<const char*, size_t> expertKinds[] = {
        {"exp", 2}, {"dp_modulo_exp", 2}, {"tp_exp", 4}, {"mp_exp", 8}};
    for (const auto& [type, size] : expertKinds) {
        ASSERT_EQ(groups.count(type), 1u) << type;
        for (const auto& group : groups.at(type)) {
            EXPECT_EQ(group.size(), size) << type;
        }
    }
    EXPECT_EQ(groups.count("dp_modulo_exp_cp"), 0u);
    // Dense kinds first, then the expert ones.
    const auto types = Vorn::Test::TypeOrder(view.connections);
    const auto firstExpert = std::find(types.begin(), types.end(), "exp");
    for (auto it = firstExpert; it != types.end(); ++it) {
        EXPECT_TRUE(*it == "exp" || *it == "tp_exp" || *it == "dp_modulo_exp" || *it == "mp_exp") << *it;
    }
    for (const auto& box : view.arrangementElements) {
        EXPECT_EQ(box.attribute.at("epIndex"), box.attribute.at("dpIndex") / 2) << box.index;
    }
    EXPECT_EQ(view.arrangementElements[6].attribute.at("dpIndex"), 3u);
    EXPECT_EQ(view.arrangementElements[6].attribute.at("epIndex"), 1u);
}

TEST_F(MegatronTest, DataViewHasBoxesAndNoConnections)
{
    ASSERT_TRUE(Arrange("ep-dp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    EXPECT_EQ(view.arrangementElements.size(), 2u);
    EXPECT_EQ(view.arrangementElements[1].formattedRanks, "2,3,6,7");
    EXPECT_EQ(view.indicatorAttributes.size(), 4u);
    EXPECT_TRUE(view.connections.empty());
}

TEST_F(MegatronTest, SingleRankJobHasOneBoxAndNoFinestConnections)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {})) << error;
    const auto view = algorithm_.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 1u);
    EXPECT_TRUE(view.connections.empty());
    EXPECT_TRUE(algorithm_.GetArrangementRanks(error).empty());
    EXPECT_EQ(error, "Failed to get connections for Megatron. Parallel strategy configs have not been updated yet.");
    EXPECT_EQ(RecordedCode(), 2102);
}

TEST_F(MegatronTest, AGeneratorFailureKeepsTheBoxesAndEarlierConnections)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    // Unchecked: dp 4 is no multiple of ep 3, so the expert groups of 3 do not divide 4 boxes.
    EXPECT_FALSE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.dp = 4, .ep = 3}));
    EXPECT_EQ(error, "Failed to get connections by token list for Megatron. Group name: exp");
    EXPECT_EQ(RecordedCode(), 2301);
    const auto view = algorithm_.GetParallelView();
    EXPECT_EQ(view.arrangementElements.size(), 4u);
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"dp", {{0, 1, 2, 3}}}}));
    EXPECT_EQ(ByType(algorithm_.allConnections), EIGHT_BOX_MEGATRON_GROUPS);
}

TEST_F(MegatronTest, AnExpertSizeOfZeroGivesAnEmptyView)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 2, .ep = 0})) << error;
    const auto view = algorithm_.GetParallelView();
    EXPECT_EQ(view.viewSize, 0u);
    EXPECT_TRUE(view.arrangementElements.empty());
    EXPECT_TRUE(view.connections.empty());
}

class MegatronPerformanceTest : public MegatronTest {
protected:
    bool Performance(const std::string& dimension, const StepStatisticMap& data)
    {
        return drive.Performance(dimension, config, data);
    }

    Vorn::Protocol::ParallelStrategyConfig config;
    std::vector<ElementPerformance>& performance = drive.performance;
};

TEST_F(MegatronPerformanceTest, AnotherConfigurationIsRefusedAndChangesNothing)
{
    config = MakeConfig(MEGATRON, {.tp = 2, .dp = 2});
    algorithm_.SetStrategyConfig(config);
    config.cpSize = 2;
    EXPECT_FALSE(Performance("ep-dp-pp-cp-tp", {{0, Computing(1)}}));
    EXPECT_EQ(error, "Failed to get parallelism performance indicator for Megatron-LM. Unexpected parallel config.");
    EXPECT_TRUE(performance.empty());
    EXPECT_EQ(algorithm_.worldRanks, 1u);
    EXPECT_EQ(RecordedCode(), 0);
}

TEST_F(MegatronPerformanceTest, EachDimensionReachesItsBoxes)
{
    config = MakeConfig(MEGATRON, {.tp = 2, .dp = 2, .pp = 2});
    algorithm_.SetStrategyConfig(config);
    const StepStatisticMap data = CountingRanks(8);
    Vorn::Test::ExpectDimensionCases(drive, config, data,
                                     {
                                         {"ep-dp-pp-cp-tp", 8, "computing", 1},
                                         {"ep-dp-pp-cp", 4, "computingMax", 2},
                                         {"ep-dp-pp", 4, "computingMin", 1},
                                         {"ep-dp", 2, "Sum of Max computing", 2 + 6},  // context groups 0 and 2
                                     });
    EXPECT_FALSE(Performance("ep-dp-pp-cp-tp-x", data));
    EXPECT_EQ(error, "Failed to get parallelism performance indicator for Megatron-LM. Unexpected dimension.");
}

TEST_F(MegatronPerformanceTest, DataGroupsFollowTheLayout)
{
    const StepStatisticMap data = CountingRanks(4);
    for (const auto& [algorithm, dp0] : {std::pair{MEGATRON, 1.0 + 3}, std::pair{MEGATRON_PP_INSIDE, 1.0 + 2}}) {
        Vorn::Test::AlgorithmDriver<MegatronParallelStrategyAlgorithm> fresh;
        const auto config = MakeConfig(algorithm, {.dp = 2, .pp = 2});
        ASSERT_TRUE(fresh.Arrange("ep-dp", config)) << fresh.error;
        ASSERT_TRUE(fresh.Performance("ep-dp", config, data)) << fresh.error;
        ASSERT_NE(fresh.Entry(0), nullptr);
        EXPECT_DOUBLE_EQ(fresh.Entry(0)->values.at("Sum of Max computing"), dp0) << algorithm;
    }
}

class SlowRankAdviceTest : public MegatronTest {
protected:
    // A view of `dimension`, then the calculation on `data`.
    bool Advise(const std::string& dimension, const ParallelSizes& sizes, CommInfoMap& data)
    {
        EXPECT_TRUE(Arrange(dimension, MEGATRON, sizes)) << error;
        return algorithm_.CalculateSlowRankAdvice(data);
    }

    std::vector<uint32_t> AdvisedRanks()
    {
        bool match = false;
        std::vector<uint32_t> ranks;
        for (const auto& advice : algorithm_.GetSlowRankAdvice(match)) {
            ranks.push_back(advice.index);
        }
        return ranks;
    }
};

TEST_F(SlowRankAdviceTest, NothingToAdviseGivesTrue)
{
    CommInfoMap data = {{"0", {CommTime("dp", 10)}}, {"1", {CommTime("dp", 1)}}};
    EXPECT_TRUE(Advise("ep-dp", {.dp = 2}, data));
    EXPECT_TRUE(AdvisedRanks().empty());
    EXPECT_TRUE(Advise("ep-dp-pp", {.tp = 2}, data));  // dp 1
    EXPECT_TRUE(AdvisedRanks().empty());
}

TEST_F(SlowRankAdviceTest, DataWithoutTheLevelsKindDoesNotMatch)
{
    CommInfoMap data = {{"0", {CommTime("tp", 10)}}, {"1", {CommTime("tp", 8)}}};
    EXPECT_FALSE(Advise("ep-dp-pp", {.dp = 2}, data));
    bool match = true;
    EXPECT_TRUE(algorithm_.GetSlowRankAdvice(match).empty());
    EXPECT_FALSE(match);
}

TEST_F(SlowRankAdviceTest, TheMemberTheOthersWaitedFor)
{
    CommInfoMap data = {{"0", {CommTime("dp", 10)}}, {"1", {CommTime("dp", 8)}}};
    EXPECT_TRUE(Advise("ep-dp-pp", {.dp = 2}, data));
    bool match = false;
    const auto advice = algorithm_.GetSlowRankAdvice(match);
    EXPECT_TRUE(match);
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].index, 1u);
    EXPECT_EQ(advice[0].name, "dp1");
    EXPECT_DOUBLE_EQ(advice[0].synchronizeTime.at("dp"), 2);
    EXPECT_DOUBLE_EQ(advice[0].maxTime.at("dp"), 10);
}

TEST_F(SlowRankAdviceTest, FivePercentIsNoCandidateAndOnlyTheBestThreeRemain)
{
    CommInfoMap exactly = {{"0", {CommTime("dp", 20)}}, {"1", {CommTime("dp", 19)}}};
    EXPECT_TRUE(Advise("ep-dp-pp", {.dp = 2}, exactly));
    EXPECT_TRUE(AdvisedRanks().empty());

    CommInfoMap many = {{"0", {CommTime("dp", 10)}}, {"1", {CommTime("dp", 1)}}, {"2", {CommTime("dp", 2)}},
                        {"3", {CommTime("dp", 3)}}, {"4", {CommTime("dp", 4)}}};
    EXPECT_TRUE(Advise("ep-dp-pp", {.dp = 5}, many));
    EXPECT_EQ(AdvisedRanks(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(SlowRankAdviceTest, TensorLevelKeepsOnlyTensorTimesInTheCallersMap)
{
    CommInfoMap data = {{"0", {CommTime("dp", 3), CommTime("tp", 10)}}, {"1", {CommTime("tp", 5)}}};
    EXPECT_TRUE(Advise("ep-dp-pp-cp-tp", {.tp = 2}, data));
    EXPECT_EQ(AdvisedRanks(), (std::vector<uint32_t>{1}));
    for (const auto& [rank, list] : data) {
        for (const auto& entry : list) {
            EXPECT_EQ(entry.type, "tp") << rank;
        }
    }
    EXPECT_EQ(data.at("0").size(), 1u);
}

TEST_F(SlowRankAdviceTest, ASlowParentCarriesItsMembersDown)
{
    // dp 2 × tp 2: data index 1 is slow; below it, tensor rank 3 is slow as well.
    CommInfoMap data = {{"0", {CommTime("dp", 10), CommTime("tp", 4)}}, {"1", {CommTime("dp", 10), CommTime("tp", 4)}},
                        {"2", {CommTime("dp", 5), CommTime("tp", 4)}}, {"3", {CommTime("dp", 5), CommTime("tp", 4)}}};
    EXPECT_TRUE(Advise("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2}, data));
    bool match = false;
    const auto advice = algorithm_.GetSlowRankAdvice(match);
    ASSERT_EQ(advice.size(), 2u);  // both members of the slow parent, though none is slow itself
    for (const auto& entry : advice) {
        EXPECT_TRUE(entry.index == 2 || entry.index == 3) << entry.index;
        EXPECT_DOUBLE_EQ(entry.synchronizeTime.at("dp"), 5);
        EXPECT_DOUBLE_EQ(entry.synchronizeTime.at("tp"), 0);
    }
}

// The handlers of one project at once, as the synchronous arrangement and performance
// handlers and the pool's advisor and configuration handlers may meet: each sequence holds the
// object's lock, so every view read is whole. Run under the thread sanitizer to see races.
TEST_F(MegatronTest, HandlersOfOneProjectAtOnce)
{
    const auto config = MakeConfig(MEGATRON, EIGHT_BOX_MEGATRON);
    algorithm_.SetStrategyConfig(config);
    const StepStatisticMap data = CountingRanks(8);
    std::atomic<bool> torn{false};
    const auto arrange = [&] {
        const auto lock = algorithm_.Lock();
        std::string text;
        algorithm_.UpdateParallelView("ep-dp-pp-cp-tp", config, text);
        algorithm_.GetConnections(text);
    };
    const auto measure = [&] {
        const auto lock = algorithm_.Lock();
        std::vector<ElementPerformance> list;
        std::string text;
        algorithm_.GetPerformanceIndicator({"", "ep-dp-pp-cp-tp", config}, data, list, text);
        CommInfoMap times = {{"0", {CommTime("tp", 2)}}, {"1", {CommTime("tp", 1)}}};
        algorithm_.CalculateSlowRankAdvice(times);
    };
    const auto read = [&] {
        const auto view = algorithm_.GetParallelView();
        if (view.viewSize != 0 && view.arrangementElements.size() != view.viewSize) {
            torn = true;
        }
        bool match = false;
        algorithm_.GetSlowRankAdvice(match);
    };
    const auto reconfigure = [&] {
        const auto lock = algorithm_.Lock();
        algorithm_.ResetState();
        algorithm_.SetStrategyConfig(config);
    };
    std::vector<std::thread> threads;
    const std::vector<std::function<void()>> handlers = {arrange, measure, read, reconfigure};
    for (const auto& work : handlers) {
        threads.emplace_back([&work] {
            for (int i = 0; i < 200; ++i) {
                work();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(torn);
}

}  // namespace
