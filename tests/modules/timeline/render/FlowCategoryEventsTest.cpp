// Flow arrows of one category through the render engine: lock filter, lane depths, thread
// texts, the simulation variant and the rank texts, over imported traces and profiler
// databases read by the process's repositories.

#include <cstdint>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "database/HostInfoTable.h"
#include "database/RankResolver.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/render/TextFlowPoints.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace RenderTest {
namespace {

using Vorn::Protocol::FlowCategoryEventsParams;
using Vorn::Protocol::FlowEventItem;
using Vorn::Protocol::SearchSliceItem;
using Vorn::Test::LogCapture;

constexpr uint64_t MIN_TIMESTAMP = 1000;

// Absolute times; offset times are 1000 less. Track 4 ("400") has slices
//   A [12000, 12100] depth 3, B [12200, 12500] depth 0, C [12300, 12400] depth 1, D [13000, 13100] depth 2
// and tracks 5 ("500") and 6 ("pytorch") none. Flows of "arrows":
//   a: s on 4 at 11500 (nothing open: A's depth)   -> f on 5 at 15000
//   b: s on 4 at 12350 (inside C)                  -> f on 5 at 15300
//   c: s on 5 at 11800                             -> f on 4 at 12600 (D starts next)
//   d: s on 4 at 13050 (after D began: 0)          -> f on 5 at 15600
//   e: s on 6 at 11000                             -> f on 5 at 16000
// Track 7 ("700") has a slice flagged "g" at depth 4; "sim" flow g: s on 7 -> f on 5.
const char* ARROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (4, '400', '100', 'Four', 4), (5, '500', '100', 'Five', 5), (6, 'pytorch', '100', 'Py', 6),
    (7, '700', '100', 'Seven', 7);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time, flag_id) VALUES
    (10, 12000, 100, 'A', 3, 4, 'cpu_op', 12100, NULL), (11, 12200, 300, 'B', 0, 4, 'cpu_op', 12500, NULL),
    (12, 12300, 100, 'C', 1, 4, 'cpu_op', 12400, NULL), (13, 13000, 100, 'D', 2, 4, 'cpu_op', 13100, NULL),
    (14, 11000, 100, 'G', 4, 7, 'cpu_op', 11100, 'g');
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES
    ('a', 'a', 'arrows', 4, 11500, 's'), ('b', 'b', 'arrows', 4, 12350, 's'), ('c', 'c', 'arrows', 4, 12600, 'f'),
    ('d', 'd', 'arrows', 4, 13050, 's'),
    ('c', 'c', 'arrows', 5, 11800, 's'), ('a', 'a', 'arrows', 5, 15000, 'f'), ('b', 'b', 'arrows', 5, 15300, 'f'),
    ('d', 'd', 'arrows', 5, 15600, 'f'), ('e', 'e', 'arrows', 5, 16000, 'f'),
    ('e', 'e', 'arrows', 6, 11000, 's'),
    ('g', 'g', 'sim', 7, 11050, 's'), ('g', 'g', 'sim', 5, 11500, 'f');
)";

// Endpoint summary of one event: (from time, from depth, from tid) -> (to time, to depth, to tid).
struct Arrow {
    uint64_t from;
    int32_t fromDepth;
    std::string fromTid;
    uint64_t to;
    int32_t toDepth;
    std::string toTid;

