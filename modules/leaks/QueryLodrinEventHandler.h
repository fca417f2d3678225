#pragma once
// "Memory/leaks/events": a page of dump events and the number of all matching ones.

#include "modules/leaks/LodrinRequestHandler.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinEventHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Lodrin
