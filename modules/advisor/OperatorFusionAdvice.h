#pragma once
// Operator-fusion advice: runs of device kernels that one fused operator replaces. The trace
// database matches the rule table in one statement; this file owns the table and maps the
// request onto the query record.
//
//   kernel types "Cast", "LayerNorm", "Cast", "LayerNorm", "Cast"
//     -> two rows (first and third kernel), originOpList "Cast, LayerNorm, Cast", fusedOp "LayerNorm"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/advisor/AdvisorErrorCodes.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "protocol/AdvisorMessages.h"

namespace Vorn::Module::Timeline {
class VirtualTraceDatabase;
}

namespace Vorn::Module::Advisor {

// The seven rules, in order of precedence (types compared exactly, case included).
const std::vector<FusionRule>& FusionRules();
// "startTime", "duration", "pid", "tid", "name".
const std::vector<std::string>& FusedOpSortColumns();

// The rank's trace database; null, with `errorCode` 3001 after a log line, when there is none.
std::shared_ptr<Timeline::VirtualTraceDatabase> GetFusedOpAdviceDatabase(const Protocol::AdvisorQueryParams& params,
                                                                          int32_t& errorCode);
// One page of matches into `result` (count of all matches, dbPath). False with `errorCode`
// 3001 (no trace database), 2001 (no device) or 9107 (the trace query failed).
bool QueryFusedOpAdvice(const Protocol::AdvisorQueryParams& params, Protocol::FusibleOperatorResult& result,
                        int32_t& errorCode);

}  // namespace Vorn::Module::Advisor
