#pragma once
// "unit/threadTraces": the slices of one lane, or of several threads merged into one lane,
// inside a time window, as rows by call depth. The render engine fills the rows; the handler
// checks the window, the lane's database and the overlap analysis, and resolves python-stack
// lanes.
//
//   threadIdList ["4", "5"]: lane 4 rows [[a]], lane 5 rows [[b], [c]]
//     -> rows [[a, b] sorted by start, end, id], [c]], maxDepth the larger of both
// A list entry given twice is drawn once; one log line sums the list up.

#include <cstdint>
#include <memory>
#include <string>

#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class QueryThreadTracesHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
    // Command, card, path, process, thread and the joined thread list, joined by "_".
    std::string GetRequestKey(const Protocol::Request& request) override;

    void QueryThreadListTraces(const Protocol::UnitThreadTracesRequest& request,
                               Protocol::UnitThreadTracesResponse& response, uint64_t minTimestamp);

private:
    // Resolves the lane of `lane`, gets its track id and renders it into `body`; a lane an
    // imported trace does not have draws nothing.
    void RenderLane(Protocol::UnitThreadTracesParams& lane, Protocol::UnitThreadTracesBody& body,
                    uint64_t minTimestamp);
    // The track id of a resolved lane; 0 for a lane an imported trace does not have.
    static uint64_t LaneTrackId(const Protocol::UnitThreadTracesParams& lane);
};

}  // namespace Vorn::Module::Timeline
