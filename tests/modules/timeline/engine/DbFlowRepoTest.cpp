// Flows of profiler databases by category: host starts, device ends, rank keys of devices and
// the final order, over the sample rank with rows added per case.

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/HostInfoTable.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/repository/DbFlowRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Vorn::Module::Timeline {

// Each case fills a profiler database, asks the repository for the points of one category and
// compares the whole list with rows written as Expected. ToPoints turns such a row into a
// FlowPoint, and Sorted then puts the points into the repository's order. Both sides take track
// ids from the shared TrackInfoManager, so they agree although no test knows the numbers. The host
// key is read from the opened database, so a case opens its database before it builds
// expectations. GoogleTest finds PrintTo by argument-dependent lookup, which is why it sits in the
// namespace of FlowPoint.
void PrintTo(const FlowPoint& point, std::ostream* out)
{
    *out << "{id " << point.id << ", flow " << point.flowId << ", track " << point.trackId << ", t "
         << point.timestamp << ", " << point.type << ", depth " << point.depth << ", rank " << point.rankId << "}";
}

}  // namespace Vorn::Module::Timeline

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Subtracted from recorded times: a row stored at 2000 is expected at 1500, and one stored at 100
// is expected at 0 rather than at a wrapped unsigned value.
constexpr uint64_t OFFSET = 500;
// Stands for the file's host key in expected lanes; a recorded rank follows it.
const std::string HOST_KEY = "<host>";
const char* HARDWARE = "Zorbel Hardware";
const char* NO_RANK_WARNING = "Failed to query rank id by device id";

// One expected point; its track is looked up under (lane, pid, tid), as the repository does.
struct Expected {
    uint64_t id;
    std::string flowId;
    std::string lane;
    std::string pid;
    std::string tid;
    uint64_t timestamp;
    std::string type;
    int32_t depth;
};

// Each row is taken by value because its lane may be rewritten before the track lookup.
std::vector<FlowPoint> ToPoints(const std::vector<Expected>& expected, const std::string& hostKey)
{
    std::vector<FlowPoint> points;
    for (Expected e : expected) {
        // The placeholder is replaced as a prefix and the rest is kept: "<host>3" becomes the host
        // key followed by "3". Lanes without it, such as LANE, pass unchanged.
        if (e.lane.starts_with(HOST_KEY)) {
            e.lane = hostKey + e.lane.substr(HOST_KEY.size());
        }
        FlowPoint point;
        point.id = e.id;
        point.flowId = e.flowId;
        point.trackId = TrackInfoManager::Instance().GetTrackId(e.lane, e.pid, e.tid);
        point.timestamp = e.timestamp;
        point.type = e.type;
        point.depth = e.depth;
        // The rank expected for a point is the same text its track was looked up under, after the
        // placeholder is replaced.
        point.rankId = e.lane;
        points.push_back(point);
    }
    return points;
}

// The device ends of the sample for "HostToDevice" and "async_npu" (two NPUs): operation 1
// stands for task 3.
std::vector<Expected> SampleDeviceEnds(const std::string& rankKey = HOST_KEY)
{
    // Times already have the offset taken off: task 1 starts at 2600 and is expected at 2100. Id 1
    // appears twice because operations and tasks are numbered separately; the track tells them
    // apart.
    return {
        {1, "300", rankKey, "TRELL", "5group", 3500, "f", 0},
        {1, "100", rankKey, HARDWARE, "2", 2100, "f", 0},
        {2, "101", rankKey, HARDWARE, "2", 3000, "f", 0},
    };
}

class DbFlowRepoTest : public RepositoryFixture {
protected:
    // Starts from an empty list on each call, so an empty result means the repository added
    // nothing.
    std::vector<FlowPoint> Points(const std::string& category, const std::string& fileId = LANE)
    {
        FlowQuery query;
        query.cat = category;
        query.fileId = fileId;
        query.timeOffset = OFFSET;
        std::vector<FlowPoint> out;
        repository->QueryFlowPoint(query, out);
        return out;
    }

