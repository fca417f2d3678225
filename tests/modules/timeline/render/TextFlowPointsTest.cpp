// Binding flow points to slices, the flows of a selected slice, point orders and pairing.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/render/TextFlowPoints.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace RenderTest {
namespace {

using Vorn::Protocol::FlowDetailItem;

FlowPoint Point(const std::string& type, uint64_t timestamp, uint64_t id = 0, const std::string& flowId = "7",
                uint64_t trackId = 1)
{
    FlowPoint point;
    point.type = type;
    point.timestamp = timestamp;
    point.id = id;
    point.flowId = flowId;
    point.trackId = trackId;
    return point;
}

TEST(FindFlowPointSliceTest, PointsBindByTypeAndTime)
{
    const std::vector<SimpleSlice> slices{{1, 10, 50, 0, ""}, {2, 20, 30, 1, ""}};
    struct Case {
        const char* type;
        uint64_t timestamp;
        int64_t sliceId;  // -1: none
    };
    const Case cases[] = {
        {"s", 25, 2},  {"s", 40, 1}, {"s", 60, -1}, {"s", 20, 2}, {"s", 5, -1},  {"s", 50, 1},
        {"f", 35, -1}, {"f", 15, 2}, {"t", 20, 2},  {"t", 5, 1},  {"S", 25, -1}, {"x", 20, -1}, {"", 20, -1},
    };
    for (const Case& c : cases) {
        const auto found = FindFlowPointSlice(Point(c.type, c.timestamp), slices);
        const int64_t id = found == slices.end() ? -1 : static_cast<int64_t>(found->id);
        EXPECT_EQ(id, c.sliceId) << c.type << " at " << c.timestamp;
    }
    EXPECT_EQ(FindFlowPointSlice(Point("s", 5), {}), std::vector<SimpleSlice>::const_iterator{});
}

TEST(SortFlowPointsTest, FlowIdOrderPutsStartsFirstAndTrackOrderGoesByTrackThenId)
{
    std::vector<FlowPoint> points{Point("t", 1, 5, "b"), Point("f", 3, 1, "b"), Point("s", 2, 9, "b"),
                                  Point("s", 4, 8, "b"),  Point("f", 9, 2, "a"), Point("t", 3, 4, "b"),
                                  Point("s", 0, 3, "ab")};
    SortFlowPointsByFlowId(points);
    std::vector<uint64_t> ids;
    for (const FlowPoint& point : points) {
        ids.push_back(point.id);
    }
    // a; ab; b: starts by id (8, 9), then by time (t 1, f 3 id 1, t 3 id 4)
    EXPECT_EQ(ids, (std::vector<uint64_t>{2, 3, 8, 9, 5, 1, 4}));

    std::vector<FlowPoint> tracks{Point("s", 0, 4, "x", 2), Point("s", 0, 9, "x", 1), Point("s", 0, 1, "x", 2)};
    SortFlowPointsByTrack(tracks);
    EXPECT_EQ(EngineTest::IdsOf(tracks), (std::vector<uint64_t>{9, 1, 4}));
}

// The events as "from id -> to id" texts.
std::vector<std::string> Arrows(const FlowEventList& events)
{
    std::vector<std::string> arrows;
    for (const auto& event : events) {
        arrows.push_back(event->from.id + "->" + event->to.id);
    }
    return arrows;
}

TEST(GroupFlowEventsTest, ConsecutivePointsOfAFlowBecomeArrows)
{
    struct Case {
        const char* what;
        std::vector<FlowPoint> points;
        std::vector<std::string> arrows;
    };
    const Case cases[] = {
        {"s t f", {Point("s", 1, 1), Point("t", 2, 2), Point("f", 3, 3)}, {"1->2", "2->3"}},
        {"f alone", {Point("f", 1, 1)}, {}},
        {"s f f: both from the start", {Point("s", 1, 1), Point("f", 2, 2), Point("f", 3, 3)}, {"1->2", "1->3"}},
        {"two flows", {Point("s", 1, 1, "a"), Point("f", 2, 2, "a"), Point("s", 1, 3, "b"), Point("t", 5, 4, "b")},
         {"1->2", "3->4"}},
        {"a flow beginning with f f draws nothing from the flow before",
         {Point("s", 1, 1, "a"), Point("t", 2, 6, "a"), Point("f", 5, 2, "b"), Point("f", 6, 3, "b"),
          Point("t", 7, 4, "b"), Point("f", 8, 5, "b")},
         {"1->6", "4->5"}},
        {"other types are skipped", {Point("s", 1, 1), Point("x", 2, 2), Point("f", 3, 3)}, {"1->3"}},
    };
    for (const Case& c : cases) {
        FlowEventList events;
        GroupFlowEvents(c.points, "async", events);
        EXPECT_EQ(Arrows(events), c.arrows) << c.what;
    }
}

TEST(GroupFlowEventsTest, EndpointsCarryThePointFields)
{
    FlowPoint start = Point("s", 100, 11);
    start.tid = "t1";
    start.pid = "p1";
    start.depth = 2;
    start.duration = 40;
    start.rankId = "r";
    start.metaType = "TEXT";
    FlowPoint finish = Point("f", 300, 12);
    finish.tid = "t2";
    FlowEventList events;
    GroupFlowEvents({start, finish}, "HostToDevice", events);
    ASSERT_EQ(events.size(), 1U);
    const auto& event = *events.front();
    EXPECT_EQ(event.cat, "HostToDevice");
    EXPECT_EQ(event.id, "");
    EXPECT_EQ(event.title, "");

    FlowDetailItem from = MakeFlowDetailItem(start, "s");
    EXPECT_EQ(from.id, "11");
    EXPECT_EQ(from.extra2, "s");
    EXPECT_EQ(event.from.tid, "t1");
    EXPECT_EQ(event.from.pid, "p1");
    EXPECT_EQ(event.from.depth, 2);
    EXPECT_EQ(event.from.duration, 40U);
    EXPECT_EQ(event.from.timestamp, 100U);
    EXPECT_EQ(event.from.rankId, "r");
    EXPECT_EQ(event.from.metaType, "TEXT");
    EXPECT_EQ(event.to.id, "12");
    EXPECT_EQ(event.to.tid, "t2");
    EXPECT_EQ(event.to.extra2, "");  // the arrow's end carries no point type
}

TextFlowRow Row(const std::string& type, uint64_t timestamp, const std::string& sliceId)
{
    TextFlowRow row;
    row.type = type;
    row.timestamp = timestamp;
    row.sliceId = sliceId;
    row.cat = "async";
    row.flowId = "7";
    row.name = "title " + type;
    row.pid = "p" + sliceId;
    row.tid = "t" + sliceId;
    row.depth = 3;
    return row;
}

TEST(AppendFlowRowPairTest, TheStartRowIsTheSRowWhenTheTypesDiffer)
{
    FlowEventsByCategory events;
    AppendFlowRowPair({Row("f", 1500, "2"), Row("s", 1200, "1")}, events, 1000);
    AppendFlowRowPair({Row("s", 1300, "3"), Row("s", 1400, "4")}, events, 1000);
    AppendFlowRowPair({Row("s", 900, "5"), Row("f", 1400, "6")}, events, 1000);  // before the offset
    AppendFlowRowPair({Row("s", 1300, "7")}, events, 1000);
    AppendFlowRowPair({Row("s", 1300, "7"), Row("f", 1400, "8"), Row("f", 1400, "9")}, events, 1000);
    ASSERT_EQ(events.size(), 1U);
    const auto& list = events["async"];
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].from.id, "1");
    EXPECT_EQ(list[0].from.timestamp, 200U);
    EXPECT_EQ(list[0].from.pid, "p1");
    EXPECT_EQ(list[0].from.tid, "t1");
    EXPECT_EQ(list[0].from.depth, 3);
    EXPECT_EQ(list[0].to.id, "2");
    EXPECT_EQ(list[0].to.timestamp, 500U);
    EXPECT_EQ(list[0].title, "title f");  // from the first row, whichever is the start
    EXPECT_EQ(list[0].id, "7");
    EXPECT_EQ(list[1].from.id, "3");
    EXPECT_EQ(list[1].to.id, "4");
}

