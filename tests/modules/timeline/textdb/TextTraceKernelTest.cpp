// Kernel views of an imported rank: the kernel list and its count, kernel look-ups in the
// slice table, and the names of "data_table".
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/TraceTimeManager.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Protocol::CommunicationKernelResult;
using Vorn::Protocol::KernelDetailItem;
using Vorn::Protocol::KernelDetailsParams;
using Vorn::Protocol::KernelDetailsResult;
using Vorn::Protocol::KernelParams;
using Vorn::Protocol::OneKernelResult;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

constexpr const char* INJECTION = "There is an SQL injection attack on this parameter. param: filter";

// Fields not set here keep KernelRow's defaults, and some expectations rest on them: filtering
// outputShapes by "8,16" or outputFormats by "nd" expects just the rows that SetUp gives no shapes
// or formats.
KernelRow Kernel(const std::string& name, const std::string& type, const std::string& core, int64_t start,
                 int64_t duration)
{
    KernelRow kernel;
    kernel.name = name;
    kernel.opType = type;
    kernel.core = core;
    kernel.start = start;
    kernel.duration = duration;
    return kernel;
}

// Device 0 kernels (start in ns, duration in us):
//   MatMul_1   MatMul   AI_CORE         2000  5   task 11  block 8   wait 1  FLOAT16 NC1HWC0 4,4
//   Add_2      Add      AI_VECTOR_CORE  3000  2   task 12  block 16  wait 2
//   trellop_1  trellop  COMMUNICATION   4000  3   task 13
//   trell_4    Send     trell           5000  1   task 14
//   Early      MatMul   AI_CORE          500  1   task 99  (before the minimum timestamp 1000)
// and one kernel of device 1.
class KernelDetailTest : public ::testing::Test {
protected:
    // The order of the rows matters: filtering id by "2" expects Add_2 alone, and Add_2 is the
    // second row added. A row put in front of it would break that case.
    void SetUp() override
    {
        KernelRow matMul = Kernel("MatMul_1", "MatMul", "AI_CORE", 2000, 5);
        matMul.taskId = "11";
        matMul.blockNum = 8;
        matMul.waitTime = 1;
        matMul.inputShapes = "4,4";
        matMul.inputDataTypes = "FLOAT16";
        matMul.inputFormats = "NC1HWC0";
        matMul.outputShapes = "4,4";
        matMul.outputDataTypes = "FLOAT16";
        matMul.outputFormats = "NC1HWC0";
        KernelRow add = Kernel("Add_2", "Add", "AI_VECTOR_CORE", 3000, 2);
        add.taskId = "12";
        add.blockNum = 16;
        add.waitTime = 2;
        KernelRow trellop = Kernel("trellop_1", "trellop", "COMMUNICATION", 4000, 3);
        trellop.taskId = "13";
        KernelRow trell = Kernel("trell_4", "Send", "trell", 5000, 1);
        trell.taskId = "14";
        KernelRow early = Kernel("Early", "MatMul", "AI_CORE", 500, 1);
        early.taskId = "99";
        // Shares type, core, start and duration with MatMul_1, so the device alone keeps it out. A
        // query that ignored deviceId would list MatMul_9 and count six kernels instead of five.
        KernelRow otherDevice = Kernel("MatMul_9", "MatMul", "AI_CORE", 2000, 5);
        otherDevice.deviceId = "1";
        scenario.Add(matMul).Add(add).Add(trellop).Add(trell).Add(early).Add(otherDevice);
    }

    // Sets no filter and no window, and the page size of 100 exceeds the six rows, so paging cuts
    // nothing until a test lowers it.
    static KernelDetailsParams Params()
    {
        KernelDetailsParams params;
        params.deviceId = "0";
        params.orderBy = "startTime";
        params.order = "ascend";
        params.current = 1;
        params.pageSize = 100;
        return params;
    }

    static std::vector<std::string> Listed(const KernelDetailsResult& result)
    {
        std::vector<std::string> names;
        for (const KernelDetailItem& item : result.kernelDetails) {
            names.push_back(item.name);
        }
        return names;
    }

    TextTraceDatabase& Db() { return scenario.Open(); }

    Scenario scenario;
};

using Names = std::vector<std::string>;

