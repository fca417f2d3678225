// Flows of a selected slice and the flow categories of a profiler database.

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "tests/modules/timeline/dbtrace/DbTraceDerivationSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerFlowFixture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Protocol::FlowDetailItem;
using Vorn::Protocol::FlowEventItem;
using Vorn::Protocol::UnitFlowGroup;
using Vorn::Protocol::UnitFlowsParams;
using Vorn::Test::LogCapture;
using Vorn::Test::ProfilerFlowFixture;
using Vorn::Test::ScopedTraceDatabase;

// Subtracted from the start times of the file: a row starting at 6100 is reported at 5600.
// Durations are unaffected.
constexpr uint64_t OFFSET = 500;
// Deliberately not the path of the test's file: flow ends repeat the path of the request, whatever
// file was read.
constexpr const char* DB_PATH_PARAM = "request-db-path";
// The two messages mark different stages. This one means that the selection led to no connection
// id, so pairing was never reached; the next means that a connection was found but no two of its
// ends fit together.
constexpr const char* NO_CONNECTION = "Connection id of current operator is null or invalid value.";
constexpr const char* NOTHING_PAIRED = "Failed to find relevant flow event for current operator.";

// Every field of a flow end, for comparisons with readable failures.
auto Fields(const FlowDetailItem& end)
{
    // A field added to FlowDetailItem is not compared until it is listed here too.
    return std::make_tuple(end.tid, end.id, end.metaType, end.rankId, end.depth, end.timestamp, end.duration, end.pid,
                           end.name, end.extra1, end.extra2, end.extra3, end.dbPath);
}

// Several neighbouring parameters share a type, so a swapped pair compiles; keep to the order
// lane, id, kind, rank, depth, start, duration, process, name. The three extra fields keep their
// defaults, which makes the comparison through Fields check that they are unset.
FlowDetailItem End(std::string tid, std::string id, std::string metaType, std::string rankId, int32_t depth,
                   uint64_t timestamp, uint64_t duration, std::string pid, std::string name)
{
    FlowDetailItem end;
    end.tid = std::move(tid);
    end.id = std::move(id);
    end.metaType = std::move(metaType);
    end.rankId = std::move(rankId);
    end.depth = depth;
    end.timestamp = timestamp;
    end.duration = duration;
    end.pid = std::move(pid);
    end.name = std::move(name);
    end.dbPath = DB_PATH_PARAM;
    return end;
}

// (category, connection id, from id, to id) of every flow, in order.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> Shape(
    const std::vector<UnitFlowGroup>& categories)
{
    // A category without flows leaves no trace in the result, which is why some tests check the
    // number of categories as well.
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> shape;
    for (const UnitFlowGroup& group : categories) {
        for (const FlowEventItem& flow : group.flows) {
            // Each flow repeats the category of its group and has no title. Checking this here
            // covers the tests that compare shapes only.
            EXPECT_EQ(flow.cat, group.cat);
            EXPECT_TRUE(flow.title.empty());
            shape.emplace_back(group.cat, flow.id, flow.from.metaType + ":" + flow.from.id,
                               flow.to.metaType + ":" + flow.to.id);
        }
    }
    return shape;
}

