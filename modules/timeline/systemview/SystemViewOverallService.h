#pragma once
// The overall metric tree of one rank: how its end-to-end time splits into computing,
// not-overlapped communication and free time, the computing time by kernel category and the
// communication time by group.
//
//   Computing Time                      (overlap "Computing"; children from the kernels)
//     Conv / Flash Attention / Matmul / <user category> ... / Other
//   Communication(Not Overlapped) Time  (children per group, added by the repository)
//   Free Time
//   E2E Time                            (sum of the three)
//
// Free functions; all per-request state lives in the OverallMetricsContext passed in.

#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/systemview/OverallMetricsContext.h"
#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::SystemViewOverallService {

inline constexpr const char* COMPUTING_TIME = "Computing Time";
inline constexpr const char* COMMUNICATION_TIME = "Communication(Not Overlapped) Time";
inline constexpr const char* FREE_TIME = "Free Time";
inline constexpr const char* E2E_TIME = "E2E Time";
inline constexpr const char* OTHER = "Other";

// Fills the response's tree and unmatched keywords for the request's rank. On failure writes
// the message (where there is one) and records the error code for the request.
bool QueryOverall(Protocol::SystemViewOverallRequest& request, Protocol::SystemViewOverallResponse& response,
                  std::string& errorText, const std::shared_ptr<VirtualTraceDatabase>& database);

// After BuildOverlapNodes: the computing subtree, the unmatched keywords and the
// communication breakdown, in the order (and with the node ids) of one call after the other.
// With `communicationDatabase` (another connection to the same file) and a repository whose
// breakdown reads apart, the breakdown is read there meanwhile.
std::vector<std::string> ComputeOverallTree(OverallMetricsContext& context, SystemViewOverallRepoInterface& repo,
                                            const Protocol::SystemViewOverallParams& params,
                                            const std::shared_ptr<VirtualTraceDatabase>& database,
                                            const std::shared_ptr<VirtualTraceDatabase>& communicationDatabase,
                                            std::vector<Protocol::SystemViewStatItem>& data);

// Appends the four top nodes from the repository's overlap rows; the end-to-end time, 0 when
// the overlap information is incomplete (then nothing is appended).
double BuildOverlapNodes(OverallMetricsContext& context, SystemViewOverallRepoInterface& repo,
                         const Protocol::SystemViewOverallParams& params,
                         const std::shared_ptr<VirtualTraceDatabase>& database,
                         std::vector<Protocol::SystemViewStatItem>& data);

// Links each kernel to the host operator that launched it (one forward sweep per track and
// list), then classifies every kernel.
void QueryComputingData(OverallMetricsContext& context, const std::vector<Protocol::CustomClassificationRule>& rules);

// Builds and summarises the subtree of the first top node ("Computing Time").
void SummarizeMetrics(OverallMetricsContext& context, std::vector<Protocol::SystemViewStatItem>& data);
void SummarizeNode(OverallMetricsContext& context, Protocol::SystemViewStatItem& node, uint32_t depth);
Protocol::SystemViewStatItem& FindOrAddChild(OverallMetricsContext& context,
                                             std::vector<Protocol::SystemViewStatItem>& children,
                                             const std::string& name);

// Keywords, as written, that occur in no matched host operator name; empty without kernels.
std::vector<std::string> CollectUnmatchedKeywords(const OverallMetricsContext& context,
                                                  const std::vector<Protocol::CustomClassificationRule>& rules);

// The kernels below `categoryPath`, optionally filtered by name, as detail rows.
std::vector<OverallDetailRow> CollectKernelDetails(const OverallMetricsContext& context,
                                                   const std::vector<std::string>& categoryPath, uint64_t minTimestamp,
                                                   const std::string& nameFilter);

// Drill-down of "Computing Time": the kernels below params.categoryList[1..], filtered by
// params.name (letter case ignored), sorted and paged into the response. context.succeeded
// tells whether the repository delivered kernels (an empty page is still a success).
void QueryMoreDetails(const std::shared_ptr<VirtualTraceDatabase>& database,
                      const Protocol::SystemViewOverallParams& params,
                      Protocol::UnitThreadsOperatorsResponse& response, uint64_t minTimestamp,
                      OverallMetricsContext& context);

// Drill-down of "Communication(Not Overlapped) Time" (operations that overlap not-overlapped
// time) or "Communication Time" (all of them) for the group in params.categoryList[1].
// context.succeeded tells whether any operation was found.
void QueryCommunicationMoreDetails(const std::shared_ptr<VirtualTraceDatabase>& database,
                                   const Protocol::SystemViewOverallParams& params,
                                   Protocol::UnitThreadsOperatorsResponse& response, uint64_t minTimestamp,
                                   OverallMetricsContext& context);

// Orders `rows` by params.orderBy ("startTime" or "duration"; ascending for "ascend" or
// "Ascend") and makes the page params.current of params.pageSize the response's rows.
// `rows` may be the response's own row list.
void SortAndPageDetails(std::vector<OverallDetailRow>& rows, const Protocol::SystemViewOverallParams& params,
                        Protocol::UnitThreadsOperatorsResponse& response);

// Two decimals, halves away from zero.
double RoundToHundredths(double value);
// Percentage of `part` in `whole`, two decimals; 0 when `whole` is 0.
double RatioOf(double part, double whole);

}  // namespace Vorn::Module::Timeline::SystemViewOverallService