// With minimum 1000, Early would start at 500 - 1000 = -500. It drops out of the page, while the
// count still takes in all five kernels of device 0, so list length and count are separate checks.
TEST_F(KernelDetailTest, PageRowsAndTheirFields)
{
    KernelDetailsResult result;
    ASSERT_TRUE(Db().QueryKernelDetailData(Params(), result, 1000));
    EXPECT_EQ(Listed(result), (Names{"MatMul_1", "Add_2", "trellop_1", "trell_4"}));
    EXPECT_EQ(result.count, 5u);  // the early kernel is counted but not listed
    EXPECT_EQ(result.acceleratorCoreList, (Names{"AI_CORE", "AI_VECTOR_CORE", "COMMUNICATION", "trell"}));
    EXPECT_EQ(result.pageSize, 100u);
    EXPECT_EQ(result.currentPage, 1u);
    ASSERT_FALSE(result.kernelDetails.empty());
    const KernelDetailItem& first = result.kernelDetails.front();
    EXPECT_EQ(first.taskId, "11");
    EXPECT_EQ(first.type, "MatMul");
    EXPECT_EQ(first.acceleratorCore, "AI_CORE");
    EXPECT_EQ(first.startTime, 1000u);
    EXPECT_DOUBLE_EQ(first.duration, 5);
    EXPECT_DOUBLE_EQ(first.waitTime, 1);
    EXPECT_EQ(first.blockNum, 8u);
    EXPECT_EQ(first.inputShapes + first.inputDataTypes + first.inputFormats, "4,4FLOAT16NC1HWC0");
    EXPECT_EQ(first.outputShapes + first.outputDataTypes + first.outputFormats, "4,4FLOAT16NC1HWC0");
}

// Values match as case-insensitive substrings: "core" finds AI_CORE and AI_VECTOR_CORE, and task
// "1" finds 11 to 14 but not 99. Numbers are matched as text too, so "000" finds the starts 2000
// to 5000 but not 500. The expected names are in start order, which puts Early first.
TEST_F(KernelDetailTest, FilterOnEveryColumnListsWhatTheCountCounts)
{
    // (column, value, rows listed with minimum timestamp 0)
    const std::vector<std::tuple<std::string, std::string, Names>> cases = {
        {"id", "2", {"Add_2"}},
        {"taskId", "1", {"MatMul_1", "Add_2", "trellop_1", "trell_4"}},
        {"name", "MATMUL", {"MatMul_1"}},
        {"type", "matmul", {"Early", "MatMul_1"}},
        {"acceleratorCore", "core", {"Early", "MatMul_1", "Add_2"}},
        {"startTime", "000", {"MatMul_1", "Add_2", "trellop_1", "trell_4"}},
        {"duration", "5", {"MatMul_1"}},
        {"waitTime", "2", {"Add_2"}},
        {"blockNum", "16", {"Add_2"}},
        {"inputShapes", "4,4", {"MatMul_1"}},
        {"inputDataTypes", "float16", {"MatMul_1"}},
        {"inputFormats", "hwc", {"MatMul_1"}},
        {"outputShapes", "8,16", {"Early", "Add_2", "trellop_1", "trell_4"}},
        {"outputDataTypes", "FLOAT16", {"MatMul_1"}},
        {"outputFormats", "nd", {"Early", "Add_2", "trellop_1", "trell_4"}},
    };
    for (const auto& [column, value, expected] : cases) {
        KernelDetailsParams params = Params();
        params.filterCondition = {{column, value}};
        KernelDetailsResult result;
        // Minimum 0 makes the list and the count agree: Early is then listed as well, so
        // expected.size() can serve as the count. With 1000, the cases that match Early would
        // differ by one.
        ASSERT_TRUE(Db().QueryKernelDetailData(params, result, 0)) << column;
        EXPECT_EQ(Listed(result), expected) << column;
        EXPECT_EQ(result.count, expected.size()) << column;
    }
}