class DbTraceFlowsTest : public DbTraceFixture {
protected:
    // Builds the file, runs the import's reset, gives some rows depths (as the import's depth
    // step would), loads the names and registers the file under host key + `registeredRank`.
    void Prepare(const ProfilerDbBuilder& builder, const std::string& registeredRank = "0", bool loadNames = true)
    {
        // ASSERT_* needs a function that returns void, so the results are left in members. The
        // host key has to be read from the opened file before the registration at the end can use
        // it.
        path = Build(builder);
        database = Open(path);
        ASSERT_TRUE(database);
        hostKey = database->GetHostName();
        ASSERT_FALSE(hostKey.empty());
        // The reset comes before the depths are written, so it cannot overwrite them. The
        // expectations below rely on these values: framework call 1 has depth 2, runtime calls 1
        // and task 1 depth 3, while NULL and the -4 of marker 2 are both reported as 0.
        database->InitOverlapAnalysisTable();
        // Depths as the flows read them: the few set here, the others NULL.
        Exec(path, "UPDATE PYTORCH_API SET depth = NULL; UPDATE TASK SET depth = NULL; UPDATE KVIX_EVENTS SET depth = "
                   "NULL; UPDATE PYTORCH_API SET depth = 2 WHERE rowid = 1; UPDATE VRAX_API SET depth = 1; "
                   "UPDATE TASK SET depth = 3 WHERE rowid = 1; UPDATE KVIX_EVENTS SET depth = -4 WHERE rowid = 2;");
        if (loadNames) {
            database->InitStringsCache();
        }
        // The key must equal what Rank() gives for the same rank, or lookups by the request's rank
        // find no database. One test registers another rank on purpose.
        registration = std::make_unique<ScopedTraceDatabase>(hostKey + registeredRank, path, DataType::DB);
    }

    UnitFlowsParams Select(const std::string& metaType, const std::string& id, const std::string& rankId,
                           const std::string& tid = "") const
    {
        // `rankId` is passed on unchanged, so callers add the host key themselves through Rank().
        // `tid` is filled in for operators, whose lookup also involves their group key.
        UnitFlowsParams params;
        params.dbPath = DB_PATH_PARAM;
        params.rankId = rankId;
        params.metaType = metaType;
        params.id = id;
        params.tid = tid;
        return params;
    }

    std::string Rank(const std::string& rank) const { return hostKey + rank; }

    std::string path;
    std::unique_ptr<DbTraceDataBase> database;
    std::string hostKey;
    // Declared last and therefore destroyed first: the registration ends while the database object
    // still exists.
    std::unique_ptr<ScopedTraceDatabase> registration;
};

TEST_F(DbTraceFlowsTest, FrameworkCallWithDeviceWorkGivesHostToDeviceAndAsyncNpu)
{
    Prepare(ProfilerFlowFixture::Sample());
    std::vector<UnitFlowGroup> categories;
    // The selected slice is only the way to connection 100. The result holds the flows of that
    // connection, including the one from the runtime call, which does not touch the selected
    // slice.
    ASSERT_TRUE(database->QueryUnitFlows(Select("PYTORCH_API", "1", Rank("0")), categories, OFFSET, 0));
    ASSERT_EQ(categories.size(), 2U);
    // A runtime call is identified by its connection id, here 100, whereas framework calls and
    // tasks are identified by their row number.
    const FlowDetailItem runtimeCall = End("5000", "100", "VRAX_API", Rank("0"), 1, 1500, 500, "7", "LaunchKernel");
    const FlowDetailItem frameworkCall = End("pytorch", "1", "PYTORCH_API", Rank("0"), 2, 500, 4000, "7", "aten::add");
    // The repository names the task after its compute info, not its task type.
    const FlowDetailItem task =
        End("2", "1", "Zorbel Hardware", Rank("0"), 3, 2100, 300, "Zorbel Hardware", "Add_VectorKernel");

    // Both categories end at the same task and differ in where they start: HostToDevice at the
    // runtime call, async_npu at the framework call. HostToDevice comes first.
    EXPECT_EQ(categories[0].cat, "HostToDevice");
    ASSERT_EQ(categories[0].flows.size(), 1U);
    EXPECT_EQ(categories[0].flows[0].id, "100");
    EXPECT_EQ(Fields(categories[0].flows[0].from), Fields(runtimeCall));
    EXPECT_EQ(Fields(categories[0].flows[0].to), Fields(task));
    EXPECT_EQ(categories[1].cat, "async_npu");
    ASSERT_EQ(categories[1].flows.size(), 1U);
    EXPECT_EQ(Fields(categories[1].flows[0].from), Fields(frameworkCall));
    EXPECT_EQ(Fields(categories[1].flows[0].to), Fields(task));
}

