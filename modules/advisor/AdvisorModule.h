/*
 * Names the advisor module and declares its own registration of request handlers.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class AdvisorModule : public BaseModule {
public:
    AdvisorModule() { moduleName = MODULE_ADVISOR; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
