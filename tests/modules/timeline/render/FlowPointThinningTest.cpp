// Thinning of flow points to a view window: the window rule, the crossing rule and the
// spacing of a flow's steps.

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/render/FlowPointThinning.h"

namespace RenderTest {
namespace {

using Vorn::Module::Timeline::FlowPoint;
using Vorn::Module::Timeline::ThinFlowPoints;

// The thinning cases leave `id` at 0, and the tuples they compare do not contain it. Flows are
// told apart by `flowId` alone.
FlowPoint Point(const std::string& flowId, uint64_t trackId, uint64_t timestamp, const std::string& type,
                uint64_t id = 0)
{
    FlowPoint point;
    point.id = id;
    point.flowId = flowId;
    point.trackId = trackId;
    point.timestamp = timestamp;
    point.type = type;
    return point;
}

// (flow id, track, time, type) of the kept points, sorted.
using Kept = std::tuple<std::string, uint64_t, uint64_t, std::string>;

std::vector<Kept> Thin(std::vector<FlowPoint> points, uint64_t start, uint64_t end)
{
    // The repositories hand the points over grouped by track, in time order.
    std::stable_sort(points.begin(), points.end(), [](const FlowPoint& a, const FlowPoint& b) {
        // Points equal in track and time keep their listed order because the sort is stable. The
        // cases rely on this: of two starts at 100 on one track, the one listed first takes the
        // cell.
        return std::tie(a.trackId, a.timestamp) < std::tie(b.trackId, b.timestamp);
    });
    std::vector<FlowPoint> result;
    ThinFlowPoints(points, start, end, result);
    std::vector<Kept> kept;
    for (const FlowPoint& point : result) {
        kept.emplace_back(point.flowId, point.trackId, point.timestamp, point.type);
    }
    // ThinFlowPoints emits finishes before starts, so sorting by flow, track, time and type lets
    // the cases list their expected points flow by flow.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// `start` and `end` bound the view, and their difference decides which rules apply. `kept` must be
// listed in tuple order, because it is compared with the sorted result of Thin.
struct ThinningCase {
    const char* name;
    std::vector<FlowPoint> points;
    uint64_t start;
    uint64_t end;
    std::vector<Kept> kept;
};

TEST(FlowPointThinningTest, KeepsTheFlowsThatCrossTheViewOnePerWindowCell)
{
    // A point in a wide enough view chooses its flow only if it is the first of its track in its
    // cell, and a chosen flow brings its other points along. With starts of a and b both at 100 on
    // track 1, only a is chosen there. A finish of b at 300 on track 3 has that cell to itself and
    // still chooses b; on track 2 it shares the cell with the finish of a, and b disappears.
    const std::vector<ThinningCase> cases = {
        {"a 499 ns view has no window rule: points inside choose their flows",
         {Point("a", 1, 100, "s"), Point("a", 2, 120, "f"), Point("b", 1, 100, "s"), Point("b", 2, 130, "f"),
          Point("c", 1, 50, "s"), Point("c", 2, 90, "f")},
         100, 599,
         {{"a", 1, 100, "s"}, {"a", 2, 120, "f"}, {"b", 1, 100, "s"}, {"b", 2, 130, "f"}}},
        {"a 499 ns view: a flow with only a point outside the view is not chosen",
         {Point("a", 1, 50, "s"), Point("a", 2, 700, "f")},
         100, 599,
         {}},
        {"a 500 ns view: the second start of a 1 ns cell chooses nothing, its finish elsewhere does",
         {Point("a", 1, 100, "s"), Point("b", 1, 100, "s"), Point("a", 2, 300, "f"), Point("b", 3, 300, "f")},
         0, 500,
         {{"a", 1, 100, "s"}, {"a", 2, 300, "f"}, {"b", 1, 100, "s"}, {"b", 3, 300, "f"}}},
        {"a 500 ns view: starts at 100 and 100 choose one flow",
         {Point("a", 1, 100, "s"), Point("b", 1, 100, "s"), Point("a", 2, 300, "f"), Point("b", 2, 300, "f")},
         0, 500,
         {{"a", 1, 100, "s"}, {"a", 2, 300, "f"}}},
        {"a 500 ns view: starts at 100 and 101 choose both flows",
         {Point("a", 1, 100, "s"), Point("b", 1, 101, "s"), Point("a", 2, 300, "f"), Point("b", 2, 300, "f")},
         0, 500,
         {{"a", 1, 100, "s"}, {"a", 2, 300, "f"}, {"b", 1, 101, "s"}, {"b", 2, 300, "f"}}},
        {"a flow wholly before the view is not emitted, one spanning it is",
         {Point("early", 1, 10, "s"), Point("early", 2, 20, "f"), Point("span", 1, 30, "s"),
          Point("span", 2, 2000, "f")},
         1000, 1500,
         {{"span", 1, 30, "s"}, {"span", 2, 2000, "f"}}},
        {"steps at 10, 11, 15 with spacing 2 keep 10 and 15",
         {Point("a", 1, 5, "s"), Point("a", 2, 10, "t"), Point("a", 2, 11, "t"), Point("a", 2, 15, "f")},
         0, 2000,
         {{"a", 1, 5, "s"}, {"a", 2, 10, "t"}, {"a", 2, 15, "f"}}},
        {"steps at 0, 1, 5: a last time of 0 holds nothing back",
         {Point("a", 1, 0, "s"), Point("a", 2, 0, "t"), Point("a", 2, 1, "t"), Point("a", 2, 5, "f")},
         0, 2000,
         {{"a", 1, 0, "s"}, {"a", 2, 0, "t"}, {"a", 2, 1, "t"}, {"a", 2, 5, "f"}}},
        {"spacing is per track: a step on another track is kept however close",
         {Point("a", 1, 5, "s"), Point("a", 2, 10, "t"), Point("a", 3, 11, "f")},
         0, 2000,
         {{"a", 1, 5, "s"}, {"a", 2, 10, "t"}, {"a", 3, 11, "f"}}},
        {"other point types are ignored",
         {Point("a", 1, 5, "S"), Point("a", 2, 10, "f"), Point("b", 1, 6, "s"), Point("b", 2, 12, "x")},
         0, 100,
         {}},
    };
    for (const ThinningCase& c : cases) {
        // The comparison does not stop the loop, so one failing case does not hide the others, and
        // the name tells which one failed.
        EXPECT_EQ(Thin(c.points, c.start, c.end), c.kept) << c.name;
    }
}

TEST(FlowPointThinningTest, AFlowChosenByBothKindsIsEmittedOnce)
{
    // Start and finish lie in different cells of one track, so each chooses flow "a" by itself.
    // Two points must come out, not four.
    const std::vector<FlowPoint> points = {Point("a", 1, 100, "s"), Point("a", 1, 200, "f")};
    std::vector<FlowPoint> result;
    // The function is called directly instead of through Thin, whose final sort would hide the
    // emission order checked below.
    ThinFlowPoints(points, 0, 1000, result);
    ASSERT_EQ(result.size(), 2U);
    EXPECT_EQ(result[0].type, "f");  // steps and finishes first, then the starts
    EXPECT_EQ(result[1].type, "s");
}

TEST(FlowPointThinningTest, ANarrowViewLateInALongTraceUsesTheSameCellGrid)
{
    // Cells of 2 ns from time 0: 1000000000 and 1000000001 share one, ...02 opens the next.
    const uint64_t base = 1000000000;
    // The starts of a and b fall into cell 500000000 (1000000000 / 2 and 1000000001 / 2, rounded
    // down), and c falls into 500000001. The finishes share one time but lie on three tracks, so
    // none of them competes for a cell.
    const std::vector<FlowPoint> points = {
        Point("a", 1, base, "s"),     Point("b", 1, base + 1, "s"), Point("c", 1, base + 2, "s"),
        Point("a", 2, base + 500, "f"), Point("b", 3, base + 500, "f"), Point("c", 4, base + 500, "f")};
    std::vector<Kept> kept = Thin(points, base, base + 1000);
    std::vector<std::string> flows;
    for (const Kept& point : kept) {
        flows.push_back(std::get<0>(point));
    }
    // `unique` removes only neighbouring duplicates. That is enough because Thin sorts by flow id
    // first, which puts the points of a flow side by side.
    flows.erase(std::unique(flows.begin(), flows.end()), flows.end());
    // "b" is chosen by its finish on its own track even though its start was not.
    EXPECT_EQ(flows, (std::vector<std::string>{"a", "b", "c"}));

    // Here the finishes share a track as well: 1000000500 and 1000000501 both halve to cell
    // 500000250. Flow b is second in both of its cells, so nothing chooses it and both of its
    // points are missing.
    const std::vector<FlowPoint> sameFinishTrack = {
        Point("a", 1, base, "s"), Point("b", 1, base + 1, "s"), Point("a", 2, base + 500, "f"),
        Point("b", 2, base + 501, "f")};
    EXPECT_EQ(Thin(sameFinishTrack, base, base + 1000),
              (std::vector<Kept>{{"a", 1, base, "s"}, {"a", 2, base + 500, "f"}}));
}

}  // namespace
}  // namespace RenderTest
