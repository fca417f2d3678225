#pragma once

#include "framework/BaseModule.h"
#include "server/SharedNames.h"

namespace Vorn::Module {

class SummaryModule : public BaseModule {
public:
    SummaryModule() { moduleName = MODULE_SUMMARY; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
