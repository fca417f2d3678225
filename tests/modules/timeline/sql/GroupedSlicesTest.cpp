// The per-group "Wait Time" / "Transmit Time" rows of the system view, fed from small
// statements with the nine columns the repositories' statements yield.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/sql/TraceSqlGroupedSlices.h"
#include "modules/timeline/sql/UncoveredTime.h"
#include "modules/timeline/systemview/OverallMetricsContext.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::SqliteResultSet;
using Vorn::Module::SqliteStatement;
using Vorn::Module::Timeline::CommunicationGroupMap;
using Vorn::Module::Timeline::CommunicationGroupStat;
using Vorn::Module::Timeline::MetadataCache;
using Vorn::Module::Timeline::SystemViewOverallContext;
using Vorn::Protocol::SystemViewStatItem;
using Vorn::Protocol::TraceSliceItem;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Values of the type column: 0 marks a row that feeds the waiting sum of one plane, and any other
// value a row that feeds the sums of the whole group.
constexpr int64_t PLANE = 0;
constexpr int64_t GROUP = 1;
// Twice this value is 2^64 - 2, which still fits an unsigned 64-bit sum; the overflow test builds
// on that.
constexpr int64_t BIG = std::numeric_limits<int64_t>::max();

// One statement row; the duration is end - start unless given.
struct Row {
    // The tests fill rows by position, so the order of these members must stay group, plane, type,
    // start, end, flag, duration.
    int64_t group = 0;
    int64_t plane = 0;
    int64_t type = 0;
    int64_t start = 0;
    int64_t end = 0;
    // Read for plane rows: with 0 the row adds nothing to the waiting sum.
    int64_t flag = 0;
    // A negative value means that the duration is taken from start and end; 0 counts as given.
    int64_t duration = -1;
};

TraceSliceItem Span(uint64_t start, uint64_t end)
{
    TraceSliceItem span;
    span.startTime = start;
    span.endTime = end;
    return span;
}

// Keys have the form group@plane, and the name uses only the part before the "@". So "1@0", "1@1"
// and "1@-1" share one display name, and their rows end up in one entry of the result.
std::map<std::string, std::string> Names(const std::vector<std::string>& keys)
{
    std::map<std::string, std::string> names;
    for (const std::string& key : keys) {
        names[key] = "Group " + key.substr(0, key.find('@')) + " Communication";
    }
    return names;
}

class GroupedSlices : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        connection.reset(raw);
        // The cache is one instance for the whole process. Clearing it here and in TearDown keeps
        // the entries of one test from putting a prefix on group names in another.
        MetadataCache::Instance().Clear();
    }
    void TearDown() override { MetadataCache::Instance().Clear(); }

    // The rows in the given order, as a statement with the nine columns.
    std::unique_ptr<SqliteResultSet> Statement(const std::vector<Row>& rows)
    {
        std::string values;
        for (const Row& row : rows) {
            // Lets a row carry a duration unrelated to its span, which is how the overflow test
            // reaches huge sums with spans of 1.
            const int64_t duration = row.duration >= 0 ? row.duration : row.end - row.start;
            values += std::string(values.empty() ? "" : ", ") + "('lane', 'op', " + std::to_string(duration) + ", " +
                      std::to_string(row.start) + ", " + std::to_string(row.end) + ", " + std::to_string(row.type) +
                      ", " + std::to_string(row.group) + ", " + std::to_string(row.plane) + ", " +
                      std::to_string(row.flag) + ")";
        }
        // SQL has no empty VALUES list, so no rows needs a statement of its own: WHERE 0 yields
        // nothing but still offers all nine column names. In the other branch SQLite names the
        // VALUES columns column1 to column9, and the outer SELECT gives them the names that are
        // looked up.
        const std::string sql = rows.empty()
                                    ? "SELECT 'lane' AS threadName, 'op' AS name, 0 AS duration, 0 AS startTime, 0 AS "
                                      "endTime, 0 AS type, 0 AS groupName, 0 AS plane, 0 AS flag WHERE 0"
                                    : "SELECT column1 AS threadName, column2 AS name, column3 AS duration, column4 AS "
                                      "startTime, column5 AS endTime, column6 AS type, column7 AS groupName, column8 "
                                      "AS plane, column9 AS flag FROM (VALUES " +
                                          values + ")";
        return Run(sql);
    }

    std::unique_ptr<SqliteResultSet> Run(const std::string& sql)
    {
        // The statement is kept in the fixture so that it outlives this call, as the returned
        // result set still reads from it.
        statements.push_back(std::make_unique<SqliteStatement>(connection.get()));
        EXPECT_TRUE(statements.back()->Prepare(sql)) << sql;
        return statements.back()->ExecuteQuery();
    }

    CommunicationGroupMap Group(const std::vector<Row>& rows, const std::map<std::string, std::string>& names,
                                const std::vector<TraceSliceItem>& uncovered)
    {
        CommunicationGroupMap groups;
        // The temporary result set lives until the end of this full expression, so it is valid
        // throughout the call.
        TraceSql::QueryGroupedSlices(groups, *Statement(rows), names, uncovered);
        return groups;
    }

    // Declared before the statements so that they are destroyed first; SQLite statements have to
    // be finalized before their connection is closed.
    Vorn::Module::SqliteConnectionHandle connection;
    std::vector<std::unique_ptr<SqliteStatement>> statements;
};