TEST_F(KernelDetailTest, RefusedFilterColumnFailsPageAndCount)
{
    // A filter column must match a known name exactly: "name" with anything appended is refused,
    // and so is deviceId, although it is a field of the request.
    for (const std::string column : {"deviceId", "name--", "name ", "step_id"}) {
        KernelDetailsParams params = Params();
        // The valid name filter stands beside the bad one, so one refused column is enough to fail
        // the whole request.
        params.filterCondition = {{"name", "a"}, {column, "x"}};
        LogCapture log;
        KernelDetailsResult result;
        EXPECT_FALSE(Db().QueryKernelDetailData(params, result, 0)) << column;
        EXPECT_TRUE(log.Contains("Query kernel detail data, fail to prepare sql.")) << column;
        // The page query reports the refusal by returning false, but the count just gives 0, which
        // without the log looks like a filter that matched nothing.
        EXPECT_EQ(Db().QueryTotalKernel(params, 0), 0u) << column;
        EXPECT_TRUE(log.Contains(INJECTION)) << column;
        EXPECT_TRUE(result.kernelDetails.empty());
    }
}

TEST_F(KernelDetailTest, OrderColumnMustBeAName)
{
    KernelDetailsParams params = Params();
    params.orderBy = "duration";
    params.order = "descend";
    KernelDetailsResult result;
    ASSERT_TRUE(Db().QueryKernelDetailData(params, result, 1000));
    EXPECT_EQ(Listed(result), (Names{"MatMul_1", "trellop_1", "Add_2", "trell_4"}));

    params.orderBy = "duration;";
    LogCapture log;
    EXPECT_FALSE(Db().QueryKernelDetailData(params, result, 1000));
    EXPECT_TRUE(log.Contains("Query kernel detail data is an SQL injection attack"));
}

// COMMUNICATION and trell kernels do not count as computing. The count of 3 is MatMul_1, Add_2 and
// the unlisted Early.
TEST_F(KernelDetailTest, ComputingOnlyAndCoreType)
{
    KernelDetailsParams params = Params();
    params.computingOnly = true;
    KernelDetailsResult computing;
    ASSERT_TRUE(Db().QueryKernelDetailData(params, computing, 1000));
    EXPECT_EQ(Listed(computing), (Names{"MatMul_1", "Add_2"}));
    EXPECT_EQ(computing.count, 3u);

    params.computingOnly = false;
    params.coreType = "AI_VECTOR_CORE";
    KernelDetailsResult vector;
    ASSERT_TRUE(Db().QueryKernelDetailData(params, vector, 1000));
    EXPECT_EQ(Listed(vector), (Names{"Add_2"}));
    EXPECT_EQ(vector.count, 1u);
}

// In absolute time, 5500-5600 is [6500, 6600], inside MatMul_1 and trellop_1, which both end at
// 7000. 1000-2000 is [2000, 3000], and Add_2 starts right at its end. 4000-5000 is [5000, 6000],
// and Add_2 ends right at its start. 0-600 is [1000, 1600], which Early still overlaps up to 1500.
TEST_F(KernelDetailTest, WindowTestsStartAndEndOfTheKernel)
{
    // Absolute: MatMul_1 runs [2000, 7000] (5 us), Add_2 [3000, 5000], trellop_1 [4000, 7000],
    // trell_4 [5000, 6000], Early [500, 1500]; windows are relative to 1000.
    struct Case {
        int64_t start;
        int64_t end;
        Names listed;
        uint64_t count;
    };
    const std::vector<Case> cases = {
        {5500, 5600, {"MatMul_1", "trellop_1"}, 2},                      // Add_2 and trell_4 ended before
        {4000, 4000, {"MatMul_1", "Add_2", "trellop_1", "trell_4"}, 5},  // equal ends: no window
        {1000, 2000, {"MatMul_1", "Add_2"}, 2},                       // a start at the window's end counts
        {4000, 5000, {"MatMul_1", "Add_2", "trellop_1", "trell_4"}, 4},  // an end at the window's start counts
        {0, 600, {}, 1},                                              // Early only, counted but not listed
    };
    for (const Case& item : cases) {
        KernelDetailsParams params = Params();
        params.startTime = item.start;
        params.endTime = item.end;
        KernelDetailsResult result;
        // A kernel's end is its start plus the duration times 1000, as the units differ: trellop_1
        // ends at 4000 + 3 * 1000 = 7000. Without the factor it would end at 4003 and be lost from
        // the first window.
        ASSERT_TRUE(Db().QueryKernelDetailData(params, result, 1000));
        EXPECT_EQ(Listed(result), item.listed) << item.start;
        EXPECT_EQ(result.count, item.count) << item.start;
    }
}

