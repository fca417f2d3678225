// The device-task lanes: stream and marker-domain lanes, compete names, name search, and the
// statement that keeps its connection lent.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/repository/HardWareRepo.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// The sample rank (tasks 1 and 2 on stream 2, task 3 on stream 3; a marker of domain 0 links
// connection 400) plus marker-linked and specially named tasks.
const char* MARKER_TASKS_SQL = R"(
INSERT INTO STRING_IDS(id, value) VALUES (30, 'step marker');
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                 streamId, taskId, modelId, depth) VALUES
  (4, 3000, 3100, 0, 400, 4, 42, 7, 0, 2, 14, 0, 0),
  (5, 3200, 3300, 0, 500, 2, 42, 7, 0, 2, 15, 0, 1),
  (6, 5000, 5100, 0, 4294967295, 6, 42, 7, 0, 4, 16, 0, 0),
  (7, 5200, 5300, 1, 100, 1, 42, 7, 0, 2, 17, 0, 0),
  (8, 5400, 5500, 0, 800, 8, 42, 99, 0, 4, 18, 0, 2),
  (9, 5600, 5700, 0, 4294967295, 9, 42, 17, 0, 4, 19, 0, 0);
INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, domainId,
                        connectionId, depth) VALUES
  (3150, 3350, 2, 2, 0, 30, 7, 7, 7, 500, 0),
  (3160, 3340, 2, 3, 0, 30, 7, 7, 7, 500, 0),
  (5000, 5700, 2, 4, 0, 30, 7, 7, 7, 4294967295, 0);
INSERT INTO COMMUNICATION_SCHEDULE_TASK_INFO(name, globalTaskId, taskType, opType) VALUES (16, 6, 0, 0);
)";

class HardWareRepoTest : public RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        path = Open(Sample().Sql(MARKER_TASKS_SQL));
        FillStringsCache();
    }

    std::vector<SimpleSlice> Lane(const std::string& tid, uint64_t start = 0,
                                  uint64_t end = std::numeric_limits<uint64_t>::max(), uint64_t offset = 0)
    {
        std::vector<SimpleSlice> slices;
        repository.QuerySimpleSlice(Query(Track("0", tid), start, end, offset), slices);
        return slices;
    }

    HardWareRepo repository;
    std::string path;
};

TEST_F(HardWareRepoTest, StreamLanesLeaveOutMarkerLinkedTasksAndDomainLanesShowOnlyThem)
{
    struct Case {
        std::string tid;
        std::vector<uint64_t> ids;
    };
    const std::vector<Case> cases{
        {"2", {1, 2}},        // 4 and 5 are linked to markers; 7 runs on device 1
        {"2_0", {4}},         // the sample marker of domain 0 links connection 400
        {"2_7", {5, 5}},      // linked to two markers of domain 7: once per marker
        {"2_7_1", {}},        // the domain text "7_1" matches nothing
        {"3", {3}},
        {"4", {8}},           // 6 and 9 carry the connection id of a marker row
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(IdsOf(Lane(testCase.tid)), testCase.ids) << testCase.tid;
    }
    const std::vector<SimpleSlice> stream = Lane("2");
    EXPECT_EQ(stream.front(), (SimpleSlice{1, 2600, 2900, 0, ""}));
    EXPECT_EQ(Lane("4").front().depth, 2U);
}

