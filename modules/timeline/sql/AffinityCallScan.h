#pragma once
// The framework calls of the affinity-API advice over a profiler database, read as narrow rows
// (in row-id ranges side by side, on read-only connections of their own where they open) and
// ordered in memory instead of by the statement's sort, which at 10^6 calls costs about five
// times the read itself. The outermost calls are chosen per thread as the statement's
// rows would give them: same rows, values, order and positions. Where this road could order
// two calls differently from the statement (a thread or start that is not all integers or all
// texts of digits, or two calls of a thread with the same start while the statement would not
// hand them to its sort in row-id order) it touches nothing and hands the request back: the
// caller runs the statement.
//
//   AffinityScanRequest request{startTime, endTime, minimum};
//   if (ScanAffinityCalls(database, request, isListed, calls, hits) == AffinityScanOutcome::RunStatement) { ... }

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/sql/AffinityCallTable.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

struct AffinityScanRequest {
    uint64_t startTime = 0;  // the window, relative; none when both ends are equal
    uint64_t endTime = 0;
    uint64_t minimum = 0;  // subtracted from start and end times
};

enum class AffinityScanOutcome { Answered, RunStatement };

// Each thread's outermost calls into `table` (empty before), the listed ones among its hits;
// one group per global thread id (read as unsigned, negative as 0). The calls' own columns are
// read and the subtractions done in memory; where a value needs SQLite's conversion (a real, a
// blob, a text that is not 1-18 digits) a statement doing the type tests and subtractions reads
// them instead.
AffinityScanOutcome ScanAffinityCallTable(Database& database, const AffinityScanRequest& request,
                                          const std::function<bool(const std::string&)>& isListed,
                                          AffinityCallTable& table);

// Appends each thread's outermost calls to `calls` and the positions of those `isListed`
// accepts to `hits`, both keyed by the global thread id (read as unsigned, negative as 0).
AffinityScanOutcome ScanAffinityCalls(Database& database, const AffinityScanRequest& request,
                                      const std::function<bool(const std::string&)>& isListed,
                                      std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                      std::map<uint64_t, std::vector<uint32_t>>& hits);

}  // namespace Vorn::Module::Timeline
