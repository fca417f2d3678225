#include "modules/timeline/cache/LaneSummary.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_set>

namespace Vorn::Module::Timeline {

namespace {

// A stored depth above this is a negative one read as unsigned; the layout ignores it.
constexpr uint32_t MAX_CONSIDERED_DEPTH = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// A slice that ends before it starts has length 0: it overlaps a window only through its
// start, which the range read finds.
uint64_t Length(const SimpleSlice& slice)
{
    return slice.endTime >= slice.startTime ? slice.endTime - slice.startTime : 0;
}

bool LongerFirst(const SimpleSlice& a, const SimpleSlice& b)
{
    return Length(a) > Length(b);
}

bool ByDepthStartId(const SimpleSlice& a, const SimpleSlice& b)
{
    return std::tie(a.depth, a.startTime, a.id) < std::tie(b.depth, b.startTime, b.id);
}

}  // namespace

void LaneSummaryBuilder::Add(uint64_t trackId, const SimpleSlice& slice)
{
    Pending& pending = tracks[trackId];
    TrackLaneSummary& summary = pending.summary;
    summary.firstStart = summary.sliceCount == 0 ? slice.startTime : std::min(summary.firstStart, slice.startTime);
    summary.lastStart = std::max(summary.lastStart, slice.startTime);
    ++summary.sliceCount;
    summary.holdsIdZero = summary.holdsIdZero || slice.id == 0;
    if (slice.depth <= MAX_CONSIDERED_DEPTH) {
        summary.levelCount = std::max(summary.levelCount, slice.depth + 1);
    }
    // The heap's top is the shortest kept slice; a slice no longer than it stays short.
    if (pending.heap.size() >= maxLong) {
        if (Length(slice) <= Length(pending.heap.front())) {
            return;
        }
        std::pop_heap(pending.heap.begin(), pending.heap.end(), LongerFirst);
        pending.heap.back() = slice;
    } else {
        pending.heap.push_back(slice);
    }
    std::push_heap(pending.heap.begin(), pending.heap.end(), LongerFirst);
}

FileLaneSummary LaneSummaryBuilder::Finish()
{
    FileLaneSummary result;
    for (auto& [trackId, pending] : tracks) {
        TrackLaneSummary& summary = pending.summary;
        // A full heap: every slice left out is at most as long as the shortest kept one, so
        // that length bounds the range read. Otherwise every slice is kept and none is short.
        summary.shortLimit = pending.heap.size() >= maxLong ? Length(pending.heap.front()) : 0;
        summary.longSlices = std::move(pending.heap);
        std::sort(summary.longSlices.begin(), summary.longSlices.end(), SimpleSlice::Less);
        result.emplace(trackId, std::move(summary));
    }
    tracks.clear();
    return result;
}

std::vector<SimpleSlice> MergeLaneWindow(const TrackLaneSummary& summary, std::vector<SimpleSlice> rangeRows,
                                         uint64_t start, uint64_t end)
{
    const auto overlaps = [start, end](const SimpleSlice& slice) {
        return slice.startTime <= end && slice.endTime >= start;
    };
    std::vector<SimpleSlice> window;
    window.reserve(rangeRows.size());
    std::unordered_set<uint64_t> seen;
    for (SimpleSlice& row : rangeRows) {
        if (overlaps(row)) {
            seen.insert(row.id);
            window.push_back(std::move(row));
        }
    }
    // Long slices start at or before the window's end; those starting after it are skipped.
    const auto last = std::partition_point(summary.longSlices.begin(), summary.longSlices.end(),
                                           [end](const SimpleSlice& slice) { return slice.startTime <= end; });
    for (auto slice = summary.longSlices.begin(); slice != last; ++slice) {
        if (overlaps(*slice) && !seen.contains(slice->id)) {
            window.push_back(*slice);
        }
    }
    std::sort(window.begin(), window.end(), ByDepthStartId);
    return window;
}

}  // namespace Vorn::Module::Timeline
