// Slices found by name: the by-name searches of both sides, the pages of one operator's
// occurrences and the lookup of a kernel's lane and depth.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/engine/TrackInfoManager.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerLaneFixture.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::Timeline::TrackInfoManager;
using Vorn::Protocol::KernelParams;
using Vorn::Protocol::NamedSliceItem;
using Vorn::Protocol::OneKernelResponse;
using Vorn::Protocol::UnitThreadsOperatorsParams;
using Vorn::Protocol::UnitThreadsOperatorsResponse;

// Runs the by-name queries against small databases built from sample rows plus a few inserted
// ones, and compares the results as short texts or timestamps. The two slice searches return
// absolute times, whereas the operator pages and the kernel lookup take this offset and work
// relative to it: a row stored at 2600 is at 1600 there. Operator pages also depend on
// TrackInfoManager, a shared instance that turns a rank, process and thread key into the track id
// passed to the query. It therefore has to be cleared between tests and filled before a page is
// requested.
constexpr uint64_t OFFSET = 1000;

// Operator 3 (allReduce, connection 999) runs on device 1.
const char* DEVICE_1_OPERATOR =
    "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId) VALUES "
    "(4, 8000, 8100, 999, 5, 3, 1);"
    "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType, depth) VALUES "
    "(8000, 8100, 1, 999, 80, 5, 17, 0);";

// "id start duration pid metaType" per slice.
std::vector<std::string> Render(const std::vector<NamedSliceItem>& slices)
{
    // One text per slice, in the order received, so the comparisons check the order of the results
    // as well as their fields.
    std::vector<std::string> texts;
    for (const NamedSliceItem& slice : slices) {
        texts.push_back(std::to_string(slice.id) + " " + std::to_string(slice.startTime) + " " +
                        std::to_string(slice.duration) + " " + slice.pid + " " + slice.metaType);
    }
    return texts;
}

class DbTraceSlicesByName : public DbTraceFixture {
protected:
    // The rank is fixed to "0", so a slice of device 1 can only show up when the query does not
    // filter by device.
    std::vector<std::string> Device(DbTraceDataBase& database, const std::string& name, const std::string& metaType)
    {
        std::vector<NamedSliceItem> slices;
        EXPECT_TRUE(database.QueryDeviceSlicesByName("0", name, metaType, slices));
        return Render(slices);
    }
};

TEST_F(DbTraceSlicesByName, TrellReadsTheWholeTableOnlyOnASingleDeviceFile)
{
    ProfilerDbBuilder::SchemaOptions single;
    // With this option the search for rank 0 also returns operator 3, which is stored for device
    // 1: 8000 to 8100 gives "3 8000 100". The two-device file below holds the same rows but
    // returns operator 1 alone.
    single.singleDevice = true;
    auto singleDevice = Open(Build(Sample(single).Sql(DEVICE_1_OPERATOR), "single"));
    EXPECT_EQ(Device(*singleDevice, "allReduce_101_0_1", "TRELL"),
              (std::vector<std::string>{"1 4000 600 TRELL TRELL", "3 8000 100 TRELL TRELL"}));
    auto twoDevices = Open(Build(Sample().Sql(DEVICE_1_OPERATOR), "two"));
    EXPECT_EQ(Device(*twoDevices, "allReduce_101_0_1", "TRELL"),
              (std::vector<std::string>{"1 4000 600 TRELL TRELL"}));
}

TEST_F(DbTraceSlicesByName, HardwareNamesFallBackToTheTaskTypeWithoutInfoTables)
{
    ProfilerDbBuilder::SchemaOptions bare;
    // Without these tables there is no kernel name to compare with, so both tasks answer to their
    // task type. With them, the same search finds nothing and task 2 answers to "aten::mul".
    bare.omittedTables = {"COMPUTE_TASK_INFO", "COMMUNICATION_SCHEDULE_TASK_INFO"};
    auto withoutInfo = Open(Build(Sample(bare), "bare"));
    EXPECT_EQ(Device(*withoutInfo, "KERNEL_AIVEC", "Zorbel Hardware"),
              (std::vector<std::string>{"1 2600 300 Zorbel Hardware Zorbel Hardware",
                                        "2 3500 300 Zorbel Hardware Zorbel Hardware"}));
    // With compute names the kernels are found by those.
    auto full = Open(Build(Sample(), "full"));
    EXPECT_TRUE(Device(*full, "KERNEL_AIVEC", "Zorbel Hardware").empty());
    EXPECT_EQ(Device(*full, "aten::mul", "Zorbel Hardware"),
              (std::vector<std::string>{"2 3500 300 Zorbel Hardware Zorbel Hardware"}));
    // A host-side type in the device search gives an empty list, not a failure; Device itself
    // expects the call to return true.
    EXPECT_TRUE(Device(*full, "aten::mul", "OSRT_API").empty());
}

