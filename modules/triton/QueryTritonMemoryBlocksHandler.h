#pragma once
// "Triton/memory/blocks": the blocks of a scope whose segments live over the whole window,
// with their simulated addresses, the extremes of their sizes and times, and the scope's
// status. Without both timestamps the window is the whole scope.
//   {"scope": "ub", "_startTimestamp": 5, "_endTimestamp": 10}
// A window that ends before it starts fails.

#include <memory>

#include "modules/triton/TritonRequestHandler.h"

namespace Vorn::Module::Triton {

class QueryTritonMemoryBlocksHandler : public TritonRequestHandler {
public:
    QueryTritonMemoryBlocksHandler() { command = CMD_TRITON_MEMORY_BLOCKS; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Triton
