// Flows of an imported rank: the categories present and the points of one flow id.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/tracedb/TimelineValueRecords.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Timeline::TextFlowRow;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

TEST(TextFlowCategoriesTest, DistinctCategoriesAppended)
{
    Scenario scenario;
    // FlowRow takes flow id, category, track, timestamp and type. The later category in the
    // alphabet goes in first and twice, so the result shows both sorting and removal of
    // duplicates.
    scenario.Add(FlowRow("1", "b_cat", 1, 10, "s"))
        .Add(FlowRow("1", "b_cat", 2, 20, "f"))
        .Add(FlowRow("2", "a_cat", 1, 30, "s"));
    TextTraceDatabase& db = scenario.Pooled("flows-categories");
    // The entry already present stays in front, as the query appends.
    std::vector<std::string> categories{"kept"};
    ASSERT_TRUE(db.QueryFlowCategoryList(categories));
    EXPECT_EQ(categories, (std::vector<std::string>{"kept", "a_cat", "b_cat"}));

    const std::vector<TextFlowRow> points = db.QuerySingleFlowDetail("1");
    ASSERT_EQ(points.size(), 2U);
    EXPECT_EQ(points[1].flowId, "1");
    EXPECT_EQ(points[1].cat, "b_cat");
    EXPECT_EQ(points[1].name, "b_cat");
    EXPECT_EQ(points[1].trackId, 2U);
    EXPECT_EQ(points[1].timestamp, 20U);
    EXPECT_EQ(points[1].type, "f");
    EXPECT_EQ(points[1].pid, "");
    EXPECT_TRUE(db.QuerySingleFlowDetail("9").empty());

    // An empty table is a success without categories, unlike the missing table below, which is a
    // failure.
    db.ExecSql("DELETE FROM flow;");
    categories.clear();
    EXPECT_TRUE(db.QueryFlowCategoryList(categories));
    EXPECT_TRUE(categories.empty());

    db.ExecSql("DROP TABLE flow;");
    LogCapture log;
    EXPECT_FALSE(db.QueryFlowCategoryList(categories));
    EXPECT_TRUE(log.Contains("Query flow category list failed!."));
    // A failed query returns the same empty list as an unknown flow id, so the log is what tells
    // the two apart.
    EXPECT_TRUE(db.QuerySingleFlowDetail("1").empty());
    EXPECT_TRUE(log.Contains("Query single flow detail failed to prepare sql."));
}

}  // namespace