TEST_F(DbTraceFlowsTest, EnqueueToDequeueGivesAsyncTaskQueue)
{
    Prepare(ProfilerFlowFixture::Sample());
    std::vector<UnitFlowGroup> categories;
    // The dequeue is found through connection 200, which both calls share. It runs on another
    // thread, 8 instead of 7, so the pair does not depend on the thread.
    ASSERT_TRUE(database->QueryUnitFlows(Select("PYTORCH_API", "2", Rank("0")), categories, OFFSET, 0));
    ASSERT_EQ(categories.size(), 1U);
    EXPECT_EQ(categories[0].cat, "async_task_queue");
    ASSERT_EQ(categories[0].flows.size(), 1U);
    EXPECT_EQ(categories[0].flows[0].id, "200");
    EXPECT_EQ(Fields(categories[0].flows[0].from), Fields(End("pytorch", "2", "PYTORCH_API", Rank("0"), 0, 700, 600,
                                                              "7", "Enqueue")));
    EXPECT_EQ(Fields(categories[0].flows[0].to), Fields(End("pytorch", "3", "PYTORCH_API", Rank("0"), 0, 5500, 500,
                                                            "8", "Dequeue")));
}

TEST_F(DbTraceFlowsTest, MarkerAndTaskOfOneRankGiveKvixAlone)
{
    Prepare(ProfilerFlowFixture::Sample());
    // The marker, its task and a runtime call all carry connection 500: whichever is selected,
    // the marker flow alone is returned.
    for (const auto& [metaType, id] : std::vector<std::pair<std::string, std::string>>{
             {"KVIX_EVENTS", "2"}, {"Zorbel Hardware", "4"}, {"VRAX_API", "500"}}) {
        // A fresh list for each selection, so that the size below counts the categories of this
        // query alone.
        std::vector<UnitFlowGroup> categories;
        ASSERT_TRUE(database->QueryUnitFlows(Select(metaType, id, Rank("0")), categories, OFFSET, 0)) << metaType;
        ASSERT_EQ(categories.size(), 1U) << metaType;
        EXPECT_EQ(categories[0].cat, "KvIx");
        ASSERT_EQ(categories[0].flows.size(), 1U);
        EXPECT_EQ(categories[0].flows[0].id, "500");
        // The marker's stored depth is -4; a negative depth is reported as 0.
        EXPECT_EQ(Fields(categories[0].flows[0].from),
                  Fields(End("3", "2", "KVIX_EVENTS", Rank("0"), 0, 2500, 900, "7", "marker_step")));
        // The task lives in the lane of its stream's marker domain and is named by its slice.
        EXPECT_EQ(Fields(categories[0].flows[0].to),
                  Fields(End("7_3", "4", "Zorbel Hardware", Rank("0"), 0, 2600, 200, "Zorbel Hardware", "marker_step")));
    }
}

TEST_F(DbTraceFlowsTest, TaskTheRepositoryDoesNotReachKeepsItsCachedName)
{
    // Registered under another rank: the repository finds no database for the request's rank.
    Prepare(ProfilerFlowFixture::Sample(), "5");
    std::vector<UnitFlowGroup> categories;
    ASSERT_TRUE(database->QueryUnitFlows(Select("KVIX_EVENTS", "2", Rank("0")), categories, OFFSET, 0));
    // The pair itself does not depend on the registration. What is lost is the better name: the
    // task keeps the text of its type instead of the "marker_step" seen in the test above.
    ASSERT_EQ(Shape(categories), (decltype(Shape(categories)){{"KvIx", "500", "KVIX_EVENTS:2", "Zorbel Hardware:4"}}));
    EXPECT_EQ(categories[0].flows[0].to.name, "KERNEL_AIVEC");
}

