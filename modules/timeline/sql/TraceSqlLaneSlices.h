#pragma once
// The slices of one timeline lane of a profiler database within a window, and the self time
// (duration less the time of direct children) they add per slice name:
//
//   parent 0..10 (depth 0), children 2..3 and 5..9 (depth 1)
//       -> parent 10 - 1 - 4 = 5, children 1 and 4

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/sql/TraceQueryUtil.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline::TraceSql {

// One row of a lane query.
struct LaneSliceRow {
    uint64_t id = 0;
    uint64_t startTime = 0;  // absolute ns
    uint64_t duration = 0;
    uint64_t endTime = 0;
    uint32_t depth = 0;
    std::string name;
};

// Prepares the lane query of `lane` (its metaType, tid, pid, python-stack and
// hidePythonFunction flags), binds it with the window [windowStart, windowEnd] (absolute ns;
// slices that touch it) and runs it. Result columns, in order: id, startNs, duration, endNs,
// name, depth. Throws DatabaseException: "unsupported type!" for a lane kind without a
// query, "Failed to prepare sql." (also for a null statement), "Failed to ExecuteQuery.".
std::unique_ptr<SqliteResultSet> QueryLaneSimpleSlices(SqliteStatement* statement,
                                                       const Protocol::UnitThreadsMetadata& lane,
                                                       uint64_t windowStart, uint64_t windowEnd,
                                                       const std::string& deviceId);

// Reads every row of a lane query; negative numbers read as 0.
std::vector<LaneSliceRow> ReadLaneSlices(SqliteResultSet& rows);

// Adds the self time (SelfTime::OfRows) of each slice of one lane that touches the window to
// its name's total. An empty list is logged.
void AccumulateSelfTimeByName(const std::vector<LaneSliceRow>& slices, TraceQueryUtil::DurationMap& selfTimes,
                              uint64_t windowStart, uint64_t windowEnd);

}  // namespace Vorn::Module::Timeline::TraceSql
