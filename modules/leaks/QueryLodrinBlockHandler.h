#pragma once
// "Memory/leaks/blocks": a page of memory blocks (or all of them for the chart) with their
// inefficiency flags and the number of all matching ones.

#include "modules/leaks/LodrinRequestHandler.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinBlockHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Lodrin
