// The communication lanes: lane keys, group and plane windows, compete names, details and
// the pairing of plane tasks with their communication rows.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/repository/TrellRepo.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// Checks how the communication repository turns a thread key into a lane and answers window,
// compete-name and detail queries for it. The fixture tests load the sample rank plus
// COMMUNICATION_SQL through OpenRank, except the one without timestamps, which brings its own
// rows. Track gives the track id that a query carries; Lane and Detail wrap the window and detail
// queries so that a test compares just ids or argument texts. The last test needs no database and
// hands rows built by TaskOf and InfoOf straight to the matching function.
constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

// Sample rank (op 1 of group "group_0" (id 5) on device 0; task 3 on plane 0 of that group)
// plus: op 2 of the group on device 1, op 3 of group 12 without texts, and plane tasks whose
// communication rows pair by order (global task 30), lack one row (40) or lack a type text (50).
const char* COMMUNICATION_SQL = R"(
UPDATE COMMUNICATION_TASK_INFO SET taskType = 17, bandwidth = 1234567890;
INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, retry, dataType,
                             algType, count, opType, waitNs, opConnectionId) VALUES
  (4, 4700, 4800, 301, 5, 2, 1, 1, 1, 3, 6, 8, 0, 0, '301'),
  (99, 5000, 5100, -7, 12, 3, 0, 1, 0, 42, 77, 16, 0, 0, '');
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                 streamId, taskId, modelId, depth) VALUES
  (20, 7000, 7100, 0, 2000, 20, 42, 17, 0, 10, 30, 0, 0),
  (21, 5000, 5100, 0, 2100, 30, 42, 17, 0, 11, 31, 0, 0),
  (22, 5200, 5300, 0, 2101, 30, 42, 17, 0, 11, 32, 0, 0),
  (23, 6000, 6100, 0, 2200, 40, 42, 17, 0, 12, 33, 0, 0),
  (24, 6200, 6300, 0, 2201, 40, 42, 17, 0, 12, 34, 0, 0),
  (25, 6400, 6500, 0, 2202, 40, 42, 17, 0, 12, 35, 0, 0),
  (26, 6600, 6700, 0, 2300, 50, 42, 99, 0, 13, 36, 0, 0);
INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, notifyId, rdmaType, srcRank,
                                    dstRank, transportType, size, dataType, linkType, opId, bandwidth, timestampNs)
VALUES
  (17, 20, 17, 3, '1_2', 1, 0, 0, 1, 0, 1, 3, 1, 9, 0, 7050),
  (17, 30, 17, 1, 5, 11, 0, 0, 1, 0, 10, 3, 1, 1, 0, 5100),
  (17, 30, 17, 1, 5, 12, 1, 1, 0, 1, 20, 4, 2, 1, 0, 5250),
  (17, 40, 17, 2, 5, 21, 0, 0, 1, 0, 10, 3, 1, 1, 0, 6050),
  (17, 40, 17, 2, 5, 22, 0, 0, 5, 9, 20, 9, 9, 1, 0, 6250),
  (17, 50, 99, 2, 5, 31, 0, 0, 1, 0, 10, 3, 1, 1, 0, 6650);
)";

