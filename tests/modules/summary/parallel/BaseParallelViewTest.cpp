/*
 * Turns a dimension text, a layout and a set of sizes into a view and checks the result: how many
 * boxes there are, which ranks a box holds, how ranks and names are written, and which legend rows
 * belong to it. The view tests first call View, which fills the probe's strides, flags and legend,
 * and then read boxes through Box or the probe's fields. A rank number is counted from the
 * innermost kind outwards: tp, cp, dp, pp in one layout and tp, cp, pp, dp in the other. A second
 * View in the same test works on the same probe.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "tests/modules/summary/parallel/ParallelTestConfigs.h"
#include "tests/modules/summary/parallel/ProbeAlgorithm.h"

namespace {

using Vorn::Module::ModuleRequestHandler;
using Vorn::Module::Summary::BaseParallelStrategyAlgorithm;
using Vorn::Test::MakeConfig;
using Vorn::Test::MEGATRON;
using Vorn::Test::MEGATRON_PP_INSIDE;
using Vorn::Test::ParallelSizes;
using Vorn::Test::ProbeAlgorithm;

// The recorded request error is static state that outlives the fixture, so it is cleared on both
// sides of a test; otherwise a code left by one test could be read by the next. The probe itself
// is new for each test.
class ParallelViewTest : public ::testing::Test {
protected:
    void SetUp() override { ModuleRequestHandler::ClearRequestContextError(); }
    void TearDown() override { ModuleRequestHandler::ClearRequestContextError(); }

    // Slots 3 and 4 under one lock, as the arrangement handler runs them.
    bool View(const std::string& dimension, const std::string& algorithm, const ParallelSizes& sizes)
    {
        // Held by name so that it lasts until the return expression has been evaluated. The &&
        // skips GetConnections when the view was refused.
        const auto lock = probe.Lock();
        std::string error;
        return probe.UpdateParallelView(dimension, MakeConfig(algorithm, sizes), error) && probe.GetConnections(error);
    }

    ProbeAlgorithm probe;
};

TEST_F(ParallelViewTest, EpDpBoxHoldsItsRanksOfEveryStage)
{
    ASSERT_TRUE(View("ep-dp", MEGATRON, {.tp = 2, .cp = 2, .dp = 4, .pp = 2}));
    EXPECT_EQ(probe.GetParallelView().viewSize, 4u);
    // dp 1 starts at 1 × 2 tp × 2 cp = 4 and spans 4 ranks. Stage 1 begins 2 × 2 × 4 = 16 ranks
    // later, which gives 20-23 as the second run.
    const auto box = probe.Box(1, {{"tpIndex", 0}, {"cpIndex", 0}, {"dpIndex", 1}, {"ppIndex", 0}, {"epIndex", 0}});
    EXPECT_EQ(box.formattedRanks, "4-7,20-23");
    EXPECT_EQ(box.ranks, (std::vector<uint32_t>{4, 5, 6, 7, 20, 21, 22, 23}));
    EXPECT_EQ(box.name, "dp1");
    EXPECT_EQ(box.position.x, 1u);
    EXPECT_EQ(box.position.y, 0u);
}

TEST_F(ParallelViewTest, PipelineInsideDataKeepsADataIndexContiguous)
{
    ASSERT_TRUE(View("ep-dp", MEGATRON_PP_INSIDE, {.tp = 2, .cp = 2, .dp = 4, .pp = 2}));
    EXPECT_TRUE(probe.ppInnerOrder);
    // With pp inside dp, one dp index covers 2 tp × 2 cp × 2 pp = 8 consecutive ranks, so dp 1 is
    // a single run from 8 to 15.
    const auto box = probe.Box(1, {{"dpIndex", 1}});
    EXPECT_EQ(box.formattedRanks, "8-15");
    EXPECT_EQ(box.ranks.size(), 8u);
    EXPECT_EQ(box.ranks.front(), 8u);
}

TEST_F(ParallelViewTest, CoarserBoxesFixTheirStageAndContext)
{
    ASSERT_TRUE(View("ep-dp-pp", MEGATRON, {.tp = 2, .cp = 2, .dp = 4, .pp = 2}));
    // Box 5 is dp 1 + 4 × pp 1; with 4 ranks in a box it starts at rank 20.
    EXPECT_EQ(probe.Box(5, {{"dpIndex", 1}, {"ppIndex", 1}}).formattedRanks, "20-23");
    ASSERT_TRUE(View("ep-dp-pp-cp", MEGATRON, {.tp = 2, .cp = 2, .dp = 4, .pp = 2}));
    // Box 11 is cp 1 + 2 × dp 1 + 8 × pp 1; with 2 ranks in a box it starts at rank 22.
    const auto box = probe.Box(11, {{"dpIndex", 1}, {"ppIndex", 1}, {"cpIndex", 1}});
    EXPECT_EQ(box.formattedRanks, "22,23");  // two ranks take a comma
    EXPECT_EQ(box.name, "dp1-pp1-cp1");
    EXPECT_EQ(box.position.x, 3u);  // dp 1 × 2 cp columns + cp 1
}

TEST_F(ParallelViewTest, FinestBoxIsItsOwnRank)
{
    ASSERT_TRUE(View("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .cp = 2, .dp = 2, .pp = 2}));
    EXPECT_EQ(probe.GetParallelView().viewSize, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // No indexes are passed: in the finest view the rank follows from the box number alone.
        const auto box = probe.Box(i, {});
        EXPECT_EQ(box.ranks, (std::vector<uint32_t>{i}));
        EXPECT_EQ(box.formattedRanks, std::to_string(i));
    }
    // 7 = tp 1 + 2 × cp 1 + 4 × dp 1. The name lists dp, pp, cp, tp, which is not the order in
    // which ranks are counted.
    EXPECT_EQ(probe.Box(7, {{"dpIndex", 1}, {"ppIndex", 0}, {"cpIndex", 1}, {"tpIndex", 1}}).name, "dp1-pp0-cp1-tp1");
}

TEST_F(ParallelViewTest, RangeTexts)
{
    EXPECT_EQ(BaseParallelStrategyAlgorithm::FormatRankRange(4, 4), "4");
    EXPECT_EQ(BaseParallelStrategyAlgorithm::FormatRankRange(4, 5), "4,5");
    EXPECT_EQ(BaseParallelStrategyAlgorithm::FormatRankRange(4, 7), "4-7");
    // An end below the start is an empty range and gives an empty text, not an error.
    EXPECT_EQ(BaseParallelStrategyAlgorithm::FormatRankRange(5, 4), "");
    EXPECT_EQ(BaseParallelStrategyAlgorithm::JoinByComma({"0-3", "16-19"}), "0-3,16-19");
    EXPECT_EQ(BaseParallelStrategyAlgorithm::JoinByComma({}), "");
}

TEST_F(ParallelViewTest, SingleRankJobHasNoRanks)
{
    ASSERT_TRUE(View("ep-dp-pp-cp-tp", MEGATRON, {}));
    EXPECT_EQ(probe.worldRanks, 1u);
    EXPECT_EQ(probe.GetParallelView().viewSize, 1u);
    // With all sizes 1 no kind is shown, so the box has neither name nor ranks, although the view
    // still counts one box.
    const auto box = probe.Box(0, {});
    EXPECT_TRUE(box.ranks.empty());
    EXPECT_EQ(box.formattedRanks, "");
    EXPECT_EQ(box.name, "");
}

TEST_F(ParallelViewTest, ASizeOfOneHidesItsKind)
{
    ASSERT_TRUE(View("ep-dp-pp-cp-tp", MEGATRON, {.dp = 2, .pp = 2}));
    // Only kinds larger than 1 are shown: 2 dp × 2 pp leave 4 boxes, and box 3 = dp 1 + 2 × pp 1
    // is named without tp or cp parts.
    EXPECT_FALSE(probe.showMap["tp"].show);
    EXPECT_TRUE(probe.showMap["dp"].show);
    EXPECT_EQ(probe.GetParallelView().viewSize, 4u);
    EXPECT_EQ(probe.Box(3, {{"dpIndex", 1}, {"ppIndex", 1}}).name, "dp1-pp1");
}

TEST_F(ParallelViewTest, UnknownDimensionFailsAndKeepsTheStrides)
{
    ASSERT_TRUE(View("ep-dp-pp-cp-tp", MEGATRON, {.tp = 2, .dp = 2}));
    for (const std::string dimension : {"ep-dp-pp-cp-tp-x", "tp"}) {
        // Cleared in each round, so the code read below must have been recorded by this round's
        // call.
        ModuleRequestHandler::ClearRequestContextError();
        std::string error;
        const auto lock = probe.Lock();
        EXPECT_FALSE(probe.UpdateParallelView(dimension, MakeConfig(MEGATRON, {.tp = 2, .dp = 4}), error));
        EXPECT_EQ(error, "Failed to update show map for parallel view. Unexpected dimension.");
        const auto recorded = ModuleRequestHandler::GetRequestContextError();
        ASSERT_TRUE(recorded.has_value());
        EXPECT_EQ(recorded->code, 3302);
        // The refused configuration has dp 4 and would give 8 boxes. The count is still 2 tp × 2
        // dp = 4, so counts and strides are written only once the dimension is accepted.
        EXPECT_EQ(probe.shownCount, 4u);  // the previous view's
        EXPECT_EQ(probe.shownTpStride, 2u);
    }
    // The longer text passed every step before failing: tp was shown.
    EXPECT_TRUE(probe.showMap["tp"].show);
}

// key|name|heat|chart|visible|chart kind|stack|axis
std::vector<std::string> Legend(const ProbeAlgorithm& probe)
{
    std::vector<std::string> rows;
    for (const auto& a : probe.indicatorAttributes) {
        // The three flags print as 1 or 0, so 101 means heat map yes, chart no, visible yes.
        rows.push_back(a.key + "|" + a.name + "|" + std::to_string(a.renderHeatMap) + std::to_string(a.renderChart) +
                       std::to_string(a.visible) + "|" + a.chart + "|" + a.stack + "|" + a.yAxisType);
        // The row is already pushed, so size - 1 is its zero-based place, and order has to match
        // it without gaps. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(a.order, rows.size() - 1);
    }
    return rows;
}

TEST_F(ParallelViewTest, LegendsRowByRow)
{
    ASSERT_TRUE(View("ep-dp", MEGATRON, {.dp = 2}));
    EXPECT_EQ(Legend(probe), (std::vector<std::string>{
                                 "Sum of Max computing|Sum of Max Computing|111|bar||time",
                                 "Sum of Max communication|Sum of Max Communication|111|bar||time",
                                 "Sum of Max free|Sum of Max Free|111|bar||time",
                                 "Sum of Max overlapped|Sum of Max Communication(Not Overlapped)|100|bar||time",
                             }));
    const std::string npu = "Computing + Communication(Not Overlapped) + Free";
    // Expected for both the ep-dp-pp and the ep-dp-pp-cp view, whose legends must agree row by
    // row.
    const std::vector<std::string> groupLegend = {
        "computingMax|Max Computing|111|bar||time",
        "communicationMax|Max Communication|111|bar||time",
        "freeMax|Max Free|111|bar||time",
        "npuTimeMax|Max " + npu + "|110|bar||time",
        "computingMin|Min Computing|101|bar||time",
        "communicationMin|Min Communication|100|bar||time",
        "freeMin|Min Free|100|bar||time",
        "npuTimeMin|Min " + npu + "|100|bar||time",
        "computingRange|Computing Range|101|bar||time",
        "communicationRange|Communication Range|100|bar||time",
        "freeRange|Free Range|100|bar||time",
        "npuTimeRange|" + npu + " Range|100|bar||time",
        "overlappedMax|Max Communication(Not Overlapped)|100|bar||time",
        "overlappedMin|Min Communication(Not Overlapped)|100|bar||time",
    };
    ASSERT_TRUE(View("ep-dp-pp", MEGATRON, {.dp = 2}));
    EXPECT_EQ(Legend(probe), groupLegend);
    ASSERT_TRUE(View("ep-dp-pp-cp", MEGATRON, {.dp = 2}));
    EXPECT_EQ(Legend(probe), groupLegend);
    ASSERT_TRUE(View("ep-dp-pp-cp-tp", MEGATRON, {.dp = 2}));
    EXPECT_EQ(Legend(probe), (std::vector<std::string>{
                                 "computing|Computing|101|bar||time",
                                 "communication|Communication|101|bar||time",
                                 "pureComputing|Computing(Not Overlapped)|111|bar|time|time",
                                 "notOverlapped|Computing/Communication Overlapped|111|bar|time|time",
                                 "overlapped|Communication(Not Overlapped)|111|bar|time|time",
                                 "free|Free|111|bar|time|time",
                                 "preparing|Preparing|111|bar|time|time",
                                 "excludeReceive|Communication(Not Overlapped and Exclude Receive)|100|bar||time",
                                 "stage|Stage|100|bar||time",
                                 "bubble|Bubble|100|bar||time",
                                 "computingRatio|Computing Ratio|011|line||ratio",
                                 "communicationRatio|Communication Ratio|011|line||ratio",
                             }));
}

}  // namespace
