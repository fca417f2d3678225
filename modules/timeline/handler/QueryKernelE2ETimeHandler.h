#pragma once
// "unit/kernelE2ETime": one page of the kernel end-to-end chains of a rank in a window, with
// their stage durations, status and timeline slices, and counts over every matching chain.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryKernelE2ETimeHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
