#pragma once
// "unit/eventView": one page of the events of one process, optionally of some of its threads.
// Python-stack lane ids are turned into the thread and kind the database answers for.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryEventsViewHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
