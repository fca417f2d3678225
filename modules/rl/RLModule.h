/*
 * Declares the module that carries the MODULE_RL name and serves pipeline requests.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class RLModule : public BaseModule {
public:
    RLModule() { moduleName = MODULE_RL; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
