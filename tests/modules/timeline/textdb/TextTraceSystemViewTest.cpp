// System view over an imported rank: grouped statistics and single slices of one layer.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Timeline::LayerOperatorTime;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Protocol::SystemViewDetailItem;
using Vorn::Protocol::SystemViewParams;
using Vorn::Protocol::SystemViewResult;
using Vorn::Protocol::SystemViewTraceResult;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

// Stored slice times are absolute; the queries subtract this start. A slice stored at 2000 comes
// back as 1000, and the window limits in the parameters count from here too.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Device 1 (pids 33 and 65: low five bits 1) and device 2 (pid 34); two host processes.
//   TRELL "33":          Group 1 Communication: allReduce__1 [2000, +100], allReduce__2 [3000, +300],
//                                               broadcast__7 [4000, +200]
//                        Plane 0:               allReduce__3 (not a group lane)
//   Communication "65":  Group 3 Communication: Communication [2500, +50] (no time of its own)
//   COMMUNICATION "34":  Group 2 Communication: allGather__1 (device 2)
//   python "100":        MainThread: Forward [2000, +500], forward [3000, +1000]
//   Python "200":        Backward [5000, +2000]
class SystemViewTest : public ::testing::Test {
protected:
    // Rows are only collected here. A test may add more rows before its first Db() call, as
    // EveryLayerReadsItsOwnProcesses does. The first argument of ThreadRow is the track id that
    // SliceRow refers to, so the two must stay in step.
    void SetUp() override
    {
        scenario.Add(ProcessRow("33", "TRELL")).Add(ProcessRow("65", "Communication"));
        scenario.Add(ProcessRow("34", "COMMUNICATION")).Add(ProcessRow("100", "python"));
        scenario.Add(ProcessRow("200", "Python"));
        // The thread name decides whether a communication lane counts. "Plane 0" sits in the same
        // process as the group lane, but its 900 ns slice must stay out of the sums; otherwise
        // allReduce would show 3 calls instead of 2.
        scenario.Add(ThreadRow(1, "1", "33", "Group 1 Communication")).Add(ThreadRow(2, "2", "33", "Plane 0"));
        scenario.Add(ThreadRow(3, "3", "65", "Group 3 Communication"));
        scenario.Add(ThreadRow(4, "4", "34", "Group 2 Communication"));
        scenario.Add(ThreadRow(5, "100", "100", "MainThread")).Add(ThreadRow(6, "200", "200", "MainThread"));
        // Durations go in as nanoseconds and come out of the queries as microseconds, so 100 + 300
        // is reported as 0.4.
        scenario.Add(SliceRow(1, 2000, 100, "allReduce__1")).Add(SliceRow(1, 3000, 300, "allReduce__2"));
        scenario.Add(SliceRow(1, 4000, 200, "broadcast__7")).Add(SliceRow(2, 2000, 900, "allReduce__3"));
        scenario.Add(SliceRow(3, 2500, 50, "Communication")).Add(SliceRow(4, 2000, 700, "allGather__1"));
        scenario.Add(SliceRow(5, 2000, 500, "Forward")).Add(SliceRow(5, 3000, 1000, "forward"));
        scenario.Add(SliceRow(6, 5000, 2000, "Backward"));
    }

    // Asks for device 1, ascending order and the first page of ten, which is large enough to hold
    // the full result of each layer used here. The time window and search name keep their
    // defaults, and the results then cover all the layer's slices.
    static SystemViewParams Params(const std::string& layer, const std::string& orderBy = "name")
    {
        SystemViewParams params;
        params.layer = layer;
        params.deviceId = "1";
        params.orderBy = orderBy;
        params.order = "ascend";
        params.current = 1;
        params.pageSize = 10;
        return params;
    }

    // Keeps the order of the result, so a comparison checks the sorting as well as the values. The
    // totals are compared with plain double equality; a sum that is not rounded to the written
    // literal fails the test.
    static std::vector<std::tuple<std::string, uint64_t, double>> Rows(const SystemViewResult& result)
    {
        std::vector<std::tuple<std::string, uint64_t, double>> rows;
        for (const SystemViewDetailItem& item : result.systemViewDetails) {
            rows.emplace_back(item.name, item.numberCalls, item.totalTime);
        }
        return rows;
    }

