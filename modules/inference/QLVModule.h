/*
 * Declares the inference module, which names itself on construction and registers its handlers
 * separately.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class QLVModule : public BaseModule {
public:
    QLVModule() { moduleName = MODULE_QLV; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
