// The events view's overlap-category filter, communication-operator slices of imported traces
// with their row reader, and the uncovered-time measure behind it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TextTraceSqlBuilder.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "modules/timeline/sql/UncoveredTime.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::Timeline::CommunicationOpQuery;
using Vorn::Module::Timeline::TextTraceSqlBuilder;
using Vorn::Module::Timeline::TraceQueryUtil;
using Vorn::Protocol::SameOperatorItem;
using Vorn::Protocol::TraceSliceItem;
using Names = std::vector<std::string>;

// Sets the three time fields and leaves the rest at their defaults. The subtraction is unsigned,
// so end must not lie before start: Span(20, 10) would wrap to a huge duration.
TraceSliceItem Span(uint64_t start, uint64_t end)
{
    TraceSliceItem span;
    span.startTime = start;
    span.endTime = end;
    span.duration = end - start;
    return span;
}

// One row per overlap category code, as the overlap-analysis unit writes the table.
const char* OVERLAP_ROWS = R"SQL(
CREATE TABLE OVERLAP_ANALYSIS(id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId INTEGER, startNs INTEGER,
    endNs INTEGER, type INTEGER);
INSERT INTO OVERLAP_ANALYSIS (deviceId, startNs, endNs, type) VALUES
    (0, 100, 200, 0), (0, 200, 300, 1), (0, 300, 400, 2), (0, 400, 500, 3);
)SQL";

// Has no SetUp of its own; the test opens a profiler database whose script adds the overlap table.
class OverlapCategoryFilter : public SqlFixture {};

// Each case is checked twice, as text and by running it, so a filter that reads well but picks the
// wrong rows fails too.
TEST_F(OverlapCategoryFilter, ValuesPickCategoriesInValueThenCodeOrder)
{
    // The script creates OVERLAP_ANALYSIS without IF NOT EXISTS, so the schema step must not have
    // created that table already.
    OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(OVERLAP_ROWS));
    // The alias makes the appended "name IN (...)" work: the table has no name column, and SQLite
    // resolves result aliases in WHERE. The result column "name" therefore holds the codes.
    const std::string head = "SELECT type AS name, startNs FROM OVERLAP_ANALYSIS WHERE deviceId = ?";
    struct Case {
        Names values;
        std::string condition;  // appended to the head
        Names codes;            // rows, by start
    };
    // A value picks each category whose name contains it, ignoring case: "comm" gives 1 and 2,
    // while "COMMUNICATION(not" fits 2 alone. An unknown value gives an empty IN list, which
    // SQLite accepts and which matches no row, rather than dropping the filter. The empty value is
    // part of each name and gives all four codes. Repeated values repeat their code, and no
    // condition at all appends nothing.
    const std::vector<Case> cases{
        {{"comm"}, " AND name IN (1,2) ", {"1", "2"}},
        {{"free", "computing"}, " AND name IN (3,0) ", {"0", "3"}},
        {{"COMMUNICATION(not"}, " AND name IN (2) ", {"2"}},
        {{"xyz"}, " AND name IN () ", {}},
        {{""}, " AND name IN (0,1,2,3) ", {"0", "1", "2", "3"}},
        {{"free", "Free"}, " AND name IN (3,3) ", {"3"}},
        {{}, "", {"0", "1", "2", "3"}},
    };
    for (const Case& c : cases) {
        Vorn::Protocol::EventsViewParams params;
        for (const std::string& value : c.values) {
            params.filterCondition.push_back({"name", value});
        }
        const std::string sql = TextTraceSqlBuilder::AppendOverlapCategoryFilter(params, head);
        EXPECT_EQ(sql, head + c.condition);
        // The codes in the text follow the filter values, but the rows are sorted by start, so IN
        // (3,0) still returns 0 before 3. The one bound value is the device.
        EXPECT_EQ(Run(sql + " ORDER BY startNs", {int64_t{0}}).Column("name"), c.codes) << c.condition;
    }
}

// Device 0 (process 32): a group lane (track 51) and another lane (track 52).
const char* COMMUNICATION_SLICES = R"SQL(
INSERT INTO process (pid, process_name) VALUES ('32', 'Communication'), ('33', 'Communication');
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES
    (51, '1', '32', 'Group 1 Communication'), (52, '2', '32', 'Plane 0'), (53, '3', '33', 'Group 1 Communication');
INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES
    (1000, 500, 'allReduce_1', 0, 51, 1500), (2000, 600, 'allGather_1', 0, 51, 2600),
    (3000, 300, 'allReduce_2', 0, 51, 3300), (1000, 100, 'allReduce_x', 0, 52, 1100),
    (1000, 100, 'allReduce_y', 0, 53, 1100);
)SQL";