    // The host key the profiler database of the lane reports.
    static std::string HostKey() { return HostInfoTable().GetHostName(LANE); }

    // In the repository's order: by track, time, id.
    static std::vector<FlowPoint> Sorted(const std::vector<Expected>& expected)
    {
        // Reads the host key at the time of the call, so the database of the case must be open by
        // then.
        std::vector<FlowPoint> points = ToPoints(expected, HostKey());
        // Track ids are given at run time, so the final order can't be written into a case.
        // Sorting here lets the expected rows be listed in whatever order reads best.
        SortFlowPointsByTrackTime(points);
        return points;
    }

    // Must stay above the repository: members are initialised in order of declaration, and the
    // next initialiser calls this one.
    RepositoryFactory factory;
    std::shared_ptr<FlowRepoInterface> repository = factory.GetFlowRepo(DB_FLOW_REPO_KEY);
};

// The extra SQL runs on top of the sample, and an empty text leaves the sample as it is. Expected
// rows need no particular order, since they are sorted before the comparison.
struct CategoryCase {
    const char* category;
    const char* extraSql;
    std::vector<Expected> expected;
};

TEST_F(DbFlowRepoTest, EachCategoryGivesItsExactPointsSortedByTrackTimeAndId)
{
    // Row 3 is the one host start left for this category once the extra row shares connection 100.
    // Its time of 5500 is a recorded 6000 less the offset.
    std::vector<Expected> asyncNpu = {{3, "200", LANE, "8", "pytorch", 5500, "s", 0}};
    const std::vector<Expected> deviceEnds = SampleDeviceEnds();
    asyncNpu.insert(asyncNpu.end(), deviceEnds.begin(), deviceEnds.end());
    // Starts from the runtime table carry their connection id as the point id, and their track is
    // named by the type value 5000.
    std::vector<Expected> hostToDevice = {
        {100, "100", LANE, "7", "5000", 1500, "s", 1},
        {101, "101", LANE, "7", "5000", 2500, "s", 1},
    };
    hostToDevice.insert(hostToDevice.end(), deviceEnds.begin(), deviceEnds.end());

    const std::vector<CategoryCase> cases = {
        {"HostToDevice", "", hostToDevice},
        // Connection 100 is shared by row 1 and the added row 4: neither starts a flow. The
        // enqueue row 2 is left out by name, so connection 200 has the single row 3.
        {"async_npu",
         "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
         "(7000, 7100, 7, 50001, 4, 18, 0);"
         "INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (4, 100);",
         asyncNpu},
        // Rows 1 and 4 pair; row 5 waits for a partner; the python-stack row 6 never counts.
        {"fwdbwd",
         "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
         "(2000, 2100, 7, 50001, 4, 18, 1), (3000, 3100, 7, 50001, 5, 18, 0), (1500, 1600, 7, 50003, 6, 18, 0);"
         "INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (4, 100), (5, 100), (6, 100);",
         {{1, "100", LANE, "7", "pytorch", 500, "s", 0}, {4, "100", LANE, "7", "pytorch", 1500, "f", 1}}},
        // Enqueue row 2 starts connection 200; dequeue rows 3 and 4 both end it.
        {"async_task_queue",
         "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
         "(7000, 7100, 8, 50002, 2, 3, 0);",
         {{2, "200", LANE, "7", "pytorch", 700, "s", 1},
          {3, "200", LANE, "8", "pytorch", 5500, "f", 0},
          {4, "200", LANE, "8", "pytorch", 6500, "f", 0}}},
        // Marker 1 (connection 400) reaches tasks 4 and 5; task 5 starts before the offset.
        // Marker 2 carries no connection: task 6 of that connection is never asked for.
        {"KvIx",
         "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, depth) VALUES "
         "(5000, 5100, 0, 400, 4, 4, 2), (100, 200, 0, 400, 5, 4, 0), (6000, 6100, 0, 4294967295, 6, 4, 0);"
         "INSERT INTO KVIX_EVENTS(startNs, endNs, globalTid, domainId, connectionId, depth) VALUES "
         "(1000, 1100, 7, 0, 4294967295, 0);",
         {{1, "400", LANE, "7", "0", 400, "s", 0},
          {4, "400", HOST_KEY, HARDWARE, "4_0", 4500, "f", 2},
          {5, "400", HOST_KEY, HARDWARE, "4_0", 0, "f", 0}}},
    };
    // Every case runs on a fresh sample, because the added rows would change the pairing in the
    // next one: a further row on connection 100 decides whether a flow starts at all.
    for (const CategoryCase& c : cases) {
        SCOPED_TRACE(c.category);
        // The order matters: the fixture lets go of its databases before the file is deleted, and
        // the registries are emptied before Open builds the file again.
        databases.clear();
        std::filesystem::remove(folder / (std::string(LANE) + ".db"));
        ClearRegistries();
        Open(Sample().Sql(c.extraSql));
        EXPECT_EQ(Points(c.category), Sorted(c.expected));
    }
}

