#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class MemoryModule : public BaseModule {
public:
    MemoryModule() { moduleName = MODULE_MEMORY; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
