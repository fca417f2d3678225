#pragma once
// The "global" module: heart-check, module configuration, the project explorer, folder
// browsing, the project validity check and the baseline. One handler per command.

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class GlobalModule : public BaseModule {
public:
    GlobalModule() { moduleName = MODULE_GLOBAL; }

    // Empties the handler map, then files one new handler per command.
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