// Category texts are compared exactly: "kvix" differs in case, and "KvIx " by its trailing space.
TEST_F(DbFlowRepoTest, OnlyTheExactCategoryTextsAreServed)
{
    Open(Sample());
    for (const char* category : {"kvix", "KvIx ", "hosttodevice", ""}) {
        // The quotes make a trailing space visible in the failure message.
        EXPECT_TRUE(Points(category).empty()) << '"' << category << '"';
    }
    // The range and flow-id operations leave the caller's points as they were.
    std::vector<FlowPoint> out(1);
    FlowQuery query;
    query.fileId = LANE;
    repository->QueryFlowPointByRange(query, out);
    repository->QueryFlowPointByFlowId(query, out);
    EXPECT_EQ(out.size(), 1U);
}

// The two added rows sit on either side of the limit: 100 lies before the offset of 500 and is
// raised to 0 with a warning, while 500 - 500 gives 0 without one.
TEST_F(DbFlowRepoTest, HostPointsBeforeTheOffsetGetTimeZeroAndTheRuntimeOnesAWarning)
{
    Open(Sample().Sql("INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES "
                      "(100, 200, 5000, 7, 102, 11, 0), (500, 600, 5000, 7, 103, 11, 0);"));
    LogCapture log;
    const std::vector<FlowPoint> points = Points("HostToDevice");
    // Stops the test here if points are missing, since the lines below index the first two.
    ASSERT_GE(points.size(), 2U);
    // Both added points share a track and have time 0, so the id decides their order: 102 comes
    // before 103.
    EXPECT_EQ(points[0].id, 102U);
    EXPECT_EQ(points[0].timestamp, 0U);
    EXPECT_EQ(points[1].id, 103U);
    EXPECT_EQ(points[1].timestamp, 0U);
    // The two counts work together: one warning names id 102, and there is no second one for 103.
    EXPECT_EQ(log.Count("VRAX flow timestamp invalid! id: 102"), 1U);
    EXPECT_EQ(log.Count("VRAX flow timestamp invalid!"), 1U);  // a start at the offset is fine
}

// Renaming strings 2 and 3 to a plain 'Queue' takes away the words that tell the two ends of the
// flow apart.
TEST_F(DbFlowRepoTest, AsyncTaskQueueNeedsEnqueueOrDequeueNames)
{
    Open(Sample().Sql("UPDATE STRING_IDS SET value = 'Queue' WHERE id IN (2, 3);"));
    EXPECT_TRUE(Points("async_task_queue").empty());
    // Shows that the database is still readable, so the empty result above comes from the names.
    EXPECT_FALSE(Points("HostToDevice").empty());
}

