#pragma once
// The base of the triton module's handlers: named after the module, run on the request lane.

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Triton {

class TritonRequestHandler : public ModuleRequestHandler {
public:
    TritonRequestHandler()
    {
        moduleName = MODULE_TRITON;
        isAsync = false;
    }
};

}  // namespace Vorn::Module::Triton
