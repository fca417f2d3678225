// The statistics views of a profiler database: system-view pages, compute time per core
// type, AI-core frequencies and the events view.

#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using Vorn::Protocol::SystemViewParams;
using Vorn::Protocol::SystemViewResponse;
using Vorn::Protocol::SystemViewTraceResponse;

// Runs the statistics queries of a profiler database on known rows and compares pages, sums and
// frequencies with values worked out by hand. HardwareLayer makes the page request, the fixture
// opens a fresh sample database for each test, and Names turns one page into a set of names.
// Window times in a request are relative to the offset passed beside it, and the trace rows come
// back relative to it too. Tests that need more rows add them through a second connection or build
// a database of their own.
SystemViewParams HardwareLayer(int64_t start, int64_t end, const std::string& orderBy = "name")
{
    SystemViewParams params;
    params.layer = "Zorbel Hardware";
    params.rankId = "0";
    params.orderBy = orderBy;
    params.current = 1;
    params.pageSize = 10;
    params.startTime = start;
    params.endTime = end;
    return params;
}

class DbTraceSystemView : public DbTraceFixture {
protected:
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        database = Open(Build(Sample()));
    }

    std::set<std::string> Names(const SystemViewParams& params, uint64_t offset)
    {
        SystemViewResponse out;
        EXPECT_TRUE(database->QuerySystemViewData(params, out, offset));
        std::set<std::string> names;
        for (const auto& item : out.systemViewDetails) {
            names.insert(item.name);
        }
        // Holds as long as the matching names are distinct and fit on the page of 10: count is the
        // total of matches, while the set holds what this page returned.
        EXPECT_EQ(out.count, names.size());
        EXPECT_EQ(out.pageSize, 10U);
        return names;
    }

    std::unique_ptr<DbTraceDataBase> database;
};

TEST_F(DbTraceSystemView, EqualStartAndEndMeanNoWindow)
{
    // Kernels Add_VectorKernel at 2600-2900 and aten::mul at 3500-3800 (absolute).
    const std::set<std::string> all = Names(HardwareLayer(0, 0), 500);
    EXPECT_TRUE(all.count("Add_VectorKernel") == 1 && all.count("aten::mul") == 1);
    // Equality alone switches the window off, so 700 to 700 gives the same names as 0 to 0.
    EXPECT_EQ(Names(HardwareLayer(700, 700), 500), all);
    // With the offset of 500 this is 2500 to 2800 absolute. It overlaps the kernel at 2600-2900
    // without containing it, which is enough to be listed, and ends before aten::mul starts at
    // 3500.
    const std::set<std::string> windowed = Names(HardwareLayer(2000, 2300), 500);
    EXPECT_EQ(windowed.count("Add_VectorKernel"), 1U);
    EXPECT_EQ(windowed.count("aten::mul"), 0U);

    Vorn::Test::LogCapture log;
    SystemViewResponse out;
    // An order column with a semicolon in it makes the query fail and log instead of falling back
    // to another order.
    EXPECT_FALSE(database->QuerySystemViewData(HardwareLayer(0, 0, "name;"), out, 500));
    EXPECT_TRUE(log.Contains("Query system view data failed, "));
}

TEST_F(DbTraceSystemView, TraceRowsBeforeTheOffsetAreLeftOutAndSetNoCount)
{
    SystemViewTraceResponse out;
    // The offset of 3000 lies between the two kernels: 2600 is before it and is dropped, 3500
    // becomes 500.
    ASSERT_TRUE(database->QuerySystemViewTraceData(HardwareLayer(0, 0, "startTime"), out, 3000));
    ASSERT_FALSE(out.systemViewDetails.empty());
    for (const auto& item : out.systemViewDetails) {
        EXPECT_NE(item.name, "Add_VectorKernel");  // starts at 2600
    }
    EXPECT_EQ(out.systemViewDetails[0].name, "aten::mul");
    EXPECT_EQ(out.systemViewDetails[0].startTime, 500U);
    // The 300 ns of the kernel are reported in microseconds, while the start time above stays in
    // nanoseconds.
    EXPECT_DOUBLE_EQ(out.systemViewDetails[0].duration, 0.3);
    EXPECT_GT(out.count, 0U);

    SystemViewTraceResponse late;
    // A marker value. With no row at or after the offset the count is not written, so the caller's
    // 77 survives, while the current page is still filled in.
    late.count = 77;
    ASSERT_TRUE(database->QuerySystemViewTraceData(HardwareLayer(0, 0, "startTime"), late, 100000));
    EXPECT_TRUE(late.systemViewDetails.empty());
    EXPECT_EQ(late.count, 77U);
    EXPECT_EQ(late.currentPage, 1U);
}

