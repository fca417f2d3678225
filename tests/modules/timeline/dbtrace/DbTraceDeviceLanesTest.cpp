// Device lanes of a profiler database rank: hardware streams, CCU, DPU, the model id of each
// stream, and the communication planes and groups.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "tests/modules/timeline/dbtrace/DbTraceLaneSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerLaneFixture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::FullDb::FindOrAddHostThreadTrack;
using Vorn::Module::FullDb::HostThreadContext;
using Vorn::Module::FullDb::MakeUnitTrack;
using Vorn::Module::FullDb::StringsCache;
using Vorn::Module::Timeline::DataType;
using Vorn::Test::LogCapture;
using Vorn::Test::ProfilerLaneFixture;
using ModelIds = std::map<std::string, std::string>;

using DbTraceDeviceLanesTest = DbTraceFixture;

// The thread ids of the children of the only root.
std::vector<std::string> LaneIds(const UnitTrackList& roots)
{
    // With no root, or with several, the list stays empty, so a comparison with expected ids fails
    // instead of silently reading the lanes of one process out of many.
    std::vector<std::string> ids;
    if (roots.size() == 1) {
        for (const auto& lane : roots[0]->children) {
            ids.push_back(lane->threadId);
        }
    }
    return ids;
}

TEST_F(DbTraceDeviceLanesTest, StreamLanesFollowTheDomainsOfTheirMarkersAndTheDevice)
{
    // The added task is the one that gives device 1 a lane. Its depth 4 comes back as 5 in the
    // last field of the rendered lane, one more than the deepest slice, while the process line
    // keeps 0.
    auto database = Open(Build(ProfilerLaneFixture::Sample().Sql(
        "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, streamId, depth) VALUES (1, 2, 1, 900, 7, 4);")));
    ASSERT_NE(database, nullptr);
    // Device 0: stream 2 has tasks marked in domains 19 and 20 and an unmarked one; stream 4's
    // only task is marked in the unnamed domain 0.
    UnitTrackList device0;
    // Within stream 2 the lanes of the marker domains come before the bare lane of the unmarked
    // task. Stream 4 has no bare "4" lane, because it has no unmarked task to put there.
    EXPECT_TRUE(database->QueryHardwareStreamTracks("0", device0));
    EXPECT_EQ(LaneIds(device0), (std::vector<std::string>{"2_19", "2_20", "2", "3", "4_0"}));
    UnitTrackList device1;
    EXPECT_TRUE(database->QueryHardwareStreamTracks("1", device1));
    EXPECT_EQ(RenderLanes(device1),
              "process|Zorbel Hardware|Zorbel Hardware|||Zorbel Hardware|0|\n"
              "  thread|Zorbel Hardware||7|Stream 7|Zorbel Hardware|5|\n");
    // A device without tasks is not an error: the call succeeds and adds no process, not even an
    // empty one.
    UnitTrackList device9;
    EXPECT_TRUE(database->QueryHardwareStreamTracks("9", device9));
    EXPECT_TRUE(device9.empty());
}

TEST_F(DbTraceDeviceLanesTest, TheCcuProcessNeedsRowsOfTheRanksDevice)
{
    auto database = Open(Build(ProfilerLaneFixture::Sample()));
    ASSERT_NE(database, nullptr);
    // The same file is asked twice, so the device id alone decides. For device 1 the query
    // succeeds without adding a root; for device 0 it adds the process with its one lane.
    UnitTrackList other;
    EXPECT_TRUE(database->QueryCcuTracks("1", other));
    EXPECT_TRUE(other.empty());
    UnitTrackList own;
    EXPECT_TRUE(database->QueryCcuTracks("0", own));
    EXPECT_EQ(RenderLanes(own), "process|CCU|CCU|||CCU|0|\n  thread|CCU||0|communication|CCU|1|\n");
}