TEST_F(DbTraceSlicesByName, PytorchAndPythonStackSplitByType)
{
    // Rows of another fixture, chosen because they hold both plain framework calls and python
    // stack entries.
    auto database = Open(Build(Vorn::Test::ProfilerLaneFixture::Sample()));
    // Takes no rank, unlike the device search. Times stay absolute here too: "aten::add" is shown
    // at 1000.
    const auto host = [&database](const std::string& name, const std::string& metaType) {
        std::vector<NamedSliceItem> slices;
        EXPECT_TRUE(database->QueryHostSlicesByName(name, metaType, slices));
        return Render(slices);
    };
    // "forward" is a python stack entry and must not show up among the plain calls; the checks on
    // "aten::add" prove the opposite direction.
    EXPECT_TRUE(host("forward", "PYTORCH_API").empty());
    EXPECT_EQ(host("forward", "PYTORCH_API_PYTHON_STACK"),
              (std::vector<std::string>{"5 1010 80 7 PYTORCH_API_PYTHON_STACK"}));
    EXPECT_EQ(host("aten::add", "PYTORCH_API"), (std::vector<std::string>{"1 1000 4000 7 PYTORCH_API"}));
    EXPECT_TRUE(host("aten::add", "PYTORCH_API_PYTHON_STACK").empty());
    EXPECT_EQ(host("Enqueue", "OSRT_API"), (std::vector<std::string>{"1 1500 100 7 OSRT_API"}));
    // A type that this search does not serve succeeds with no slices.
    EXPECT_TRUE(host("Enqueue", "TEXT").empty());
}

// 25 occurrences of aten::mul on thread 7, 10 ns apart from 2000 (absolute), depths 0, 1, 2
// in turn.
std::string SameOperatorRows()
{
    std::string sql = "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, name, depth) VALUES ";
    // Row 4, for example, runs from 2040 to 2045 at depth 4 % 3 = 1. The depth cycle lets a test
    // work out which rows a depth filter keeps from the index alone.
    for (int i = 0; i < 25; ++i) {
        sql += std::string(i == 0 ? "" : ", ") + "(" + std::to_string(2000 + i * 10) + ", " +
               std::to_string(2005 + i * 10) + ", 7, 50001, 18, " + std::to_string(i % 3) + ")";
    }
    return sql + ";";
}

// Holds one database with the 25 rows and the track id of their thread, the only lane that the
// paging tests ask for.
class DbTraceSameOperators : public DbTraceFixture {
protected:
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        // The manager outlives a single test, so ids of an earlier one are dropped first. Clearing
        // after GetTrackId would lose the track that the queries depend on.
        TrackInfoManager::Instance().Clear();
        database = Open(Build(Sample().Sql(SameOperatorRows())));
        track = TrackInfoManager::Instance().GetTrackId("0", "7", "7");
    }

    void TearDown() override
    {
        TrackInfoManager::Instance().Clear();
        DbTraceFixture::TearDown();
    }

    // Pages count from 1. The range 0 to 100000 is relative and covers all 25 rows, which lie at
    // 1000 to 1240, so only paging and depth limits decide what is returned.
    static UnitThreadsOperatorsParams Page(int64_t current, int64_t pageSize)
    {
        UnitThreadsOperatorsParams params;
        params.rankId = "0";
        params.metaTypeList = {"PYTORCH_API"};
        params.startTime = 0;
        params.endTime = 100000;
        params.name = "aten::mul";
        params.orderBy = "timestamp";
        params.current = current;
        params.pageSize = pageSize;
        return params;
    }

    // The relative timestamps of the page.
    std::vector<uint64_t> Timestamps(const UnitThreadsOperatorsParams& params)
    {
        UnitThreadsOperatorsResponse out;
        EXPECT_TRUE(database->QueryAllSameOperatorsDuration(params, out, OFFSET, {track}));
        // The response must repeat the requested page number, whatever the page contains.
        EXPECT_EQ(out.currentPage, static_cast<uint64_t>(params.current));
        std::vector<uint64_t> stamps;
        for (const auto& item : out.sameOperatorsDetails) {
            stamps.push_back(item.timestamp);
        }
        return stamps;
    }

    static std::vector<uint64_t> Of(const std::vector<int>& indexes)
    {
        std::vector<uint64_t> stamps;
        for (const int i : indexes) {
            // Row i starts at 2000 + i * 10, and taking off OFFSET leaves 1000 + i * 10; row 24 is
            // at 1240.
            stamps.push_back(1000 + static_cast<uint64_t>(i) * 10);
        }
        return stamps;
    }

    std::unique_ptr<DbTraceDataBase> database;
    uint64_t track = 0;
};