TEST(AccumulateUncoveredTime, TouchingEndsCountNothing)
{
    const std::vector<TraceSliceItem> intervals{Span(0, 10), Span(20, 30)};
    // The cursor is carried from call to call and only moves forward here, so the spans must come
    // in ascending order for one cursor.
    size_t cursor = 0;
    EXPECT_EQ(TraceSql::AccumulateUncoveredTime(intervals, cursor, Span(10, 20)), 0U);
    EXPECT_EQ(cursor, 1U);  // [0, 10] ends at the start: passed; [20, 30] starts at the end: stops
    // The span lies inside [20, 30], which reaches beyond it, so the cursor stays there and the
    // next call can still count 30 - 26 = 4.
    EXPECT_EQ(TraceSql::AccumulateUncoveredTime(intervals, cursor, Span(22, 25)), 3U);
    EXPECT_EQ(TraceSql::AccumulateUncoveredTime(intervals, cursor, Span(26, 40)), 4U);
    EXPECT_EQ(cursor, 2U);
}

TEST_F(GroupedSlices, PlaneAndGroupSumsWithTheCursorRewound)
{
    // Rows are measured against these two intervals with one moving cursor. It has to go back to
    // the start when the plane, the group or the kind of row changes, or the later spans starting
    // at 0 or 10 would miss [0, 100].
    const std::vector<TraceSliceItem> uncovered{Span(0, 100), Span(200, 300)};
    const CommunicationGroupMap groups =
        Group({
                  {1, 0, PLANE, 50, 250, 1},   // 50 + 50 waiting; the cursor stops on [200, 300]
                  {1, 0, PLANE, 260, 280, 0},  // flag 0: no sum
                  {1, 1, PLANE, 10, 20, 1},    // new plane: measured from the first interval again
                  {1, -1, GROUP, 0, 300, 1},   // first group row: from the first interval again
                  {1, -1, 2, 250, 260, 0},     // any other type is a group row, and keeps the cursor
                  {3, 0, GROUP, 0, 300, 0},    // no display name
                  {2, -1, GROUP, 50, 60, 0},   // new group
                  {-5, -1, GROUP, 0, 10, 0},   // group text "0"
              },
              Names({"1@0", "1@1", "1@-1", "2@-1", "0@-1"}), uncovered);
    // Groups 1, 2 and 0 remain; the row of group 3 has no entry in the names and leaves no trace.
    ASSERT_EQ(groups.size(), 3U);
    const CommunicationGroupStat& first = groups.at("Group 1 Communication");
    EXPECT_EQ(first.name, "Group 1 Communication");
    // Only the two group rows count: 300 + 10. The plane rows add nothing to this sum.
    EXPECT_EQ(first.durationSum, 310U);
    // The span 0 to 300 covers both intervals, 100 + 100, and 250 to 260 lies inside the second,
    // which adds 10.
    EXPECT_EQ(first.uncoveredSum, 210U);
    // The group rows have plane -1 but create no plane entry; only planes 0 and 1 appear.
    ASSERT_EQ(first.planes.size(), 2U);
    EXPECT_EQ(first.planes.at("0").waitUncoveredSum, 100U);
    EXPECT_EQ(first.planes.at("1").waitUncoveredSum, 10U);
    EXPECT_EQ(groups.at("Group 2 Communication").uncoveredSum, 10U);
    EXPECT_EQ(groups.at("Group 0 Communication").durationSum, 10U);
    EXPECT_TRUE(groups.at("Group 0 Communication").planes.empty());
}

