#pragma once
// "unit/kernelE2ETime": one page of the kernel end-to-end chains of a rank in a window, with
// their stage durations, status and timeline slices, and counts over every matching chain.

#include <cstdint>
#include <memory>
#include <string>

#include "modules/timeline/TimelineRequestHandler.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::Timeline {

class QueryKernelE2ETimeHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // The first failed parameter check's text, in the order the checks run; empty when all
    // pass. `minTimestamp` is the global minimum the window is shifted by.
    static std::string CheckParams(const Protocol::KernelE2ETimeParams& params, uint64_t minTimestamp);
};

}  // namespace Vorn::Module::Timeline
