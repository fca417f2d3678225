#pragma once
// "flow/categoryEvents": every flow of one category inside a time window, narrowed to the
// locked lanes, computed by the render engine.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryFlowCategoryEventsHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
