#pragma once

#include "framework/BaseModule.h"
#include "server/SharedNames.h"

namespace Vorn::Module {

class GlobalModule : public BaseModule {
public:
    GlobalModule() { moduleName = MODULE_GLOBAL; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
