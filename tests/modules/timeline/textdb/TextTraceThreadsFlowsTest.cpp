// The slice repository roads of an imported rank: "unit/threads" summaries of selected lanes
// and the flows of a selected slice, read through pooled connections with the rank's tracks
// registered as the import registers them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Timeline::RepoSliceCache;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::TrackInfoManager;
using Vorn::Protocol::UnitFlowGroup;
using Vorn::Protocol::UnitFlowsParams;
using Vorn::Protocol::UnitThreadsMetadata;
using Vorn::Protocol::UnitThreadsParams;
using Vorn::Protocol::UnitThreadsResponse;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

// Subtracted from the stored times in the answers and added to the window limits of a request: 0
// to 400 means 1000 to 1400 in the rows below.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Thread 7 (track 1, pid 1): plain "a" 1100-1200 (depth 0) holding "b" 1120-1150 (depth 1),
// python-function "a" 1100-1300 (depth 0) and "p" 1110-1120 (depth 1); thread 8 (track 2):
// "a" 1500-1600. Flows: "f1" (cat "x") from track 1 at 1110 to track 2 at 1500; "f2" (cat
// "w") from track 1 at 1110 to track 3 (no thread) at 2000; "f3" a single point; "f4" (cat
// "x") from track 2 at 900 (before the minimum) to track 1 at 1100.
const char* ROWS = R"SQL(
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '7', '1', 'a'), (2, '8', '1', 'b');
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time, flag_id) VALUES
    (1, 1100, 100, 'a', 0, 1, NULL, 1200, 'sim'), (2, 1120, 30, 'b', 1, 1, NULL, 1150, ''),
    (3, 1100, 200, 'a', 0, 1, 'python_function', 1300, ''), (4, 1110, 10, 'p', 1, 1, 'python_function', 1120, ''),
    (5, 1500, 100, 'a', 0, 2, NULL, 1600, 'sim'), (6, 800, 150, 'e', 0, 2, NULL, 950, '');
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES
    ('f1', 't1', 'x', 1, 1110, 's'), ('f1', 't1', 'x', 2, 1500, 'f'),
    ('f2', 't2', 'w', 1, 1110, 's'), ('f2', 't2', 'w', 3, 2000, 'f'),
    ('f3', 't3', 'x', 1, 1150, 's'),
    ('f4', 't4', 'x', 2, 900, 's'), ('f4', 't4', 'x', 1, 1100, 'f'),
    ('sim', 'ts', 'sim_cat', 2, 1500, 'f'), ('sim', 'ts', 'sim_cat', 1, 1100, 's');
)SQL";

