// The Megatron-LM algorithm driven as the arrangement and performance handlers drive it:
// slot 2, then slots 3, 4 and GetParallelView; or slot 2, then slot 5 and the slow-rank advice.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/BaseModule.h"
#include "modules/summary/parallel/MegatronParallelStrategyAlgorithm.h"
#include "tests/modules/summary/parallel/OpenAlgorithm.h"
#include "tests/modules/summary/parallel/ParallelTestConfigs.h"

namespace {

using Vorn::Module::ModuleRequestHandler;
using Vorn::Module::Summary::CommInfoMap;
using Vorn::Module::Summary::ElementPerformance;
using Vorn::Module::Summary::MegatronParallelStrategyAlgorithm;
using Vorn::Module::Summary::PerformanceQueryParams;
using Vorn::Module::Summary::StepStatisticData;
using Vorn::Module::Summary::StepStatisticMap;
using Vorn::Test::ByType;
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

using Megatron = Vorn::Test::OpenAlgorithm<MegatronParallelStrategyAlgorithm>;

// Gives 0 when no error is recorded, so an expected 0 means that the call left no code in the
// request context.
int32_t RecordedCode()
{
    const auto error = ModuleRequestHandler::GetRequestContextError();
    return error.has_value() ? error->code : 0;
}

// One algorithm object and one error text serve a whole test. Two calls of Arrange therefore act
// like two requests on the same object, which shows what an arrangement replaces and what it
// keeps.
class MegatronTest : public ::testing::Test {
protected:
    void SetUp() override { ModuleRequestHandler::ClearRequestContextError(); }
    void TearDown() override { ModuleRequestHandler::ClearRequestContextError(); }

    // Slot 2, then slots 3 and 4 under one lock; false when either fails.
    bool Arrange(const std::string& dimension, const std::string& algorithm, const ParallelSizes& sizes)
    {
        const auto config = MakeConfig(algorithm, sizes);
        // Stored before the lock is taken; the lock covers slots 3 and 4 only.
        algorithm_.SetStrategyConfig(config);
        const auto lock = algorithm_.Lock();
        // Text from an earlier failed call must not be taken for a message of this one.
        error.clear();
        return algorithm_.UpdateParallelView(dimension, config, error) && algorithm_.GetConnections(error);
    }

    Megatron algorithm_;
    std::string error;
};

TEST_F(MegatronTest, FrameOfTheFinestViewInBothLayouts)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    EXPECT_EQ(algorithm_.parallelOrder, (Strings{"tp", "cp", "dp", "pp"}));
    EXPECT_EQ(algorithm_.fullParallelOrder, (Strings{"tp", "cp", "ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownParallelOrder, (Strings{"tp", "dp", "pp"}));
    // dp counts as 4 here because ep is left out. The full lists below split it into ep 2 and dp 4
    // / 2 = 2, so both products are 16.
    EXPECT_EQ(algorithm_.shownParallelSizes, (Sizes{2, 4, 2}));
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"tp", "ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2, 2}));
    EXPECT_EQ(algorithm_.GetParallelView().arrangementElements.size(), 16u);
    EXPECT_FALSE(algorithm_.ppInnerOrder);

    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON_PP_INSIDE, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    // pp moves in front of ep and dp, which stay next to each other in both layouts.
    EXPECT_EQ(algorithm_.fullParallelOrder, (Strings{"tp", "cp", "pp", "ep", "dp"}));
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"tp", "pp", "ep", "dp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2, 2}));
    EXPECT_EQ(algorithm_.GetParallelView().viewSize, 16u);
    EXPECT_TRUE(algorithm_.ppInnerOrder);
}

TEST_F(MegatronTest, CoarserFrameAndAHiddenExpertKeepsTheExpertLists)
{
    // tp is folded into the boxes, so 4 dp × 2 pp = 8 of them remain, with 2 ranks each.
    ASSERT_TRUE(Arrange("ep-dp-pp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    EXPECT_EQ(algorithm_.shownParallelOrder, (Strings{"dp", "pp"}));
    EXPECT_EQ(algorithm_.shownParallelSizes, (Sizes{4, 2}));
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2}));
    EXPECT_EQ(algorithm_.GetParallelView().arrangementElements.size(), 8u);

    // ep is 1 now and hidden, so the full lists are not rebuilt: they still hold ep, dp, pp of the
    // stage view, without tp. They describe the current view only while ep is shown.
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2})) << error;
    EXPECT_EQ(algorithm_.shownFullParallelOrder, (Strings{"ep", "dp", "pp"}));
    EXPECT_EQ(algorithm_.shownFullParallelSizes, (Sizes{2, 2, 2}));
}

