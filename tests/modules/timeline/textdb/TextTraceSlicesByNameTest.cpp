// Slices of an imported rank found by name: the python call-stack and plain lane look-ups,
// and the paged same-operator view with its window, depth range and count.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::TrackInfoManager;
using Vorn::Protocol::NamedSliceItem;
using Vorn::Protocol::UnitThreadsOperatorsParams;
using Vorn::Protocol::UnitThreadsOperatorsResponse;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

// One id serves the pool, the track registry and the rank in the request, so that the query and
// the registered tracks speak of the same trace.
constexpr const char* FILE_ID = "same-ops";
// Requests and listed rows use times relative to this value: 100 to 500 in a request stands for
// 1100 to 1500 in the rows, and slice 2 at 1500 is listed with 500. The look-ups by name take no
// minimum and return 1250 for slice 7 as stored.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Threads 7 (track 1) and 8 (track 2) of process 1, 9 (track 3) of process 2. Slices named
// "op" unless said otherwise; the window is [1100, 1500]:
//   1  track 1  1000-1100  depth 0     ends at the window's start
//   2  track 1  1500-1600  depth 1     starts at the window's end
//   3  track 1  1200-1300  depth 2
//   4  track 2  1200-1300  depth 3
//   5  track 1  1600-1700  depth 0     after the window
//   6  track 2  1300-1310  depth NULL
//   7  track 1  1250-1260  depth 0     python_function
//   8  track 1  1200-1300  "other"
//   9  track 3  1200-1300
//   10 track 1   900-1200  depth 0     starts before the minimum timestamp
const char* SAME_OPERATOR_ROWS = R"SQL(
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '7', '1', 'a'), (2, '8', '1', 'b'), (3, '9', '2', 'c');
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (1, 1000, 100, 'op', 0, 1, NULL, 1100), (2, 1500, 100, 'op', 1, 1, 'cpu_op', 1600),
    (3, 1200, 100, 'op', 2, 1, NULL, 1300), (4, 1200, 100, 'op', 3, 2, NULL, 1300),
    (5, 1600, 100, 'op', 0, 1, NULL, 1700), (6, 1300, 10, 'op', NULL, 2, NULL, 1310),
    (7, 1250, 10, 'op', 0, 1, 'python_function', 1260), (8, 1200, 100, 'other', 0, 1, NULL, 1300),
    (9, 1200, 100, 'op', 0, 3, NULL, 1300), (10, 900, 300, 'op', 0, 1, NULL, 1200);
)SQL";

class SameOperatorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: rows first, then the database opened on them, then its threads
        // registered as tracks.
        scenario.Add(SAME_OPERATOR_ROWS);
        db = &scenario.Pooled(FILE_ID);
        TrackInfoManager::Instance().RegisterTraceTracks(FILE_ID, db->QueryAllThreads());
    }
    // The registry is a process-wide instance, so entries left in it would reach the next test.
    void TearDown() override { TrackInfoManager::Instance().Clear(); }

    // Leaves the direction, the depth bounds and isPythonStack at their defaults, which give
    // ascending order, no depth range and the plain lanes.
    static UnitThreadsOperatorsParams Params(const std::string& orderBy, int64_t current = 1, int64_t pageSize = 10)
    {
        UnitThreadsOperatorsParams params;
        params.rankId = FILE_ID;
        params.name = "op";
        params.startTime = 100;
        params.endTime = 500;
        params.orderBy = orderBy;
        params.current = current;
        params.pageSize = pageSize;
        return params;
    }

    // Returns the ids in page order and leaves the count in lastCount, which the next call
    // overwrites. A failed query is reported without ending the test.
    std::vector<std::string> Page(const UnitThreadsOperatorsParams& params, const std::vector<uint64_t>& tracks = {1, 2})
    {
        UnitThreadsOperatorsResponse out;
        EXPECT_TRUE(db->QueryAllSameOperatorsDuration(params, out, MIN_TIMESTAMP, tracks));
        lastCount = out.count;
        std::vector<std::string> ids;
        for (const auto& item : out.sameOperatorsDetails) {
            ids.push_back(item.id);
        }
        return ids;
    }

    Scenario scenario;
    TextTraceDatabase* db = nullptr;
    uint64_t lastCount = 0;
};

