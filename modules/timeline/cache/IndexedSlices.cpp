/*
 * Splits a slice list by depth and answers which stretch of a depth can touch a view. Build makes
 * one pass over the list, noting positions, the running maximum of the ends and whether the starts
 * are in order; ViewRange then runs two binary searches on that. When no index is built, `depths`
 * stays empty but the slices and the id-zero flag are still filled in.
 */
#include "modules/timeline/cache/IndexedSlices.h"

#include <algorithm>
#include <limits>
#include <string>

namespace Vorn::Module::Timeline {

uint64_t IndexedSlices::Bytes() const
{
    uint64_t bytes = sizeof(*this) + slices.capacity() * sizeof(SimpleSlice) + depths.capacity() * sizeof(Depth);
    const std::string empty;
    for (const SimpleSlice& slice : slices) {
        // A name longer than the string's own room lives on the heap.
        if (slice.name.capacity() > empty.capacity()) {
            bytes += slice.name.capacity() + 1;
        }
    }
    for (const Depth& depth : depths) {
        bytes += depth.positions.capacity() * sizeof(uint32_t) + depth.maxEnd.capacity() * sizeof(uint64_t);
    }
    return bytes;
}

IndexedSlices IndexedSlices::Build(std::vector<SimpleSlice> slices)
{
    IndexedSlices indexed;
    indexed.slices = std::move(slices);
    const std::vector<SimpleSlice>& all = indexed.slices;
    indexed.holdsIdZero =
        std::any_of(all.begin(), all.end(), [](const SimpleSlice& slice) { return slice.id == 0; });
    if (all.empty() || all.size() > std::numeric_limits<uint32_t>::max()) {
        return indexed;
    }
    uint32_t deepest = 0;
    for (const SimpleSlice& slice : all) {
        deepest = std::max(deepest, slice.depth);
    }
    if (deepest > MAX_INDEXED_DEPTH) {
        return indexed;
    }
    // Gaps get empty entries: slices at depths 0 and 2 give three, so a depth is its own
    // subscript.
    indexed.depths.resize(size_t{deepest} + 1);
    for (uint32_t position = 0; position < all.size(); ++position) {
        const SimpleSlice& slice = all[position];
        Depth& depth = indexed.depths[slice.depth];
        if (!depth.positions.empty() && all[depth.positions.back()].startTime > slice.startTime) {
            depth.startSorted = false;
        }
        // Ends 50, 20, 70 give 50, 50, 70: never falling, so it can be searched even where the
        // ends are not in order.
        depth.maxEnd.push_back(std::max(depth.maxEnd.empty() ? 0 : depth.maxEnd.back(), slice.endTime));
        depth.positions.push_back(position);
    }
    return indexed;
}

std::pair<size_t, size_t> IndexedSlices::ViewRange(const Depth& depth, uint64_t start, uint64_t end) const
{
    // Without ordered starts the second search could cut off a slice that overlaps.
    if (!depth.startSorted) {
        return {0, depth.positions.size()};
    }
    // Every slice before `first` ends before the view; every one from `last` starts after it.
    const size_t first =
        static_cast<size_t>(std::lower_bound(depth.maxEnd.begin(), depth.maxEnd.end(), start) - depth.maxEnd.begin());
    const auto last = std::partition_point(depth.positions.begin() + static_cast<std::ptrdiff_t>(first),
                                           depth.positions.end(),
                                           [this, end](uint32_t position) { return slices[position].startTime <= end; });
    // Slices inside may still miss the view: with [0,100], [10,20], [200,210] and view [50,60] the
    // range is {0, 2}, and [10,20] is in it.
    return {first, static_cast<size_t>(last - depth.positions.begin())};
}

}  // namespace Vorn::Module::Timeline
