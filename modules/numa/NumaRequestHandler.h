#pragma once
// The base of the numa module's handlers: named after the module, run on the request lane.

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Numa {

class NumaRequestHandler : public ModuleRequestHandler {
public:
    NumaRequestHandler()
    {
        moduleName = MODULE_NUMA;
        isAsync = false;
    }
};

}  // namespace Vorn::Module::Numa