    TextTraceDatabase& Db() { return scenario.Open(); }

    Scenario scenario;
};

using StatRows = std::vector<std::tuple<std::string, uint64_t, double>>;

// Names are cut before grouping: allReduce__1 and allReduce__2 become one "allReduce" row with 2
// calls. The slice of pid 65 is included, the one of pid 34 belongs to device 2 and is not.
// "Communication" comes first because upper-case letters sort before lower-case ones.
TEST_F(SystemViewTest, CommunicationLayersGroupByNameOnGroupLanesOfTheDevice)
{
    for (const std::string layer : {"TRELL", "COMMUNICATION"}) {
        SystemViewResult result;
        ASSERT_TRUE(Db().QuerySystemViewData(Params(layer), result, MIN_TIMESTAMP)) << layer;
        EXPECT_EQ(Rows(result), (StatRows{{"Communication", 1, 0.05}, {"allReduce", 2, 0.4}, {"broadcast", 1, 0.2}}))
            << layer;
        // Counts the groups, not the four slices behind them.
        EXPECT_EQ(result.count, 3u);
        ASSERT_EQ(result.systemViewDetails.size(), 3u);
        const SystemViewDetailItem& allReduce = result.systemViewDetails[1];
        // The share is a percentage rounded to two decimals: 400 / 600 gives 66.67.
        EXPECT_DOUBLE_EQ(allReduce.time, 66.67);  // 400 of the 600 ns the layer spends outside "Communication"
        EXPECT_DOUBLE_EQ(allReduce.avg, 0.2);
        EXPECT_DOUBLE_EQ(allReduce.min, 0.1);
        EXPECT_DOUBLE_EQ(allReduce.max, 0.3);
        EXPECT_EQ(result.pageSize, 10u);
        EXPECT_EQ(result.currentPage, 1u);
    }
}

// Runs both queries for each layer, so the grouped rows and the slice total can be compared.
// TRELL, for example, has 3 groups made from 4 slices.
TEST_F(SystemViewTest, EveryLayerReadsItsOwnProcesses)
{
    // VRAX (host, two processes); Zorbel Hardware and Overlap Analysis of devices 1 (pids 97,
    // 129) and 2 (pids 98, 130). Lanes of these layers count whatever their thread name.
    scenario.Add(ProcessRow("300", "VRAX")).Add(ProcessRow("301", "vrax"));
    // The low five bits of the pid give the device: 97 = 3 * 32 + 1 and 129 = 4 * 32 + 1 are
    // device 1, while 98 and 130 leave 2. The slices "Add" and "Free" on device 2 must therefore
    // not appear below.
    scenario.Add(ProcessRow("97", "Zorbel Hardware")).Add(ProcessRow("98", "Zorbel Hardware"));
    scenario.Add(ProcessRow("129", "Overlap Analysis")).Add(ProcessRow("130", "Overlap Analysis"));
    scenario.Add(ThreadRow(7, "300", "300", "Thread 300")).Add(ThreadRow(8, "301", "301", "Thread 301"));
    scenario.Add(ThreadRow(9, "3", "97", "Stream 3")).Add(ThreadRow(10, "4", "98", "Stream 4"));
    scenario.Add(ThreadRow(11, "11", "129", "Computing")).Add(ThreadRow(12, "12", "130", "Computing"));
    scenario.Add(SliceRow(7, 2000, 100, "vraxrtMalloc")).Add(SliceRow(7, 2200, 100, "vraxrtMalloc"));
    scenario.Add(SliceRow(8, 2000, 50, "vraxrtFree"));
    scenario.Add(SliceRow(9, 2000, 100, "MatMul__1")).Add(SliceRow(10, 2000, 100, "Add"));
    scenario.Add(SliceRow(11, 2000, 300, "Computing")).Add(SliceRow(12, 2000, 300, "Free"));

    struct Case {
        std::string layer;
        StatRows statistics;  // by name
        uint64_t slices;      // the trace page's total
    };
    // Both communication layer names read the same lanes, so they share one expectation.
    const StatRows communication = {{"Communication", 1, 0.05}, {"allReduce", 2, 0.4}, {"broadcast", 1, 0.2}};
    const std::vector<Case> cases = {
        {"Python", {{"Backward", 1, 2.0}, {"Forward", 1, 0.5}, {"forward", 1, 1.0}}, 3},
        {"VRAX", {{"vraxrtFree", 1, 0.05}, {"vraxrtMalloc", 2, 0.2}}, 3},
        {"Zorbel Hardware", {{"MatMul__1", 1, 0.1}}, 1},  // only communication names are cut
        {"TRELL", communication, 4},
        {"COMMUNICATION", communication, 4},
        {"Overlap Analysis", {{"Computing", 1, 0.3}}, 1},
    };
    for (const Case& item : cases) {
        SystemViewResult statistics;
        ASSERT_TRUE(Db().QuerySystemViewData(Params(item.layer), statistics, MIN_TIMESTAMP)) << item.layer;
        EXPECT_EQ(Rows(statistics), item.statistics) << item.layer;
        EXPECT_EQ(statistics.count, item.statistics.size()) << item.layer;

        SystemViewTraceResult slices;
        ASSERT_TRUE(Db().QuerySystemViewTraceData(Params(item.layer), slices, MIN_TIMESTAMP)) << item.layer;
        EXPECT_EQ(slices.count, item.slices) << item.layer;
        // Holds because no layer has more slices than the page size of 10; with more, the page
        // would be shorter than the count.
        EXPECT_EQ(slices.systemViewDetails.size(), item.slices) << item.layer;
    }
}