TEST_F(MegatronTest, AnotherIdentifierFailsAfterTheConfigurationCopy)
{
    const auto config = MakeConfig("vllm(tp-pp-dp-ep)", {.tp = 2});
    const auto lock = algorithm_.Lock();
    // Called directly, because Arrange would store the configuration itself and hide that the
    // update copies it before it checks the algorithm name.
    EXPECT_FALSE(algorithm_.UpdateParallelView("ep-dp-pp-cp-tp", config, error));
    EXPECT_EQ(error, "Failed to update parallel view. Unexpected algorithm for Megatron-LM.");
    EXPECT_EQ(RecordedCode(), 3303);
    EXPECT_EQ(algorithm_.GetStrategyConfig(), config);
    // The object is new and the update stopped at the name check, so no order list has been
    // filled.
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
    // 5 = tp 1 + 2 × dp 0 + 4 × pp 1. Hidden kinds such as cp leave no part in the name.
    EXPECT_EQ(view.arrangementElements[5].name, "dp0-pp1-tp1");
    EXPECT_EQ(view.indicatorAttributes.size(), 12u);
    // Connections of the view list box numbers, while GetArrangementRanks lists ranks. The two
    // agree here because each box is one rank of the same number.
    EXPECT_EQ(ByType(view.connections), EIGHT_BOX_MEGATRON_GROUPS);
    EXPECT_EQ(ByType(algorithm_.GetArrangementRanks(error)), EIGHT_BOX_MEGATRON_GROUPS);
    EXPECT_TRUE(view.rankDbPaths.empty());
}

TEST_F(MegatronTest, PipelineInsideDataSwapsThePipelineAndDataGroups)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON_PP_INSIDE, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    // With pp inside dp, box 2 = tp 0 + 2 × pp 1 + 4 × dp 0.
    const auto& box2 = view.arrangementElements.at(2).attribute;
    EXPECT_EQ(box2.at("tpIndex"), 0u);
    EXPECT_EQ(box2.at("ppIndex"), 1u);
    EXPECT_EQ(box2.at("dpIndex"), 0u);
    GroupsByType expected = EIGHT_BOX_MEGATRON_GROUPS;
    // dp and pp exchange the strides 2 and 4, so their groups change places. The groups that join
    // tp with one of them change as well: mp becomes the consecutive ranks 0-3 and 4-7, and tp-dp
    // the split 0, 1, 4, 5 and 2, 3, 6, 7.
    std::swap(expected["dp"], expected["pp"]);
    expected["mp"] = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    expected["tp-dp"] = {{0, 1, 4, 5}, {2, 3, 6, 7}};
    EXPECT_EQ(ByType(view.connections), expected);
}

TEST_F(MegatronTest, StageViewKeepsTheFinestConnections)
{
    // The finest view has to come first: it fills allConnections, which the stage view after it
    // must leave alone.
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    ASSERT_TRUE(Arrange("ep-dp-pp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 4u);
    for (const auto& box : view.arrangementElements) {
        // dp has 2 columns, so dp 1 in stage 1 is box 1 + 2 × 1 = 3, which holds ranks 6 and 7.
        EXPECT_EQ(box.index, box.attribute.at("dpIndex") + 2 * box.attribute.at("ppIndex"));
    }
    EXPECT_EQ(view.arrangementElements[3].formattedRanks, "6,7");
    // The numbers are boxes of the 4-box view, not ranks. Kinds that involve tp drop out, since tp
    // lies inside a box.
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"dp", {{0, 1}, {2, 3}}}, {"pp", {{0, 2}, {1, 3}}}}));
    EXPECT_EQ(ByType(algorithm_.allConnections), EIGHT_BOX_MEGATRON_GROUPS);
}

