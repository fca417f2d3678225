#pragma once
// "Memory/leaks/details": the tree of memory owners of one device at one instant.

#include "modules/leaks/LodrinRequestHandler.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinMemoryDetailHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Lodrin
