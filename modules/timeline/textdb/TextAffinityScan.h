#pragma once
// The framework calls of the affinity-API advice over an imported trace, read as narrow rows in
// row-id parts side by side (each on a read-only connection of its own) and ordered in memory,
// instead of by the statement that walks every slice of the trace along the lane index, looks
// each one up and sorts them: at 6.7 * 10^5 calls that takes about a second, and as long again
// for a window of a tenth of the trace. The outermost calls are chosen per lane as from the
// statement's rows: same rows, values, order and positions. Where this road could order two
// calls otherwise (a start that is not an integer; two calls of a lane with one start while the
// statement would not hand them to its sort in row-id order) it touches nothing and hands the
// request back: the caller runs the statement.
//
//   AffinityScanRequest request{startTime, endTime, minimum};
//   if (ScanTextAffinityCallTable(database, request, isListed, table) == AffinityScanOutcome::RunStatement) ...

#include <functional>
#include <string>

#include "database/Database.h"
#include "modules/timeline/sql/AffinityCallScan.h"
#include "modules/timeline/sql/AffinityCallTable.h"

namespace Vorn::Module::Timeline {

// Each lane's outermost calls into `table` (empty before), the listed ones among its hits; one
// group per lane key (the track id read as unsigned, negative as 0), as the statement's road
// groups them.
AffinityScanOutcome ScanTextAffinityCallTable(Database& database, const AffinityScanRequest& request,
                                              const std::function<bool(const std::string&)>& isListed,
                                              AffinityCallTable& table);

}  // namespace Vorn::Module::Timeline
