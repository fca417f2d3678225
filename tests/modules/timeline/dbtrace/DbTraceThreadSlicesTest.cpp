// The statistics of a selection of lanes ("unit/threads") and the busy strip of a collapsed
// lane ("unit/threadTracesSummary") over the sample rank.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerLaneFixture.h"

namespace DbTraceTest {
namespace {

using Vorn::Protocol::TraceSummaryItem;
using Vorn::Protocol::UnitThreadsMetadata;
using Vorn::Protocol::UnitThreadsParams;
using Vorn::Protocol::UnitThreadsResponse;
using Vorn::Protocol::UnitThreadsRow;
using Vorn::Protocol::UnitThreadTracesSummaryParams;

// PYTORCH_API keeps its times as text and the lane query compares them so: every absolute
// time of these tests is four digits wide.
constexpr uint64_t OFFSET = 1000;

// Stream 9 of device 0: a kernel with a memcpy inside it, then a second kernel.
const char* STREAM_ROWS =
    "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, streamId, depth) "
    "VALUES (6000, 6100, 0, 900, 90, 42, 7, 9, 0), (6020, 6050, 0, 901, 91, 42, 16, 9, 1), "
    "(6200, 6260, 0, 902, 92, 42, 7, 9, 0);";

// Checks two queries over lanes of a profile: QueryThreads, which sums up slices by title, and
// QueryThreadTracesSummary, which joins slices into busy spans. LaneOf, PytorchLane and Selection
// describe what is asked for; Render, Titles and Pairs reduce the answers to values that compare
// in one line. Request times are relative to OFFSET, so 0 stands for 1000 absolute. The statistics
// tests load the strings cache in SetUp because titles are taken from it at query time; the strip
// tests need no names and skip that step. Closing the connection is used as a probe: a query that
// still succeeds without a log message ran no SQL.
UnitThreadsMetadata LaneOf(const std::string& metaType, const std::string& pid, const std::string& tid)
{
    UnitThreadsMetadata lane;
    lane.metaType = metaType;
    lane.pid = pid;
    lane.tid = tid;
    return lane;
}

// With both flags false the lane yields its ordinary and its python-stack rows together.
// hidePython drops the python-stack rows, pythonStack keeps nothing but them.
UnitThreadsMetadata PytorchLane(bool hidePython = false, bool pythonStack = false)
{
    UnitThreadsMetadata lane = LaneOf("PYTORCH_API", "7", "7");
    lane.hidePythonFunction = hidePython;
    lane.isPythonStack = pythonStack;
    return lane;
}

UnitThreadsParams Selection(std::vector<UnitThreadsMetadata> lanes)
{
    UnitThreadsParams params;
    params.rankId = "0";
    params.metadataList = std::move(lanes);
    params.startTime = 0;
    // Ends at 9999 absolute, the last time of four digits. A five-digit end such as "10000" would
    // sort before "9000" as text and lose rows.
    params.endTime = 8999;
    return params;
}

// "title wall count avg min max self" per row.
std::vector<std::string> Render(const std::vector<UnitThreadsRow>& rows)
{
    std::vector<std::string> texts;
    // Keeps the order of the rows, so the tests that compare with Render also fix the order in
    // which titles come back.
    for (const UnitThreadsRow& row : rows) {
        texts.push_back(row.title + " " + std::to_string(row.wallDuration) + " " + std::to_string(row.occurrences) +
                        " " + std::to_string(row.avgWallDuration) + " " + std::to_string(row.minWallDuration) + " " +
                        std::to_string(row.maxWallDuration) + " " + std::to_string(row.selfTime));
    }
    return texts;
}

// For tests where neither the order nor the numbers matter.
std::set<std::string> Titles(const std::vector<UnitThreadsRow>& rows)
{
    std::set<std::string> titles;
    for (const UnitThreadsRow& row : rows) {
        titles.insert(row.title);
    }
    return titles;
}

class DbTraceThreadSlices : public DbTraceFixture {
protected:
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        database = Open(Build(Vorn::Test::ProfilerLaneFixture::Sample().Sql(STREAM_ROWS)));
        // Must come before the queries: without it titles would be ids, as the test on uncached
        // names shows.
        database->InitStringsCache();
    }

    UnitThreadsResponse Query(const UnitThreadsParams& params)
    {
        UnitThreadsResponse out;
        EXPECT_TRUE(database->QueryThreads(params, out, OFFSET, {}));
        return out;
    }

