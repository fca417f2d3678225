#pragma once
// "unit/threadDetail": the detail panel of one slice of a lane. The handler checks the slice
// id and resolves python-stack lanes; the render engine fills the panel.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryThreadDetailHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
