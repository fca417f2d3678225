#pragma once
// "Triton/memory/usage": the segments of a scope alive at one time, with their blocks.
//   {"scope": "ub", "timestamp": 7}

#include <memory>

#include "modules/triton/TritonRequestHandler.h"

namespace Vorn::Module::Triton {

class QueryTritonMemoryUsageHandler : public TritonRequestHandler {
public:
    QueryTritonMemoryUsageHandler() { command = CMD_TRITON_MEMORY_USAGE; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Triton
