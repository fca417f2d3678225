// Lane queries of profiler databases, one per lane kind, and the self time per slice name.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceSqlLaneSlices.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteStatement;
using Vorn::Module::Timeline::TraceQueryUtil;
using Vorn::Protocol::UnitThreadsMetadata;
using Vorn::Module::Timeline::TraceSql::LaneSliceRow;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// The bounds are inclusive where it shows: the framework slice that starts at exactly 1000 is
// expected. The task from 500 to 600 lies wholly before it.
constexpr uint64_t WINDOW_START = 1000;
// Later than the last end in the rows, 9500, so no slice is lost at this side.
constexpr uint64_t WINDOW_END = 9999;

// Device 0 unless said otherwise; names are string ids. TASK rows by rowid: 1-3 stream 2
// (names from the compute task, the scheduling task and the task type), 4 stream 2 with a
// marker's connection, 5 stream 2 before the window, 6 on device 1, 7-8 stream 5 with markers
// of domains 3 and 4, 9-10 communication tasks of group 5 planes 0 and 1.
const char* LANE_ROWS = R"SQL(
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, taskType, streamId, depth) VALUES
    (2000, 2100, 0, 100, 1, 31, 2, 0), (2020, 2050, 0, 101, 2, 32, 2, 1), (2060, 2090, 0, 102, 3, 33, 2, 1),
    (2200, 2300, 0, 500, 4, 34, 2, 0), (500, 600, 0, 103, 5, 35, 2, 0), (2400, 2500, 1, 104, 6, 36, 2, 0),
    (3000, 3100, 0, 500, 7, 37, 5, 0), (3200, 3300, 0, 501, 8, 38, 5, 0),
    (4000, 4100, 0, 600, 9, 41, 9, 0), (4200, 4300, 0, 601, 10, 43, 9, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId) VALUES (11, 1);
INSERT INTO COMMUNICATION_SCHEDULE_TASK_INFO (name, globalTaskId) VALUES (12, 2);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, groupName, planeId, opId) VALUES
    (9, 42, 5, 0, 1), (10, 44, 5, 1, 1);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, groupName, opId, deviceId) VALUES
    (51, 4000, 4600, 5, 1, 0), (52, 4700, 4800, 6, 2, 0);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId, depth) VALUES
    (3000, 3100, 21, 7, 3, 500, 0), (3200, 3300, 22, 7, 4, 501, 0),
    (5000, 5500, 23, 7, 0, 4294967295, 0), (5100, 5200, 24, 7, 0, 4294967295, 1);
INSERT INTO CCU (deviceId, name, startNs, endNs) VALUES (0, 61, 6000, 6100), (1, 62, 6200, 6300);
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES
    (0, 1, 7000, 7100), (0, 0, 7200, 7300), (1, 1, 7400, 7500);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (1500, 1600, 5000, 7, 100, 71, 0), (1520, 1550, 5000, 7, 101, 72, 1), (1700, 1800, 5500, 7, 102, 73, 0);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, name, depth) VALUES
    ('1000', '1900', 7, 50001, 81, 0), ('1100', '1200', 7, 50003, 82, 0), ('1300', '1400', 7, NULL, 83, 1),
    ('1500', '1600', 8, 50001, 84, 0);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (91, 7, 8000, 8100), (92, 8, 8200, 8300);
INSERT INTO DPU_TASK (dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, opName, depth) VALUES
    (2, 9, 9000, 9100, 1, 1, 95, 0), (2, 9, 9200, 9300, 2, 2, 96, 0), (3, 9, 9400, 9500, 3, 1, 97, 0);
)SQL";

// The meaning of tid and pid depends on the lane kind. For a hardware lane tid is the stream, for
// "5_0" a group and plane, for the host API a type, and for DPU the pid carries thread and device.
UnitThreadsMetadata Lane(const std::string& metaType, const std::string& tid, const std::string& pid = "")
{
    UnitThreadsMetadata lane;
    lane.metaType = metaType;
    lane.tid = tid;
    lane.pid = pid;
    return lane;
}

std::vector<uint64_t> Ids(const std::vector<LaneSliceRow>& slices)
{
    std::vector<uint64_t> ids;
    for (const LaneSliceRow& slice : slices) {
        ids.push_back(slice.id);
    }
    return ids;
}

std::vector<std::string> Names(const std::vector<LaneSliceRow>& slices)
{
    std::vector<std::string> names;
    for (const LaneSliceRow& slice : slices) {
        names.push_back(slice.name);
    }
    return names;
}

