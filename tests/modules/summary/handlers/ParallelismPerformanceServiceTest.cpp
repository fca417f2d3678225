// The merging steps of the parallelism performance service, in-process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/summary/performance/ParallelismPerformanceService.h"

namespace {

using Vorn::Module::CommInfoUnderRank;
using Vorn::Module::Summary::ElementPerformance;
using Service = Vorn::Module::Summary::ParallelismPerformanceService;

// Calls the static merging functions directly on hand-made values, without a server or a database.
// One function forms the rounded difference of two indicator maps, and the other two fill a shared
// response body: performance merging creates the items by index, then communication merging adds
// the group times to them.
TEST(ParallelismPerformanceService, DiffCoversBothKeySetsAndWritesMissingKeysAsZero)
{
    Service::IndicatorMap a = {{"computing", 1.0}, {"free", 2.5}};
    // Neither map is const, because the call adds the names it lacks at 0, as the checks below
    // show.
    Service::IndicatorMap b = {{"computing", 0.0004}, {"bubble", 3}};
    const auto diff = Service::DiffIndicators(a, b);
    // 0.9996 is 999.6 thousandths, which rounds to 1000.
    EXPECT_EQ(diff, (Service::IndicatorMap{{"computing", 1.0}, {"free", 2.5}, {"bubble", -3}}));
    EXPECT_EQ(a.at("bubble"), 0);
    EXPECT_EQ(b.at("free"), 0);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 3u);

    // 0.0015 is 1.5 thousandths, and a half rounds away from zero on both sides: to 0.002 and
    // -0.002.
    Service::IndicatorMap half = {{"x", 0.0015}};
    Service::IndicatorMap negativeHalf = {{"x", -0.0015}};
    Service::IndicatorMap zero;
    Service::IndicatorMap zero2;
    EXPECT_DOUBLE_EQ(Service::DiffIndicators(half, zero).at("x"), 0.002);
    EXPECT_DOUBLE_EQ(Service::DiffIndicators(negativeHalf, zero2).at("x"), -0.002);
}

TEST(ParallelismPerformanceService, MergingKeepsTheLaterEntryOfAnIndexAndOrdersIndexes)
{
    // Index 3 appears twice and out of order, so the result must be sorted and hold 7, not 1 or
    // the sum.
    const std::vector<ElementPerformance> current = {{3, {{"computing", 1}}}, {1, {{"computing", 2}}},
                                                     {3, {{"computing", 7}}}};
    const std::vector<ElementPerformance> baseline = {{2, {{"free", 4}}}};
    Vorn::Protocol::ParallelismPerformanceResponse body;
    Service::MergePerformanceData(current, baseline, body);
    ASSERT_EQ(body.performance.size(), 3u);
    EXPECT_EQ(body.performance[0].index, 1u);
    EXPECT_EQ(body.performance[1].index, 2u);
    EXPECT_EQ(body.performance[2].index, 3u);
    EXPECT_EQ(body.performance[2].indicators.compare.at("computing"), 7);
    // Index 2 only on the baseline side: its names at 0 on the current side, negated in diff.
    EXPECT_EQ(body.performance[1].indicators.compare, (Service::IndicatorMap{{"free", 0}}));
    EXPECT_EQ(body.performance[1].indicators.diff, (Service::IndicatorMap{{"free", -4}}));

    // Communication: each side keeps its own groups, the difference has both; a later record
    // of a group replaces an earlier one.
    Vorn::Module::Summary::CommInfoMap now = {{"1", {{5, "1", "", "tp", ""}, {6, "1", "", "tp", ""}}}};
    Vorn::Module::Summary::CommInfoMap before = {{"1", {{2, "1", "", "dp", ""}}}, {"3", {{1, "3", "", "tp", ""}}}};
    // Needs the body filled above, whose items stand for the indexes 1, 2 and 3. For index 1 the
    // tp time is 6, the later record, and not 5 + 6.
    Service::MergeCommunicationIndicators(now, before, body);
    const auto& first = body.performance[0].commTimeIndicator;
    EXPECT_EQ(first.compare, (Service::IndicatorMap{{"tp", 6}}));
    EXPECT_EQ(first.baseline, (Service::IndicatorMap{{"dp", 2}}));
    EXPECT_EQ(first.diff, (Service::IndicatorMap{{"tp", 6}, {"dp", -2}}));
    // Index 2 has no communication records on either side, so its maps stay empty.
    EXPECT_TRUE(body.performance[1].commTimeIndicator.diff.empty());
    EXPECT_EQ(body.performance[2].commTimeIndicator.diff, (Service::IndicatorMap{{"tp", -1}}));
}

}  // namespace