// The slice cache and the track manager are singletons shared by the whole test process, so the
// fixture clears them around each test. Otherwise tracks or slices of one test's rank could reach
// the next.
class RepositoryRoadsTest : public ::testing::Test {
protected:
    // The order matters: the rows must be in the scenario before the pooled database is opened,
    // and the tracks can be registered only afterwards, since they are read back from its thread
    // table.
    void SetUp() override
    {
        RepoSliceCache::Instance().Clear();
        scenario.Add(ROWS);
        // The test's name goes into the file id, which also serves as rank id, so each test of
        // this fixture works on a rank of its own.
        const std::string fileId = std::string("roads-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        db = &scenario.Pooled(fileId);
        rankId = fileId;
        TrackInfoManager::Instance().RegisterTraceTracks(fileId, db->QueryAllThreads());
    }
    void TearDown() override
    {
        TrackInfoManager::Instance().Clear();
        RepoSliceCache::Instance().Clear();
    }

    // The limits are relative to the minimum timestamp. No check is made here, which lets a test
    // pass a start that lies after the end.
    UnitThreadsParams Lanes(const std::vector<UnitThreadsMetadata>& lanes, int64_t start, int64_t end)
    {
        UnitThreadsParams params;
        params.rankId = rankId;
        params.metadataList = lanes;
        params.startTime = start;
        params.endTime = end;
        return params;
    }

    // Both stored threads belong to process 1, so the pid is fixed. The flag chooses between the
    // plain slices of a track and its python-function slices.
    static UnitThreadsMetadata Lane(const std::string& tid, bool python)
    {
        UnitThreadsMetadata lane;
        lane.tid = tid;
        lane.pid = "1";
        lane.isPythonStack = python;
        return lane;
    }

    Scenario scenario;
    // Points at the database handed out by the scenario; the fixture does not own it and must not
    // delete it.
    TextTraceDatabase* db = nullptr;
    std::string rankId;
};

// Writes each row as title:occurrences,wall,self, then pid/tid pairs and bracketed meta types. A
// plain lane has an empty meta type and shows as [], as in "b:1,30,30,1/7 [];".
std::string Describe(const UnitThreadsResponse& out)
{
    std::string text;
    for (const auto& row : out.data) {
        text += row.title + ":" + std::to_string(row.occurrences) + "," + std::to_string(row.wallDuration) + "," +
                std::to_string(row.selfTime) + ",";
        for (const auto& [pid, tids] : row.processes) {
            for (const auto& tid : tids) {
                text += pid + "/" + tid + " ";
            }
        }
        for (const auto& metaType : row.metaTypeList) {
            text += "[" + metaType + "]";
        }
        text += ";";
    }
    return text;
}

TEST_F(RepositoryRoadsTest, ThreadsOfPlainAndPythonStackLanes)
{
    // Asking for no lanes is a success with the empty flag set, not an error.
    UnitThreadsResponse empty;
    ASSERT_TRUE(db->QueryThreads(Lanes({}, 0, 1000), empty, MIN_TIMESTAMP, {}));
    EXPECT_TRUE(empty.emptyFlag);
    EXPECT_TRUE(empty.data.empty());

    // The plain lane of thread 7 and its python call-stack lane; thread 8 has track id 0 and
    // a fourth entry has no track id at all.
    LogCapture log;
    UnitThreadsResponse out;
    // Track ids are matched to lanes by position. The list is one shorter than the four lanes, so
    // the last lane has none; it and the lane with id 0 are skipped with a log line each, while
    // the call still succeeds.
    ASSERT_TRUE(db->QueryThreads(Lanes({Lane("7", false), Lane("7", true), Lane("8", false), Lane("9", false)}, 0, 400),
                                 out, MIN_TIMESTAMP, {1, 1, 0}));
    EXPECT_FALSE(out.emptyFlag);
    // "a" joins the two lanes: wall time 100 + 200 = 300. Self time takes off children of the same
    // lane only: 100 - 30 for "b" plus 200 - 10 for "p" gives 260, although all four slices share
    // track 1.
    EXPECT_EQ(Describe(out), "a:2,300,260,1/7 1/python_stack:text:7 [][PYTORCH_API_PYTHON_STACK];"
                             "b:1,30,30,1/7 [];"
                             "p:1,10,10,1/python_stack:text:7 [PYTORCH_API_PYTHON_STACK];");
    EXPECT_EQ(log.Count("track id is not correct"), 2U);

    // A depth range keeps depth 1 only.
    UnitThreadsParams deep = Lanes({Lane("7", false)}, 0, 400);
    // Depth limits are passed as text and both ends are included. "a" at depth 0 drops out.
    deep.startDepth = "1";
    deep.endDepth = "1";
    UnitThreadsResponse deepOut;
    ASSERT_TRUE(db->QueryThreads(deep, deepOut, MIN_TIMESTAMP, {1}));
    EXPECT_EQ(Describe(deepOut), "b:1,30,30,1/7 [];");

    // A start after the end is reported once for each lane, here twice, and the call still returns
    // true with an empty result.
    UnitThreadsResponse reversed;
    ASSERT_TRUE(db->QueryThreads(Lanes({Lane("7", false), Lane("7", true)}, 300, 100), reversed, MIN_TIMESTAMP, {1, 1}));
    EXPECT_TRUE(reversed.emptyFlag);
    EXPECT_EQ(log.Count("start time is bigger than end time"), 2U);
}

// Each end is written as id@tid/pid/metaType/dDepth/tTime/duration, and flows are grouped as
// category{from->to }. Time is relative to the minimum, so a point at 1110 shows as t110.
std::string Describe(const std::vector<UnitFlowGroup>& categories)
{
    std::string text;
    for (const auto& category : categories) {
        text += category.cat + "{";
        for (const auto& flow : category.flows) {
            const auto end = [](const Vorn::Protocol::FlowDetailItem& item) {
                return item.id + "@" + item.tid + "/" + item.pid + "/" + item.metaType + "/d" +
                       std::to_string(item.depth) + "/t" + std::to_string(item.timestamp) + "/" +
                       std::to_string(item.duration);
            };
            text += end(flow.from) + "->" + end(flow.to) + " ";
        }
        text += "}";
    }
    return text;
}

UnitFlowsParams FlowParams(const std::string& rankId, const std::string& sliceId, int64_t start, int64_t end)
{
    UnitFlowsParams params;
    params.rankId = rankId;
    params.id = sliceId;
    params.startTime = start;
    params.endTime = end;
    return params;
}

// Covers the three ways into the flows: by window on a track, by the flag id of a simulated slice,
// and the plain list of categories.
TEST_F(RepositoryRoadsTest, FlowsOfASelectedSlice)
{
    LogCapture log;
    std::vector<UnitFlowGroup> categories;
    // The python-function slice 4 [1110, 1120] on track 1 is where "f1" and "f2" start.
    UnitFlowsParams params = FlowParams(rankId, "4", 110, 120);
    // At 1110 track 1 has plain slice 1 and python slices 3 and 4 running at once. With this flag
    // the start is tied to slice 4 and carries the python-stack tid and meta type.
    params.isPythonStack = true;
    ASSERT_TRUE(db->QueryUnitFlows(params, categories, MIN_TIMESTAMP, 1));
    const std::string text = Describe(categories);
    EXPECT_NE(text.find("x{4@python_stack:text:7/1/PYTORCH_API_PYTHON_STACK/d1/t110/10->5@8/1/TEXT/d0/t500/100"),
              std::string::npos)
        << text;
    // The end on track 3 has no thread: empty pid and tid.
    EXPECT_NE(text.find("w{"), std::string::npos) << text;
    // Categories come sorted by name, not in the order of the flow ids: "w" of f2 stands before
    // "x" of f1.
    EXPECT_LT(text.find("w{"), text.find("x{")) << text;
    // No slice is found for this end either, so id, depth and duration are 0. Its time is still
    // reported: 2000 - 1000 = 1000.
    EXPECT_NE(text.find("->0@//TEXT/d0/t1000/0"), std::string::npos) << text;
    EXPECT_TRUE(log.Contains("Text unit flows assembled. rankId: " + rankId));

    // A slice without flows.
    std::vector<UnitFlowGroup> none;
    // The window selects the points, not the slice id alone. Slice 5 starts at 1500, where f1
    // ends, but 600 to 700 means 1600 to 1700, and track 2 has no point there.
    ASSERT_TRUE(db->QueryUnitFlows(FlowParams(rankId, "5", 600, 700), none, MIN_TIMESTAMP, 2));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(log.Contains("flowPointCount: 0"));

    // The simulation road pairs the two points of the slice's flag id, whatever the window.
    std::vector<UnitFlowGroup> simulation;
    UnitFlowsParams simulated = FlowParams(rankId, "5", 0, 0);
    simulated.isSimulation = true;
    ASSERT_TRUE(db->QueryUnitFlows(simulated, simulation, MIN_TIMESTAMP, 0));
    ASSERT_EQ(simulation.size(), 1U);
    EXPECT_EQ(simulation[0].cat, "sim_cat");
    ASSERT_EQ(simulation[0].flows.size(), 1U);
    // The finish point is stored first, yet the start point on track 1 becomes "from": 1100 - 1000
    // = 100 on thread 7, then 500 on thread 8.
    EXPECT_EQ(simulation[0].flows[0].from.tid, "7");
    EXPECT_EQ(simulation[0].flows[0].from.timestamp, 100U);
    EXPECT_EQ(simulation[0].flows[0].to.tid, "8");
    EXPECT_EQ(simulation[0].flows[0].to.timestamp, 500U);

    std::vector<std::string> categoriesList;
    ASSERT_TRUE(db->QueryFlowCategoryList(categoriesList));
    // Each category is listed once in sorted order, although "x" occurs in several flows.
    EXPECT_EQ(categoriesList, (std::vector<std::string>{"sim_cat", "w", "x"}));
}

// Calls the static assembling step directly with hand-made points, so no database or registered
// track is involved.
TEST(AssembleUnitFlowsTest, SinglePointsEarlyEndsAndCategoryOrder)
{
    using Vorn::Module::Timeline::FlowPoint;
    const auto point = [](const std::string& flowId, const std::string& cat, uint64_t id, uint64_t timestamp,
                          const std::string& type) {
        FlowPoint p;
        p.flowId = flowId;
        p.cat = cat;
        p.id = id;
        p.timestamp = timestamp;
        p.type = type;
        return p;
    };
    TextTraceDatabase::FlowPointsById points;
    // The finish is listed before the start here and in the right order for "a"; both must come
    // out running from start to finish.
    points["b"] = {point("b", "zz", 2, 1500, "f"), point("b", "zz", 1, 1100, "s")};
    points["a"] = {point("a", "aa", 3, 1200, "s"), point("a", "aa", 4, 1300, "f")};
    points["single"] = {point("single", "mm", 5, 1200, "s")};
    // A start at 900 lies before the minimum of 1000 and has no valid relative time, so the whole
    // flow is dropped, including its end at 1300.
    points["early"] = {point("early", "aa", 6, 900, "s"), point("early", "aa", 7, 1300, "f")};
    std::vector<UnitFlowGroup> categories;
    TextTraceDatabase::AssembleUnitFlows(categories, 1000, points);
    // "mm" is missing because its only flow has a single point: a category without a complete flow
    // is not created. "aa" keeps one flow, as the early one is gone.
    ASSERT_EQ(categories.size(), 2U);
    EXPECT_EQ(categories[0].cat, "aa");
    ASSERT_EQ(categories[0].flows.size(), 1U);
    EXPECT_EQ(categories[0].flows[0].from.timestamp, 200U);
    EXPECT_EQ(categories[0].flows[0].to.timestamp, 300U);
    EXPECT_EQ(categories[1].cat, "zz");
    EXPECT_EQ(categories[1].flows[0].from.id, "1");
    EXPECT_EQ(categories[1].flows[0].to.id, "2");
}

}  // namespace