// Each test gets a new database filled with the rows above. Slices covers lanes that can be read
// and Refusal those that are turned down, both with the same window.
class LaneSlices : public SqlFixture {
protected:
    void SetUp() override
    {
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        // The rows above insert into OVERLAP_ANALYSIS, so the schema has to include that table.
        options.withOverlapAnalysis = true;
        OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(LANE_ROWS));
    }

    // Runs the lane query and reads all rows into a vector before the local statement goes out of
    // scope.
    std::vector<LaneSliceRow> Slices(const UnitThreadsMetadata& lane, const std::string& deviceId = "0")
    {
        SqliteStatement statement(Connection());
        auto rows = TraceSql::QueryLaneSimpleSlices(&statement, lane, WINDOW_START, WINDOW_END, deviceId);
        return TraceSql::ReadLaneSlices(*rows);
    }

    // Returns the text of the exception, or no value if nothing was thrown. No value never equals
    // a text, so a lane that is accepted by mistake fails the comparison.
    std::optional<std::string> Refusal(SqliteStatement* statement, const UnitThreadsMetadata& lane)
    {
        try {
            TraceSql::QueryLaneSimpleSlices(statement, lane, WINDOW_START, WINDOW_END, "0");
        } catch (const DatabaseException& error) {
            return error.what();
        }
        return std::nullopt;
    }
};

TEST_F(LaneSlices, EachLaneKindReadsItsSlices)
{
    // These two lanes split the rows of the plain framework lane. The stack takes only the row of
    // type 50003, and hiding Python takes the others. The row with a NULL type must stay among the
    // others, although a plain SQL inequality on NULL would not be true and would drop it.
    UnitThreadsMetadata pythonStack = Lane("PYTORCH_API", "7", "7");
    pythonStack.isPythonStack = true;
    UnitThreadsMetadata hidePython = Lane("PYTORCH_API", "7", "7");
    hidePython.hidePythonFunction = true;
    struct Case {
        std::string label;
        UnitThreadsMetadata lane;
        std::vector<uint64_t> ids;
        std::vector<std::string> names;
    };
    // Names are string ids written as text, so 11 appears as "11". Stream 2 omits row 4, whose
    // connection leads to a marker, row 5 before the window and row 6 of device 1. In "5_3" the
    // stream is 5 and the domain 3, so only the task tied to the marker with message 21 is left.
    // The TRELL plane reads tasks, whereas the group reads whole operations. For the host API the
    // id is the connection id, not the row number. "DPU_9_2" is thread 9 on device 2, with stream
    // 1 in tid.
    const std::vector<Case> cases{
        // a stream without markers: named by compute task, scheduling task or task type
        {"stream", Lane("Zorbel Hardware", "2"), {1, 2, 3}, {"11", "12", "33"}},
        {"stream and marker domain", Lane("0", "5_3"), {7}, {"21"}},
        {"TRELL plane", Lane("TRELL", "5_0"), {9}, {"42"}},
        {"TRELL group", Lane("TRELL", "5group"), {1}, {"51"}},
        {"CCU", Lane("CCU", "0"), {1}, {"61"}},
        {"overlap", Lane("OVERLAP_ANALYSIS", "1"), {1}, {"OVERLAP_ANALYSIS1"}},
        {"host API", Lane("VRAX_API", "5000", "7"), {100, 101}, {"71", "72"}},
        {"framework", Lane("PYTORCH_API", "7", "7"), {1, 2, 3}, {"81", "82", "83"}},
        {"python stack", pythonStack, {2}, {"82"}},
        {"python hidden", hidePython, {1, 3}, {"81", "83"}},
        {"OS runtime", Lane("OSRT_API", "", "7"), {1}, {"91"}},
        {"markers", Lane("KVIX_EVENTS", "0", "7"), {3, 4}, {"23", "24"}},
        {"DPU", Lane("DPU", "1", "DPU_9_2"), {1}, {"95"}},
    };
    for (const Case& test : cases) {
        const std::vector<LaneSliceRow> slices = Slices(test.lane);
        EXPECT_EQ(Ids(slices), test.ids) << test.label;
        EXPECT_EQ(Names(slices), test.names) << test.label;
    }
    // The same lane on device 1 gives only row 6, so the device argument is part of the condition.
    EXPECT_EQ(Ids(Slices(Lane("Zorbel Hardware", "2"), "1")), (std::vector<uint64_t>{6}));
    EXPECT_EQ(Ids(Slices(Lane("CCU", "1"))), (std::vector<uint64_t>{2}));  // the lane key is the device

    // The rows store start and end; the duration is their difference, 1550 - 1520 = 30.
    const std::vector<LaneSliceRow> hostCalls = Slices(Lane("VRAX_API", "5000", "7"));
    ASSERT_EQ(hostCalls.size(), 2U);
    EXPECT_EQ(hostCalls[1].startTime, 1520U);
    EXPECT_EQ(hostCalls[1].duration, 30U);
    EXPECT_EQ(hostCalls[1].endTime, 1550U);
    EXPECT_EQ(hostCalls[1].depth, 1U);
}