TEST_F(DbTraceDeviceLanesTest, DpuLabelsHangUnderTheFirstHostLaneOfTheirThread)
{
    auto database = Open(Build(ProfilerLaneFixture::Sample()));
    ASSERT_NE(database, nullptr);
    // The host lanes must exist before the DPU query, which looks for the lane of each launching
    // thread among them. The hardware process is appended by hand so that the position of a newly
    // created host process can be seen: before it, not at the end of the list.
    UnitTrackList roots;
    database->QueryHostThreadTracks("0", roots);
    roots.push_back(MakeUnitTrack("process", "0", "Zorbel Hardware", "Zorbel Hardware", "Zorbel Hardware"));
    EXPECT_TRUE(database->QueryDpuTracks("0", roots));
    // Thread 7 has a Python stack lane, which comes first: the label goes there, one device
    // per DPU device id. The unknown thread gets its process after the host processes.
    EXPECT_EQ(RootNames(roots), (std::vector<std::string>{"Process 0", "Process 42", "Process 2", "Zorbel Hardware"}));
    EXPECT_EQ(RenderLanes(roots[0]->children[0]->children),
              "label|7|DPU|||DPU|0|\n"
              "  process|DPU_7_0|DPU 0|||DPU|0|\n"
              "    thread|DPU_7_0||1|DPU Stream 1|DPU|1|\n"
              "    thread|DPU_7_0||2|DPU Stream 2|DPU|2|\n"
              "  process|DPU_7_1|DPU 1|||DPU|0|\n"
              "    thread|DPU_7_1||1|DPU Stream 1|DPU|1|\n");
    // 8589934601 is 2 * 4294967296 + 9, hence process 2, thread 9. The device lanes carry the
    // thread in their id, so DPU device 0 appears as DPU_7_0 under one thread and DPU_8589934601_0
    // under the other without the two colliding.
    EXPECT_EQ(RenderLanes(roots[2]->children),
              "process|8589934601|Thread 9|9||VRAX_API|0|\n"
              "  label|8589934601|DPU|||DPU|0|\n"
              "    process|DPU_8589934601_0|DPU 0|||DPU|0|\n"
              "      thread|DPU_8589934601_0||3|DPU Stream 3|DPU|1|\n");
}

TEST_F(DbTraceDeviceLanesTest, AMissingHostThreadJoinsItsProcessInNumberOrder)
{
    // Global thread ids hold the process in the upper 32 bits and the thread in the lower 32:
    // 4294967298 is process 1, thread 2, and 4294967301 is process 1, thread 5. The process root
    // carries the full id of one of its threads, not the bare process number.
    UnitTrackList roots;
    roots.push_back(MakeUnitTrack("process", "r", "4294967301", "Process 1", "PROCESS"));
    for (const char* globalTid : {"4294967298", "4294967301"}) {
        roots[0]->children.push_back(MakeUnitTrack("process", "r", globalTid, "Thread", "VRAX_API"));
    }
    roots.push_back(MakeUnitTrack("label", "r", "__npu_metrics__", "NPU Metrics", "NPU_METRICS"));
    // The context works on `roots` itself: the lanes added through it show up when `roots` is
    // rendered below.
    HostThreadContext context{roots, "PROCESS", "r", "VRAX_API"};

    // Addresses are compared, not ids, to show that a known thread gives back its existing lane
    // and no duplicate with the same id.
    EXPECT_EQ(&FindOrAddHostThreadTrack(context, "4294967301"), roots[0]->children[1].get());
    FindOrAddHostThreadTrack(context, "4294967299");  // pid 1 tid 3: between tids 2 and 5
    FindOrAddHostThreadTrack(context, "4294967306");  // pid 1 tid 10: last
    FindOrAddHostThreadTrack(context, "12884901889");  // pid 3 tid 1: a new process
    // Order goes by number: thread 10 lands after 5, where comparing "10" and "2" as text would
    // put it first. The new process 3 goes after process 1 but before the metrics label, and its
    // root takes the id of the thread that caused it, 12884901889 (3 * 4294967296 + 1).
    EXPECT_EQ(RenderLanes(roots),
              "process|4294967301|Process 1|||PROCESS|0|\n"
              "  process|4294967298|Thread|||VRAX_API|0|\n"
              "  process|4294967299|Thread 3|3||VRAX_API|0|\n"
              "  process|4294967301|Thread|||VRAX_API|0|\n"
              "  process|4294967306|Thread 10|10||VRAX_API|0|\n"
              "process|12884901889|Process 3|||PROCESS|0|\n"
              "  process|12884901889|Thread 1|1||VRAX_API|0|\n"
              "label|__npu_metrics__|NPU Metrics|||NPU_METRICS|0|\n");
}

