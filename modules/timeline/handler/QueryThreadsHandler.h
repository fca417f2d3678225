#pragma once
// "unit/threads": per-name statistics of the slices of several lanes inside a time window and
// a depth range, computed by the lane's trace database. Python-stack lanes are resolved first;
// a plain "pytorch" lane of "PYTORCH_API" leaves its python-function slices out.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryThreadsHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