TEST_F(LaneSlices, KindsWithoutAQueryAreRefused)
{
    SqliteStatement statement(Connection());
    // Known names without a lane query, a number given as text and a negative one all end in the
    // same message instead of an empty result.
    for (const char* metaType : {"HBM", "TEXT", "PROCESS", "34", "-2"}) {
        EXPECT_EQ(Refusal(&statement, Lane(metaType, "1", "1")), "unsupported type!") << metaType;
    }
    // The CCU lane does have a query, so this refusal comes from the null statement alone, and it
    // has a message of its own.
    EXPECT_EQ(Refusal(nullptr, Lane("CCU", "0")), "Failed to prepare sql.");
}

TEST_F(LaneSlices, SelfTimeOfAStreamTakesItsChildrenOff)
{
    // The map starts with 5 for "11" to show that self times are added to what is there. The slice
    // lasts 100 and its two children take 30 each, leaving 40, which makes 45 in all.
    TraceQueryUtil::DurationMap selfTimes{{"11", 5}};
    TraceSql::AccumulateSelfTimeByName(Slices(Lane("Zorbel Hardware", "2")), selfTimes, WINDOW_START, WINDOW_END);
    EXPECT_EQ(selfTimes, (TraceQueryUtil::DurationMap{{"11", 45}, {"12", 30}, {"33", 30}}));
}

// The duration is worked out from unsigned times, so start must not be later than end. The id is 0
// throughout because self times go by name.
LaneSliceRow Slice(const std::string& name, uint64_t start, uint64_t end, uint32_t depth)
{
    return {0, start, end - start, end, depth, name};
}

TEST(SelfTime, ParentsLoseTheTimeOfTheirDirectChildren)
{
    using Map = TraceQueryUtil::DurationMap;
    struct Case {
        std::string label;
        std::vector<LaneSliceRow> slices;  // by depth, then start
        uint64_t windowStart;
        uint64_t windowEnd;
        Map selfTimes;
    };
    // A parent loses the time its slices of the next depth cover within it. With children of 1 and
    // 4 a slice of 10 keeps 5. A child from 5 to 12 under a parent from 10 to 20 takes off only 2,
    // but counts its own 7 in full. Children from 0 to 6 and 2 to 9 together cover 9, so 1 is
    // left. A slice two levels down takes nothing off, and a slice ending at 10 is left out when
    // the window starts at 15.
    const std::vector<Case> cases{
        {"one slice", {Slice("a", 0, 10, 0)}, 0, 100, {{"a", 10}}},
        {"parent and two children",
         {Slice("p", 0, 10, 0), Slice("c1", 2, 3, 1), Slice("c2", 5, 9, 1)},
         0,
         100,
         {{"p", 5}, {"c1", 1}, {"c2", 4}}},
        {"two parents",
         {Slice("p1", 0, 10, 0), Slice("p2", 20, 30, 0), Slice("c1", 2, 3, 1), Slice("c2", 22, 25, 1)},
         0,
         100,
         {{"p1", 9}, {"p2", 7}, {"c1", 1}, {"c2", 3}}},
        // Clipped to the parent, as the detail panel counts them.
        {"child starting before its parent", {Slice("p", 10, 20, 0), Slice("c", 5, 12, 1)}, 0, 100,
         {{"p", 8}, {"c", 7}}},
        {"child ending after its parent", {Slice("p", 10, 20, 0), Slice("c", 15, 21, 1)}, 0, 100,
         {{"p", 5}, {"c", 6}}},
        {"overlapping children count once",
         {Slice("p", 0, 10, 0), Slice("c1", 0, 6, 1), Slice("c2", 2, 9, 1)},
         0,
         100,
         {{"p", 1}, {"c1", 6}, {"c2", 7}}},
        {"grandchild is not a child", {Slice("p", 0, 10, 0), Slice("g", 2, 4, 2)}, 0, 100, {{"p", 10}, {"g", 2}}},
        {"parent outside the window",
         {Slice("a", 0, 10, 0), Slice("b", 20, 30, 0), Slice("c", 22, 25, 1)},
         15,
         40,
         {{"b", 7}, {"c", 3}}},
        {"one name twice", {Slice("a", 0, 10, 0), Slice("a", 20, 25, 0)}, 0, 100, {{"a", 15}}},
    };
    for (const Case& test : cases) {
        // A new map for each case, since the call adds to the values it finds.
        Map selfTimes;
        TraceSql::AccumulateSelfTimeByName(test.slices, selfTimes, test.windowStart, test.windowEnd);
        EXPECT_EQ(selfTimes, test.selfTimes) << test.label;
    }
}

// An empty lane is no error: the call logs a message, throws nothing and leaves the totals as they
// were.
TEST(SelfTime, EmptyLaneIsLoggedAndAddsNothing)
{
    Vorn::Test::LogCapture log;
    TraceQueryUtil::DurationMap selfTimes{{"a", 1}};
    TraceSql::AccumulateSelfTimeByName({}, selfTimes, 0, 100);
    EXPECT_EQ(selfTimes, (TraceQueryUtil::DurationMap{{"a", 1}}));
    EXPECT_TRUE(log.Contains("simpleSlice array size is zero!"));
}

}  // namespace
}  // namespace SqlBuilderTest
