#pragma once
// A cached slice list with an index per depth, so a lane request can skip the slices that lie
// before or after its view instead of walking the whole track:
//
//   slices  a[0,50] d0, b[10,20] d1, c[60,70] d0, e[65,66] d1
//   depths  0: positions {0, 2}, maxEnd {50, 70}     1: positions {1, 3}, maxEnd {20, 66}
//   view [55, 80] at depth 0: maxEnd first reaches 55 at c, and no later start exceeds 80
//
// Positions keep the list order, so a walk over a depth's positions sees its slices in the same
// order as a walk over the whole list. The index is left out (empty `depths`) when a depth is
// too large to index by or the list too long for 32-bit positions.

#include <cstdint>
#include <utility>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline {

struct IndexedSlices {
    struct Depth {
        std::vector<uint32_t> positions;  // into `slices`, increasing
        std::vector<uint64_t> maxEnd;     // running maximum of the ends up to each position
        bool startSorted = true;          // the starts never decrease along the positions
    };

    std::vector<SimpleSlice> slices;
    std::vector<Depth> depths;  // by depth; empty: not indexed
    bool holdsIdZero = false;   // a slice has id 0, the lane layout's placeholder id
    // Its reader left every "python_function" slice out (the file's preparation does), so
    // a layout need not read their ids to exclude them.
    bool withoutPythonFunctions = false;

    // Deeper stacks are walked whole; real lanes stay far below.
    static constexpr uint32_t MAX_INDEXED_DEPTH = 4095;

    static IndexedSlices Build(std::vector<SimpleSlice> slices);

    // What the list and its index take in memory.
    uint64_t Bytes() const;

    // The positions [first, last) of `depth` outside of which no slice overlaps [start, end];
    // all of them when the depth's starts are not sorted.
    std::pair<size_t, size_t> ViewRange(const Depth& depth, uint64_t start, uint64_t end) const;
};

}  // namespace Vorn::Module::Timeline