// Opens an imported trace in which three slices lie on track 51; the other two sit on tracks 52
// and 53 and must not show up in reads of track 51.
class CommunicationOpSlices : public SqlFixture {
protected:
    void SetUp() override { OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(COMMUNICATION_SLICES)); }

    // Name and window go both to the builder, where they decide which placeholders exist, and to
    // the reader, which binds them. The two must agree, or the bound values no longer fit the
    // text. An empty name and a 0/0 window leave their conditions out, and an empty uncovered list
    // drops no row.
    std::vector<SameOperatorItem> Read(const std::string& name, int64_t start, int64_t end, uint64_t offset,
                                       const std::vector<TraceSliceItem>& uncovered = {}, int32_t device = 0)
    {
        Vorn::Protocol::SystemViewOverallParams params;
        params.name = name;
        params.startTime = start;
        params.endTime = end;
        const auto statement = Prepare(TextTraceSqlBuilder::BuildCommunicationOpSliceSql(params));
        // Track 51 is fixed here. The window is relative to the offset, and the casts expect times
        // that are not negative.
        const CommunicationOpQuery query{51, offset, static_cast<uint64_t>(start), static_cast<uint64_t>(end), name};
        std::vector<SameOperatorItem> items;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper
        // returns the items.
        EXPECT_TRUE(TraceQueryUtil::ReadCommunicationOpTimes(*statement, query, device, uncovered, items));
        return items;
    }

    static Names NamesOf(const std::vector<SameOperatorItem>& items)
    {
        Names names;
        for (const SameOperatorItem& item : items) {
            names.push_back(item.name);
        }
        return names;
    }
};

// Pins both the text and the order of its seven placeholders, since the row reader binds by
// position.
TEST_F(CommunicationOpSlices, TextAndPlaceholders)
{
    Vorn::Protocol::SystemViewOverallParams params;
    params.name = "all";
    params.startTime = 1;
    params.endTime = 2;
    // The name "all" and the times 1 and 2 do not occur in the text; they only switch conditions
    // on, and their values are bound later. The device comes from the low five bits of the process
    // id: 32 & 31 is 0 and 33 & 31 is 1.
    EXPECT_EQ(TextTraceSqlBuilder::BuildCommunicationOpSliceSql(params),
              "SELECT id, name, timestamp - ? as startNs, duration, end_time - ? as endNs FROM slice s JOIN thread t "
              "ON s.track_id = t.track_id JOIN process p ON p.pid = t.pid WHERE (p.pid & 0x1f) = ? AND s.track_id = "
              "?  AND s.name LIKE ?  AND s.end_time >= ? AND s.timestamp <= ?  ORDER by s.timestamp ASC");
    // offset, offset, device, track, pattern, start, end
    EXPECT_EQ(Run(TextTraceSqlBuilder::BuildCommunicationOpSliceSql(params),
                  {int64_t{500}, int64_t{500}, int64_t{0}, int64_t{51}, std::string("%Gather%"), int64_t{1800},
                   int64_t{2200}})
                  .cells,
              (std::vector<Names>{{"2", "allGather_1", "1500", "600", "2100"}}));
}

// Sorted by start, since the checks below index into the result. allReduce_x and allReduce_y begin
// together with allReduce_1 but lie on other tracks, so they stay out.
TEST_F(CommunicationOpSlices, RowsOfOneLaneWithFilterAndWindow)
{
    const std::vector<SameOperatorItem> all = Read("", 0, 0, 500);
    EXPECT_EQ(NamesOf(all), (Names{"allReduce_1", "allGather_1", "allReduce_2"}));
    // 2000 - 500 = 1500; the duration does not depend on the offset.
    EXPECT_EQ(all[1].timestamp, 1500U);
    EXPECT_EQ(all[1].duration, 600U);
    // The statement selects an id, yet the reader leaves id, tid and pid empty, so callers can't
    // use these items to look a slice up.
    EXPECT_TRUE(all[1].id.empty() && all[1].tid.empty() && all[1].pid.empty());
    EXPECT_EQ(all[1].depth, 0U);

    // The name is matched as a part, although the text has a bare LIKE ?; the reader has to supply
    // the wildcards.
    EXPECT_EQ(NamesOf(Read("allReduce", 0, 0, 500)), (Names{"allReduce_1", "allReduce_2"}));
    // Relative [1600, 2800] with offset 500: absolute [2100, 3300].
    EXPECT_EQ(NamesOf(Read("", 1600, 2800, 500)), (Names{"allGather_1", "allReduce_2"}));
    // Another device number finds no slice of this lane.
    EXPECT_TRUE(Read("", 0, 0, 500, {}, 1).empty());
}

