#pragma once
// The busy spans of one lane, drawn as the thin bar above its slices: the statement that
// reads a lane's rows from a profiler database, and the merges that fold rows closer than a
// gap into one span (both database kinds).
//
//   rows (0, 100) (105, 200), gap 10  ->  one span {0, 200}
//   rows (0, 100) (105, 200), gap 4   ->  {0, 100} {105, 95}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

// The gap under which rows are merged: 1/30000 of the window, at least 1.
uint64_t SummaryGap(uint64_t windowStart, uint64_t windowEnd);

// Prepares the statement of the lane that `params` names (by its unit type and meta type),
// binds it and runs it. Rows have the columns start_time, duration and end_time, relative to
// `minTimestamp`, in time order. `deviceId` keys device lanes; the TRELL lane of a card with
// a single device reads every operator. Throws DatabaseException on every failure:
// "Failed to prepare sql." (also for a null statement), "Failed to ExecuteQuery.",
// "unsupported type while query process trace summary!", "unsupported type while query
// label trace summary!" and, on a process lane whose processId is not an unsigned 64-bit
// decimal number, "Invalid process id.".
std::unique_ptr<SqliteResultSet> QueryThreadTracesSummaryRows(const std::string& deviceId, uint64_t minTimestamp,
                                                              SqliteStatement* statement,
                                                              const Protocol::UnitThreadTracesSummaryParams& params);

// Appends the spans of a profiler-database result (columns start_time, end_time). Rows after
// the first whose end lies before their start are skipped. A missing column throws
// std::out_of_range.
void MergeSummaryRows(SqliteResultSet& rows, uint64_t gap, std::vector<Protocol::TraceSummaryItem>& spans);

// Appends the spans of an imported-trace result (columns timestamp and end_time, absolute,
// ordered by timestamp), made relative to `minTimestamp` (0 for a start before it). Logs the
// number of spans the list then holds.
void MergeTextSummaryRows(SqliteResultSet& rows, uint64_t gap, uint64_t minTimestamp,
                          std::vector<Protocol::TraceSummaryItem>& spans);

}  // namespace Vorn::Module::Timeline::TraceSql