    std::unique_ptr<DbTraceDataBase> database;
};

TEST_F(DbTraceThreadSlices, StatisticsOfAHardwareStreamAndAPytorchLane)
{
    // KERNEL_AIVEC sums its two kernels: 100 + 60 = 160, average 80. Its self time is (100 - 30) +
    // 60 = 130, as the memcpy of 30 lies inside the first. In the same way aten::add keeps 4000 -
    // 600 = 3400 after Enqueue. The rows of the first lane stand before those of the second.
    const UnitThreadsResponse out =
        Query(Selection({LaneOf("Zorbel Hardware", "Zorbel Hardware", "9"), PytorchLane(true)}));
    EXPECT_FALSE(out.emptyFlag);
    // The kernel's self time leaves out the memcpy inside it; the python-stack rows of the
    // thread are hidden.
    EXPECT_EQ(Render(out.data), (std::vector<std::string>{"KERNEL_AIVEC 160 2 80 60 100 130", "Memcpy 30 1 30 30 30 30",
                                                          "aten::add 4000 1 4000 4000 4000 3400",
                                                          "Enqueue 600 1 600 600 600 600"}));
    // Maps the pid of the lane to the thread ids that contributed to the row.
    EXPECT_EQ(out.data[0].processes, (std::map<std::string, std::set<std::string>>{{"Zorbel Hardware", {"9"}}}));
    EXPECT_EQ(out.data[2].metaTypeList, std::set<std::string>{"PYTORCH_API"});
}

TEST_F(DbTraceThreadSlices, PythonStackLaneCountsOnlyItsRowsUnderItsOwnKeys)
{
    const UnitThreadsResponse out = Query(Selection({PytorchLane(false, true)}));
    EXPECT_EQ(Render(out.data), (std::vector<std::string>{"train.py(12): step 100 1 100 100 100 100",
                                                          "forward 80 1 80 80 80 80"}));
    for (const UnitThreadsRow& row : out.data) {
        // The python-stack rows of thread 7 are filed under a prefixed thread id and a meta type
        // of their own, so they stay apart from the ordinary rows of that same thread.
        EXPECT_EQ(row.processes, (std::map<std::string, std::set<std::string>>{{"7", {"python_stack:7"}}}));
        EXPECT_EQ(row.metaTypeList, std::set<std::string>{"PYTORCH_API_PYTHON_STACK"});
    }
}

TEST_F(DbTraceThreadSlices, UnsupportedLaneIsLoggedWhileTheOthersCount)
{
    Vorn::Test::LogCapture log;
    // The unsupported lane stands first, so the result also shows that it does not end the loop
    // over the lanes. Query still expects success.
    const UnitThreadsResponse out = Query(Selection({LaneOf("PROCESS", "7", "7"), PytorchLane(true)}));
    EXPECT_TRUE(log.Contains("Query threads failed, unsupported type!"));
    EXPECT_EQ(Titles(out.data), (std::set<std::string>{"aten::add", "Enqueue"}));
}

TEST_F(DbTraceThreadSlices, StreamKeyWithADomainReadsThatMarkerDomainOnly)
{
    // In "2_19" the part before the underscore is the stream and the part after it the marker
    // domain. The answer is the marker alone, without the kernel that the plain key "2" finds on
    // the same stream.
    const UnitThreadsMetadata marked = LaneOf("Zorbel Hardware", "Zorbel Hardware", "2_19");
    EXPECT_EQ(Render(Query(Selection({marked})).data), (std::vector<std::string>{"forward 300 1 300 300 300 300"}));
    // The meta type is "0" here; the lane still reads as a hardware stream, with the hardware name
    // given just as its pid.
    const UnitThreadsMetadata plain = LaneOf("0", "Zorbel Hardware", "2");
    EXPECT_EQ(Render(Query(Selection({plain})).data),
              (std::vector<std::string>{"KERNEL_AIVEC 200 1 200 200 200 200"}));
}

TEST_F(DbTraceThreadSlices, DepthBounds)
{
    // Thread 7's rows: aten::add (depth 0), Enqueue (1), the python-stack step (0) and forward (2).
    struct Case {
        const char* startDepth;
        const char* endDepth;
        std::set<std::string> titles;
    };
    // Both bounds are inclusive. A start that is no number, or a negative one, excludes nothing at
    // the low end. Two empty bounds mean no limit, but an empty end next to a start of 2 matches
    // nothing.
    const Case cases[] = {
        {"2", "5", {"forward"}},
        {"x", "1", {"aten::add", "Enqueue", "train.py(12): step"}},
        {"2", "", {}},
        {"", "", {"aten::add", "Enqueue", "train.py(12): step", "forward"}},
        {"-3", "0", {"aten::add", "train.py(12): step"}},
    };
    for (const Case& test : cases) {
        UnitThreadsParams params = Selection({PytorchLane()});
        params.startDepth = test.startDepth;
        params.endDepth = test.endDepth;
        const UnitThreadsResponse out = Query(params);
        EXPECT_EQ(Titles(out.data), test.titles) << test.startDepth << "/" << test.endDepth;
        // Holds for the case without titles as well: a depth range that filters out all rows does
        // not set the flag, unlike a time window without slices.
        EXPECT_FALSE(out.emptyFlag);
    }
}

TEST_F(DbTraceThreadSlices, WindowAndEmptySelections)
{
    // Only the slices touching the window count: aten::add (1000-5000) but not Enqueue.
    UnitThreadsParams params = Selection({PytorchLane(true)});
    // With OFFSET this is 2400 to 2600 absolute, in the middle of aten::add. A slice counts by
    // overlapping the window; it need not start or end in it.
    params.startTime = 1400;
    params.endTime = 1600;
    EXPECT_EQ(Titles(Query(params).data), std::set<std::string>{"aten::add"});

    // 9000 to 9500 absolute, behind the last slice of the thread and still four digits wide.
    params.startTime = 8000;
    params.endTime = 8500;
    EXPECT_TRUE(Query(params).emptyFlag);

    // No lanes: no SQL at all (the connection is closed, so any statement would be logged).
    Vorn::Test::LogCapture log;
    database->Close();
    UnitThreadsResponse out;
    EXPECT_TRUE(database->QueryThreads(Selection({}), out, OFFSET, {}));
    EXPECT_TRUE(out.emptyFlag);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(DbTraceThreadSlices, NamesOfAFileWithoutCachedNamesAreTheirIds)
{
    // Undoes the load in SetUp while the database stays open. Both titles fall back to the ids
    // stored in the rows, and the query itself does not fail.
    DbTraceDataBase::ClearStringsCache();
    EXPECT_EQ(Titles(Query(Selection({PytorchLane(true)})).data), (std::set<std::string>{"12", "2"}));
}

class DbTraceSummaryStrip : public DbTraceFixture {
protected:
    // CCU rows of device 0, relative to OFFSET: touching 0-100 and 100-200, overlapping
    // 150-300, 2 ns apart 302-400, far away 4000-4100.
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        database = Open(Build(Sample().Sql(
            "INSERT INTO CCU(deviceId, globalTaskId, name, startNs, endNs) VALUES (0, 1, 16, 1000, 1100), "
            "(0, 2, 16, 1100, 1200), (0, 3, 16, 1150, 1300), (0, 4, 16, 1302, 1400), (0, 5, 16, 5000, 5100);")));
    }

    // The window starts at 0, so windowEnd is its length, and that length decides how large a gap
    // between slices is still closed.
    static UnitThreadTracesSummaryParams Lane(const std::string& metaType, const std::string& processId,
                                              int64_t windowEnd)
    {
        UnitThreadTracesSummaryParams params;
        params.cardId = "0";
        params.metaType = metaType;
        params.processId = processId;
        params.startTime = 0;
        params.endTime = windowEnd;
        return params;
    }

    // Gives start and duration, not start and end; starts are relative to OFFSET.
    static std::vector<std::pair<uint64_t, uint64_t>> Pairs(const std::vector<TraceSummaryItem>& spans)
    {
        std::vector<std::pair<uint64_t, uint64_t>> pairs;
        for (const TraceSummaryItem& span : spans) {
            pairs.emplace_back(span.startTime, span.duration);
        }
        return pairs;
    }

    std::unique_ptr<DbTraceDataBase> database;
};

TEST_F(DbTraceSummaryStrip, GapIsAThirtyThousandthOfTheWindow)
{
    using Spans = std::vector<std::pair<uint64_t, uint64_t>>;
    std::vector<TraceSummaryItem> narrow;
    // 29999 / 30000 is below 1, so just touching or overlapping slices join: 0-100, 100-200 and
    // 150-300 become one span of 300. The slice at 302 is 2 ns away and stays separate, with 400 -
    // 302 = 98.
    ASSERT_TRUE(database->QueryThreadTracesSummary(Lane("CCU", "CCU", 29999), narrow, OFFSET));
    EXPECT_EQ(Pairs(narrow), (Spans{{0, 300}, {302, 98}, {4000, 100}}));
    std::vector<TraceSummaryItem> wide;
    // 90000 / 30000 gives a gap of 3, which closes the 2 ns hole: 0 to 400 is one span. The slice
    // at 4000 is still far beyond it.
    ASSERT_TRUE(database->QueryThreadTracesSummary(Lane("CCU", "CCU", 90000), wide, OFFSET));
    EXPECT_EQ(Pairs(wide), (Spans{{0, 400}, {4000, 100}}));
}

TEST_F(DbTraceSummaryStrip, MetricLanesRunNoSql)
{
    Vorn::Test::LogCapture log;
    database->Close();
    // Either mark is enough to make a metric lane: the process id with an arbitrary meta type, or
    // the meta type with an arbitrary process id.
    for (const auto& [metaType, processId] : std::vector<std::pair<std::string, std::string>>{
             {"x", "__cpu_metrics__"}, {"CPU_METRICS", "1"}, {"x", "__npu_metrics__"}, {"NPU_METRICS", "1"}}) {
        std::vector<TraceSummaryItem> spans;
        EXPECT_TRUE(database->QueryThreadTracesSummary(Lane(metaType, processId, 1000), spans, OFFSET));
        EXPECT_TRUE(spans.empty());
    }
    EXPECT_TRUE(log.Messages().empty());
    std::vector<TraceSummaryItem> spans;
    // Counter-check on the same closed connection: a lane that does need SQL fails and logs, so
    // the empty log above really means that no statement was tried.
    EXPECT_FALSE(database->QueryThreadTracesSummary(Lane("CCU", "CCU", 1000), spans, OFFSET));
    EXPECT_TRUE(log.Contains("Failed to prepare sql to query thread traces summary. "));
}

}  // namespace
}  // namespace DbTraceTest
