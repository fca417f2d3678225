#pragma once
// The communication figures (transit time, wait time, bandwidth per transport) of a
// communication slice, added to its detail panel. They come from the cluster database of the
// rank's cluster, or from the rank's own communication-detail database: its folder's
// "analysis.db", or a cache converted from its "communication.json". Whatever is missing on the
// way ends the lookup silently and leaves the detail as it was.

#include <string>

#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

void AddCommunicationDetail(const Protocol::ThreadDetailParams& params, const std::string& operatorName,
                            Protocol::UnitThreadDetailResponse& detail);

}  // namespace Vorn::Module::Timeline