TEST_F(DbTraceFlowsTest, WithoutTheHostKeyHostAndDeviceEndsDoNotPair)
{
    Prepare(ProfilerFlowFixture::Sample());
    LogCapture log;
    // The list starts with an entry of the caller, to show that a request without a result neither
    // clears it nor adds to it.
    std::vector<UnitFlowGroup> categories(1);
    categories[0].cat = "kept";
    // Host ends take the rank of the request, here the bare "0", while device ends carry the host
    // key in front of theirs. Pairing compares the two ranks as they stand, so nothing matches
    // although the connection has all its ends.
    EXPECT_FALSE(database->QueryUnitFlows(Select("PYTORCH_API", "1", "0"), categories, OFFSET, 0));
    EXPECT_EQ(log.Count(NOTHING_PAIRED), 1U);
    ASSERT_EQ(categories.size(), 1U);
    EXPECT_EQ(categories[0].cat, "kept");
}

TEST_F(DbTraceFlowsTest, SelectionsWithoutUsableConnectionId)
{
    Prepare(ProfilerFlowFixture::Sample().Sql(
        "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId) VALUES "
        "(100, 200, 0, -1, 90, 2), (100, 200, 0, 4294967295, 91, 2), (100, 200, 0, NULL, 92, 2);"));
    struct Case {
        std::string metaType;
        std::string id;
        std::string tid;
    };
    // The sample has ten tasks, so the three inserted above are rows 11 to 13. 4294967295 is -1
    // read as an unsigned 32-bit number, and both forms count as no connection.
    const std::vector<Case> cases{
        {"PYTORCH_API_PYTHON_STACK", "1", ""},  // a lane kind without a lookup
        {"Zorbel Hardware", "11", ""},          // connection -1
        {"Zorbel Hardware", "12", ""},          // connection 4294967295
        {"Zorbel Hardware", "13", ""},          // no connection
        {"Zorbel Hardware", "99", ""},          // no such row
        {"TRELL", "1", "4group"},               // the operator's group key is "5group"
    };
    for (const Case& selection : cases) {
        // A new capture for each selection keeps the count of one message per request meaningful.
        LogCapture log;
        std::vector<UnitFlowGroup> categories(1);
        EXPECT_FALSE(database->QueryUnitFlows(Select(selection.metaType, selection.id, Rank("0"), selection.tid),
                                              categories, OFFSET, 0))
            << selection.metaType << " " << selection.id;
        EXPECT_EQ(log.Count(NO_CONNECTION), 1U) << selection.metaType << " " << selection.id;
        // The entry put in beforehand is still the only one, so the early return leaves the list
        // alone.
        EXPECT_EQ(categories.size(), 1U);
    }
    // The operator's own group key finds its connection.
    std::vector<UnitFlowGroup> categories;
    // Operator 2 belongs to device 1, hence rank 1 in the request: the operator's end and the
    // runtime call must agree on the rank to pair.
    EXPECT_TRUE(database->QueryUnitFlows(Select("TRELL", "2", Rank("1"), "5group"), categories, OFFSET, 0));
}

TEST_F(DbTraceFlowsTest, OperatorOfSeveralDevicesTakesTheDeviceOfItsTaskOncePerOperator)
{
    // Registered under the operator's rank: NPU_INFO lists two devices.
    Prepare(ProfilerFlowFixture::Sample(), "1");
    std::vector<UnitFlowGroup> categories;
    ASSERT_TRUE(database->QueryUnitFlows(Select("VRAX_API", "600", Rank("1")), categories, OFFSET, 0));
    // The task comes before the operator within the category. The operator appears once, however
    // many tasks it has.
    ASSERT_EQ(Shape(categories),
              (decltype(Shape(categories)){{"HostToDevice", "600", "VRAX_API:600", "Zorbel Hardware:5"},
                                           {"HostToDevice", "600", "VRAX_API:600", "TRELL:2"}}));
    EXPECT_EQ(Fields(categories[0].flows[1].to),
              Fields(End("5group", "2", "TRELL", Rank("1"), 0, 4500, 400, "TRELL", "allReduce_101_0_1")));
    EXPECT_EQ(categories[0].flows[0].to.rankId, Rank("1"));

    // The host rank of device 0 pairs with neither.
    LogCapture log;
    // The same connection is followed, but now the runtime call carries rank 0 while the task and
    // the operator sit on rank 1. `categories` still holds the earlier result, so the return value
    // and the log are what is checked.
    EXPECT_FALSE(database->QueryUnitFlows(Select("VRAX_API", "600", Rank("0")), categories, OFFSET, 0));
    EXPECT_EQ(log.Count(NOTHING_PAIRED), 1U);
}

