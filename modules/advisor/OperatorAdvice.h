#pragma once
// The advice over single operators and calls of one rank: AI CPU operators to replace, retype
// or avoid; operator-library operators called often; single-operator compile-and-execute
// calls; optimizer steps that have a fused optimizer. The trace database selects and sorts;
// these computations own the tables, map the request onto the query record and cut the page.
//
//   AI CPU "indexput"                       -> "Try to replace indexput operator with equivalent operator."
//   AI CPU "cast" float16 -> int8           -> the data-type note listing the "cast" entry
//   AI CPU "equal" float16 -> bool, 25 us   -> "Duration exceeds 20 us, and modify code to avoid AI CPU operator"
//   "Optimizer.step#Adam.step"              -> replaceOptimizer "plusket.optim.NpuFusedAdam"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modules/advisor/AdvisorErrorCodes.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "protocol/AdvisorMessages.h"

namespace Vorn::Module::Timeline {
class VirtualTraceDatabase;
}

namespace Vorn::Module::Advisor {

inline constexpr int32_t ADVISOR_ERROR_QUERY_BRQNN = 9101;
inline constexpr int32_t ADVISOR_ERROR_QUERY_AFFINITY_OPTIMIZER = 9104;
inline constexpr int32_t ADVISOR_ERROR_QUERY_AI_CPU = 9105;
inline constexpr int32_t ADVISOR_ERROR_QUERY_DISPATCH = 9106;

inline constexpr uint64_t AiCpuDurationThreshold = 20;  // us
inline constexpr uint64_t BrqnnOpCountThreshold = 20;
inline constexpr uint64_t OperatorDispatchMinCount = 20;
inline constexpr const char* OperatorDispatchNote =
    "Please use `plusket.npu.set_compile_mode(jit_compile=False)` to disable jit compile in dynamic shape usage.";

const std::vector<std::string>& AiCpuReplaceableOpTypes();
// Lower-case operator type -> supported data types; "other" serves every type without an entry.
const std::map<std::string, AiCpuSupportedDataTypes>& AiCpuOpDataTypes();
const std::vector<std::string>& AiCpuOpSortColumns();
const std::vector<std::string>& BrqnnOpSortColumns();
const std::vector<std::string>& OperatorDispatchSortColumns();
const std::vector<std::string>& AffinityOptimizerSortColumns();
// Optimizer step name -> its fused replacement.
const std::map<std::string, std::string>& AffinityOptimizers();
// Every step name of the table, quoted and joined by commas, for the trace query's IN list.
std::string AffinityOptimizerNameList();

// The query record of a request: the sort column kept only when it is one of `columns`
// ("duration" otherwise), the order "ASC" only for "ascend".
AdvisorQueryParams MakeAdvisorQuery(const Protocol::AdvisorQueryParams& params,
                                    const std::vector<std::string>& columns);

// The note of one AI CPU row: the first rule that applies, or "".
std::string BuildAiCpuOpNote(const Protocol::AdvisorOpItem& row);

// Each fills its response body on success (count of all rows, dbPath, one page of rows). On
// false `errorCode` holds the failure: 3001 (no trace database), 2001 (no device; AI CPU and
// operator library), or the query's own code (9105, 9101, 9106, 9104).
bool QueryAiCpuOpAdvice(const Protocol::AdvisorQueryParams& params, Protocol::AICpuOperatorResponse& response,
                        int32_t& errorCode);
bool QueryBrqnnOpAdvice(const Protocol::AdvisorQueryParams& params, Protocol::BrqnnOperatorResponse& response,
                        int32_t& errorCode);
// The device lookup, the query and the page of the operator-library advice; `query` carries
// the rank id. Adds the number of all rows to the body's count.
bool FillBrqnnOpAdvice(Timeline::VirtualTraceDatabase& database, AdvisorQueryParams& query,
                       Protocol::BrqnnOperatorResponse& response, int32_t& errorCode);
bool QueryOperatorDispatch(const Protocol::AdvisorQueryParams& params, Protocol::OperatorDispatchResponse& response,
                           int32_t& errorCode);
bool QueryAffinityOptimizer(const Protocol::AdvisorQueryParams& params,
                            Protocol::AffinityOptimizerResponse& response, int32_t& errorCode);

}  // namespace Vorn::Module::Advisor