TEST_F(DbTraceSystemView, ComputeStatisticsInWholeMicroseconds)
{
    // Schema without the sample rows, so that the sums consist of these four tasks alone. AI_CORE
    // has 1000700 ns, given as 1000 us; AI_VECTOR_CORE has 1000000 + 2000200 ns, given as 3000 us.
    // The 9 ms task of type OTHER counts neither as a row nor in the total, so the shares are 1000
    // / 4000 and 3000 / 4000.
    auto compute = Open(Build(ProfilerDbBuilder().Schema().Sql(
                                  "INSERT INTO STRING_IDS(id, value) VALUES (1, 'AI_CORE'), (2, 'AI_VECTOR_CORE'), "
                                  "(3, 'OTHER');"
                                  "INSERT INTO TASK(startNs, endNs, deviceId, globalTaskId) VALUES (0, 1000700, 0, 1), "
                                  "(0, 1000000, 0, 2), (0, 2000200, 0, 3), (0, 9000000, 0, 4);"
                                  "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, taskType) VALUES (1, 1, 1), "
                                  "(1, 2, 2), (1, 3, 2), (1, 4, 3);"),
                              "compute"));
    std::vector<Vorn::Protocol::SummaryStatisticsItem> items;
    ASSERT_TRUE(compute->QueryComputeStatisticsData({}, items));
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].acceleratorCore, "AI_CORE");
    EXPECT_DOUBLE_EQ(items[0].duration, 1000);
    EXPECT_DOUBLE_EQ(items[0].utilization, 0.25);
    EXPECT_EQ(items[1].acceleratorCore, "AI_VECTOR_CORE");
    EXPECT_DOUBLE_EQ(items[1].duration, 3000);
    EXPECT_DOUBLE_EQ(items[1].utilization, 0.75);
    EXPECT_TRUE(items[0].overlapType.empty());

    std::vector<Vorn::Protocol::SummaryStatisticsItem> none;
    EXPECT_TRUE(database->QueryComputeStatisticsData({}, none));  // no core types of the list
    EXPECT_TRUE(none.empty());
}

TEST_F(DbTraceSystemView, AiCoreFrequenciesOfOneDevice)
{
    // The samples of device 0 are inserted out of time order on purpose: the points are expected
    // sorted by timestamp. Device 1 gets a value above all of device 0's, which would show up in
    // the maximum if devices were mixed.
    Exec(database->GetDbPath(), "INSERT INTO AICORE_FREQ(timestampNs, deviceId, freq) VALUES (1000, 0, 800), "
                                "(3000, 0, 1000), (2000, 0, 1800), (1500, 1, 5000);");
    struct Case {
        const char* deviceId;
        std::vector<std::pair<uint64_t, uint64_t>> samples;
        uint64_t max;
        uint64_t min;
    };
    // Expected minimum of a device without samples, paired with a maximum of 0.
    const uint64_t none = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {"abc", {{1000, 800}, {2000, 1800}, {3000, 1000}}, 1800, 800},  // not a number: device 0
        {"1", {{1500, 5000}}, 5000, 5000},
        {"7", {}, 0, none},
    };
    for (const Case& test : cases) {
        Vorn::Protocol::ExpAnaAICoreFreqParams params;
        params.deviceId = test.deviceId;
        Vorn::Protocol::ExpAnaAICoreFreqResult result;
        std::vector<Vorn::Protocol::AICoreFreqPoint> points;
        // Both start at the values expected for no samples, so device "7" passes whether the query
        // writes them or leaves them alone.
        uint64_t max = 0;
        uint64_t min = none;
        // A device without samples is a success with an empty list, not a failure.
        ASSERT_TRUE(database->QueryAICoreFreqData(params, result, points, max, min));
        std::vector<std::pair<uint64_t, uint64_t>> samples;
        for (const auto& point : points) {
            samples.emplace_back(point.timestamp, point.frequency);
        }
        EXPECT_EQ(samples, test.samples) << test.deviceId;
        EXPECT_EQ(max, test.max);
        EXPECT_EQ(min, test.min);
    }
}

TEST_F(DbTraceSystemView, EventsViewOfALane)
{
    // The lane is named by its meta type and pid; no thread id is set here.
    Vorn::Protocol::EventsViewParams params;
    params.metaType = "OSRT_API";
    params.pid = "7";
    params.rankId = "0";
    params.currentPage = 1;
    params.pageSize = 10;
    // The one event of the lane. It starts at 1500, after the offset of 1000 used below.
    Exec(database->GetDbPath(), "INSERT INTO OSRT_API(name, globalTid, startNs, endNs) VALUES (2, 7, 1500, 1600);");
    Vorn::Protocol::EventsViewResponse body;
    ASSERT_TRUE(database->QueryEventsViewData(params, body, 1000));
    EXPECT_EQ(body.count, 1U);
    // A closed connection must turn the same request into a failure, not into an empty page.
    database->Close();
    Vorn::Protocol::EventsViewResponse closed;
    EXPECT_FALSE(database->QueryEventsViewData(params, closed, 1000));
}

}  // namespace
}  // namespace DbTraceTest
