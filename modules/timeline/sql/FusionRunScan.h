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
//
// The matches do not depend on the order: CollectFusionMatches gives all of them with what
// every order column reads, so that each order asked later is sorted from them in memory
// (OrderFusionMatches).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/timeline/sql/AdviceSqlRecords.h"
#include "protocol/AdvisorMessages.h"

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

// A match with what each order column reads of it; `rowNum` (from 1) is its place in the
// device's task order, the statement's order between equal keys.
struct FusionMatch {
    FusionMatchRow row;
    int64_t start = 0;     // as stored ("startTime")
    int64_t duration = 0;  // end - start ("duration")
    int64_t stream = 0;    // "tid": the stream, or the thread text's place among the matches'
    int64_t process = 0;   // "pid": the process text's place (one text for every profiler task)
    uint64_t rowNum = 0;
};

// The answer's row of a match, its depth read as a non-negative 32-bit number.
Protocol::FusibleOperatorItem ToFusibleOperatorItem(const FusionMatchRow& row, const std::string& rankId);

struct FusionScanAnswer {
    std::vector<FusionMatchRow> rows;  // the page
    uint64_t total = 0;                // matches before paging
};

enum class FusionScanOutcome { Answered, Failed, RunStatement };

FusionScanOutcome ScanFusibleOperators(Database& database, const FusionScanRequest& request,
                                       const std::vector<SqlFusionRule>& rules, FusionScanAnswer& answer);

// Every match of the device's tasks in the request's window, in task order (the request's
// order and page are not read); RunStatement where a value could order differently from the
// statement.
FusionScanOutcome CollectFusionMatches(Database& database, const FusionScanRequest& request,
                                       const std::vector<SqlFusionRule>& rules, std::vector<FusionMatch>& matches);

// The indices of `matches` in the statement's order of `orderBy` ("" for task order,
// "startTime", "duration", "pid", "tid", "name") and `order` ("ASC" or "DESC"); none for
// another column or direction, which only the statement orders.
std::optional<std::vector<uint32_t>> OrderFusionMatches(const std::vector<FusionMatch>& matches,
                                                        const std::string& orderBy, const std::string& order);

}  // namespace Vorn::Module::Timeline