TEST_F(SameOperatorsTest, WindowEndsTouchAndRowsCarryTheirLane)
{
    // Of the ten rows, 5 starts after the window, 7 is a python slice, 8 has another name and 9 is
    // on a track not asked for. That leaves 1, 2, 3, 4, 6 and 10, the count of 6. Both ends belong
    // to the window: slice 1 ends at 1100 and slice 2 starts at 1500.
    UnitThreadsOperatorsResponse out;
    ASSERT_TRUE(db->QueryAllSameOperatorsDuration(Params("timestamp"), out, MIN_TIMESTAMP, {1, 2}));
    // Slice 10 starts before the minimum timestamp: counted, never listed.
    EXPECT_EQ(out.count, 6U);
    EXPECT_EQ(out.currentPage, 1U);
    EXPECT_EQ(out.pageSize, 10U);
    ASSERT_EQ(out.sameOperatorsDetails.size(), 5U);
    EXPECT_EQ(out.sameOperatorsDetails.front().id, "1");
    EXPECT_EQ(out.sameOperatorsDetails.front().timestamp, 0U);
    EXPECT_EQ(out.sameOperatorsDetails.back().id, "2");
    EXPECT_EQ(out.sameOperatorsDetails.back().timestamp, 500U);
    EXPECT_EQ(out.sameOperatorsDetails.back().duration, 100U);
    EXPECT_EQ(out.sameOperatorsDetails.back().depth, 1U);
    EXPECT_EQ(out.sameOperatorsDetails.back().tid, "7");
    EXPECT_EQ(out.sameOperatorsDetails.back().pid, "1");
    // The rows leave the name empty; it is already fixed by the request.
    EXPECT_EQ(out.sameOperatorsDetails.back().name, "");

    EXPECT_EQ(Page(Params("id", 1, 10)), (std::vector<std::string>{"1", "2", "3", "4", "6"}));
    UnitThreadsOperatorsParams descending = Params("duration");
    descending.order = "descend";
    // Slice 6 lasts 10 and the other four 100, so the last place alone is certain and the ties
    // before it are left open.
    EXPECT_EQ(Page(descending).back(), "6");

    UnitThreadsOperatorsParams python = Params("id");
    // The flag swaps the set of slices and does not add to it: slice 7 alone is found, under the
    // python lane's tid.
    python.isPythonStack = true;
    UnitThreadsOperatorsResponse pythonOut;
    ASSERT_TRUE(db->QueryAllSameOperatorsDuration(python, pythonOut, MIN_TIMESTAMP, {1, 2}));
    ASSERT_EQ(pythonOut.sameOperatorsDetails.size(), 1U);
    EXPECT_EQ(pythonOut.sameOperatorsDetails[0].id, "7");
    EXPECT_EQ(pythonOut.sameOperatorsDetails[0].tid, "python_stack:text:7");
    EXPECT_EQ(pythonOut.count, 1U);

    // An empty track list is a valid request: the query succeeds with no rows and a count of 0.
    EXPECT_TRUE(Page(Params("id"), {}).empty());
    EXPECT_EQ(lastCount, 0U);
}

