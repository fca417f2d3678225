#pragma once
// Thinning of a flow category's points to what one view window can draw. A flow is kept only
// when it crosses the window (a start at or before its end, a step or finish at or after its
// start) and a point of it opened a new window cell on its track: at most one flow per track,
// point kind ("s", or "t"/"f") and five-hundredth of the view. A kept flow's steps and
// finishes are spaced at least a thousandth of the view apart per track.
//
//   view [0, 500], one track, "s" points at 100 and 100 -> one flow (same 1 ns cell)
//                             "s" points at 100 and 101 -> both flows
//   steps of one flow at 10, 11, 15, spacing 2 -> 10 and 15 (11 is too close to 10)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline {

// The working state of one thinning call. Flow ids are views of the points' own texts: the
// state lives no longer than the points it indexes.
struct FlowViewState {
    std::unordered_set<std::string_view> processed;
    // flow id -> positions of its "s" points at or before the view's end
    std::unordered_map<std::string_view, std::vector<size_t>> startIndex;
    // flow id -> positions of its "f" and "t" points at or after the view's start
    std::unordered_map<std::string_view, std::vector<size_t>> stepIndex;
    std::unordered_set<std::string_view> startChosen;
    std::unordered_set<std::string_view> stepChosen;
    // The next open window cell of the current track, per point kind.
    uint64_t nextStartWindow = 0;
    uint64_t nextStepWindow = 0;
};

// Appends the points worth drawing in [start, end] to `result`. `points` are grouped by track,
// in time order within a track, as the flow repositories return them. Result order follows
// the chosen sets; callers sort it.
void ThinFlowPoints(const std::vector<FlowPoint>& points, uint64_t start, uint64_t end,
                    std::vector<FlowPoint>& result);

// Fills the indexes and chosen sets of `state` for the view [start, end].
void IndexFlowPointsForView(const std::vector<FlowPoint>& points, uint64_t start, uint64_t end,
                            FlowViewState& state);

// The window rule for one point; `width` 0 chooses every "s", "t" and "f" point's flow.
void SelectFlowPointInWindow(FlowViewState& state, uint64_t width, const FlowPoint& point);

// Appends one flow, once: its steps and finishes spaced `spacing` apart per track, then its
// starts. A flow lacking either kind in the indexes is left unprocessed.
void AppendFlowOfId(const std::vector<FlowPoint>& points, std::vector<FlowPoint>& result, FlowViewState& state,
                    std::string_view flowId, uint64_t spacing);

}  // namespace Vorn::Module::Timeline