TEST_F(MegatronTest, ExpertGroupsFollowTheDenseOnes)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 4, .pp = 2, .ep = 2})) << error;
    const auto view = algorithm_.GetParallelView();
    const GroupsByType groups = ByType(view.connections);
    // The sizes are products of the factors: ep 2 for exp, dp 4 / ep 2 = 2 for dp_modulo_exp, 2 ×
    // 2 = 4 for tp_exp, and tp 2 × ep 2 × pp 2 = 8 for mp_exp.
    const std::pair<const char*, size_t> expertKinds[] = {
        {"exp", 2}, {"dp_modulo_exp", 2}, {"tp_exp", 4}, {"mp_exp", 8}};
    for (const auto& [type, size] : expertKinds) {
        // Fatal, because groups.at(type) below would throw for a missing kind.
        ASSERT_EQ(groups.count(type), 1u) << type;
        for (const auto& group : groups.at(type)) {
            EXPECT_EQ(group.size(), size) << type;
        }
    }
    EXPECT_EQ(groups.count("dp_modulo_exp_cp"), 0u);
    // Dense kinds first, then the expert ones.
    const auto types = Vorn::Test::TypeOrder(view.connections);
    // The check above has made sure that exp exists, so the loop starts at a real entry; no dense
    // kind may follow it.
    const auto firstExpert = std::find(types.begin(), types.end(), "exp");
    for (auto it = firstExpert; it != types.end(); ++it) {
        EXPECT_TRUE(*it == "exp" || *it == "tp_exp" || *it == "dp_modulo_exp" || *it == "mp_exp") << *it;
    }
    for (const auto& box : view.arrangementElements) {
        // With dp 4 and ep 2, the dp indexes 0 and 1 give 0, while 2 and 3 give 1.
        EXPECT_EQ(box.attribute.at("epIndex"), box.attribute.at("dpIndex") / 2) << box.index;
    }
    // Box 6 = tp 0 + 2 × dp 3, in stage 0.
    EXPECT_EQ(view.arrangementElements[6].attribute.at("dpIndex"), 3u);
    EXPECT_EQ(view.arrangementElements[6].attribute.at("epIndex"), 1u);
}

TEST_F(MegatronTest, DataViewHasBoxesAndNoConnections)
{
    ASSERT_TRUE(Arrange("ep-dp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    const auto view = algorithm_.GetParallelView();
    EXPECT_EQ(view.arrangementElements.size(), 2u);
    // dp 1 takes ranks 2 and 3 from stage 0 and ranks 6 and 7 from stage 1.
    EXPECT_EQ(view.arrangementElements[1].formattedRanks, "2,3,6,7");
    EXPECT_EQ(view.indicatorAttributes.size(), 4u);
    // Arrange returned true, so an empty list is the regular answer for this dimension and no sign
    // of a failure.
    EXPECT_TRUE(view.connections.empty());
}

TEST_F(MegatronTest, SingleRankJobHasOneBoxAndNoFinestConnections)
{
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {})) << error;
    const auto view = algorithm_.GetParallelView();
    ASSERT_EQ(view.arrangementElements.size(), 1u);
    EXPECT_TRUE(view.connections.empty());
    // A job of one rank has no groups, so this query fails with a text and a recorded code
    // although the arrangement itself succeeded.
    EXPECT_TRUE(algorithm_.GetArrangementRanks(error).empty());
    EXPECT_EQ(error, "Failed to get connections for Megatron. Parallel strategy configs have not been updated yet.");
    EXPECT_EQ(RecordedCode(), 2102);
}

TEST_F(MegatronTest, AGeneratorFailureKeepsTheBoxesAndEarlierConnections)
{
    // Fills allConnections with the groups of 8 ranks, so the last check can tell whether the
    // failing call replaced them.
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, EIGHT_BOX_MEGATRON)) << error;
    // Unchecked: dp 4 is no multiple of ep 3, so the expert groups of 3 do not divide 4 boxes.
    EXPECT_FALSE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.dp = 4, .ep = 3}));
    EXPECT_EQ(error, "Failed to get connections by token list for Megatron. Group name: exp");
    EXPECT_EQ(RecordedCode(), 2301);
    const auto view = algorithm_.GetParallelView();
    EXPECT_EQ(view.arrangementElements.size(), 4u);
    // Groups are added kind by kind: dp was finished before exp failed and stays in the view.
    // allConnections is not touched by the failing call and still belongs to the earlier layout.
    EXPECT_EQ(ByType(view.connections), (GroupsByType{{"dp", {{0, 1, 2, 3}}}}));
    EXPECT_EQ(ByType(algorithm_.allConnections), EIGHT_BOX_MEGATRON_GROUPS);
}