// Pages count from 1, so page 2 of size 3 skips (2 - 1) * 3 = 3 rows: Early, MatMul_1 and Add_2.
// The count stays the total of 5, not the 2 rows on the page.
TEST_F(KernelDetailTest, PagesOfTheList)
{
    KernelDetailsParams params = Params();
    params.pageSize = 3;
    params.current = 2;
    KernelDetailsResult result;
    ASSERT_TRUE(Db().QueryKernelDetailData(params, result, 0));
    EXPECT_EQ(Listed(result), (Names{"trellop_1", "trell_4"}));
    EXPECT_EQ(result.count, 5u);
    EXPECT_EQ(result.currentPage, 2u);
}

TEST(TextTraceKernelTest, RankWithoutKernelTable)
{
    Scenario scenario;
    scenario.Add("DROP TABLE kernel_detail;");
    KernelDetailsParams params;
    params.deviceId = "0";
    params.current = 3;
    params.pageSize = 20;
    KernelDetailsResult result;
    // Preset to a wrong value, so the 0 expected below proves that the query writes the count even
    // when there is no table to read.
    result.count = 9;
    ASSERT_TRUE(scenario.Open().QueryKernelDetailData(params, result, 0));
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(result.pageSize, 20u);
    EXPECT_EQ(result.currentPage, 3u);
    EXPECT_TRUE(result.kernelDetails.empty());
    EXPECT_TRUE(result.acceleratorCoreList.empty());
}

// Slices looked up by name around a time point T = minimum + timestamp, 500 ns either side,
// both bounds excluded.
class KernelLookupTest : public ::testing::Test {
protected:
    // Slices refer to a track, so a look-up needs these rows to answer with ids: track 4 leads to
    // thread 7 of process 32, track 5 to thread 100 of process 100.
    void SetUp() override
    {
        scenario.Add(ProcessRow("32", "Zorbel Hardware")).Add(ThreadRow(4, "7", "32", "Stream 7"));
        scenario.Add(ProcessRow("100", "python")).Add(ThreadRow(5, "100", "100", "MainThread"));
    }

    // expectFound is the expected return value, not whether a slice matched: a look-up with no
    // slice in its window still returns true, with empty fields. The timestamp is relative, and
    // minTimestamp is added to it.
    OneKernelResult Find(const std::string& name, int64_t timestamp, uint64_t minTimestamp, bool expectFound = true)
    {
        KernelParams params;
        params.rankId = "rank3";
        params.name = name;
        params.timestamp = timestamp;
        OneKernelResult result;
        EXPECT_EQ(scenario.Open().QueryKernelDepthAndThread(params, result, minTimestamp), expectFound);
        return result;
    }

    Scenario scenario;
};

// The window around 3000 is (2500, 3500), so 2501 and 3499 are the outermost starts that match.
// Giving each slice its own name keeps a look-up from finding a neighbour.
TEST_F(KernelLookupTest, WindowOfFiveHundredNanoseconds)
{
    // T = 1000 + 2000 = 3000.
    const std::vector<std::pair<int64_t, bool>> cases = {{2500, false}, {2501, true}, {3499, true}, {3500, false}};
    for (const auto& [start, found] : cases) {
        scenario.Add(SliceRow(4, start, 40, "k" + std::to_string(start), "", "", 3));
    }
    for (const auto& [start, found] : cases) {
        const OneKernelResult result = Find("k" + std::to_string(start), 2000, 1000);
        EXPECT_EQ(result.threadId, found ? "7" : "") << start;
        EXPECT_EQ(result.pid, found ? "32" : "") << start;
        EXPECT_EQ(result.depth, found ? 3u : 0u) << start;
        EXPECT_EQ(result.duration, found ? 40u : 0u) << start;
        EXPECT_EQ(result.rankId, "rank3");
    }
}

// T = 500 puts the lower bound at 500 - 500 = 0, still excluded, so atZero stays out and atOne is
// found. For a smaller T the difference would be negative, and the bound is held at 0 instead.
TEST_F(KernelLookupTest, PointWithinFiveHundredOfZeroStartsTheWindowAtZero)
{
    scenario.Add(SliceRow(4, 0, 10, "atZero")).Add(SliceRow(4, 1, 10, "atOne")).Add(SliceRow(4, 999, 10, "late"));
    EXPECT_EQ(Find("atZero", 500, 0).threadId, "");
    EXPECT_EQ(Find("atOne", 500, 0).threadId, "7");
    EXPECT_EQ(Find("late", 500, 0).threadId, "7");
    EXPECT_EQ(Find("atOne", 0, 499).threadId, "7");  // T = 499: (0, 999)
}