    bool operator==(const Arrow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Arrow& arrow)
{
    return out << arrow.from << "/" << arrow.fromDepth << "/" << arrow.fromTid << " -> " << arrow.to << "/"
               << arrow.toDepth << "/" << arrow.toTid;
}

// By start time.
std::vector<Arrow> ArrowsOf(const FlowEventList& events)
{
    std::map<uint64_t, Arrow> byStart;
    for (const auto& event : events) {
        byStart.emplace(event->from.timestamp, Arrow{event->from.timestamp, event->from.depth, event->from.tid,
                                                     event->to.timestamp, event->to.depth, event->to.tid});
    }
    std::vector<Arrow> arrows;
    for (auto& [start, arrow] : byStart) {
        arrows.push_back(arrow);
    }
    return arrows;
}

const Arrow ARROW_A{10500, 3, "400", 14000, 0, "500"};
const Arrow ARROW_B{11350, 1, "400", 14300, 0, "500"};
const Arrow ARROW_C{10800, 0, "500", 11600, 2, "400"};
const Arrow ARROW_D{12050, 0, "400", 14600, 0, "500"};
const Arrow ARROW_E{10000, 0, "pytorch", 15000, 0, "500"};

SearchSliceItem Lane(const std::string& pid, const std::string& tid)
{
    SearchSliceItem lane;
    lane.pid = pid;
    lane.tid = tid;
    return lane;
}

class FlowCategoryEventsTest : public LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        auto dataEngine = std::make_shared<DataEngine>();
        dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        engine.SetDataEngine(dataEngine);
    }

    static FlowCategoryEventsParams Params(const std::string& category = "arrows")
    {
        FlowCategoryEventsParams params;
        params.rankId = EngineTest::LANE;
        params.category = category;
        params.startTime = 0;
        params.endTime = 100000;
        return params;
    }

    FlowEventList Query(const FlowCategoryEventsParams& params, uint64_t minTimestamp = MIN_TIMESTAMP)
    {
        FlowEventList events;
        EXPECT_TRUE(engine.QueryFlowCategoryEvents(params, minTimestamp, events));
        return events;
    }

    std::vector<Arrow> Locked(std::vector<SearchSliceItem> lanes, int64_t lockStart, int64_t lockEnd)
    {
        FlowCategoryEventsParams params = Params();
        params.metadataList = std::move(lanes);
        params.lockStartTime = lockStart;
        params.lockEndTime = lockEnd;
        return ArrowsOf(Query(params));
    }

    RenderEngine engine;
};