TEST_F(DbFlowRepoTest, DeviceRankKeysAreTheHostPlusTheRecordedRank)
{
    Open(Sample());
    // The rank is recorded under host key plus device id, here "0". It needs the open database for
    // the host key and must be set before the query that looks it up.
    TrackInfoManager::Instance().SetDeviceRank(HostKey() + "0", "3");
    LogCapture recorded;
    std::vector<FlowPoint> points = Points("async_npu");
    // Without the extra row of the category test, connection 100 belongs to row 1 alone, so row 1
    // starts a flow here.
    std::vector<Expected> expected = {{1, "100", LANE, "7", "pytorch", 500, "s", 0},
                                      {3, "200", LANE, "8", "pytorch", 5500, "s", 0}};
    // The key ends in the recorded rank 3, not in the device id 0 it was recorded under.
    const std::vector<Expected> deviceEnds = SampleDeviceEnds(HOST_KEY + "3");
    expected.insert(expected.end(), deviceEnds.begin(), deviceEnds.end());
    EXPECT_EQ(points, Sorted(expected));
    EXPECT_FALSE(recorded.Contains(NO_RANK_WARNING));
}

TEST_F(DbFlowRepoTest, WithoutARecordedRankTheHostAloneIsTheKeyAndTheManagerWarns)
{
    Open(Sample());
    LogCapture log;
    for (const FlowPoint& point : Points("HostToDevice")) {
        // Host starts carry the lane of the file as their rank, so the check is limited to the
        // device ends.
        if (point.type == "f") {
            EXPECT_EQ(point.rankId, HostKey());
        }
    }
    EXPECT_TRUE(log.Contains(NO_RANK_WARNING));
}

// With a single device, operations get their points although their task table is emptied.
// Operation 2 starts at 5000 and is expected at 4500; its negative connection stays signed, giving
// the flow id "-7".
TEST_F(DbFlowRepoTest, OneNpuCarriesEveryCommunicationOperation)
{
    ProfilerDbBuilder::SchemaOptions options;
    // Set before Sample takes the options, as they shape the database it builds.
    options.singleDevice = true;
    Open(Sample(options).Sql("DELETE FROM COMMUNICATION_TASK_INFO;"
                             "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId) "
                             "VALUES (4, 5000, 5100, -7, 5, 2);"));
    const std::vector<FlowPoint> points = Points("HostToDevice");
    std::vector<Expected> expected = {
        {100, "100", LANE, "7", "5000", 1500, "s", 1},
        {101, "101", LANE, "7", "5000", 2500, "s", 1},
        {1, "300", HOST_KEY, "TRELL", "5group", 3500, "f", 0},
        {2, "-7", HOST_KEY, "TRELL", "5group", 4500, "f", 0},
        {1, "100", HOST_KEY, HARDWARE, "2", 2100, "f", 0},
        {2, "101", HOST_KEY, HARDWARE, "2", 3000, "f", 0},
    };
    EXPECT_EQ(points, Sorted(expected));
}

// The counterpart of the single-device case: with two devices and no task rows, operation 1 gives
// no point. Task 3, which it otherwise stands for, then appears itself with connection 300, on the
// track of its own stream.
TEST_F(DbFlowRepoTest, WithTwoNpusAnOperationWithoutTaskRowsLeavesItsTasksTheirPoints)
{
    Open(Sample().Sql("DELETE FROM COMMUNICATION_TASK_INFO;"));
    const std::vector<FlowPoint> points = Points("async_npu");
    std::vector<Expected> expected = {
        {1, "100", LANE, "7", "pytorch", 500, "s", 0},
        {3, "200", LANE, "8", "pytorch", 5500, "s", 0},
        {1, "100", HOST_KEY, HARDWARE, "2", 2100, "f", 0},
        {2, "101", HOST_KEY, HARDWARE, "2", 3000, "f", 0},
        {3, "300", HOST_KEY, HARDWARE, "3", 3500, "f", 0},
    };
    EXPECT_EQ(points, Sorted(expected));
}

// No database is opened here at all, so every category has to cope with a missing connection and
// return an empty list.
TEST_F(DbFlowRepoTest, AFileWithoutDatabaseGivesNothingAndTheMarkerQueryLogsIt)
{
    LogCapture log;
    for (const char* category : {"KvIx", "HostToDevice", "async_npu", "fwdbwd", "async_task_queue"}) {
        EXPECT_TRUE(Points(category, "nowhere").empty()) << category;
    }
    EXPECT_TRUE(log.Contains("Failed to get database connection when querying Hardware KVIX flow point."));
}

}  // namespace
}  // namespace EngineTest
