#pragma once
// "remote/delete": the front end removed some ranks. Their trace-parse state and caches are
// forgotten, and the global time range is registered again from the completed trace
// databases that remain, the way their import registered it. Always answers success.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class RemoteDeleteHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Rebuilds the time registry from the completed ranks; fills startTimeUpdated and
    // maxTimeStamp.
    static void UpdateTimeRange(Protocol::RemoteDeleteResponse& response);
};

}  // namespace Vorn::Module::Timeline
