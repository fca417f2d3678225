/*
 * One pass over the points indexes them by flow id and lets points that open a new window cell
 * choose their flow. A second pass copies out the chosen flows that have both an indexed start and
 * an indexed step or finish. FlowViewState links the two passes, so indexing must finish before
 * any flow is appended.
 */
#include "modules/timeline/render/FlowPointThinning.h"

#include <algorithm>
#include <optional>

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* START = "s";
constexpr const char* STEP = "t";
constexpr const char* FINISH = "f";

// Views narrower than this get no window rule.
constexpr uint64_t MIN_RULED_SPAN = 500;
constexpr uint64_t WINDOW_CELLS = 500;
constexpr uint64_t SPACING_PARTS = 1000;

bool IsStep(const FlowPoint& point)
{
    return point.type == STEP || point.type == FINISH;
}

}  // namespace

void SelectFlowPointInWindow(FlowViewState& state, uint64_t width, const FlowPoint& point)
{
    const bool isStart = point.type == START;
    if (!isStart && !IsStep(point)) {
        return;
    }
    std::unordered_set<std::string_view>& chosen = isStart ? state.startChosen : state.stepChosen;
    if (width == 0) {
        chosen.insert(point.flowId);
        return;
    }
    uint64_t& nextWindow = isStart ? state.nextStartWindow : state.nextStepWindow;
    // Cells are counted from time 0, not from the view's start. With width 2, points at 100, 101
    // and 102 fall in cells 50, 50 and 51, so the one at 101 chooses nothing.
    const uint64_t window = point.timestamp / width;
    if (window >= nextWindow) {
        chosen.insert(point.flowId);
        nextWindow = window + 1;
    }
}

void IndexFlowPointsForView(const std::vector<FlowPoint>& points, uint64_t start, uint64_t end,
                            FlowViewState& state)
{
    const uint64_t span = end - start;
    // Division rounds down, so a span of 999 gives width 1 and 999 cells, while 499 gives 0 and
    // turns the rule off.
    const uint64_t width = span >= MIN_RULED_SPAN ? span / WINDOW_CELLS : 0;
    // A flow has a start and a finish, usually.
    state.startIndex.reserve(points.size() / 2);
    state.stepIndex.reserve(points.size() / 2);
    std::optional<uint64_t> previousTrack;
    for (size_t position = 0; position < points.size(); ++position) {
        const FlowPoint& point = points[position];
        // An empty optional differs from every track, so the first point resets the cells too.
        if (previousTrack != point.trackId) {
            state.nextStartWindow = 0;
            state.nextStepWindow = 0;
            previousTrack = point.trackId;
        }
        if (point.type == START && point.timestamp <= end) {
            state.startIndex[point.flowId].push_back(position);
        } else if (IsStep(point) && point.timestamp >= start) {
            state.stepIndex[point.flowId].push_back(position);
        }
        // In a ruled view, points outside it also choose, which keeps a flow that starts before
        // the view and finishes after it.
        if (width > 0 || (start <= point.timestamp && point.timestamp <= end)) {
            SelectFlowPointInWindow(state, width, point);
        }
    }
}

void AppendFlowOfId(const std::vector<FlowPoint>& points, std::vector<FlowPoint>& result, FlowViewState& state,
                    std::string_view flowId, uint64_t spacing)
{
    // A flow can be in both chosen sets; this keeps it from being appended twice.
    if (state.processed.contains(flowId)) {
        return;
    }
    const auto starts = state.startIndex.find(flowId);
    const auto steps = state.stepIndex.find(flowId);
    if (starts == state.startIndex.end() || steps == state.stepIndex.end()) {
        return;
    }

    std::vector<size_t> stepPositions = steps->second;
    // The spacing loop compares neighbours, so it needs each track's points together and in time
    // order.
    std::sort(stepPositions.begin(), stepPositions.end(), [&points](size_t a, size_t b) {
        const FlowPoint& left = points[a];
        const FlowPoint& right = points[b];
        if (left.trackId != right.trackId) {
            return left.trackId < right.trackId;
        }
        return left.timestamp != right.timestamp ? left.timestamp < right.timestamp : left.id < right.id;
    });
    uint64_t last = 0;
    std::optional<uint64_t> previousTrack;
    for (const size_t position : stepPositions) {
        const FlowPoint& point = points[position];
        // A last time of 0 holds nothing back.
        if (previousTrack != point.trackId || point.timestamp >= SaturatingAdd(last, spacing) || last == 0) {
            result.push_back(point);
            // Only a kept point moves the mark: with spacing 5, times 10, 14 and 16 keep 10 and
            // 16.
            last = point.timestamp;
        }
        previousTrack = point.trackId;
    }
    for (const size_t position : starts->second) {
        result.push_back(points[position]);
    }
    state.processed.insert(flowId);
}

void ThinFlowPoints(const std::vector<FlowPoint>& points, uint64_t start, uint64_t end,
                    std::vector<FlowPoint>& result)
{
    FlowViewState state;
    IndexFlowPointsForView(points, start, end, state);
    // A view shorter than 1000 gives spacing 0, which keeps all indexed steps.
    const uint64_t spacing = (end - start) / SPACING_PARTS;
    for (const std::string_view flowId : state.startChosen) {
        AppendFlowOfId(points, result, state, flowId, spacing);
    }
    for (const std::string_view flowId : state.stepChosen) {
        AppendFlowOfId(points, result, state, flowId, spacing);
    }
}

}  // namespace Vorn::Module::Timeline
