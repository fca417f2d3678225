#pragma once
// "Triton/memory/basicInfo": the kernel name and the scopes of the last Triton import (empty
// before any import and after a failed one).

#include <memory>

#include "modules/triton/TritonRequestHandler.h"

namespace Vorn::Module::Triton {

class QueryTritonBasicInfoHandler : public TritonRequestHandler {
public:
    QueryTritonBasicInfoHandler() { command = CMD_TRITON_MEMORY_BASIC_INFO; }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Triton
