#pragma once
// The samples of one counter lane of an imported trace, kept in time order with the positions
// where the value changes, so a window's change points are found by binary search instead of
// a read of every sample:
//
//   values   "1" "1" "2" "2" "2" "3"      changes {2, 5}
//   window over samples 1..4: sample 1 (the window's first), then the changes inside (2),
//   thinned to the point limit, then the window's last sample (4).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class CounterSeries {
public:
    // Samples must come in the order the lane is drawn in (time, then id).
    void Append(int64_t timestamp, std::string_view value);

    // The points of the samples whose time minus `minTimestamp` lies in [start, end] (as
    // signed 64-bit numbers, negative offsets read as 0): the window's first sample unless its
    // value is empty, each later sample whose value differs from the one before, at most
    // `limit` of those picked evenly, and the window's last sample. Nothing when no point is
    // kept.
    void AppendWindow(int64_t minTimestamp, int64_t start, int64_t end, uint64_t limit,
                      std::vector<Protocol::UnitCounterPoint>& out) const;

    size_t Size() const { return timestamps.size(); }
    // Lets go of what the growth reserved beyond the samples (once they are all in).
    void ShrinkToFit();
    // What the samples take in memory.
    uint64_t Bytes() const;

private:
    Protocol::UnitCounterPoint Point(size_t index, int64_t minTimestamp) const;
    std::string_view Value(size_t index) const;

    // The values one after another in `text`, sample i's from valueEnds[i - 1] (0 for the
    // first) to valueEnds[i]: a string apiece would cost more than most values are long.
    std::vector<int64_t> timestamps;
    std::string text;
    std::vector<uint64_t> valueEnds;
    std::vector<uint32_t> changes;  // positions whose value differs from the one before
};

using SharedCounterSeries = std::shared_ptr<const CounterSeries>;

}  // namespace Vorn::Module::Timeline
