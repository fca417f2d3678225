/*
 * Names the module and declares the registration that builds its handlers from the command table.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class TimelineModule : public BaseModule {
public:
    TimelineModule() { moduleName = MODULE_TIMELINE; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