// Process names "python" and "Python" both feed the layer, yet the slices "Forward" and "forward"
// stay two groups: case is ignored when finding processes and searching, but not when grouping.
TEST_F(SystemViewTest, HostLayerSpansEveryPythonProcessAndMatchesAnyCase)
{
    SystemViewParams params = Params("Python", "totalTime");
    // The low five bits of pids 100 and 200 are 4 and 8, so a device filter of 5 would leave no
    // rows at all.
    params.deviceId = "5";  // host layers bind no device
    params.order = "descend";
    SystemViewResult result;
    ASSERT_TRUE(Db().QuerySystemViewData(params, result, MIN_TIMESTAMP));
    EXPECT_EQ(Rows(result), (StatRows{{"Backward", 1, 2.0}, {"forward", 1, 1.0}, {"Forward", 1, 0.5}}));
    EXPECT_EQ(result.count, 3u);

    // The search matches part of a name in any case and also narrows the count, which drops from 3
    // to 2 because "Backward" does not contain the text.
    params.searchName = "FORW";
    SystemViewResult matching;
    ASSERT_TRUE(Db().QuerySystemViewData(params, matching, MIN_TIMESTAMP));
    EXPECT_EQ(Rows(matching), (StatRows{{"forward", 1, 1.0}, {"Forward", 1, 0.5}}));
    EXPECT_EQ(matching.count, 2u);
}

// Slices are chosen by overlap and counted whole. allReduce__2 runs from 3000 to 3300 and reports
// its full 0.3, not the 0.1 inside the window. allReduce__1 ends at 2100 and broadcast__7 starts
// at 4000, so both fall outside.
TEST_F(SystemViewTest, WindowIsRelativeToTheMinimum)
{
    SystemViewParams params = Params("TRELL");
    params.startTime = 2100;  // absolute [3100, 3200]: only allReduce__2 reaches into it
    params.endTime = 2200;
    SystemViewResult result;
    ASSERT_TRUE(Db().QuerySystemViewData(params, result, MIN_TIMESTAMP));
    EXPECT_EQ(Rows(result), (StatRows{{"allReduce", 1, 0.3}}));
    EXPECT_EQ(result.count, 1u);
}