// The category python_function changes the reported thread id to "python_stack:text:" followed by
// the plain id, here 100. The process id stays as it is.
TEST_F(KernelLookupTest, PythonFunctionGetsThePythonStackLane)
{
    scenario.Add(SliceRow(5, 3000, 10, "step", "python_function", "", 2));
    const OneKernelResult result = Find("step", 2000, 1000);
    EXPECT_EQ(result.threadId, "python_stack:text:100");
    EXPECT_EQ(result.pid, "100");
    EXPECT_FALSE(result.id.empty());
}

TEST_F(KernelLookupTest, TimeBeyondTheRangeIsRefused)
{
    LogCapture log;
    // Needs no slice: max - 100 plus the 500 ns of the window would wrap around 64 bits to 399.
    // The call must return false rather than search a wrapped window.
    Find("k", 0, std::numeric_limits<uint64_t>::max() - 100, false);
    EXPECT_TRUE(log.Contains("Query kernel depth and thread, The minTimestamp is out of the valid range."));
}

class CommunicationKernelTest : public ::testing::Test {
protected:
    // The communication look-up takes no minimum as an argument and relies on this process-wide
    // manager. Without the reset in TearDown, the 1000 set here would leak into later tests.
    void SetUp() override { TraceTimeManager::Instance().UpdateMinMax(1000, 90000); }
    void TearDown() override { TraceTimeManager::Instance().Reset(); }
};

// Two slices share a name, and the start of 1000 - 1000 = 0 shows that the earlier one is the
// answer. The slice at 900 keeps its absolute start, since 900 - 1000 would be negative.
TEST_F(CommunicationKernelTest, StartRelativeToTheMinimumUnlessBefore)
{
    Scenario scenario;
    scenario.Add(ProcessRow("33", "TRELL")).Add(ThreadRow(1, "1", "33", "Group 1 Communication"));
    scenario.Add(SliceRow(1, 1000, 50, "trellop_allReduce__1")).Add(SliceRow(1, 2000, 50, "trellop_allReduce__1"));
    scenario.Add(SliceRow(1, 900, 50, "early"));
    auto& db = scenario.Open();

    CommunicationKernelResult atMinimum;
    ASSERT_TRUE(db.QueryCommunicationKernelInfo("trellop_allReduce__1", "rank1", atMinimum));
    EXPECT_EQ(atMinimum.startTime, 0u);
    EXPECT_EQ(atMinimum.threadId, "1");
    EXPECT_EQ(atMinimum.pid, "33");
    EXPECT_EQ(atMinimum.rankId, "rank1");
    EXPECT_FALSE(atMinimum.id.empty());

    CommunicationKernelResult before;
    ASSERT_TRUE(db.QueryCommunicationKernelInfo("early", "rank1", before));
    EXPECT_EQ(before.startTime, 900u);

    // An unknown name is no error: the call returns true, the ids stay empty and the rank is still
    // filled in.
    CommunicationKernelResult missing;
    ASSERT_TRUE(db.QueryCommunicationKernelInfo("nothing", "rank1", missing));
    EXPECT_EQ(missing.threadId + missing.pid + missing.id, "");
    EXPECT_EQ(missing.rankId, "rank1");
}

// The row with id 2 goes in first but comes back last, so insertion order does not decide. A NULL
// view name is returned as an empty string.
TEST(TextTraceKernelTest, TableDataNamesById)
{
    Scenario scenario;
    scenario.Add("CREATE TABLE data_table (id INTEGER, name TEXT, view_name TEXT);"
                 "INSERT INTO data_table VALUES (2, 'op_summary', 'Operator'), (1, 'api', NULL);");
    EXPECT_EQ(scenario.Open().QueryTableDataNames(),
              (std::vector<std::pair<std::string, std::string>>{{"api", ""}, {"op_summary", "Operator"}}));

    // Here data_table is never created. The returned list has no room for an error, so the log
    // line is what tells a failed query from an empty table.
    Scenario without;
    LogCapture log;
    EXPECT_TRUE(without.Open().QueryTableDataNames().empty());
    EXPECT_TRUE(log.Contains("Query table data name failed!"));
}

}  // namespace