// GoogleTest builds a new object of this class for each test, so the repository starts fresh. The
// metadata cache is reached through Instance() and does not belong to the fixture, so a test that
// wants no group ranks has to clear it itself.
class TrellRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        // The position in the list is the rank inside the group and the text there is the global
        // rank: rank 0 shows as "4" and rank 1 as "5" in the plane details. A rank past the list,
        // such as the dstRank 5 of one row, shows as "-1".
        MetadataCache::Instance().Insert({{"group_0", "tp", {"4", "5"}}});
    }

    // The options shape the schema, while the added rows stay the same. Those rows name the
    // timestampNs column, so a schema without it cannot be opened this way.
    void OpenRank(const ProfilerDbBuilder::SchemaOptions& options = {})
    {
        Open(Sample(options).Sql(COMMUNICATION_SQL));
        // Compete names are looked up in this cache and an id it lacks shows as its digits, so it
        // has to be filled from the opened rank before names such as Notify_Wait can be expected.
        FillStringsCache();
    }

    // Runs a window query on the lane of one thread key on device 0 and returns the ids in the
    // order the repository gave them; a caller expecting several ids in a fixed order sorts them
    // first. The default arguments ask for the whole lane.
    std::vector<uint64_t> Lane(const std::string& tid, uint64_t start = 0, uint64_t end = ALL, uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track("0", tid), start, end, offset), slices);
        // A window query leaves the name empty and the depth 0 for communication lanes; names come
        // from the compete query. Checking it here covers each lane that a test reads.
        for (const SimpleSlice& slice : slices) {
            EXPECT_EQ(slice.depth, 0U);
            EXPECT_TRUE(slice.name.empty());
        }
        return IdsOf(slices);
    }

    // A failed query is recorded with the slice id but does not stop the test, and the detail
    // comes back as far as it was filled, so the comparisons that follow may fail as well.
    CompeteSlice Detail(const std::string& tid, const std::string& sliceId)
    {
        CompeteSlice detail;
        EXPECT_TRUE(repository.QuerySliceDetail(DetailQuery(sliceId, Track("0", tid)), detail)) << sliceId;
        return detail;
    }

    TrellRepo repository;
};

// A key ending in "group" is a group lane and the text before that word is the group id. Other
// keys are plane lanes, split at the last underscore, which is why "1_2_3" gives group "1_2" and
// plane "3". A key without an underscore serves as both group and plane.
TEST_F(TrellRepoTest, TheThreadKeySaysWhichLaneAndGroupAQueryIsAbout)
{
    OpenRank();
    struct Case {
        std::string tid;
        std::vector<uint64_t> ids;
        std::string missingDetailWarning;  // which kind of lane answers for an unknown slice
    };
    const std::vector<Case> cases{
        {"5group", {1}, "Failed to query group slice detail by id."},  // op 2 runs on device 1
        {"12group", {3}, "Failed to query group slice detail by id."},
        {"group", {}, "Failed to query group slice detail by id."},   // empty group id
        {"group12", {}, "Failed to query plane slice detail by id."},  // group and plane "group12"
        {"12_", {}, "Failed to query plane slice detail by id."},      // plane id empty
        {"1_2_3", {20}, "Failed to query plane slice detail by id."},  // group "1_2", plane "3"
        {"5_0", {3}, "Failed to query plane slice detail by id."},
        {"5_1", {21, 22}, "Failed to query plane slice detail by id."},
    };
    for (const Case& testCase : cases) {
        std::vector<uint64_t> ids = Lane(testCase.tid);
        // The lane's order is not what this test is about, so the ids are sorted to fit the
        // ascending lists in the table.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, testCase.ids) << testCase.tid;
        // A capture made anew for each key, after the lane was read, holds just the lines of the
        // detail query below. A warning left from an earlier key therefore cannot satisfy the
        // check.
        LogCapture log;
        CompeteSlice detail;
        // No slice has the id 404, so the query fails on both kinds of lane and the warning tells
        // which kind the key was taken for. Three of the keys need this, since their empty id
        // lists alone would not tell.
        EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("404", Track("0", testCase.tid)), detail));
        EXPECT_TRUE(log.Contains(testCase.missingDetailWarning + " id is: 404")) << testCase.tid;
    }
}

// Op 2 is stored with device 1 while the lane belongs to device 0. With the default schema this
// lane gives op 1 alone; with singleDevice set, both ops are expected.
TEST_F(TrellRepoTest, ASingleNpuDatabaseAnswersGroupLanesWithoutTheDeviceFilter)
{
    ProfilerDbBuilder::SchemaOptions single;
    single.singleDevice = true;
    OpenRank(single);
    std::vector<uint64_t> ids = Lane("5group");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
}

