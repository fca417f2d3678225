#pragma once
// "search/count": how many slices of one trace database match the search text, over the
// whole database or over the listed lanes inside their locked windows. A rank without a
// database counts 0; only a bad lock range fails.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class SearchCountHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
