// The overall system view's row readers on a plain database: overlap spans with their total,
// and communication threads filed under their group.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/systemview/OverlapAnalysisRows.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using Vorn::Module::Database;
using Vorn::Module::Timeline::OverlapQuerySpec;
using Vorn::Module::Timeline::QueryCommunicationGroupData;
using Vorn::Module::Timeline::QueryOverlapAnalysisData;
using Vorn::Protocol::TraceSliceItem;
using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;

namespace {

// Runs the two row readers with SQL supplied by the test against small SQLite tables, so the
// checks concern binding, conversion and accumulation rather than the production queries. Build
// creates the tables, adds the rows of one test and opens the database, and has to come before any
// reader call. Spec pairs the span query with the values bound to it. The span reader appends to a
// list and adds to a running total, the group reader fills a map, and both report failure through
// their return value and a log message.
constexpr const char* SPAN_SQL =
    "SELECT name, startNs - ? AS startNs, endNs - ? AS endNs, duration FROM spans WHERE device = ? AND kind = ? ";
// Keeps spans that touch the window, including those that stick out of it. The names refer to the
// stored columns, not to the shifted aliases of the SELECT, so the bounds have to be bound as
// absolute times.
constexpr const char* SPAN_WINDOW = " AND endNs >= ? AND startNs <= ? ";
// The sort order is essential: the reader files a plane under the group row that came before it.
constexpr const char* GROUP_SQL =
    "SELECT groupName, planeId, threadName FROM lanes WHERE device = ? ORDER BY sortIndex";

class OverlapRowsTest : public ::testing::Test {
protected:
    void Build(const std::string& rows)
    {
        const std::string path = (dir.Path() / "rows.db").string();
        Vorn::Test::WriteSqlDatabase(
            path, "CREATE TABLE spans (name TEXT, startNs INTEGER, endNs INTEGER, duration INTEGER, device INTEGER, "
                  "kind TEXT);"
                  "CREATE TABLE lanes (groupName INTEGER, planeId INTEGER, threadName TEXT, device INTEGER, "
                  "sortIndex INTEGER);" +
                      rows);
        ASSERT_TRUE(database.OpenDb(path, false));
    }

    // Equal bounds, as in the default, mean no window. The window clause is added only when they
    // differ, so the number of placeholders matches the values to be bound.
    static OverlapQuerySpec Spec(uint64_t windowStart = 0, uint64_t windowEnd = 0)
    {
        OverlapQuerySpec spec;
        spec.sql = std::string(SPAN_SQL) + (windowStart != windowEnd ? SPAN_WINDOW : "");
        spec.spanKind = "Communication(Not Overlapped)";
        spec.minTimestamp = 1000;
        spec.windowStart = windowStart;
        spec.windowEnd = windowEnd;
        return spec;
    }