TEST_F(FlowCategoryEventsTest, EndpointsTakeTheirLanesDepthsAndThreads)
{
    OpenTrace(TraceSample(ARROWS));
    LogCapture log;
    const FlowEventList events = Query(Params());
    EXPECT_EQ(ArrowsOf(events), (std::vector<Arrow>{ARROW_E, ARROW_A, ARROW_C, ARROW_B, ARROW_D}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()->cat, "arrows");
    EXPECT_EQ(events.front()->from.pid, "100");
    EXPECT_TRUE(log.Contains("Query flow category events. size:5"));

    // The sample's own flow: a start at the start of the innermost slice.
    EXPECT_EQ(ArrowsOf(Query(Params("async_npu"))), (std::vector<Arrow>{{500, 1, "100", 1600, 0, "21"}}));
}

TEST_F(FlowCategoryEventsTest, LockedLanesKeepTheFlowsTouchingThemInsideTheLockRange)
{
    OpenTrace(TraceSample(ARROWS));
    const std::vector<Arrow> all = {ARROW_E, ARROW_A, ARROW_C, ARROW_B, ARROW_D};
    // No usable lane: no filter, whatever the range.
    EXPECT_EQ(Locked({}, 0, 1), all);
    EXPECT_EQ(Locked({Lane("", "400"), Lane("100", "")}, 0, 1), all);
    // Both bounds count; the finish on the unlocked lane stays with its flow.
    EXPECT_EQ(Locked({Lane("100", "400")}, 10500, 10500), (std::vector<Arrow>{ARROW_A}));
    EXPECT_EQ(Locked({Lane("100", "400")}, 10501, 11350), (std::vector<Arrow>{ARROW_B}));
    EXPECT_EQ(Locked({Lane("100", "400")}, 10501, 11349), (std::vector<Arrow>{}));
    // Python-stack lanes: an imported trace's names its thread, a profiler's the "pytorch" lane.
    EXPECT_EQ(Locked({Lane("100", "python_stack:text:400")}, 0, 100000),
              (std::vector<Arrow>{ARROW_A, ARROW_C, ARROW_B, ARROW_D}));
    EXPECT_EQ(Locked({Lane("100", "python_stack:42")}, 0, 100000), (std::vector<Arrow>{ARROW_E}));
}

TEST_F(FlowCategoryEventsTest, SimulationDepthsComeFromFlaggedSlices)
{
    OpenTrace(TraceSample(ARROWS));
    FlowCategoryEventsParams params = Params("sim");
    params.isSimulation = true;
    LogCapture log;
    // The start's lane flags "g" at depth 4; the finish's lane has no such flag.
    EXPECT_EQ(ArrowsOf(Query(params)), (std::vector<Arrow>{{10050, 4, "700", 10500, 0, "500"}}));
    EXPECT_TRUE(log.Contains("Query Simulation flow category events. size:1"));
}

TEST_F(FlowCategoryEventsTest, AnEmptyCategoryAnswersTrueWithoutEvents)
{
    OpenTrace(TraceSample(ARROWS));
    LogCapture log;
    EXPECT_TRUE(Query(Params("none")).empty());
    EXPECT_TRUE(log.Contains("Query flow category events. size:0"));
}

class ProfilerFlowEventsTest : public FlowCategoryEventsTest {
protected:
    // The sample profiler database under its own path as the key, as a request with a dbPath
    // names it.
    std::string OpenUnderPath()
    {
        const std::string path = (folder / "rank0.db").string();
        Sample().Build(path);
        databases.push_back(std::make_unique<Vorn::Test::ScopedTraceDatabase>(
            path, path, Vorn::Module::Timeline::DataType::DB));
        return path;
    }
};

TEST_F(ProfilerFlowEventsTest, EndpointsOfTheRequestKeyShowTheRankAndSeveralFilesTheirPath)
{
    const std::string path = OpenUnderPath();
    FlowCategoryEventsParams params = Params("HostToDevice");
    params.dbPath = path;
    params.rankId = "rank-0";

    FlowEventList events = Query(params, 500);
    // Runtime calls 100 and 101 reach tasks 1 and 2; operation 1 has no start.
    ASSERT_EQ(events.size(), 2U);
    for (const auto& event : events) {
        EXPECT_EQ(event->from.rankId, "rank-0");
        EXPECT_EQ(event->from.tid, "5000");
        EXPECT_EQ(event->from.pid, "7");
        EXPECT_EQ(event->to.rankId, HostInfoTable().GetHostName(path));
        EXPECT_EQ(event->to.tid, "2");
        EXPECT_EQ(event->from.dbPath, "");
        EXPECT_EQ(event->to.dbPath, "");
    }

    Vorn::Module::RankResolver::Instance().RegisterFilePath(Vorn::Module::FileId("rank-0"), Vorn::Module::DbPath(path));
    Vorn::Module::RankResolver::Instance().RegisterFilePath(Vorn::Module::FileId("rank-0"),
                                                            Vorn::Module::DbPath((folder / "rank0-other.db").string()));
    events = Query(params, 500);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0]->from.dbPath, path);
    EXPECT_EQ(events[0]->to.dbPath, path);

    // Without a dbPath nothing is rewritten, even for a rank of several files.
    params.dbPath.clear();
    params.rankId = path;
    Vorn::Module::RankResolver::Instance().RegisterFilePath(Vorn::Module::FileId(path), Vorn::Module::DbPath(path));
    Vorn::Module::RankResolver::Instance().RegisterFilePath(Vorn::Module::FileId(path),
                                                            Vorn::Module::DbPath((folder / "rank0-other.db").string()));
    events = Query(params, 500);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0]->from.rankId, path);
    EXPECT_EQ(events[0]->from.dbPath, "");
}

}  // namespace
}  // namespace RenderTest