TEST_F(DbTraceDeviceLanesTest, ModelIdsMapEveryStreamWithUnmarkedTasks)
{
    // Stream 4 is missing from the fixture's map because its single task is marked; once the
    // marker table is dropped, it appears with model 0. In that case the marked tasks of stream 2
    // count as well, so the update first gives the whole stream one model id. The NULL case
    // matters because in SQL a NOT IN over a list that holds a NULL is never true.
    struct Case {
        std::string name;
        std::string sql;  // run after the fixture's rows
        ModelIds expected;
    };
    // Missing tables read as empty placeholders.
    const std::vector<Case> cases{
        {"fixture", "", {{"2", "5"}, {"3", "0"}}},
        // A marker without a connection must not hide every task.
        {"null-marker-connection", "INSERT INTO KVIX_EVENTS(startNs, domainId) VALUES (1, 19);",
         {{"2", "5"}, {"3", "0"}}},
        {"no-markers", "DROP TABLE KVIX_EVENTS; UPDATE TASK SET modelId = 5 WHERE streamId = 2;",
         {{"2", "5"}, {"3", "0"}, {"4", "0"}}},
        {"no-tasks", "DROP TABLE TASK;", {}},
    };
    for (const Case& test : cases) {
        auto database = Open(Build(ProfilerLaneFixture::Sample().Sql(test.sql), test.name));
        ASSERT_NE(database, nullptr) << test.name;
        // Capturing starts after the file is opened, so the check sees the messages of the query
        // alone.
        LogCapture log;
        EXPECT_EQ(database->QueryHardwareThreadModelIds(), test.expected) << test.name;
        // An empty map could also come from a failed query. The absent message tells the two
        // apart, above all for the case without a TASK table.
        EXPECT_FALSE(log.Contains("Query all model id of zorbel hardware thread")) << test.name;
    }
}

// ---- Communication ----

class DbTraceCommunicationLanesTest : public DbTraceFixture {
protected:
    // The fixture with its schema version set ("" deletes it) and the strings cache loaded.
    std::unique_ptr<DbTraceDataBase> OpenWithSchema(const std::string& version, const std::string& extraSql = "",
                                                    const std::string& name = "rank0")
    {
        // The fixture's own version row goes first, so that at most one remains. `extraSql` runs
        // after this change and may build on it.
        std::string sql = "DELETE FROM META_DATA WHERE name = 'SCHEMA_VERSION';";
        if (!version.empty()) {
            sql += "INSERT INTO META_DATA(name, value) VALUES ('SCHEMA_VERSION', '" + version + "');";
        }
        auto database = Open(Build(ProfilerLaneFixture::Sample().Sql(sql + extraSql), name));
        // The names must be cached before the lanes are queried, since newer schemas title a group
        // by its cached text. A failed open is passed on as null for the caller's assertion.
        if (database) {
            database->InitStringsCache();
        }
        return database;
    }

    static std::vector<std::string> Names(const UnitTrackList& roots, bool groupValues = false)
    {
        // `groupValues` switches from the title shown to the value handed to the front end; both
        // are keyed by thread id. As with LaneIds, anything but exactly one root gives an empty
        // list.
        std::vector<std::string> names;
        if (roots.size() == 1) {
            for (const auto& lane : roots[0]->children) {
                names.push_back(lane->threadId + "=" + (groupValues ? lane->groupNameValue : lane->threadName));
            }
        }
        return names;
    }
};

