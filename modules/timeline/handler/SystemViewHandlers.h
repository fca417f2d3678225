#pragma once
// "unit/systemView" (per-name statistics of one layer) and "unit/systemViewTrace" (the
// layer's single events): one procedure over the rank's trace database, which groups, orders
// and pages.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QuerySystemViewHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QuerySystemViewTraceHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