TEST_F(DbTraceFlowsTest, OperatorOfOneDeviceTakesThatDevice)
{
    // NPU_INFO now has a single row, for device 0, which settles the operator's device without a
    // look at its tasks.
    ProfilerDbBuilder::SchemaOptions oneDevice;
    oneDevice.singleDevice = true;
    Prepare(ProfilerFlowFixture::Sample(oneDevice));
    std::vector<UnitFlowGroup> categories;
    // The operator's end takes device 0 of NPU_INFO; its tasks stay on device 1.
    ASSERT_TRUE(database->QueryUnitFlows(Select("VRAX_API", "600", Rank("0")), categories, OFFSET, 0));
    // Compared with the test above, the flow to task 5 is gone: the task stays on device 1, whose
    // rank differs from that of the request. The operator has moved to rank 0 and pairs.
    ASSERT_EQ(Shape(categories), (decltype(Shape(categories)){{"HostToDevice", "600", "VRAX_API:600", "TRELL:2"}}));
    EXPECT_EQ(categories[0].flows[0].to.rankId, Rank("0"));
}

TEST_F(DbTraceFlowsTest, DeviceEndsTakeTheSmallestRankOfTheirDevice)
{
    // Two ranks share device 0, and 10 is inserted first. The expected 9 is thus neither the first
    // row nor the smaller text, since "10" sorts before "9"; ranks are compared as numbers.
    ProfilerDbBuilder::SchemaOptions oneDevice;
    oneDevice.singleDevice = true;
    Prepare(ProfilerFlowFixture::Sample(oneDevice).Sql(
                "DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(rankId, deviceId) VALUES (10, 0), (9, 0);"),
            "9");
    DataBaseManager::Instance().SetFileFlag(1, path);
    std::vector<UnitFlowGroup> categories;
    ASSERT_TRUE(database->QueryUnitFlows(Select("PYTORCH_API", "1", Rank("9")), categories, OFFSET, 0));
    ASSERT_EQ(Shape(categories),
              (decltype(Shape(categories)){{"HostToDevice", "100", "VRAX_API:100", "Zorbel Hardware:1"},
                                           {"async_npu", "100", "PYTORCH_API:1", "Zorbel Hardware:1"}}));
    // Had the task's end taken rank 10, it would not match the request's rank 9 and the query
    // above would have found no pair.
    EXPECT_EQ(categories[0].flows[0].to.rankId, Rank("9"));
}

