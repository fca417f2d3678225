#pragma once
// "unit/flows": every flow that starts or ends at one selected slice, grouped by category,
// from the trace database of the slice's rank. A slice without flows is no error.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryFlowsBySliceInfoHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
