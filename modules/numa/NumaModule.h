/*
 * Names the module MODULE_NUMA on construction and supplies its own handler registration to
 * BaseModule.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Numa {

class NumaModule : public Vorn::Module::BaseModule {
public:
    NumaModule() { moduleName = MODULE_NUMA; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module::Numa