// A slice is shown when it ends after the window's start and begins no later than the window's
// end. The offset is added to both bounds before they are compared with stored times.
TEST_F(TrellRepoTest, AWindowEndingAtASlicesStartIncludesItAndOneStartingAtItsEndDoesNot)
{
    OpenRank();
    for (const std::string tid : {"5group", "5_0"}) {  // op 1 and task 3 both run 4000-4600
        // 3600 + 1000 is 4600, exactly the slice's end, so it is left out; one less, 4599, brings
        // it in. The upper bound matters too: ALL + 1000 would wrap round to 999, before the
        // slice's start at 4000, so the next check also demands that the sum does not wrap.
        EXPECT_EQ(Lane(tid, 3600, ALL, 1000), std::vector<uint64_t>{}) << tid;
        EXPECT_EQ(Lane(tid, 3599, ALL, 1000), std::vector<uint64_t>{Lane(tid).front()}) << tid;
        // 3000 + 1000 is 4000, the slice's start, and still counts as inside, while 2999 gives
        // 3999 and finds nothing.
        EXPECT_EQ(Lane(tid, 0, 3000, 1000).size(), 1U) << tid;
        EXPECT_EQ(Lane(tid, 0, 2999, 1000).size(), 0U) << tid;
    }
    // Stored times come back.
    std::vector<SimpleSlice> slices;
    // The offset of 1000 shifts the window and not the result: the slice comes back with start
    // 4000, not 3000.
    repository.QuerySimpleSlice(Query(Track("0", "5group"), 0, ALL, 1000), slices);
    // An ASSERT, because front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(slices.size(), 1U);
    EXPECT_EQ(slices.front(), (SimpleSlice{1, 4000, 4600, 0, ""}));
}

TEST_F(TrellRepoTest, UnknownTracksAreLoggedForWindowsAndDetailsButNotForCompeteSlices)
{
    OpenRank();
    LogCapture log;
    std::vector<SimpleSlice> slices;
    repository.QuerySimpleSlice(Query(999, 0, ALL), slices);
    std::vector<CompeteSlice> compete;
    // The two compete queries differ in whether ids are asked for. Neither may add a slice or
    // write a warning of the repository's own.
    repository.QueryCompeteSlice(Query(999, 0, ALL), {1}, compete);
    repository.QueryCompeteSlice(Query(999, 0, ALL), {}, compete);
    CompeteSlice detail;
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("1", 999), detail));
    EXPECT_TRUE(slices.empty());
    EXPECT_TRUE(compete.empty());
    EXPECT_EQ(log.Count("trell query all slice track info is not exist, track is: 999"), 1U);
    EXPECT_EQ(log.Count("Failed to query trell slice detail info track info, track is: 999"), 1U);
    // Four queries ran but three lookups are counted, which fits a compete query with an empty id
    // list returning before it looks up its track.
    EXPECT_EQ(log.Count("Failed to query track info, track id is: 999"), 3U);  // the cache's own, per lookup
}

TEST_F(TrellRepoTest, CompeteSlicesAreNamedThroughTheStringsCache)
{
    OpenRank();
    std::vector<CompeteSlice> slices;
    // The ids choose the slices here, not the window: op 1 runs 4000-4600 and is found although
    // the window is 0-0. Op 2 comes back as well, though it runs on device 1, and 404 is dropped
    // without an entry.
    repository.QueryCompeteSlice(Query(Track("0", "5group"), 0, 0), {1, 2, 404}, slices);
    ASSERT_EQ(slices.size(), 2U);
    EXPECT_EQ(slices[0].name, "allReduce_101_0_1");
    EXPECT_EQ(slices[0].startTime, 4000U);
    EXPECT_EQ(slices[0].endTime, 4600U);
    slices.clear();
    repository.QueryCompeteSlice(Query(Track("0", "12group"), 0, 0), {3}, slices);
    ASSERT_EQ(slices.size(), 1U);
    EXPECT_EQ(slices[0].name, "99");  // an id the cache lacks gives its digits

    slices.clear();
    repository.QueryCompeteSlice(Query(Track("0", "5_1"), 0, 0), {21, 1}, slices);
    ASSERT_EQ(slices.size(), 2U);
    // The check goes by id, so it does not depend on which of the two slices comes first.
    for (const CompeteSlice& slice : slices) {
        EXPECT_EQ(slice.name, slice.id == 21 ? "Notify_Wait" : "0") << slice.id;  // task 1 has no row: type 0
    }
}

