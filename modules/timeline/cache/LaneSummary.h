#pragma once
// What a window read of an imported lane needs to know about the whole lane, gathered by one
// pass over the file's slices (the same slices a whole-lane read gives: every slice of the
// track but its "python_function" ones):
//
//   levelCount   the greatest depth up to 2^31-1 plus one (the lane's height)
//   holdsIdZero  a slice has id 0, the layout's placeholder id
//   longSlices   the slices longer than shortLimit, by start then id
//
// Every slice that overlaps a window [start, end] either starts in [start - shortLimit, end]
// (the range an index on the start reads) or is one of the long slices:
//
//   shortLimit 10: a [0, 50] (long), b [42, 48], c [55, 60]; window [50, 58] reads starts in
//   [40, 58] -> b, c, and adds a from the long slices; b is dropped as it ends before 50.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline {

struct TrackLaneSummary {
    uint32_t levelCount = 0;
    bool holdsIdZero = false;
    uint64_t shortLimit = 0;
    std::vector<SimpleSlice> longSlices;
    uint64_t sliceCount = 0;
    uint64_t firstStart = 0;  // the lane's earliest and latest starts
    uint64_t lastStart = 0;
};

// Track id -> its summary; a track without slices has none.
using FileLaneSummary = std::unordered_map<uint64_t, TrackLaneSummary>;
using SharedFileLaneSummary = std::shared_ptr<const FileLaneSummary>;

class LaneSummaryBuilder {
public:
    // At most this many long slices are kept per track; the limit rises with the longest ones.
    // 1024 slices of 64 bytes: 64 KiB per track.
    static constexpr size_t MAX_LONG_SLICES = 1024;

    // At least one long slice is kept, so the limit is always the length of a kept one.
    explicit LaneSummaryBuilder(size_t maxLongSlices = MAX_LONG_SLICES) : maxLong(maxLongSlices > 0 ? maxLongSlices : 1)
    {
    }

    void Add(uint64_t trackId, const SimpleSlice& slice);
    FileLaneSummary Finish();

private:
    struct Pending {
        TrackLaneSummary summary;
        std::vector<SimpleSlice> heap;  // min-heap by length: the longest slices seen
    };
    size_t maxLong;
    std::unordered_map<uint64_t, Pending> tracks;
};

// The slices of a window from the rows of the start range [start - shortLimit, end] (any
// order) and the track's long slices: those overlapping [start, end] (both ends count), once
// each, ordered by depth, then start, then id.
std::vector<SimpleSlice> MergeLaneWindow(const TrackLaneSummary& summary, std::vector<SimpleSlice> rangeRows,
                                         uint64_t start, uint64_t end);

// The first start the range read must include for a window starting at `start`.
inline uint64_t RangeReadStart(const TrackLaneSummary& summary, uint64_t start)
{
    return start > summary.shortLimit ? start - summary.shortLimit : 0;
}

}  // namespace Vorn::Module::Timeline