TEST_F(MegatronTest, AnExpertSizeOfZeroGivesAnEmptyView)
{
    // Zero is not reported as an error: the call succeeds, and callers have to expect a view of
    // size 0 with empty lists.
    ASSERT_TRUE(Arrange("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 2, .ep = 0})) << error;
    const auto view = algorithm_.GetParallelView();
    EXPECT_EQ(view.viewSize, 0u);
    EXPECT_TRUE(view.arrangementElements.empty());
    EXPECT_TRUE(view.connections.empty());
}

// Sets the computing time alone and leaves the rest at its defaults, so the tests below look at
// computing values only.
StepStatisticData Computing(double value)
{
    StepStatisticData data;
    data.computing = value;
    return data;
}

// The configuration is a member because the algorithm compares the one in the query with the one
// it has stored. A test hands it to SetStrategyConfig first and can change it afterwards to
// provoke a mismatch.
class MegatronPerformanceTest : public MegatronTest {
protected:
    // Slot 5 under one lock, as the performance handler runs it.
    bool Performance(const std::string& dimension, const StepStatisticMap& data)
    {
        // Emptied so that entries of the previous query cannot be counted for this one.
        performance.clear();
        const auto lock = algorithm_.Lock();
        return algorithm_.GetPerformanceIndicator(params(dimension), data, performance, error);
    }

    PerformanceQueryParams params(const std::string& dimension) const { return {"", dimension, config}; }

    Vorn::Protocol::ParallelStrategyConfig config;
    std::vector<ElementPerformance> performance;
};

TEST_F(MegatronPerformanceTest, AnotherConfigurationIsRefusedAndChangesNothing)
{
    config = MakeConfig(MEGATRON, {.tp = 2, .dp = 2});
    algorithm_.SetStrategyConfig(config);
    // One differing size is enough for a refusal, which comes before any calculation: worldRanks
    // stays 1 although the stored sizes give 2 × 2 = 4. The failure is told by the error text
    // alone, without a recorded code.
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
    // No view is arranged in this test; the stored configuration is enough for the performance
    // pass to find its groups.
    algorithm_.SetStrategyConfig(config);
    StepStatisticMap data;
    for (uint32_t rank = 0; rank < 8; ++rank) {
        data[rank] = Computing(rank + 1);
    }
    struct Case {
        const char* dimension;
        size_t boxes;
        const char* key;
        double first;
    };
    // Box 0 holds ranks 0 and 1 in both group views, so with times 1 and 2 its maximum is 2 and
    // its minimum 1. For ep-dp, dp 0 adds the maximum of ranks 0 and 1 to that of ranks 4 and 5: 2
    // + 6 = 8.
    const Case cases[] = {
        {"ep-dp-pp-cp-tp", 8, "computing", 1},
        {"ep-dp-pp-cp", 4, "computingMax", 2},
        {"ep-dp-pp", 4, "computingMin", 1},
        {"ep-dp", 2, "Sum of Max computing", 2 + 6},  // context groups 0 and 2
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Performance(c.dimension, data)) << c.dimension << ": " << error;
        ASSERT_EQ(performance.size(), c.boxes) << c.dimension;
        // Looked up by index, so the test does not depend on the order of the entries.
        const auto first =
            std::find_if(performance.begin(), performance.end(), [](const auto& e) { return e.index == 0; });
        ASSERT_NE(first, performance.end());
        EXPECT_DOUBLE_EQ(first->values.at(c.key), c.first) << c.dimension;
    }
    EXPECT_FALSE(Performance("ep-dp-pp-cp-tp-x", data));
    EXPECT_EQ(error, "Failed to get parallelism performance indicator for Megatron-LM. Unexpected dimension.");
}

TEST_F(MegatronPerformanceTest, DataGroupsFollowTheLayout)
{
    const StepStatisticMap data = {{0, Computing(1)}, {1, Computing(2)}, {2, Computing(3)}, {3, Computing(4)}};
    // dp 0 is ranks 0 and 2 in the first layout, but ranks 0 and 1 in the second.
    for (const auto& [algorithm, dp0] : {std::pair{MEGATRON, 1.0 + 3}, std::pair{MEGATRON_PP_INSIDE, 1.0 + 2}}) {
        // A new object per layout, so that group values kept from the first cannot answer for the
        // second.
        Megatron fresh;
        config = MakeConfig(algorithm, {.dp = 2, .pp = 2});
        fresh.SetStrategyConfig(config);
        std::string text;
        ASSERT_TRUE(fresh.UpdateParallelView("ep-dp", config, text));  // the layout flag comes from the view
        std::vector<ElementPerformance> list;
        ASSERT_TRUE(fresh.GetPerformanceIndicator(params("ep-dp"), data, list, text)) << text;
        const auto first = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.index == 0; });
        ASSERT_NE(first, list.end());
        EXPECT_DOUBLE_EQ(first->values.at("Sum of Max computing"), dp0) << algorithm;
    }
}