// The arguments are compared as one text, so the order of the keys counts as well as their values.
// The stored relay and retry flags show as "no" for 0 and "yes" for 1, as op 3 proves with relay 1
// and retry 0.
TEST_F(TrellRepoTest, GroupDetailsShowTheOperationsArgs)
{
    OpenRank();
    const CompeteSlice detail = Detail("5group", "1");
    EXPECT_EQ(detail.args,
              R"j({"connectionId":"300","dataType":"FP16","algType":"RING","count":"1024","relay":"no",)j"
              R"j("retry":"no"})j");
    EXPECT_EQ(detail.name, "allReduce_101_0_1");
    EXPECT_TRUE(detail.isCommunication);
    EXPECT_EQ(detail.id, 1U);
    EXPECT_EQ(detail.startTime, 4000U);
    EXPECT_EQ(detail.endTime, 4600U);

    // Missing texts give empty values, the detail still succeeds.
    const CompeteSlice bare = Detail("12group", "3");
    // Name id 99 has no text. The detail gives an empty name for it, whereas the compete query
    // shows the digits "99".
    EXPECT_EQ(bare.name, "");
    EXPECT_EQ(bare.args,
              R"j({"connectionId":"-7","dataType":"","algType":"","count":"16","relay":"yes","retry":"no"})j");
}

TEST_F(TrellRepoTest, PlaneDetailsShowTheCommunicationRowOfTheTask)
{
    OpenRank();
    const CompeteSlice detail = Detail("5_0", "3");
    // The stream, task and context ids belong to the task, the other arguments to its
    // communication row. The stored bandwidth 1234567890 is shown in units of 10^9 with two
    // decimals, hence "1.23"; type 17, set by the UPDATE in COMMUNICATION_SQL, reads Notify_Wait.
    EXPECT_EQ(detail.args,
              R"j({"notifyId":"1","streamId":"3","taskId":"13","contextId":"0","taskType":"Notify_Wait",)j"
              R"j("srcRank":"0","dstRank":"1","globalSrcRank":"4","globalDstRank":"5","transportType":"SDMA",)j"
              R"j("size(Byte)":"2048","dataType":"FP16","linkType":"PEER","bandwidth(GB/s)":"1.23",)j"
              R"j("rdmaType":"RDMA_SEND_NOTIFY"})j");
    EXPECT_EQ(detail.name, "Notify_Wait");
    EXPECT_FALSE(detail.isCommunication);
    EXPECT_EQ(detail.startTime, 4000U);

    // Two tasks and two rows of one global task pair by order; a timestamp equal to the
    // first task's end still pairs.
    EXPECT_EQ(Detail("5_1", "21").args.substr(0, 15), R"j({"notifyId":"11)j");
    // Second task, second row: the row's time 5250 lies inside 5200-5300. Source and destination
    // are swapped against the first row, so the global ranks swap too, and the stored bandwidth 0
    // is shown as an empty text.
    EXPECT_EQ(Detail("5_1", "22").args,
              R"j({"notifyId":"12","streamId":"11","taskId":"32","contextId":"0","taskType":"Notify_Wait",)j"
              R"j("srcRank":"1","dstRank":"0","globalSrcRank":"5","globalDstRank":"4","transportType":"RDMA",)j"
              R"j("size(Byte)":"20","dataType":"FP32","linkType":"PCIE","bandwidth(GB/s)":"",)j"
              R"j("rdmaType":"RDMA_SEND_PAYLOAD"})j");
}

