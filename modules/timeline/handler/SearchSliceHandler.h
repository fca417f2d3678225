#pragma once
// "search/slice": the index-th match (1-based, in start-time order) of the search text in one
// trace database, over the whole database or over the listed lanes inside their windows.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class SearchSliceHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
