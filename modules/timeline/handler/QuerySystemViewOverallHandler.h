#pragma once
// "systemView/overall": the overall metric tree of one rank (computing, not-overlapped
// communication, free and end-to-end time with their breakdowns) and the custom keywords that
// matched nothing. Unfiltered results are kept per file and rank until a parser reset.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QuerySystemViewOverallHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