// With the offset 1200, allReduce_1 would start at 1000 - 1200 = -200. The start is held at 0
// instead of wrapping as an unsigned number, and the duration keeps its full 500.
TEST_F(CommunicationOpSlices, SliceBeforeTheMinimumStartsAtZero)
{
    const std::vector<SameOperatorItem> items = Read("", 0, 0, 1200);
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].timestamp, 0U);
    EXPECT_EQ(items[0].duration, 500U);
}

// A row stays when some uncovered time falls into it: allReduce_1 has 100 from [500, 600] and
// allReduce_2 has 100 from [2600, 2700]. allGather_1 touches neither span, gets 0 and is dropped.
TEST_F(CommunicationOpSlices, DropsRowsWhollyInsideOverlappedTime)
{
    // Relative rows: allReduce_1 [500, 1000], allGather_1 [1500, 2100], allReduce_2 [2500, 2800].
    const std::vector<TraceSliceItem> uncovered{Span(0, 600), Span(2600, 2700)};
    EXPECT_EQ(NamesOf(Read("", 0, 0, 500, uncovered)), (Names{"allReduce_1", "allReduce_2"}));
}

// The four result columns carry the right names, so the placeholders cause the failure: even
// without name and window the reader has offset, offset, device and track to bind, and this text
// takes two values.
TEST_F(CommunicationOpSlices, StatementThatDoesNotRunIsReported)
{
    Vorn::Test::LogCapture log;
    const auto statement = Prepare("SELECT 1 AS name, 2 AS duration, 3 AS startNs, 4 AS endNs WHERE ? = ?");
    std::vector<SameOperatorItem> items;
    EXPECT_FALSE(TraceQueryUtil::ReadCommunicationOpTimes(*statement, {51, 0, 0, 0, ""}, 0, {}, items));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(log.Contains("Failed to get result set for query communication ops time data."));
}

// The calls share one cursor, so their order matters: each starts where the previous one stopped.
// The spans are sorted and do not overlap.
TEST(UncoveredTime, CursorWalksSpansOnceForWindowsInTimeOrder)
{
    const std::vector<TraceSliceItem> spans{Span(10, 20), Span(30, 40), Span(50, 100)};
    size_t cursor = 0;
    using Vorn::Module::Timeline::TraceSql::QueryUncoveredTime;
    // [10, 20] gives 5 and [30, 40] gives 5. The cursor passes the first span, which ends before
    // the window does, and rests on the second, which reaches beyond it.
    EXPECT_EQ(QueryUncoveredTime(spans, cursor, Span(15, 35)), 10U);
    EXPECT_EQ(cursor, 1U);  // [30, 40] may cover the next window too
    EXPECT_EQ(QueryUncoveredTime(spans, cursor, Span(38, 50)), 2U);
    EXPECT_EQ(cursor, 2U);  // a window ending where a span starts gets 0 from it, the cursor stays
    EXPECT_EQ(QueryUncoveredTime(spans, cursor, Span(60, 70)), 10U);
    EXPECT_EQ(QueryUncoveredTime(spans, cursor, Span(80, 90)), 10U);  // one long span counts in both
    EXPECT_EQ(cursor, 2U);
    // All spans end before this window, so the cursor moves to 3, the number of spans.
    EXPECT_EQ(QueryUncoveredTime(spans, cursor, Span(200, 300)), 0U);
    EXPECT_EQ(cursor, 3U);
    // The window covers all three spans but gets 0, because the cursor does not go back. Windows
    // out of time order would lose time in this way.
    EXPECT_EQ(QueryUncoveredTime(spans, cursor, Span(0, 1000)), 0U);  // past the end

    size_t fresh = 0;
    EXPECT_EQ(QueryUncoveredTime({}, fresh, Span(0, 10)), 0U);
    // The window lies in the gap between two spans: [10, 20] is passed for good, and [30, 40]
    // stays for a later window.
    EXPECT_EQ(QueryUncoveredTime(spans, fresh, Span(21, 29)), 0U);  // touches no span
    EXPECT_EQ(fresh, 1U);
}

// The first span adds UINT64_MAX - 1. Adding the 1 of the second would reach UINT64_MAX, which
// already counts as overflow, so that part is logged and left out while the sum so far is still
// returned.
TEST(UncoveredTime, OverflowingSumLeavesThePartOut)
{
    Vorn::Test::LogCapture log;
    const uint64_t top = UINT64_MAX;
    const std::vector<TraceSliceItem> spans{Span(0, top - 1), Span(top - 1, top)};
    size_t cursor = 0;
    EXPECT_EQ(Vorn::Module::Timeline::TraceSql::QueryUncoveredTime(spans, cursor, Span(0, top)), top - 1);
    EXPECT_TRUE(log.Contains("Accumulation overflow occurred when calculating total uncovered time: 1"));
}

}  // namespace
}  // namespace SqlBuilderTest
