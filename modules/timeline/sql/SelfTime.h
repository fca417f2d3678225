#pragma once
// Self time of the slices of one lane, the same for every view that shows it: a slice's
// duration less the time its children cover, a child being a slice drawn one row below that
// overlaps it, counted only for the part inside the slice (and once where children overlap).
// A profiler that rounds start and duration apart lets a child end a microsecond after its
// parent; that child still counts, clipped.
//
//   parent [0, 10] depth 0; children [2, 3] and [5, 11] depth 1  ->  10 - 1 - 5 = 4

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace Vorn::Module::Timeline::SelfTime {

// The length of [start, end) inside [parentStart, parentEnd); 0 when they do not overlap.
inline uint64_t ClippedLength(uint64_t start, uint64_t end, uint64_t parentStart, uint64_t parentEnd)
{
    const uint64_t from = std::max(start, parentStart);
    const uint64_t to = std::min(end, parentEnd);
    return to > from ? to - from : 0;
}

// The self time of each row of `rows` (fields startTime, endTime, duration, depth), in their
// order. Any order is taken; rows sorted by depth, then start are walked as they are.
template <typename Row>
std::vector<uint64_t> OfRows(const std::vector<Row>& rows)
{
    const auto before = [&rows](size_t a, size_t b) {
        return rows[a].depth != rows[b].depth ? rows[a].depth < rows[b].depth : rows[a].startTime < rows[b].startTime;
    };
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (!std::is_sorted(order.begin(), order.end(), before)) {
        std::stable_sort(order.begin(), order.end(), before);
    }
    std::vector<uint64_t> selfTimes(rows.size(), 0);
    // One row's slices never overlap, so the children of consecutive rows of one depth follow
    // each other: each scan resumes at the first child the previous row did not take whole.
    size_t resume = 0;
    for (size_t position = 0; position < order.size(); ++position) {
        const Row& parent = rows[order[position]];
        const uint64_t childDepth = uint64_t{parent.depth} + 1;
        size_t scan = resume;
        while (scan < order.size() && (uint64_t{rows[order[scan]].depth} < childDepth ||
                                       (uint64_t{rows[order[scan]].depth} == childDepth &&
                                        rows[order[scan]].endTime <= parent.startTime))) {
            ++scan;
        }
        resume = scan;
        uint64_t self = parent.duration;
        uint64_t reach = parent.startTime;  // children that overlap count once
        for (; scan < order.size(); ++scan) {
            const Row& child = rows[order[scan]];
            if (uint64_t{child.depth} != childDepth || child.startTime >= parent.endTime) {
                break;
            }
            const uint64_t covered = ClippedLength(child.startTime, child.endTime, reach, parent.endTime);
            if (covered != 0) {
                reach = std::min(child.endTime, parent.endTime);
            }
            self = covered > self ? 0 : self - covered;
            // A child reaching past this row may overlap the next one of its depth as well.
            resume = child.endTime > parent.endTime ? scan : scan + 1;
        }
        selfTimes[order[position]] = self;
    }
    return selfTimes;
}

}  // namespace Vorn::Module::Timeline::SelfTime