TEST_F(DbTraceCommunicationLanesTest, OldSchemasNumberTheGroupsAndNewerOnesNameThem)
{
    // Numbers count the groups in lane order, not by id: group 5 becomes 0 and group 21 becomes 1.
    // A group's own lane comes directly before its planes. The thread ids are the same in both
    // expectations; the schema version changes nothing but the titles.
    const std::vector<std::string> numbered{"5group=Group 0 Communication", "5_0=Plane 0", "5_1=Plane 1",
                                            "21group=Group 1 Communication", "21_1=Plane 1"};
    const std::vector<std::string> named{"5group=Group group_0 Communication", "5_0=Plane 0", "5_1=Plane 1",
                                         "21group=Group 1234 Communication", "21_1=Plane 1"};
    struct Case {
        std::string version;
        std::vector<std::string> names;
    };
    // A version of two parts and a missing one are both treated like 1.0.2.
    for (const Case& test : std::vector<Case>{{"1.0.2", numbered}, {"1.0", numbered}, {"", numbered},
                                              {"2.1.0", named}}) {
        auto database = OpenWithSchema(test.version, "", "v" + test.version);
        ASSERT_NE(database, nullptr) << test.version;
        UnitTrackList roots;
        EXPECT_TRUE(database->QueryCommunicationTracks("0", roots)) << test.version;
        EXPECT_EQ(Names(roots), test.names) << test.version;
        ASSERT_EQ(roots.size(), 1U);
        EXPECT_EQ(roots[0]->processName, "Communication");
        // Only a group text with a character other than a digit is given to the front end.
        const std::vector<std::string> values =
            test.version == "2.1.0"
                ? std::vector<std::string>{"5group=group_0", "5_0=", "5_1=", "21group=", "21_1="}
                : std::vector<std::string>{"5group=", "5_0=", "5_1=", "21group=", "21_1="};
        // Under 2.1.0 the text 1234 appears in the title of group 21, yet its value stays empty
        // because it consists of digits. Plane lanes have no value under either kind of schema.
        EXPECT_EQ(Names(roots, true), values) << test.version;
    }
}

TEST_F(DbTraceCommunicationLanesTest, ASingleDeviceListsEveryGroupAndSeveralDevicesTheGroupsOfTheirPlanes)
{
    // Operator 3 of group 24 runs on device 1 only, on no plane of device 0.
    const std::string groupElsewhere =
        "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, groupName, opId, deviceId) VALUES (4, 1, 2, 24, 3, 1);";
    auto several = OpenWithSchema("1.0.2", groupElsewhere);
    ASSERT_NE(several, nullptr);
    UnitTrackList multi;
    EXPECT_TRUE(several->QueryCommunicationTracks("0", multi));
    EXPECT_EQ(Names(multi), (std::vector<std::string>{"5group=Group 0 Communication", "5_0=Plane 0", "5_1=Plane 1",
                                                      "21group=Group 1 Communication", "21_1=Plane 1"}));

    // With device 1 gone from NPU_INFO, the device id stored on operator 3 no longer keeps its
    // group out. Group 24 is listed as the third group, without plane lanes, as it has no plane
    // rows.
    auto single = OpenWithSchema("1.0.2", groupElsewhere + "DELETE FROM NPU_INFO WHERE id = 1;", "single");
    ASSERT_NE(single, nullptr);
    // The file is registered under "0", the rank id passed to the query, and must be so before the
    // query runs.
    Vorn::Test::ScopedTraceDatabase pooled("0", single->GetDbPath(), DataType::DB);
    UnitTrackList one;
    EXPECT_TRUE(single->QueryCommunicationTracks("0", one));
    EXPECT_EQ(Names(one), (std::vector<std::string>{"5group=Group 0 Communication", "5_0=Plane 0", "5_1=Plane 1",
                                                    "21group=Group 1 Communication", "21_1=Plane 1",
                                                    "24group=Group 2 Communication"}));
}

