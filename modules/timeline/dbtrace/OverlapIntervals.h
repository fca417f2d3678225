#pragma once
// Overlap analysis of one device as pure interval arithmetic: how much of the device's time
// is computing, communication, communication that no computing covers, and free.
//
//   computing [10, 20], communication [15, 30], range [5, 40]
//     -> (5, 10, 3) (10, 20, 0) (15, 30, 1) (20, 30, 2) (30, 40, 3)
//
// Intervals are half-open [start, end) in nanoseconds. Nothing here reads a database; the
// profiler database computes the same analysis by a sweep over its query results
// (DbTraceDataBase::ComputeOverlapAnalysis), and the project import uses these functions for a
// rank made of several device databases, whose rows go to OverlapDbRegistry as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/OverlapDbRegistry.h"

namespace Vorn::Module::FullDb {

// The `type` values of OVERLAP_ANALYSIS rows.
enum class OverlapType : int64_t {
    COMPUTING = 0,
    COMMUNICATION = 1,
    COMMUNICATION_NOT_OVERLAPPED = 2,
    FREE = 3,
};

// One row of the analysis: {startNs, endNs, type}. Inside the sweep of
// DbTraceDataBase::DeriveOverlapIntervals the type may be -1 (none yet).
using OverlapInterval = Vorn::Module::OverlapRow;

struct TimeInterval {
    int64_t startNs = 0;
    int64_t endNs = 0;

    bool operator==(const TimeInterval&) const = default;
};

// A device's task time range; unset when the device has no usable range.
struct OptionalTimeRange {
    int64_t startNs = 0;
    int64_t endNs = 0;
    bool isSet = false;
};

constexpr int64_t ToInt(OverlapType type)
{
    return static_cast<int64_t>(type);
}

// The union of `intervals` as sorted, disjoint intervals; touching ones join and empty or
// negative ones are dropped: [100, 200] [200, 300] [150, 150] -> [100, 300].
std::vector<TimeInterval> MergeIntervals(const std::vector<TimeInterval>& intervals);

// a minus b, both merged: [100, 300] minus [150, 200] [250, 260] -> [100, 150] [200, 250] [260, 300].
std::vector<TimeInterval> SubtractIntervals(const std::vector<TimeInterval>& a, const std::vector<TimeInterval>& b);

// The rows of one device (or one rank made of several devices): merged computing (type 0),
// merged communication (1), communication not covered by computing (2) and, when the range
// is set and not empty, the free time inside it (3); sorted by start, end, type.
std::vector<OverlapInterval> BuildOverlapRows(const std::vector<TimeInterval>& computing,
                                              const std::vector<TimeInterval>& communication,
                                              const OptionalTimeRange& range);

// Orders rows by start, then end, then type (so equal spans come out the same every run).
void SortOverlapIntervals(std::vector<OverlapInterval>& rows);

// The sweep over one device's merged computing and communication rows, sorted by
// SortOverlapIntervals: the type 2 and type 3 rows in the order found (not sorted). With a
// range, the free time before the first and after the last interval is included. Rows of zero
// length are kept (a communication tail followed by an interval starting at the tail's start
// gives one).
std::vector<OverlapInterval> SweepOverlapIntervals(const std::vector<OverlapInterval>& sorted,
                                                   const std::optional<std::pair<int64_t, int64_t>>& range);

// When the lanes of the databases of one rank are listed together, only the database that
// `keepOverlap` marks keeps its overlap lane: false only for the overlap lane's unit name
// without the flag.
bool KeepUnitForRank(const std::string& unitName, bool keepOverlap);

}  // namespace Vorn::Module::FullDb
