#pragma once
// The fusion advice over a profiler database in one ordered pass instead of one statement whose
// LEAD columns over every task of the device take seconds at 10^6 tasks. The tasks' operator
// types are read once (narrow rows, sorted here), the runs found in memory, and only the
// matched tasks read in full, then ordered as the statement orders them (order column, then
// row number). Rows, values and order equal the statement's; where this road could order a
// value differently (a NULL or non-integer key, an order column it does not know) it hands
// the request back and the caller runs the statement.
//
//   FusionScanRequest request{sqlParams, device, minimum, windowStart, windowEnd, pageSize, offset};
//   FusionScanAnswer answer;
//   switch (ScanFusibleOperators(database, request, rules, answer)) { ... }

#include <cstdint>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/sql/AdviceSqlRecords.h"

namespace Vorn::Module::Timeline {

// One step of a rule: the string ids whose text is the step's operator type.
using FusionStepIds = std::vector<int64_t>;
using FusionRuleIds = std::vector<FusionStepIds>;

// A run found: the position of its first task in the device's task order, and the first rule
// (in rule order) it matches.
struct FusionHit {
    size_t position = 0;
    size_t rule = 0;
};

// The runs of `opTypes` (string ids in task order) that match a rule, in task order; a run
// may overlap another, as the statement's rows may.
std::vector<FusionHit> FindFusionRuns(const std::vector<int64_t>& opTypes, const std::vector<FusionRuleIds>& rules);

struct FusionScanRequest {
    AdviceSqlParams params;  // order column, direction, window (relative; none when equal)
    int32_t deviceId = 0;
    uint64_t minimum = 0;  // the trace's first timestamp, subtracted from start times
    uint64_t pageSize = 0;
    uint64_t pageOffset = 0;
};

// A matched task as the statement's row reads: the texts and numbers of its columns.
struct FusionMatchRow {
    std::string id;
    std::string name;
    uint64_t startTime = 0;
    uint64_t duration = 0;
    std::string pid;
    std::string tid;
    uint64_t depth = 0;
    std::string originOpList;
    std::string fusedOp;
};

struct FusionScanAnswer {
    std::vector<FusionMatchRow> rows;  // the page
    uint64_t total = 0;                // matches before paging
};

enum class FusionScanOutcome { Answered, Failed, RunStatement };

FusionScanOutcome ScanFusibleOperators(Database& database, const FusionScanRequest& request,
                                       const std::vector<SqlFusionRule>& rules, FusionScanAnswer& answer);

}  // namespace Vorn::Module::Timeline
