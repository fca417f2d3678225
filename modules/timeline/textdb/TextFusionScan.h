#pragma once
// The fusion advice over an imported trace in one narrow pass instead of the statement whose
// LEAD columns over every kernel of the device take about a second at 3 * 10^5 kernels, every
// time an order is asked. The device's kernels (each joined with its slice, as the statement
// joins them) are read as their operator type and their slice's lane and start, in the kernel
// table's row-id parts side by side, ordered here, the runs found in memory (FindFusionRuns)
// and only the matched kernels read in full (a few parts side by side too), with what each
// order column of the statement reads. Rows, values and order equal the statement's;
// where this road could order two kernels or two values otherwise (two kernels of one lane
// with one start, which the statement orders as its plan reads them; a start, duration,
// process or thread that is not of the type it compares) it hands the request back.
//
//   TextFusionRequest request{sqlParams, deviceText, minimum};
//   std::vector<FusionMatch> matches;
//   if (CollectTextFusionMatches(database, request, rules, matches) == FusionScanOutcome::Answered) ...
//   OrderFusionMatches(matches, "pid", "ASC");   // any order, in memory

#include <cstdint>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/sql/AdviceSqlRecords.h"
#include "modules/timeline/sql/FusionRunScan.h"

namespace Vorn::Module::Timeline {

struct TextFusionRequest {
    AdviceSqlParams params;  // the window (relative; none when its ends are equal); the order is not read
    std::string deviceId;    // as "kernel_detail" stores it
    uint64_t minimum = 0;    // subtracted from kernel starts
};

// Every match of the device's kernels in the window, in the statement's row order ("row_num"),
// each with its answer's texts and numbers and its order keys; the processes and threads keyed
// by their texts' places among the matches'.
FusionScanOutcome CollectTextFusionMatches(Database& database, const TextFusionRequest& request,
                                           const std::vector<SqlFusionRule>& rules, std::vector<FusionMatch>& matches);

}  // namespace Vorn::Module::Timeline
