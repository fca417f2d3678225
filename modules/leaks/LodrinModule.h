/*
 * Declares the leaks module, whose handlers serve both leak and memory-snapshot requests.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class LodrinModule : public BaseModule {
public:
    LodrinModule() { moduleName = MODULE_LEAKS; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
