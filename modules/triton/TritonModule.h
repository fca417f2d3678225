/*
 * Declares the Triton module, which takes its name at construction and its handlers when
 * RegisterHandlers runs.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Triton {

class TritonModule : public Vorn::Module::BaseModule {
public:
    TritonModule() { moduleName = MODULE_TRITON; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module::Triton