TEST_F(DbTraceFlowsTest, NamesComeFromTheCacheOfTheDatabase)
{
    // A framework call whose name id STRING_IDS lacks.
    Prepare(ProfilerFlowFixture::Sample().Sql(
        "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) VALUES (6100, 6200, 7, 50003, "
        "3, 999);"));
    std::vector<UnitFlowGroup> categories;
    // The offset is now 6000. The enqueue starts at 1200, and since timestamps are unsigned, a
    // plain subtraction would wrap to a huge number instead of giving 0. The dequeue starts at
    // exactly 6000 and gives 0 either way.
    ASSERT_TRUE(database->QueryUnitFlows(Select("PYTORCH_API", "2", Rank("0")), categories, 6000, 0));
    ASSERT_EQ(Shape(categories),
              (decltype(Shape(categories)){{"async_task_queue", "200", "PYTORCH_API:2", "PYTORCH_API:3"}}));
    // Starts before the offset read as 0.
    EXPECT_EQ(categories[0].flows[0].from.timestamp, 0U);
    EXPECT_EQ(categories[0].flows[0].to.timestamp, 0U);

    // The python-stack row is the third end of connection 200; a fourth call makes it the
    // forward/backward partner of the first, and shows its lane, kind and empty name.
    categories.clear();
    // With the enqueue deleted, connection 200 has the dequeue and the inserted call left. No
    // queue pair is possible any more, so the first two calls pair as fwdbwd. The inserted call
    // belongs to connection 200 through its value 3, which is an id in CONNECTION_IDS and not the
    // connection itself.
    Exec(path, "DELETE FROM PYTORCH_API WHERE rowid = 2;");
    ASSERT_TRUE(database->QueryUnitFlows(Select("PYTORCH_API", "3", Rank("0")), categories, OFFSET, 0));
    ASSERT_EQ(categories.size(), 1U);
    EXPECT_EQ(categories[0].cat, "fwdbwd");
    EXPECT_EQ(Fields(categories[0].flows[0].to),
              Fields(End("python_stack:7", "12", "PYTORCH_API_PYTHON_STACK", Rank("0"), 0, 5600, 100, "7", "")));
}

TEST_F(DbTraceFlowsTest, WithoutAnyCachedNameEndsAreNamedByTheirIds)
{
    Prepare(ProfilerFlowFixture::Sample(), "0", false);
    std::vector<UnitFlowGroup> categories;
    ASSERT_TRUE(database->QueryUnitFlows(Select("PYTORCH_API", "2", Rank("0")), categories, OFFSET, 0));
    ASSERT_EQ(categories.size(), 1U);
    // These are string ids, not row numbers, although both happen to be 2 here: "Enqueue" is
    // stored under id 2. A database with nothing cached shows the id, unlike the loaded cache
    // above, where the unknown name 999 came out empty.
    EXPECT_EQ(categories[0].flows[0].from.name, "2");
    EXPECT_EQ(categories[0].flows[0].to.name, "3");
}

TEST_F(DbTraceFlowsTest, FailingFlowEndQueryThrowsOutOfQueryUnitFlows)
{
    // The profiler's file before the import added the depth columns.
    ProfilerDbBuilder::SchemaOptions raw;
    // Prepare() is left out because it writes depths, and the point here is a file that has no
    // such columns.
    raw.raw = true;
    path = Build(ProfilerFlowFixture::Sample(raw));
    database = Open(path);
    ASSERT_TRUE(database);
    std::vector<UnitFlowGroup> categories;
    // The exception is caught by hand so that its text can be compared too. An unusable selection
    // returns false, but a statement that cannot be prepared leaves QueryUnitFlows as an
    // exception, which callers have to handle.
    try {
        database->QueryUnitFlows(Select("PYTORCH_API", "1", "0"), categories, OFFSET, 0);
        FAIL() << "no exception";
    } catch (const DatabaseException& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to prepare sql.");
    }
    EXPECT_TRUE(categories.empty());
}

// ---- Pairing ----

FlowDetailItem Call(const std::string& id, const std::string& rankId, const std::string& name = "")
{
    // The kind of slice stays empty, so Shape shows these ends as ":r1" and the like.
    FlowDetailItem end;
    end.id = id;
    end.rankId = rankId;
    end.name = name;
    return end;
}

