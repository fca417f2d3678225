#pragma once
// How much of one time window a time-ordered list of spans covers. A cursor into the list
// lets windows visited in time order read the list once in all:
//
//   spans [10, 20] [30, 40]; window [15, 35] -> 5 + 5 = 10, the cursor stays on [30, 40]
//   (it may cover the next window too); then window [38, 50] -> 2, the cursor moves past it

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// The covered time of `window` (its startTime and endTime, ns) by `spans` (ordered by start),
// from `cursor` on. The cursor moves past spans that end at or before the window's start,
// and past spans that end before the window's end. A sum that would overflow is logged and
// the part is left out. A cursor at or past the end gives 0.
uint64_t QueryUncoveredTime(const std::vector<Protocol::TraceSliceItem>& spans, size_t& cursor,
                            const Protocol::TraceSliceItem& window);

// The grouped communication statistics' name for the same walk: the uncovered time of one
// communication slice by the uncovered intervals.
inline uint64_t AccumulateUncoveredTime(const std::vector<Protocol::TraceSliceItem>& intervals, size_t& cursor,
                                        const Protocol::TraceSliceItem& slice)
{
    return QueryUncoveredTime(intervals, cursor, slice);
}

}  // namespace Vorn::Module::Timeline::TraceSql
