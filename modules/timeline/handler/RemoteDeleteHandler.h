#pragma once
// "remote/delete": the front end removed some ranks. Their trace-parse state and caches are
// forgotten, and the global time range is registered again from the completed trace
// databases that remain, the way their import registered it. Always answers success.

#include <memory>
#include <set>
#include <string>

#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class RemoteDeleteHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Rebuilds the time registry from the completed ranks, without what the `deleted` ones
    // registered; fills startTimeUpdated and maxTimeStamp.
    static void UpdateTimeRange(Protocol::RemoteDeleteResponse& response, const std::set<std::string>& deleted = {});
};

}  // namespace Vorn::Module::Timeline