TEST(DbTraceFlowPairingTest, HostToDeviceTakesTheFirstEndOfEachList)
{
    using Ends = DbTraceDataBase::FlowEnds;
    // Ends r2 and t2 are there to be ignored. The framework call f1 and the task t2 share rank B,
    // yet they do not pair, because t2 is not the first of its list.
    const Ends runtime{Call("r1", "A"), Call("r2", "A")};
    const Ends framework{Call("f1", "B")};
    const Ends tasks{Call("t1", "A"), Call("t2", "B")};
    const Ends operators{Call("o1", "A")};
    std::vector<UnitFlowGroup> categories;
    EXPECT_TRUE(DbTraceDataBase::FindHostToDeviceFlows("9", framework, runtime, tasks, operators, categories));
    // Runtime call and both device lists share rank A; the framework call's rank B meets no
    // first device end.
    EXPECT_EQ(Shape(categories), (decltype(Shape(categories)){{"HostToDevice", "9", ":r1", ":t1"},
                                                              {"HostToDevice", "9", ":r1", ":o1"}}));
    categories.clear();
    // Without a device end there is nothing to flow to, and the result is false. The next call
    // shows that the categories are independent: a framework call and an operator pair without any
    // runtime call.
    EXPECT_FALSE(DbTraceDataBase::FindHostToDeviceFlows("9", framework, runtime, {}, {}, categories));
    EXPECT_TRUE(DbTraceDataBase::FindHostToDeviceFlows("9", Ends{Call("f1", "A")}, {}, {}, operators, categories));
    EXPECT_EQ(Shape(categories), (decltype(Shape(categories)){{"async_npu", "9", ":f1", ":o1"}}));
}

TEST(DbTraceFlowPairingTest, QueueCallsPairBeforeAnyTwoFrameworkCalls)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected;
    };
    // In the first case the enqueue at index 1 pairs with the first dequeue at index 2; the
    // leading "aten::add" and the second dequeue are passed over. A lone enqueue has no partner,
    // so the first two calls of any name are taken instead. A single call gives nothing.
    const std::vector<Case> cases{
        {{"aten::add", "Enqueue_1", "Dequeue_1", "Dequeue_2"}, {{"async_task_queue", "7", ":1", ":2"}}},
        {{"Enqueue_1", "aten::add"}, {{"fwdbwd", "7", ":0", ":1"}}},
        {{"enqueue_1", "dequeue_1"}, {{"fwdbwd", "7", ":0", ":1"}}},  // the prefixes are case-sensitive
        {{"Dequeue_1"}, {}},
    };
    for (const Case& testCase : cases) {
        DbTraceDataBase::FlowEnds calls;
        for (size_t i = 0; i < testCase.names.size(); ++i) {
            calls.push_back(Call(std::to_string(i), "A", testCase.names[i]));
        }
        std::vector<UnitFlowGroup> categories;
        // The order is the rule under test: || tries the fwdbwd pairing only when no queue pair
        // was found, so a connection never gets both.
        const bool found = DbTraceDataBase::FindAsyncTaskQueueFlow("7", calls, categories) ||
                           DbTraceDataBase::FindFwdBwdFlow("7", calls, categories);
        EXPECT_EQ(found, !testCase.expected.empty());
        EXPECT_EQ(Shape(categories), testCase.expected) << testCase.names.front();
    }
}

TEST(DbTraceFlowPairingTest, KvixNeedsBothFirstEndsOfOneRank)
{
    using Ends = DbTraceDataBase::FlowEnds;
    std::vector<UnitFlowGroup> categories;
    // The ranks differ here, and in the next call the marker is missing; neither adds a category.
    // Later tasks do not count: in the last call the second task has another rank, and the first
    // one alone decides.
    EXPECT_FALSE(DbTraceDataBase::FindKvixFlow("5", Ends{Call("m", "A")}, Ends{Call("t", "B")}, categories));
    EXPECT_FALSE(DbTraceDataBase::FindKvixFlow("5", Ends{}, Ends{Call("t", "A")}, categories));
    EXPECT_TRUE(categories.empty());
    EXPECT_TRUE(DbTraceDataBase::FindKvixFlow("5", Ends{Call("m", "A")}, Ends{Call("t", "A"), Call("u", "B")},
                                              categories));
    EXPECT_EQ(Shape(categories), (decltype(Shape(categories)){{"KvIx", "5", ":m", ":t"}}));
}