TEST_F(GroupedSlices, KeysCarryNegativePlanesAndClampedGroups)
{
    // A negative group is looked up as 0, so -7 with plane 3 becomes "0@3". A negative plane keeps
    // its sign, both in "12@-1" and in the plane's own key "-1".
    const std::vector<Row> rows{{12, -1, PLANE, 0, 10, 1}, {-7, 3, GROUP, 0, 10, 0}};
    const CommunicationGroupMap groups =
        Group(rows, {{"12@-1", "twelve"}, {"0@3", "zero"}}, {Span(0, 100)});
    EXPECT_EQ(groups.at("twelve").planes.at("-1").waitUncoveredSum, 10U);
    EXPECT_EQ(groups.at("zero").durationSum, 10U);
    // Neither key is the one built from the rows: the first lacks the minus of the plane, the
    // second has the group before clamping. Rows without a name are skipped, so the map stays
    // empty.
    EXPECT_TRUE(Group(rows, {{"12@1", "x"}, {"-7@3", "y"}}, {Span(0, 100)}).empty());
}

TEST_F(GroupedSlices, SumsPastTheRangeBecomeZero)
{
    const CommunicationGroupMap groups =
        Group({{1, 0, GROUP, 0, 1, 0, BIG}, {1, 0, GROUP, 0, 1, 0, BIG}}, Names({"1@0"}), {});
    EXPECT_EQ(groups.at("Group 1 Communication").durationSum, 2 * static_cast<uint64_t>(BIG));
    // The third row adds 2 to 2^64 - 2 and takes the sum to 2^64, one past the largest unsigned
    // 64-bit value; the sum then reads 0.
    const CommunicationGroupMap overflowing =
        Group({{1, 0, GROUP, 0, 1, 0, BIG}, {1, 0, GROUP, 0, 1, 0, BIG}, {1, 0, GROUP, 0, 1, 0, 2}}, Names({"1@0"}),
              {});
    EXPECT_EQ(overflowing.at("Group 1 Communication").durationSum, 0U);
}

TEST_F(GroupedSlices, ExistingEntriesAreAddedToAndMissingColumnsThrow)
{
    CommunicationGroupMap groups;
    groups["Group 1 Communication"].name = "Group 1 Communication";
    groups["Group 1 Communication"].durationSum = 5;
    // The entry already holds 5 and the row adds 10. The map is not cleared, so a caller can
    // collect several statements in it and must start with an empty one for fresh sums.
    TraceSql::QueryGroupedSlices(groups, *Statement({{1, 0, GROUP, 0, 10, 0}}), Names({"1@0"}), {});
    EXPECT_EQ(groups.at("Group 1 Communication").durationSum, 15U);

    TraceSql::QueryGroupedSlices(groups, *Statement({}), Names({"1@0"}), {});
    EXPECT_EQ(groups.size(), 1U);

    // The same columns without flag. A missing column is reported by an exception, not read as 0.
    auto withoutFlag = Run("SELECT 'a' AS threadName, 'b' AS name, 1 AS duration, 0 AS startTime, 1 AS endTime, 1 AS "
                           "type, 1 AS groupName, 0 AS plane");
    EXPECT_THROW(TraceSql::QueryGroupedSlices(groups, *withoutFlag, Names({"1@0"}), {}), std::out_of_range);
}

// "name id total ratio [children...]" of an item and its children.
std::string Describe(const SystemViewStatItem& item)
{
    char numbers[64];
    // %g prints six significant digits and drops trailing zeros, so 50.0 reads "50". It would show
    // 234.567 in full, so the "234.57" expected below means that the value itself is rounded to
    // two decimals.
    std::snprintf(numbers, sizeof(numbers), "%g %g", item.totalTime, item.ratio);
    std::string text = item.name + " " + item.id + " " + numbers + " L" + std::to_string(item.level);
    // Checked in the recursion too, so the unused count and maximum must be zero for the group and
    // for both of its children.
    EXPECT_EQ(item.nums, 0U);
    EXPECT_EQ(item.max, 0.0);
    for (const SystemViewStatItem& child : item.children) {
        text += " [" + Describe(child) + "]";
    }
    return text;
}

// The context is passed by reference, so callers can check afterwards how far the node ids have
// advanced.
std::vector<std::string> Append(const CommunicationGroupMap& groups, SystemViewOverallContext& context)
{
    SystemViewStatItem parent;
    parent.name = "Communication(Not Overlapped) Time";
    TraceSql::AppendGroupedSliceItems(groups, context, parent);
    std::vector<std::string> described;
    for (const SystemViewStatItem& item : parent.children) {
        described.push_back(Describe(item));
    }
    return described;
}

// Each wait becomes a plane keyed by its position, "0", "1" and so on. An empty list gives a group
// without planes, which is a case of its own for the waiting time.
CommunicationGroupStat Stat(const std::string& name, uint64_t uncovered, const std::vector<uint64_t>& waits)
{
    CommunicationGroupStat group;
    group.name = name;
    group.uncoveredSum = uncovered;
    group.durationSum = uncovered;
    for (size_t i = 0; i < waits.size(); ++i) {
        group.planes[std::to_string(i)].waitUncoveredSum = waits[i];
    }
    return group;
}

