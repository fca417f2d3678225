#pragma once
// "memcpy/total/list": the memory copies of a rank in a window, one row per stream (or
// thread) in text order with one child row per operation; paged by stream rows.

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/timeline/TimelineRequestHandler.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/kernel/MemcpyService.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class QueryMemcpyOverallHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    static bool QueryMemcpyOverall(const Protocol::MemcpyOverallRequest& request,
                                   Protocol::MemcpyOverallResponse& response,
                                   const std::shared_ptr<VirtualTraceDatabase>& database);
    // Fills `data` (one page of stream rows) and `count` (all stream rows).
    static void BuildMemcpyOverallItems(const std::vector<MemcpyRecord>& records,
                                        Protocol::MemcpyOverallResponse& response, uint32_t current,
                                        uint32_t pageSize);
};

}  // namespace Vorn::Module::Timeline