TEST_F(DbTraceSameOperators, PagesCountOnlyTheRowsTheDepthFilterKeeps)
{
    EXPECT_EQ(Timestamps(Page(2, 10)), Of({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // 25 rows in pages of 10 leave 5 for the last page, which comes back short and not as an
    // error.
    EXPECT_EQ(Timestamps(Page(3, 10)), Of({20, 21, 22, 23, 24}));
    // Depths 1 and 2: rows 1, 2, 4, 5, 7, 8, 10, 11, 13, ...
    UnitThreadsOperatorsParams deep = Page(2, 5);
    deep.startDepth = "1";
    deep.endDepth = "2";
    // The first page takes 1, 2, 4, 5, 7, so the second starts at 8. If the page were cut before
    // the depth filter, it would cover rows 5 to 9 and keep only 5, 7 and 8.
    EXPECT_EQ(Timestamps(deep), Of({8, 10, 11, 13, 14}));
    // A start depth alone filters nothing; a start that is no number keeps depth 0 up.
    UnitThreadsOperatorsParams startOnly = Page(1, 3);
    startOnly.startDepth = "1";
    EXPECT_EQ(Timestamps(startOnly), Of({0, 1, 2}));
    UnitThreadsOperatorsParams upToOne = Page(1, 4);
    upToOne.startDepth = "x";
    upToOne.endDepth = "1";
    // Row 2 has depth 2 and is left out, so the upper limit still holds although the lower one
    // could not be read.
    EXPECT_EQ(Timestamps(upToOne), Of({0, 1, 3, 4}));
}

TEST_F(DbTraceSameOperators, OrderColumnsAndItemFields)
{
    UnitThreadsOperatorsParams params = Page(1, 2);
    params.orderBy = "timestamp";
    params.order = "descend";
    // The sort has to come before the page is cut: page 1 holds the last two rows of the whole
    // set, not the first two reversed.
    EXPECT_EQ(Timestamps(params), Of({24, 23}));
    // With neither column nor direction given, the request is still accepted and the earliest rows
    // come first.
    params.orderBy.clear();
    params.order.clear();
    EXPECT_EQ(Timestamps(params), Of({0, 1}));

    UnitThreadsOperatorsResponse out;
    ASSERT_TRUE(database->QueryAllSameOperatorsDuration(Page(1, 1), out, OFFSET, {track}));
    ASSERT_EQ(out.sameOperatorsDetails.size(), 1U);
    const auto& item = out.sameOperatorsDetails[0];
    EXPECT_EQ(item.duration, 5U);
    // The lane is called "pytorch" and the thread number 7 appears as pid. The name stays empty,
    // since the request already fixed it for all rows.
    EXPECT_EQ(item.tid, "pytorch");
    EXPECT_EQ(item.pid, "7");
    EXPECT_TRUE(item.name.empty());
    EXPECT_EQ(out.pageSize, 1U);
}

TEST_F(DbTraceSameOperators, UnsafeThreadKeysAndOrderColumnsAreRefusedBeforeAnySql)
{
    Vorn::Test::LogCapture log;
    // With the connection closed, any statement that gets as far as being prepared logs a failure.
    // The absence of that message further down shows that the refusals come earlier.
    database->Close();
    const uint64_t doubleHyphen = TrackInfoManager::Instance().GetTrackId("0", "7", "a--b");
    const uint64_t blank = TrackInfoManager::Instance().GetTrackId("0", "7", "a b");
    // The query is given numbers only, so the text it checks is the key registered with
    // TrackInfoManager. One bad key next to a good one refuses the whole request.
    for (const uint64_t refused : {doubleHyphen, blank}) {
        UnitThreadsOperatorsResponse out;
        EXPECT_FALSE(database->QueryAllSameOperatorsDuration(Page(1, 10), out, OFFSET, {track, refused}));
    }
    EXPECT_EQ(log.Count("There is an SQL injection attack in track id. Error param: "), 2U);
    // "name" consists of letters only and is refused as well, so an order column needs more than
    // acceptable characters to pass.
    for (const char* orderBy : {":x", "@x", "name", "timestamp; drop"}) {
        UnitThreadsOperatorsParams params = Page(1, 10);
        params.orderBy = orderBy;
        UnitThreadsOperatorsResponse out;
        EXPECT_FALSE(database->QueryAllSameOperatorsDuration(params, out, OFFSET, {track})) << orderBy;
    }
    EXPECT_EQ(log.Count("There is an SQL injection attack on this parameter. param: orderBy"), 4U);
    EXPECT_FALSE(log.Contains("Query thread same operators details fail"));

    // A key of letters, digits and underscores passes the check and reaches the (closed)
    // connection.
    const uint64_t plain = TrackInfoManager::Instance().GetTrackId("0", "7", "a_1");
    UnitThreadsOperatorsResponse out;
    // Again false, but for a different reason; only the log tells a refused key from a statement
    // that could not be prepared.
    EXPECT_FALSE(database->QueryAllSameOperatorsDuration(Page(1, 10), out, OFFSET, {plain}));
    EXPECT_TRUE(log.Contains("Query thread same operators details fail, Failed to prepare sql."));
}

class DbTraceKernelLookup : public DbTraceFixture {
protected:
    // Task 1 (Add_VectorKernel, stream 2) starts at 2600; a second Add_VectorKernel on stream
    // 3 starts at 2700.
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        // The new task and its name are joined through globalTaskId 70. Its row id is 4, the id
        // expected in the tests below.
        database = Open(Build(Sample().Sql(
            "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType, depth) "
            "VALUES (2700, 2800, 0, 700, 70, 3, 7, 1);"
            "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId) VALUES (1, 70);")));
    }

    // The timestamp is relative to OFFSET, so the two kernels are at 1600 and 1700.
    static KernelParams Kernel(int64_t timestamp, const std::string& threadId = "")
    {
        KernelParams params;
        params.rankId = "0";
        params.name = "Add_VectorKernel";
        params.timestamp = timestamp;
        params.threadId = threadId;
        return params;
    }

    // "id tid pid metaType depth", or "" when nothing was found.
    std::string Find(const KernelParams& params)
    {
        OneKernelResponse out;
        // Finding nothing is also a success; the empty id is the only sign of it. In an ending
        // such as "1 0" the first number is the depth and the second the rank.
        EXPECT_TRUE(database->QueryKernelDepthAndThread(params, out, OFFSET));
        return out.id.empty() ? "" : out.id + " " + out.threadId + " " + out.pid + " " + out.metaType + " " +
                                         std::to_string(out.depth) + " " + out.rankId;
    }

    std::unique_ptr<DbTraceDataBase> database;
};

TEST_F(DbTraceKernelLookup, FoundWithinFiveHundredNanoseconds)
{
    // The limit is inclusive: 1600 - 1100 is exactly 500, while 1099 is 501 away. On the other
    // side, 2201 is 501 past the later kernel at 1700.
    EXPECT_EQ(Find(Kernel(1100)), "1 2 Zorbel Hardware Zorbel Hardware 0 0");
    EXPECT_EQ(Find(Kernel(1099)), "");
    EXPECT_EQ(Find(Kernel(2201)), "");
    // Both kernels match; the closer one is taken.
    EXPECT_EQ(Find(Kernel(1640)), "1 2 Zorbel Hardware Zorbel Hardware 0 0");
    // 1660 is 60 from the first kernel and 40 from the second; at 1640 the distances are swapped.
    EXPECT_EQ(Find(Kernel(1660)), "4 3 Zorbel Hardware Zorbel Hardware 1 0");
}

TEST_F(DbTraceKernelLookup, FiltersCompareAsText)
{
    // Task 1 starts exactly at 1600, yet the thread filter rules it out, so the kernel 100 ns
    // further away is taken.
    EXPECT_EQ(Find(Kernel(1600, "3")), "4 3 Zorbel Hardware Zorbel Hardware 1 0");
    EXPECT_EQ(Find(Kernel(1600, "2")), "1 2 Zorbel Hardware Zorbel Hardware 0 0");
    // As numbers "03" and 3 would be equal; as text they differ and nothing is found.
    EXPECT_EQ(Find(Kernel(1600, "03")), "");
    KernelParams host = Kernel(1600);
    host.name = "aten::add";
    host.metaType = "PYTORCH_API";
    EXPECT_EQ(Find(host), "");
    // "aten::add" starts at 1000 absolute, which is 0 here. The search at 1600 was too far away,
    // so the same limit applies to host rows.
    host.timestamp = 0;
    EXPECT_EQ(Find(host), "1 pytorch 7 PYTORCH_API 0 0");
}

}  // namespace
}  // namespace DbTraceTest
