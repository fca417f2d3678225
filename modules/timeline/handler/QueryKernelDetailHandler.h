#pragma once
// "unit/kernelDetails": one page of the kernel table of a rank's device. The trace database
// filters, orders and pages; this handler checks the request and fixes the device and time base.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryKernelDetailHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
