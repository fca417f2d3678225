#pragma once
// "kernel/total/list": the computing kernels of a device in a window, one row per kernel type
// and accelerator core, with counts, times and shares; grouped, sorted and paged in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/timeline/TimelineRequestHandler.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/kernel/KernelOverallService.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

class QueryKernelOverallHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Fills the response from the request; on failure leaves it empty and sets `errorText`.
    static bool QueryKernelOverall(const Protocol::KernelOverallRequest& request,
                                   Protocol::KernelOverallResponse& response, std::string& errorText,
                                   const std::shared_ptr<VirtualTraceDatabase>& database);
    // Rows with shares and rounded averages, the count of all groups, and the page.
    static void FillKernelOverallPage(const std::vector<KernelOverallStat>& statistics,
                                      Protocol::KernelOverallResponse& response, uint32_t current, uint32_t pageSize);
};

}  // namespace Vorn::Module::Timeline
