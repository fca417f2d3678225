#pragma once
// Row readers of the overall system view that run the statements of its repositories on any
// database: spans of one overlap kind with their summed time, and communication threads
// filed under their communication group.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/kernel/ComputingKernel.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// A statement listing the spans of one kind. Its placeholders, in order: the minimum
// timestamp twice, the device number, the span kind, and only with a window its absolute
// start and end. Its columns: "name", "startNs", "endNs", "duration".
struct OverlapQuerySpec {
    std::string sql;
    std::string spanKind;      // a thread name or an overlap type, bound as text
    uint64_t minTimestamp = 0;
    uint64_t windowStart = 0;  // relative to minTimestamp; equal ends: no window
    uint64_t windowEnd = 0;
};

// Appends one item per row (name, startTime, endTime, duration; negative times read as 0)
// and adds the durations to `totalDuration`; a sum that would pass the unsigned 64-bit range
// restarts from 0 with the next row. False, logged, when the statement cannot run or `items`
// is still empty afterwards.
bool QueryOverlapAnalysisData(Database& database, const OverlapQuerySpec& spec,
                              std::vector<Protocol::TraceSliceItem>& items, int32_t deviceNumber,
                              uint64_t& totalDuration);

// Runs a statement over communication threads (one placeholder, the device number; columns
// "groupName", "planeId", "threadName", in sort order) and maps "<group>@<plane>" to the
// name of the group thread ("Group 5 Communication") that is current at that row: a group
// thread is current from its own row on. The first value of a key stays. False, logged,
// when the statement cannot run or `groups` is still empty afterwards.
//   Plane 0, Group 5 Communication, Plane 1  ->  the group's own key and Plane 1's key map to
//   "Group 5 Communication"; Plane 0 is not filed.
bool QueryCommunicationGroupData(Database& database, const std::string& sql, int32_t deviceNumber,
                                 std::map<std::string, std::string>& groups);

// Reads the rows of an executed overlap-category statement (columns "category", "duration"):
// one event a row, its category path the row's category alone. Empty, logged, when the
// statement did not run (`result` null).
std::vector<OverallKernelEvent> ReadOverlapCategories(std::unique_ptr<SqliteResultSet> result);

}  // namespace Vorn::Module::Timeline