TEST_F(DbTraceCommunicationLanesTest, TasksOnNoPlaneGiveNoLane)
{
    // 4294967295 is the largest unsigned 32-bit number, used here as the plane of a task that has
    // none. Group 21 keeps its lane and its real plane 1; the extra row changes nothing in the
    // list.
    auto database = OpenWithSchema(
        "1.0.2", "INSERT INTO COMMUNICATION_TASK_INFO(planeId, groupName, opId) VALUES (4294967295, 21, 2);");
    ASSERT_NE(database, nullptr);
    UnitTrackList roots;
    EXPECT_TRUE(database->QueryCommunicationTracks("0", roots));
    EXPECT_EQ(Names(roots), (std::vector<std::string>{"5group=Group 0 Communication", "5_0=Plane 0", "5_1=Plane 1",
                                                      "21group=Group 1 Communication", "21_1=Plane 1"}));
}

TEST_F(DbTraceCommunicationLanesTest, AGroupIdTheCacheLacksLeavesTheCacheAsItWas)
{
    // Group 30 has no name in STRING_IDS.
    auto database = OpenWithSchema("2.1.0",
                                   "UPDATE COMMUNICATION_OP SET groupName = 30 WHERE opId = 2;"
                                   "UPDATE COMMUNICATION_TASK_INFO SET groupName = 30 WHERE opId = 2;");
    ASSERT_NE(database, nullptr);
    const std::string path = database->GetDbPath();
    // The size is taken after loading and before the query, so any entry the query itself adds
    // would show as a difference.
    const size_t cached = StringsCache::Instance().Size();
    UnitTrackList roots;
    EXPECT_TRUE(database->QueryCommunicationTracks("0", roots));
    // A group without a name still gets its lanes. The title is then built around an empty text,
    // hence the two spaces.
    EXPECT_EQ(Names(roots), (std::vector<std::string>{"5group=Group group_0 Communication", "5_0=Plane 0",
                                                      "5_1=Plane 1", "30group=Group  Communication", "30_1=Plane 1"}));
    EXPECT_EQ(StringsCache::Instance().Size(), cached);
    // An uncached id comes back as itself. Had the query stored an empty text for 30, this lookup
    // would return that instead of "30".
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "30"), "30");
}

TEST_F(DbTraceCommunicationLanesTest, WithoutPlanesTheDeviceHasNoGroupsAndABrokenTableEndsTheBuilder)
{
    // The sample lists two devices, so the groups are taken from the planes of the device; without
    // the plane table there are none, and that counts as success.
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"COMMUNICATION_TASK_INFO"};
    auto database = Open(Build(ProfilerDbBuilder().Schema(options).SampleRows()));
    ASSERT_NE(database, nullptr);
    // The placeholder stands in: the groups of the device's planes are none.
    UnitTrackList roots;
    EXPECT_TRUE(database->QueryCommunicationTracks("0", roots));
    EXPECT_TRUE(roots.empty());

    // Here the column is missing rather than the whole table, so no placeholder can help: the
    // statement fails to prepare. The file is opened again after the change to query it in its new
    // form.
    Exec(database->GetDbPath(), "ALTER TABLE COMMUNICATION_OP DROP COLUMN groupName;");
    auto broken = Open(database->GetDbPath());
    ASSERT_NE(broken, nullptr);
    LogCapture log;
    // A failed query is reported by the return value and one log line, not by an exception, and
    // adds no lane to the list.
    EXPECT_FALSE(broken->QueryCommunicationTracks("0", roots));
    EXPECT_TRUE(roots.empty());
    EXPECT_EQ(log.Count("Failed to query TRELL operator metadata, reason: Failed to prepare sql."), 1U);
}

}  // namespace
}  // namespace DbTraceTest
