#pragma once
// "unit/threadTracesSummary": the busy intervals of one lane inside a time window, computed
// by the lane's trace database.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryThreadTracesSummaryHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
