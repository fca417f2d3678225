#pragma once
// "unit/one/kernelDetail": where one kernel, named with its start, lies on the timeline (slice
// id, process, thread, depth and track kind).

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryOneKernelHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