// Global task 40 has tasks at 6000-6100, 6200-6300 and 6400-6500 but rows at 6050 and 6250 alone.
// Task 24 finds the row at 6250, whose codes 9 have no text and show as empty values. Task 25 has
// no row in its time.
TEST_F(TrellRepoTest, AMissingRowIsRecoveredByTimeAndAnUnmatchedTaskShowsTheFirstRowAsAmbiguous)
{
    OpenRank();
    LogCapture log;
    // Three tasks, two rows: each of the first two takes the one row inside its time.
    EXPECT_EQ(Detail("5_2", "24").args,
              R"j({"notifyId":"22","streamId":"12","taskId":"34","contextId":"0","taskType":"Notify_Wait",)j"
              R"j("srcRank":"0","dstRank":"5","globalSrcRank":"4","globalDstRank":"-1","transportType":"",)j"
              R"j("size(Byte)":"20","dataType":"","linkType":"","bandwidth(GB/s)":"","rdmaType":"RDMA_SEND_NOTIFY"})j");
    EXPECT_TRUE(
        log.Contains("Communication row count mismatches TASK. globalTaskId: 40, task count: 3, info count: 2"));
    // The warning names task 25 although the detail of task 24 was asked for, because the tasks of
    // a global task are matched together.
    EXPECT_TRUE(log.Contains("Cannot recover communication row by timestamp. globalTaskId: 40, task rowId: 25"));

    // Without this the lines of the first detail would still be there and could satisfy the check
    // at the end.
    log.Clear();
    // Task 25 shows the values of the row with notifyId 21. The ambiguous list names the keys
    // filled from that borrowed row; streamId, taskId and contextId are not in it, as they come
    // from the task itself.
    EXPECT_EQ(Detail("5_2", "25").args,
              R"j({"notifyId":"21","streamId":"12","taskId":"35","contextId":"0","taskType":"Notify_Wait",)j"
              R"j("srcRank":"0","dstRank":"1","globalSrcRank":"4","globalDstRank":"5","transportType":"SDMA",)j"
              R"j("size(Byte)":"10","dataType":"FP16","linkType":"PEER","bandwidth(GB/s)":"",)j"
              R"j("rdmaType":"RDMA_SEND_NOTIFY","_ambiguousKeys":["notifyId","taskType","srcRank","dstRank",)j"
              R"j("globalSrcRank","globalDstRank","transportType","size(Byte)","dataType","linkType",)j"
              R"j("bandwidth(GB/s)","rdmaType"]})j");
    EXPECT_TRUE(log.Contains("No communication row ordinal matches TASK. globalTaskId: 40"));
}

// Task 26 has type 99, which no string explains. A group detail without a name text succeeds, but
// a plane detail fails, so a caller has to go by the result and not by whether fields were filled.
TEST_F(TrellRepoTest, APlaneDetailWithoutATaskTypeTextFails)
{
    OpenRank();
    LogCapture log;
    CompeteSlice detail;
    EXPECT_FALSE(repository.QuerySliceDetail(DetailQuery("26", Track("0", "5_2")), detail));
    EXPECT_TRUE(log.Contains("Failed to query plane slice name."));
    EXPECT_EQ(detail.id, 26U);  // what was written before the failure stays
}