// Three different refusals, told apart by their log text: characters that an order column may not
// hold, a well-formed column that the statement cannot be prepared with, and a layer that is not
// in the list. An empty order column is accepted.
TEST_F(SystemViewTest, OrderColumnsAndLayersOutsideTheListsAreRefused)
{
    struct Case {
        std::string orderBy;
        std::string layer;
        bool accepted;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"", "TRELL", true, ""},
        {"a--b", "TRELL", false, "Query system view data an SQL injection attack."},
        {"total Time", "TRELL", false, "Query system view data an SQL injection attack."},
        {"name'", "TRELL", false, "Query system view data an SQL injection attack."},
        {"process_name", "TRELL", false, "Query system view data, fail to prepare sql."},
        {"name", "trell", false, "Query system view data, unknown layer."},
        {"name", "TRELL') OR ('1", false, "Query system view data, unknown layer."},
    };
    for (const Case& item : cases) {
        // Each case gets its own capture, because several cases expect the same message.
        LogCapture log;
        SystemViewResult result;
        EXPECT_EQ(Db().QuerySystemViewData(Params(item.layer, item.orderBy), result, MIN_TIMESTAMP), item.accepted)
            << item.orderBy << " " << item.layer;
        if (!item.log.empty()) {
            EXPECT_TRUE(log.Contains(item.log)) << item.orderBy;
        }
    }
}

// An unknown layer gives a default-constructed result here instead of an error. For TRELL the sum
// is 100 + 300 + 200 = 600 in nanoseconds; the "Communication" slice adds neither to the count nor
// to the time.
TEST_F(SystemViewTest, LayerTimeOfUnknownLayerIsTheStartingValue)
{
    EXPECT_EQ(Db().QueryLayerOperatorTime(Params("Unknown"), "%%", MIN_TIMESTAMP, ""), LayerOperatorTime{});
    const LayerOperatorTime trell = Db().QueryLayerOperatorTime(Params("TRELL"), "%%", MIN_TIMESTAMP, "");
    EXPECT_EQ(trell.operatorCount, 3u);
    EXPECT_DOUBLE_EQ(trell.totalTime, 600);
}

// Four slices over pages of two: each page holds two rows, but the count stays 4 on both.
TEST_F(SystemViewTest, TracePagesCarryTheTotalOfAllMatches)
{
    SystemViewParams params = Params("TRELL", "startTime");
    params.pageSize = 2;
    std::vector<std::tuple<std::string, uint64_t, double>> seen;
    for (int64_t page : {1, 2}) {
        params.current = page;
        SystemViewTraceResult result;
        ASSERT_TRUE(Db().QuerySystemViewTraceData(params, result, MIN_TIMESTAMP));
        EXPECT_EQ(result.count, 4u);
        EXPECT_EQ(result.pageSize, 2u);
        EXPECT_EQ(result.currentPage, static_cast<uint64_t>(page));
        for (const auto& item : result.systemViewDetails) {
            seen.emplace_back(item.name, item.startTime, item.duration);
        }
    }
    // The tuple type is reused for name, start and duration. The start is relative and stays in
    // nanoseconds (2500 - 1000 = 1500), the duration is in microseconds, and names keep their "__"
    // suffix because nothing is grouped.
    EXPECT_EQ(seen, (StatRows{{"allReduce__1", 1000, 0.1},
                              {"Communication", 1500, 0.05},
                              {"allReduce__2", 2000, 0.3},
                              {"broadcast__7", 3000, 0.2}}));
}

// The slice query makes its own check of the order column and logs a text that differs from the
// one of the grouped query.
TEST_F(SystemViewTest, TraceRefusesOrderOutsideTheList)
{
    LogCapture log;
    SystemViewTraceResult result;
    EXPECT_FALSE(Db().QuerySystemViewTraceData(Params("TRELL", "a b"), result, MIN_TIMESTAMP));
    EXPECT_TRUE(log.Contains("Query system view trace data an SQL injection attack."));
}

}  // namespace