    // Declared before the database, so it is destroyed after it and the file is closed before its
    // folder goes away.
    TempDir dir{"pendrask-overlaprows"};
    Database database{std::make_shared<std::recursive_mutex>()};
};

TEST_F(OverlapRowsTest, SpansOfOneKindAndDeviceWithTheirTotal)
{
    // Rows c and d differ from the request in device and in kind and must be left out. Row e lies
    // before the minimum of 1000 and has a negative duration, which tests the conversion to
    // unsigned values.
    Build("INSERT INTO spans VALUES ('a', 1100, 1300, 200, 1, 'Communication(Not Overlapped)'),"
          "('b', 2000, 2500, 500, 1, 'Communication(Not Overlapped)'), ('c', 2000, 2500, 500, 2, "
          "'Communication(Not Overlapped)'), ('d', 1200, 1400, 200, 1, 'Computing'),"
          "('e', 900, 1000, -100, 1, 'Communication(Not Overlapped)');");
    std::vector<TraceSliceItem> items;
    // Starting at 7 shows that the reader adds to the total it is given: 7 + 200 + 500 + 0 = 707.
    uint64_t total = 7;
    ASSERT_TRUE(QueryOverlapAnalysisData(database, Spec(), items, 1, total));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(total, 707u);  // the negative duration counts 0
    EXPECT_EQ(items[0].name, "a");
    EXPECT_EQ(items[0].startTime, 100u);
    EXPECT_EQ(items[0].endTime, 300u);
    EXPECT_EQ(items[0].duration, 200u);
    EXPECT_EQ(items[2].startTime, 0u);  // 900 - 1000 reads as 0
    EXPECT_EQ(items[2].duration, 0u);

    std::vector<TraceSliceItem> windowed;
    uint64_t windowTotal = 0;
    ASSERT_TRUE(QueryOverlapAnalysisData(database, Spec(900, 1200), windowed, 1, windowTotal));  // [1900, 2200]
    ASSERT_EQ(windowed.size(), 1u);
    EXPECT_EQ(windowed[0].name, "b");
    // Span b runs from 2000 to 2500 and passes the window's end at 2200, yet it counts with its
    // full 500 and is not clipped.
    EXPECT_EQ(windowTotal, 500u);
}

TEST_F(OverlapRowsTest, TotalRestartsAfterOverflow)
{
    // The largest value a SQLite integer can hold. Two of them plus the starting 10 make 2^64 + 8,
    // just too much for the unsigned 64-bit total.
    const std::string big = std::to_string(std::numeric_limits<int64_t>::max());
    Build("INSERT INTO spans VALUES ('a', 1000, 1000, " + big + ", 1, 'k'), ('b', 1000, 1000, " + big +
          ", 1, 'k'), ('c', 1000, 1000, 5, 1, 'k');");
    OverlapQuerySpec spec = Spec();
    spec.spanKind = "k";
    std::vector<TraceSliceItem> items;
    uint64_t total = 10;
    ASSERT_TRUE(QueryOverlapAnalysisData(database, spec, items, 1, total));
    // Only the total restarts; the rows read before the overflow stay in the list.
    EXPECT_EQ(items.size(), 3u);
    // 10 + max fits, + max does not: restart at 0, then 5.
    EXPECT_EQ(total, 5u);
}

TEST_F(OverlapRowsTest, FailuresOfTheSpanReader)
{
    Build("INSERT INTO spans VALUES ('a', 1100, 1300, 200, 1, 'k');");
    struct Case {
        std::string sql;
        std::string kind;
        std::string log;
    };
    // An empty kind is reported with the same message as an empty statement. The last statement
    // has the four placeholders of the span query but yields no startNs, endNs or duration column,
    // so it gets past preparing and is refused at the result set.
    const std::vector<Case> cases = {
        {"", "k", "Failed to get overlap analysis data due to empty sqlite cmd."},
        {SPAN_SQL, "", "Failed to get overlap analysis data due to empty sqlite cmd."},
        {"SELECT nothing FROM nowhere", "k", "Failed to prepare sql for query overlap analysis data."},
        {SPAN_SQL, "other", "Failed to get overlap analysis data due to no data."},
        {"SELECT name, ? AS a, ? AS b FROM spans WHERE device = ? AND kind = ?", "k",
         "Failed to get result set for query overlap analysis data."},
    };
    for (const Case& item : cases) {
        LogCapture log;
        OverlapQuerySpec spec = Spec();
        spec.sql = item.sql;
        spec.spanKind = item.kind;
        std::vector<TraceSliceItem> items;
        uint64_t total = 0;
        EXPECT_FALSE(QueryOverlapAnalysisData(database, spec, items, 1, total)) << item.sql;
        EXPECT_TRUE(log.Contains(item.log)) << item.sql;
    }
}

TEST_F(OverlapRowsTest, PlanesFiledUnderTheGroupBeforeThem)
{
    // The first plane precedes any group row and is not filed. Group 5 then files itself and
    // becomes the current group. "Group 6 Communication " ends in a space, so it is not taken as a
    // group name and is filed like a plane, under group 5. The last row belongs to device 2.
    Build("INSERT INTO lanes VALUES (5, 0, 'Plane 0', 1, 1), (5, 9, 'Group 5 Communication', 1, 2),"
          "(5, 1, 'Plane 1', 1, 3), (5, 1, 'Plane 1 again', 1, 4), (6, -1, 'Group 6 Communication ', 1, 5),"
          "(7, 0, 'Group 7 Communication', 2, 6);");
    // Keys are group and plane joined by "@". The entry for "5@1" is set beforehand to show that a
    // key already present keeps its value, although two rows carry that key.
    std::map<std::string, std::string> groups{{"5@1", "kept"}};
    ASSERT_TRUE(QueryCommunicationGroupData(database, GROUP_SQL, 1, groups));
    EXPECT_EQ(groups, (std::map<std::string, std::string>{{"5@1", "kept"},
                                                          {"5@9", "Group 5 Communication"},
                                                          {"6@-1", "Group 5 Communication"}}));
}

TEST_F(OverlapRowsTest, FailuresOfTheGroupReader)
{
    // A lone plane with no group before it files nothing, so the valid query ends in the "no data"
    // message even though it returns a row.
    Build("INSERT INTO lanes VALUES (5, 0, 'Plane 0', 1, 1);");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Failed to get communication group data due to empty sql."},
        {"SELECT * FROM nowhere WHERE x = ?", "Failed to prepare sql for query communication group data."},
        {GROUP_SQL, "Failed to get communication group data due to no data."},
    };
    for (const auto& [sql, message] : cases) {
        LogCapture log;
        std::map<std::string, std::string> groups;
        EXPECT_FALSE(QueryCommunicationGroupData(database, sql, 1, groups)) << sql;
        EXPECT_TRUE(log.Contains(message)) << sql;
    }
}

}  // namespace
