/*
 * Declares the operator module, which sets its own name on construction and registers its
 * handlers.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class OperatorModule : public BaseModule {
public:
    OperatorModule() { moduleName = MODULE_OPERATOR; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