TEST_F(GroupedSlices, ItemsInNameOrderWithConsecutiveIds)
{
    CommunicationGroupMap groups;
    // The map sorts names as text, so "Group 10" comes before "Group 2". For Group 2 the smaller
    // wait, 234567, becomes Wait Time and the remaining 1000000 Transmit Time. Sums are divided by
    // 1000 for display, and ratios are percentages of e2eTime: 1234.567 of 10000 gives 12.35.
    for (const CommunicationGroupStat& group :
         {Stat("Group 2 Communication", 1234567, {300000, 234567}), Stat("Group 10 Communication", 50000, {}),
          Stat("Group 3 Communication", 40000, {40000, 90000})}) {
        groups[group.name] = group;
    }
    SystemViewOverallContext context;
    context.e2eTime = 10000;
    context.nextNodeId = 7;
    EXPECT_EQ(Append(groups, context),
              (std::vector<std::string>{
                  // No plane rows: nothing waits, all of it transmits.
                  "Group 10 Communication 7 50 0.5 L2 [Wait Time 8 0 0 L3] [Transmit Time 9 50 0.5 L3]",
                  "Group 2 Communication 10 1234.57 12.35 L2 [Wait Time 11 234.57 2.35 L3] "
                  "[Transmit Time 12 1000 10 L3]",
                  // The smallest wait is not below the total: nothing transmits.
                  "Group 3 Communication 13 40 0.4 L2 [Wait Time 14 40 0.4 L3] [Transmit Time 15 0 0 L3]",
              }));
    // Each group takes three ids, for itself, Wait Time and Transmit Time, so three groups move
    // the counter from 7 to 16.
    EXPECT_EQ(context.nextNodeId, 16U);
}

TEST_F(GroupedSlices, NothingIsAppendedWithoutGroupsOrTotalTime)
{
    CommunicationGroupMap groups;
    groups["g"] = Stat("g", 10, {});
    // The total is the divisor of the ratios. NaN needs its own case because it compares false
    // with everything, so a test for total <= 0 would let it through.
    for (const double total : {0.0, -1.0, std::nan("")}) {
        SystemViewOverallContext context;
        context.e2eTime = total;
        EXPECT_TRUE(Append(groups, context).empty()) << total;
        // No ids are used up when nothing is appended, so the nodes numbered next leave no gap.
        EXPECT_EQ(context.nextNodeId, 0U);
    }
    SystemViewOverallContext context;
    context.e2eTime = 100;
    EXPECT_TRUE(Append({}, context).empty());
    // Here the total is valid but no row has a display name, so the grouping yields an empty map.
    EXPECT_TRUE(Append(Group({{1, 0, GROUP, 0, 10, 0}}, {}, {}), context).empty());
}

TEST_F(GroupedSlices, ParallelGroupNameGoesInFrontWhenCached)
{
    // The first field is the key that is looked up, and the second is the name put before the
    // display name with a colon.
    MetadataCache::Instance().Insert({{"7", "tp", {"0", "1"}}, {"8", "", {}}, {"a1", "dp", {}}});
    SystemViewOverallContext context;
    context.e2eTime = 1;
    struct Case {
        std::string displayName;
        std::string itemName;
    };
    for (const Case& test : std::vector<Case>{
             {"Group 7 Communication", "tp:Group 7 Communication"},
             {"Group 7 x Communication", "tp:Group 7 x Communication"},  // the first word is the key
             {"Group a1 b2 Communication", "dp:Group a1 b2 Communication"},
             {"Group 8 Communication", "Group 8 Communication"},  // cached without a name
             {"Group 9 Communication", "Group 9 Communication"},
             {"7", "7"},  // not a group lane name: empty key
         }) {
        const SystemViewStatItem item = TraceSql::BuildGroupItem(Stat(test.displayName, 0, {}), context);
        EXPECT_EQ(item.name, test.itemName) << test.displayName;
    }
    // Six calls moved the counter by six: BuildGroupItem takes one id here, not the three that a
    // group with its two child rows uses in AppendGroupedSliceItems.
    EXPECT_EQ(context.nextNodeId, 6U);

    // A key of a million characters is looked up like any other; it is not in the cache, so the
    // whole name comes back unchanged.
    const std::string longName = "Group " + std::string(1000000, '7') + " Communication";
    EXPECT_EQ(TraceSql::BuildGroupItem(Stat(longName, 0, {}), context).name, longName);
}

}  // namespace
