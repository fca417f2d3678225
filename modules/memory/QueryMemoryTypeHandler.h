#pragma once
// "Memory/view/type": whether a rank's memory data holds static operator memory of graphs
// ({"type": "static", "graphId": ["g1", "g2"]}) or only dynamic allocations
// ({"type": "dynamic", "graphId": []}). A rank without memory data fails with 3122.

#include "modules/memory/MemoryRequestHandler.h"

namespace Vorn::Module::Memory {

class QueryMemoryTypeHandler : public MemoryRequestHandler {
public:
    QueryMemoryTypeHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Memory
