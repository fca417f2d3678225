#pragma once
// The base facts of a cluster for "summary/queryTopData": ranks, steps, data size, collection
// start (ms) and duration (µs). A cluster whose database lacks the start or the duration gets
// both computed from its communication records and step statistics, and written back.
// Failures are warnings only; the record keeps what was read.

#include <memory>

#include "modules/communication/VirtualClusterDatabase.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

// The stored base information; start and duration recomputed when either is 0.
bool QuerySummaryBaseInfo(Protocol::SummaryBaseInfo& info, const std::shared_ptr<VirtualClusterDatabase>& database);
// Start = earliest communication start (ns ÷ 10^6), duration = the larger of the span in µs
// and the largest rank total over every step; both stored.
bool UpdateClusterBaseInfo(Protocol::SummaryBaseInfo& info, const std::shared_ptr<VirtualClusterDatabase>& database);
// `compare` from the request's cluster; `baseline` from the baseline cluster in compare mode.
void FillTopRankBaseInfo(const Protocol::SummaryTopRankRequest& request, Protocol::SummaryTopRankResponse& response);

}  // namespace Vorn::Module::Summary