// ---- Flow categories ----

using ConnectionCatsTest = DbTraceFixture;

TEST_F(ConnectionCatsTest, SortsEveryConnectionIdIntoItsCategoriesOnce)
{
    const std::string path = Build(ProfilerFlowFixture::Sample());
    auto database = Open(path);
    ASSERT_TRUE(database);
    // Before the table is created the query fails and leaves the caller's list as it was.
    std::vector<std::string> list{"kept"};
    EXPECT_FALSE(database->QueryFlowCategoryList(list));
    EXPECT_EQ(list, std::vector<std::string>{"kept"});

    // Connection 100 gets two rows, one for each category. Connection 500 also has a runtime call
    // and a task, but its marker makes it KvIx alone, the same precedence QueryUnitFlows applies
    // to a single selection.
    ASSERT_TRUE(database->CreateConnectionCatsTable());
    const std::string read = "SELECT connectionId, cat FROM connectionCats ORDER BY connectionId, cat";
    const std::vector<std::vector<std::string>> expected{
        {"100", "HostToDevice"}, {"100", "async_npu"}, {"101", "HostToDevice"},  {"200", "async_task_queue"},
        {"500", "KvIx"},         {"600", "HostToDevice"}, {"700", "fwdbwd"},     {"701", "fwdbwd"},
        {"702", "fwdbwd"},       {"703", "fwdbwd"},
    };
    EXPECT_EQ(ReadRows(path, read), expected);
    // Grouping by type gives one row per storage class, so a single "integer" proves that no id
    // was stored as text.
    EXPECT_EQ(ReadColumn(path, "SELECT typeof(connectionId) FROM connectionCats GROUP BY 1"),
              std::vector<std::string>{"integer"});

    // Created once: later changes of the sources are not taken in.
    Exec(path, "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES (1, 2, 5000, 7, 300, "
               "11);");
    // The second call still succeeds; it finds the table and leaves its rows alone, so the new
    // runtime call of connection 300 is absent.
    ASSERT_TRUE(database->CreateConnectionCatsTable());
    EXPECT_EQ(ReadRows(path, read), expected);

    list.clear();
    ASSERT_TRUE(database->QueryFlowCategoryList(list));
    // Categories are listed once each, although fwdbwd covers four connections and HostToDevice
    // three. The order is that of the bytes, which puts capitals before small letters.
    EXPECT_EQ(list, (std::vector<std::string>{"HostToDevice", "KvIx", "async_npu", "async_task_queue", "fwdbwd"}));
}

TEST_F(ConnectionCatsTest, QueueCategoryNeedsTwoQueueCallsOfOneConnection)
{
    // Connection 200: "Enqueue" and "aten::mul"; connection 900: "Enqueue", "enqueue",
    // "dequeue" (the names match with their case only).
    const std::string path = Build(Sample().Sql(
        "UPDATE PYTORCH_API SET name = 18 WHERE rowid = 3;"
        "INSERT INTO STRING_IDS(id, value) VALUES (60, 'enqueue'), (61, 'dequeue');"
        "INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (50, 900), (51, 900), (52, 900);"
        "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) VALUES "
        "(1, 2, 7, 50001, 50, 2), (3, 4, 7, 50001, 51, 60), (5, 6, 7, 50001, 52, 61);"));
    // Connection 200 lost its dequeue by the renaming, and connection 900 has a real "Enqueue" but
    // its dequeue is in small letters. Neither has both queue calls, yet each has at least two
    // framework calls, so both fall back to fwdbwd.
    auto database = Open(path);
    ASSERT_TRUE(database && database->CreateConnectionCatsTable());
    EXPECT_EQ(ReadRows(path, "SELECT connectionId, cat FROM connectionCats WHERE connectionId IN (200, 900) ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"200", "fwdbwd"}, {"900", "fwdbwd"}}));
}

}  // namespace
}  // namespace DbTraceTest