TEST_F(HardWareRepoTest, WindowEndsAreInclusiveAfterAddingTheOffsetAndTimesStayStored)
{
    // Task 1 ends at 2900 and task 2 starts at 3500.
    EXPECT_EQ(IdsOf(Lane("2", 1900, 2500, 1000)), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(IdsOf(Lane("2", 1901, 2500, 1000)), (std::vector<uint64_t>{2}));
    EXPECT_EQ(IdsOf(Lane("2", 1901, 2499, 1000)), (std::vector<uint64_t>{}));
    EXPECT_EQ(Lane("2", 1900, 2500, 1000).back(), (SimpleSlice{2, 3500, 3800, 0, ""}));
}

TEST_F(HardWareRepoTest, AWholeLaneWindowWithAnOffsetShowsTheLane)
{
    // The window end plus the offset saturates instead of wrapping below the start.
    EXPECT_EQ(IdsOf(Lane("2", 0, std::numeric_limits<uint64_t>::max(), 1000)), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(IdsOf(Lane("2", std::numeric_limits<uint64_t>::max() - 5, std::numeric_limits<uint64_t>::max(), 100)),
              (std::vector<uint64_t>{}));
}

TEST_F(HardWareRepoTest, UnknownTracksAndTracksOfOtherFilesGiveNothing)
{
    LogCapture log;
    std::vector<SimpleSlice> slices;
    repository.QuerySimpleSlice(Query(999, 0, 10000), slices);
    SliceQuery otherFile = Query(Track("0", "2"), 0, 10000);
    otherFile.rankId = Vorn::Module::RankId("node11");
    repository.QuerySimpleSlice(otherFile, slices);
    EXPECT_TRUE(slices.empty());
    EXPECT_EQ(log.Count("hardWare query all slice track info is not exist, track is: "), 2U);
    EXPECT_TRUE(log.Contains("hardWare query all slice track info is not exist, track is: 999"));
}

TEST_F(HardWareRepoTest, CompeteNamesFollowComputeMarkerScheduleThenTaskType)
{
    std::vector<CompeteSlice> slices;
    repository.QueryCompeteSlice(Query(0, 0, 0), {1, 4, 5, 6, 8, 9, 3, 404}, slices);
    std::map<uint64_t, std::vector<std::string>> names;
    for (const CompeteSlice& slice : slices) {
        names[slice.id].push_back(slice.name);
    }
    const std::map<uint64_t, std::vector<std::string>> expected{
        {1, {"Add_VectorKernel"}},              // its compute row
        {4, {"forward"}},                       // the message of its marker
        {5, {"aten::mul", "aten::mul"}},        // compute wins over its two markers
        {6, {"Memcpy"}},                        // an invalid connection links no marker: schedule info
        {8, {"99"}},                            // a task type the strings cache lacks
        {9, {"Notify_Wait"}},                   // its task type
        {3, {"Notify_Wait"}},
    };
    EXPECT_EQ(names, expected);
    const auto first = std::find_if(slices.begin(), slices.end(), [](const CompeteSlice& s) { return s.id == 1; });
    EXPECT_EQ(first->startTime, 2600U);
    EXPECT_EQ(first->endTime, 2900U);

    // An empty list runs nothing, whatever the query holds.
    LogCapture log;
    slices.clear();
    SliceQuery nowhere = Query(12345, 0, 0);
    nowhere.rankId = Vorn::Module::RankId("missing");
    repository.QueryCompeteSlice(nowhere, {}, slices);
    EXPECT_TRUE(slices.empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(HardWareRepoTest, MissingDatabaseIsLogged)
{
    LogCapture log;
    std::vector<CompeteSlice> slices;
    SliceQuery query = Query(0, 0, 0);
    query.rankId = Vorn::Module::RankId("missing");
    repository.QueryCompeteSlice(query, {1}, slices);
    EXPECT_TRUE(slices.empty());
    const int open = log.Find("hardWare open database is failed");
    ASSERT_GE(open, 0);
    EXPECT_GT(log.Find("Failed to prepare hardWare query slice by ids", open), open);
    EXPECT_EQ(repository.GetDbPath(query), "");
    query.rankId = Vorn::Module::RankId(LANE);
    EXPECT_EQ(repository.GetDbPath(query), GetTraceDatabase(Vorn::Module::RankId(LANE))->GetDbPath());
}

TEST_F(HardWareRepoTest, NameSearchFindsTasksOfComputeNamesInOrderOfStart)
{
    NameListQuery query;
    query.fileId = LANE;
    query.names = {"aten::mul", "no such name"};
    std::vector<CompeteSlice> found;
    ASSERT_TRUE(repository.FindSliceByNameList(query, found));
    ASSERT_EQ(found.size(), 2U);  // tasks 5 and 2 share global task 2
    EXPECT_EQ(found[0].startTime, 3200U);
    EXPECT_EQ(found[0].duration, 100U);
    EXPECT_EQ(found[0].depth, 1U);
    EXPECT_EQ(found[0].name, "aten::mul");
    EXPECT_EQ(found[0].id, 0U);
    EXPECT_EQ(found[0].endTime, 0U);
    EXPECT_EQ(found[1].startTime, 3500U);

    found.clear();
    query.names = {"no such name"};
    EXPECT_FALSE(repository.FindSliceByNameList(query, found));
    query.names = {"forward"};  // a text, but no compute row's name
    EXPECT_FALSE(repository.FindSliceByNameList(query, found));
    EXPECT_TRUE(found.empty());
}

TEST_F(HardWareRepoTest, ATaskNamedByTwoComputeRowsKeepsTheFirstRowsName)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"COMPUTE_TASK_INFO"};
    Open(Sample(options).Sql("CREATE TABLE COMPUTE_TASK_INFO (name INTEGER, globalTaskId INTEGER, gridDim INTEGER, "
                             "blockDim INTEGER);"
                             "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId) VALUES (18, 1), (1, 1);"),
         "node11");
    NameListQuery query;
    query.fileId = "node11";
    query.names = {"Add_VectorKernel", "aten::mul"};
    std::vector<CompeteSlice> found;
    ASSERT_TRUE(repository.FindSliceByNameList(query, found));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].name, "aten::mul");
}

TEST_F(HardWareRepoTest, AStatementFromOpenDatabaseKeepsItsConnectionLentUntilItIsGone)
{
    const auto pools = DataBaseManager::Instance().GetAllTracePools();
    ASSERT_EQ(pools.size(), 1U);
    const auto pool = pools.front();
    pool->SetMaxActiveConnections(1);
    pool->SetWaitTimeout(std::chrono::milliseconds(50));
    {
        LentStatement statement = repository.OpenDatabase("SELECT rowid FROM TASK;", Query(0, 0, 0));
        ASSERT_TRUE(statement);
        EXPECT_EQ(pool->GetActiveCount(), 1U);
        EXPECT_EQ(pool->GetIdleCount(), 0U);  // still lent
        // The one connection is taken: nobody else gets it meanwhile.
        EXPECT_EQ(GetTraceDatabase(Vorn::Module::RankId(LANE)), nullptr);
        const auto rows = statement->ExecuteQuery();
        ASSERT_NE(rows, nullptr);
        EXPECT_TRUE(rows->Next());
    }
    EXPECT_EQ(pool->GetIdleCount(), 1U);
    EXPECT_NE(GetTraceDatabase(Vorn::Module::RankId(LANE)), nullptr);
}

}  // namespace
}  // namespace EngineTest