// The comparison runs inside the groups of the arranged view, so Advise arranges before it
// calculates. The data is taken by reference because the calculation may change the caller's map.
class SlowRankAdviceTest : public MegatronTest {
protected:
    // A view of `dimension`, then the calculation on `data`.
    bool Advise(const std::string& dimension, const ParallelSizes& sizes, CommInfoMap& data)
    {
        EXPECT_TRUE(Arrange(dimension, MEGATRON, sizes)) << error;
        return algorithm_.CalculateSlowRankAdvice(data);
    }

    // Keeps the order of the advice, so a comparison also checks the ranking. The match flag is
    // dropped here; tests that need it call GetSlowRankAdvice themselves.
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
    // The dp times are far apart, so the empty advice comes from the dimension. True means that
    // the calculation went through, not that a slow rank was found.
    CommInfoMap data = {{"0", {CommTime("dp", 10)}}, {"1", {CommTime("dp", 1)}}};
    EXPECT_TRUE(Advise("ep-dp", {.dp = 2}, data));
    EXPECT_TRUE(AdvisedRanks().empty());
    EXPECT_TRUE(Advise("ep-dp-pp", {.tp = 2}, data));  // dp 1
    EXPECT_TRUE(AdvisedRanks().empty());
}

TEST_F(SlowRankAdviceTest, DataWithoutTheLevelsKindDoesNotMatch)
{
    // The stage view compares dp times, and this data has tp times alone. That is reported as
    // false, unlike the case of having nothing to compare.
    CommInfoMap data = {{"0", {CommTime("tp", 10)}}, {"1", {CommTime("tp", 8)}}};
    EXPECT_FALSE(Advise("ep-dp-pp", {.dp = 2}, data));
    // Starts as true, so the false below must have been written by the call.
    bool match = true;
    EXPECT_TRUE(algorithm_.GetSlowRankAdvice(match).empty());
    EXPECT_FALSE(match);
}

TEST_F(SlowRankAdviceTest, TheMemberTheOthersWaitedFor)
{
    // A member that arrives late waits less, so the shortest time marks the slow one. Rank 1 is
    // named, with 10 - 8 = 2 as its synchronizeTime and the longest time, 10, as maxTime.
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
    // The limit is measured against the longest time: a gap of 1 is exactly 5 % of 20 and not
    // enough, although it is more than 5 % of 19.
    CommInfoMap exactly = {{"0", {CommTime("dp", 20)}}, {"1", {CommTime("dp", 19)}}};
    EXPECT_TRUE(Advise("ep-dp-pp", {.dp = 2}, exactly));
    EXPECT_TRUE(AdvisedRanks().empty());

    // Against the longest time of 10 the gaps are 9, 8, 7 and 6. All four exceed the limit, but
    // only three are kept, with the largest gap first, so rank 4 drops out.
    CommInfoMap many = {{"0", {CommTime("dp", 10)}}, {"1", {CommTime("dp", 1)}}, {"2", {CommTime("dp", 2)}},
                        {"3", {CommTime("dp", 3)}}, {"4", {CommTime("dp", 4)}}};
    EXPECT_TRUE(Advise("ep-dp-pp", {.dp = 5}, many));
    EXPECT_EQ(AdvisedRanks(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(SlowRankAdviceTest, TensorLevelKeepsOnlyTensorTimesInTheCallersMap)
{
    CommInfoMap data = {{"0", {CommTime("dp", 3), CommTime("tp", 10)}}, {"1", {CommTime("tp", 5)}}};
    // tp 5 against 10 makes rank 1 the slow one. The calculation filters the map it is given: the
    // dp entry of rank 0 is gone afterwards, so a caller that still needs it has to copy the map
    // first.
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
    // On the dp level the tp pairs average to 10 and 5, so dp 1 is slow by 5 and passes its ranks
    // 2 and 3 on to the tp level.
    EXPECT_TRUE(Advise("ep-dp-pp-cp-tp", {.tp = 2, .dp = 2}, data));
    bool match = false;
    const auto advice = algorithm_.GetSlowRankAdvice(match);
    ASSERT_EQ(advice.size(), 2u);  // both members of the slow parent, though none is slow itself
    for (const auto& entry : advice) {
        EXPECT_TRUE(entry.index == 2 || entry.index == 3) << entry.index;
        EXPECT_DOUBLE_EQ(entry.synchronizeTime.at("dp"), 5);
        // The tp times are all 4, so the gap inside the pair is 0. The entries exist because of dp
        // alone and carry its synchronizeTime next to their own.
        EXPECT_DOUBLE_EQ(entry.synchronizeTime.at("tp"), 0);
    }
}

}  // namespace