// ---- Over an imported-trace database ----

// Track 1 of the sample holds forward (python_function, id 1, [1000, 5000]) and aten::add
// (id 2, [1500, 2000]). Flow 7 starts in aten::add at 1500 and ends on track 2. Flow 8 starts
// in forward at 3000, steps on track 2 and 3 and ends on track 1 at 4000; flow 9 lies on
// tracks 2 and 3 only.
const char* FLOWS = R"(
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES
    ('8', 'n8', 'c', 1, 3000, 's'), ('8', 'n8', 'c', 2, 3100, 't'), ('8', 'n8', 'c', 3, 3200, 't'),
    ('8', 'n8', 'c', 1, 4000, 'f'), ('9', 'n9', 'c', 2, 2000, 's'), ('9', 'n9', 'c', 3, 2100, 'f');
)";

class FlowBindingTest : public LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(FLOWS));
        MakeTextFlowRepo(repository);
    }

    static FlowQuery Selected(uint64_t start, uint64_t end, bool pythonOnly = false)
    {
        FlowQuery query = Flows(1, start, end, 1000);
        query.isPythonStack = pythonOnly;
        return query;
    }

    std::unique_ptr<FlowRepoInterface> repository;
};

TEST_F(FlowBindingTest, BindableSlicesAreThePythonOnesOrTheOthers)
{
    EXPECT_EQ(EngineTest::IdsOf(QueryBindableSlices(Selected(0, 5000), repository.get())),
              std::vector<uint64_t>{2});
    EXPECT_EQ(EngineTest::IdsOf(QueryBindableSlices(Selected(0, 5000, true), repository.get())),
              std::vector<uint64_t>{1});
    EXPECT_EQ(EngineTest::IdsOf(QueryBindableSlices(Selected(0, 0, true), repository.get())),
              std::vector<uint64_t>{1});  // no window: the whole track
    // Without a slice repository only cached slices bind, all of them: nothing tells the
    // python ones apart.
    EXPECT_EQ(EngineTest::IdsOf(QueryBindableSlices(Selected(0, 5000), nullptr)), std::vector<uint64_t>{2});
    EXPECT_TRUE(QueryBindableSlices(Selected(0, 5000, true), nullptr).empty());
    RepoSliceCache::Instance().Clear();
    EXPECT_TRUE(QueryBindableSlices(Selected(0, 5000), nullptr).empty());

    // A repository with slices and python ids but no ranged answer.
    struct MemoryFlows : MemoryRepository, FlowRepoInterface {
        void QueryFlowPoint(const FlowQuery&, std::vector<FlowPoint>&) override {}
        void QueryFlowPointByRange(const FlowQuery&, std::vector<FlowPoint>&) override {}
        void QueryFlowPointByFlowId(const FlowQuery&, std::vector<FlowPoint>&) override {}
    } flows;
    flows.slices = {{1, 0, 50, 0, ""}, {2, 10, 20, 1, ""}, {3, 30, 40, 1, ""}};
    flows.pythonIds = {3, 1};
    flows.ranged = false;
    FlowQuery query = Flows(9, 0, 100, 0, "mem");
    EXPECT_EQ(EngineTest::IdsOf(QueryBindableSlices(query, &flows)), std::vector<uint64_t>{2});
    query.isPythonStack = true;
    EXPECT_EQ(EngineTest::IdsOf(QueryBindableSlices(query, &flows)), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(flows.simpleCalls, 1);  // the second binding read the cache
}

TEST_F(FlowBindingTest, TheFlowsOfASliceAreThoseWhosePointsBindToIt)
{
    Vorn::Test::LogCapture log;
    EXPECT_EQ(CollectFlowIdsOfSlice(repository.get(), Selected(0, 5000), "2"),
              (std::unordered_set<std::string>{"7"}));
    EXPECT_TRUE(log.Contains("flowPointVec is: 3"));
    // Among the python slices forward encloses both starts; the finish at 4000 binds to none.
    EXPECT_EQ(CollectFlowIdsOfSlice(repository.get(), Selected(0, 5000, true), "1"),
              (std::unordered_set<std::string>{"7", "8"}));
    EXPECT_TRUE(CollectFlowIdsOfSlice(repository.get(), Selected(0, 5000), "1").empty());
}

using TimeTrackList = std::vector<std::pair<uint64_t, uint64_t>>;

TimeTrackList TimesAndTracks(const std::vector<FlowPoint>& points)
{
    TimeTrackList seen;
    for (const FlowPoint& point : points) {
        seen.emplace_back(point.timestamp, point.trackId);
    }
    return seen;
}

TEST_F(FlowBindingTest, FlowPointsWalkOutFromTheSelectedTimeToTheTrackNeighbours)
{
    // Nothing binds to slice 4 of track 1 (there is none).
    FlowQuery none = Selected(0, 5000);
    EXPECT_TRUE(BuildFlowPointVec(repository.get(), none, "4").empty());
    EXPECT_TRUE(none.flowIds.empty());

    // Forward selected at 3000 - 1000: flow 8's points; q is the start at (3000, 1); the
    // forward walk stops after the finish on track 1 at 4000.
    FlowQuery forward = Selected(2000, 4000, true);
    std::vector<FlowPoint> points = BuildFlowPointVec(repository.get(), forward, "1");
    EXPECT_EQ(forward.flowIds, std::vector<std::string>{"8"});
    EXPECT_EQ(TimesAndTracks(points), (TimeTrackList{{3000, 1}, {3100, 2}, {3200, 3}, {4000, 1}}));

    // Selected at 3150 on track 1 with flow 8 given: the points of other tracks around it and
    // the track-1 neighbours at both ends.
    FlowQuery middle = Selected(2150, 2150);
    middle.flowIds = {"8"};
    points = BuildFlowPointVec(repository.get(), middle, "none");
    EXPECT_EQ(TimesAndTracks(points), (TimeTrackList{{3200, 3}, {3100, 2}, {3000, 1}, {4000, 1}}));

    // Flow 9 only on tracks 2 and 3, selected before it: every point from q to both ends.
    FlowQuery others = Selected(0, 0);
    others.flowIds = {"9"};
    points = BuildFlowPointVec(repository.get(), others, "none");
    EXPECT_EQ(points.size(), 2U);
    FlowQuery after = Selected(5000, 5000);
    after.flowIds = {"9"};
    EXPECT_TRUE(BuildFlowPointVec(repository.get(), after, "none").empty());  // no point at or after q
}

}  // namespace
}  // namespace RenderTest