TEST_F(TrellRepoTest, WithoutTimestampsTheSmallestRowIsShownAsAmbiguous)
{
    // Without the group's ranks the global rank keys are left out of the arguments and of the
    // ambiguous list, rather than shown empty.
    MetadataCache::Instance().Clear();  // and without the group's ranks
    ProfilerDbBuilder::SchemaOptions options;
    // With no timestamp column a row cannot be matched by time. One task then faces two rows, and
    // the sample's own row with notifyId 1 is expected, not the added one with 2.
    options.withTimestampNs = false;
    // The rows are opened here and not by OpenRank, whose SQL names the missing column. The
    // strings cache is not filled either, yet the detail is still expected to show its texts.
    Open(Sample(options).Sql(
        "UPDATE COMMUNICATION_TASK_INFO SET taskType = 17;"
        "INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, notifyId, rdmaType, "
        "srcRank, dstRank, transportType, size, dataType, linkType, opId, bandwidth) VALUES "
        "(17, 3, 17, 0, 5, 2, 1, 1, 0, 1, 4096, 4, 2, 1, 0);"));
    EXPECT_EQ(Detail("5_0", "3").args,
              R"j({"notifyId":"1","streamId":"3","taskId":"13","contextId":"0","taskType":"Notify_Wait",)j"
              R"j("srcRank":"0","dstRank":"1","transportType":"SDMA","size(Byte)":"2048","dataType":"FP16",)j"
              R"j("linkType":"PEER","bandwidth(GB/s)":"0.00","rdmaType":"RDMA_SEND_NOTIFY",)j"
              R"j("_ambiguousKeys":["notifyId","taskType","srcRank","dstRank","transportType","size(Byte)",)j"
              R"j("dataType","linkType","bandwidth(GB/s)","rdmaType"]})j");
}

// The pairing of tasks with communication rows, on rows built in the test.
TaskPO TaskOf(uint64_t rowid, uint64_t start, uint64_t end, uint64_t globalTaskId = 7)
{
    // Row id, times and global task id are all that the pairing cases set; the remaining fields
    // keep their defaults.
    TaskPO task;
    task.rowid = rowid;
    task.startNs = start;
    task.endNs = end;
    task.globalTaskId = globalTaskId;
    return task;
}

// The default global task id is the same as in TaskOf, so tasks and rows belong together unless a
// case says otherwise.
CommucationTaskInfoPO InfoOf(uint64_t rowid, uint64_t timestamp, uint64_t globalTaskId = 7)
{
    CommucationTaskInfoPO info;
    info.rowid = rowid;
    info.timestampNs = timestamp;
    info.globalTaskId = globalTaskId;
    return info;
}

TEST(TrellPairingTest, TasksAndRowsPairByOrderOrByTheOneFreeRowInsideTheTask)
{
    struct Case {
        const char* what;
        std::vector<TaskPO> tasks;
        std::vector<CommucationTaskInfoPO> infos;
        // Maps a task's row id to the position of its row in `infos` as passed in, not to that
        // row's own id.
        TrellRepo::TaskInfoMatches expected;
    };
    // First case: by order, task 1 belongs to row 10, which stands at position 1 of the input,
    // hence {1, 1}. Second case: the row at 50 lies outside task 1 (100-200), so that task takes
    // the free row at 150, and task 2 is left with none. Third case: the first row by order lies
    // inside the task, yet with one task and two rows the order is not relied on, and two
    // candidates decide nothing.
    const std::vector<Case> cases{
        {"in order, given out of order",
         {TaskOf(2, 200, 300), TaskOf(1, 0, 100)},
         {InfoOf(11, 250), InfoOf(10, 100)},
         {{1, 1}, {2, 0}}},
        {"ordinal row outside the task: the one free row inside it",
         {TaskOf(1, 100, 200), TaskOf(2, 300, 400)},
         {InfoOf(10, 50), InfoOf(11, 150)},
         {{1, 1}}},
        {"two candidates: unmatched",
         {TaskOf(1, 0, 100)},
         {InfoOf(10, 10), InfoOf(11, 20)},
         {}},
        {"rows of other global tasks are not candidates",
         {TaskOf(1, 0, 100, 7), TaskOf(2, 0, 100, 8)},
         {InfoOf(10, 50, 8)},
         {{2, 0}}},
        {"a task without rows stays unmatched", {TaskOf(1, 0, 100)}, {}, {}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(TrellRepo::MatchTasksToTaskInfos(testCase.tasks, testCase.infos), testCase.expected)
            << testCase.what;
    }
}

}  // namespace
}  // namespace EngineTest
