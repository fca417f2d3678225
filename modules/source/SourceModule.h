/*
 * Declares the source module, which names itself MODULE_SOURCE and supplies its own handler table.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class SourceModule : public BaseModule {
public:
    SourceModule() { moduleName = MODULE_SOURCE; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
