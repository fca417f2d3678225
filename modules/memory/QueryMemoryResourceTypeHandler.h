#pragma once
// "Memory/view/resourceType": the framework whose memory records a rank holds: "Ferrow" when
// an imported rank has records of that component, "Pytorch" otherwise (and always for a
// profiler database). A rank without memory data fails with 3112.

#include "modules/memory/MemoryRequestHandler.h"

namespace Vorn::Module::Memory {

class QueryMemoryResourceTypeHandler : public MemoryRequestHandler {
public:
    QueryMemoryResourceTypeHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Memory