TEST_F(SameOperatorsTest, DepthRangesAndPaging)
{
    struct Case {
        std::string startDepth;
        std::string endDepth;
        std::vector<std::string> ids;
    };
    // The listed slices 1, 2, 3, 4 and 6 have depths 0, 1, 2, 3 and NULL. A range applies when
    // both bounds are given, and its ends are included: " 1abc" and "+2" read as 1 and 2, which
    // keeps slices 2 and 3. "2" with "99999999999" becomes 2 to 0, a range that holds nothing.
    const std::vector<Case> cases{
        {"", "", {"1", "2", "3", "4", "6"}},
        {"2", "", {"1", "2", "3", "4", "6"}},    // one bound alone: no range
        {"x", "3", {"1", "2", "3", "4", "6"}},   // a letter reads as 0
        {"1", "2", {"2", "3"}},
        {" 1abc", "+2", {"2", "3"}},             // a leading number
        {"0", "-1", {"1", "6"}},                 // a negative bound reads as 0 (NULL depth is 0)
        {"2", "99999999999", {}},                // beyond 32 bits: 0
    };
    for (const Case& c : cases) {
        UnitThreadsOperatorsParams params = Params("id");
        params.startDepth = c.startDepth;
        params.endDepth = c.endDepth;
        EXPECT_EQ(Page(params), c.ids) << c.startDepth << "/" << c.endDepth;
        EXPECT_EQ(lastCount, 6U);  // the count applies no depth range
    }
    // Page 2 skips only kept rows: depth 3 (slice 4) and slice 10 do not count.
    UnitThreadsOperatorsParams paged = Params("id", 2, 2);
    paged.startDepth = "0";
    paged.endDepth = "2";
    // Depths 0 to 2 keep slices 1, 2, 3 and 6, so two rows a page put 3 and 6 on the second.
    EXPECT_EQ(Page(paged), (std::vector<std::string>{"3", "6"}));
    EXPECT_EQ(Page(Params("timestamp", 1, 1)), std::vector<std::string>{"1"});
    // Five rows fill pages 1 to 3, so page 4 starts past the end and comes back empty without
    // failing.
    EXPECT_TRUE(Page(Params("id", 4, 2)).empty());
}

TEST_F(SameOperatorsTest, OnlyResultColumnsOrderThePage)
{
    LogCapture log;
    // The table has name and end_time, and s.id is another spelling of the accepted id, yet all
    // three are refused: existing in the table is not enough. A refusal logs one line, hence the 5
    // below.
    for (const std::string column : {"", "name", "end_time", "id; DROP TABLE slice", "s.id"}) {
        UnitThreadsOperatorsResponse out;
        EXPECT_FALSE(db->QueryAllSameOperatorsDuration(Params(column), out, MIN_TIMESTAMP, {1, 2})) << column;
    }
    EXPECT_EQ(log.Count("Query thread same operators details. Failed to prepare sql."), 5U);
    EXPECT_EQ(Page(Params("track_id")).size(), 5U);
    // SQLite sorts NULL first in ascending order, which would put slice 6 in front; its missing
    // depth does not overtake the 0 of slice 1 here.
    EXPECT_EQ(Page(Params("depth")).front(), "1");
}

TEST_F(SameOperatorsTest, SlicesByNameOnEachKindOfLane)
{
    std::vector<NamedSliceItem> python;
    // Searches the whole rank, with no window or track list. The pid is filled in while tid stays
    // empty.
    ASSERT_TRUE(db->QueryHostSlicesByName("op", "PYTORCH_API_PYTHON_STACK", python));
    ASSERT_EQ(python.size(), 1U);
    EXPECT_EQ(python[0].id, 7);
    EXPECT_EQ(python[0].startTime, 1250U);
    EXPECT_EQ(python[0].duration, 10U);
    EXPECT_EQ(python[0].name, "op");
    EXPECT_EQ(python[0].pid, "1");
    EXPECT_EQ(python[0].tid, "");
    EXPECT_EQ(python[0].metaType, "PYTORCH_API_PYTHON_STACK");

    std::vector<NamedSliceItem> plain;
    ASSERT_TRUE(db->QueryTextSlicesByName("op", "TEXT", plain));
    std::vector<int64_t> ids;
    for (const auto& slice : plain) {
        ids.push_back(slice.id);
    }
    // Sorted because the check is on the set and not on the order of the look-up. Slices 5, 9 and
    // 10 are in it, since neither window, track list nor minimum applies; 7 is left out as a
    // python slice and 8 by its name.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 9, 10}));
    EXPECT_EQ(plain[0].metaType, "TEXT");

    std::vector<NamedSliceItem> none;
    // A meta type that belongs to the other look-up is no error: the call succeeds and adds
    // nothing.
    EXPECT_TRUE(db->QueryHostSlicesByName("op", "TEXT", none));
    EXPECT_TRUE(db->QueryTextSlicesByName("op", "PYTORCH_API_PYTHON_STACK", none));
    EXPECT_TRUE(none.empty());

    db->ExecSql("DROP TABLE thread;");
    LogCapture log;
    EXPECT_FALSE(db->QueryTextSlicesByName("op", "TEXT", none));
    EXPECT_TRUE(log.Contains("Query text slices by name failed to prepare sql."));
}

}  // namespace
