/*
 * Declares the communication module, which sets its name on construction and registers its
 * handlers through RegisterHandlers.
 */
#pragma once

#include "framework/BaseModule.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

class CommunicationModule : public BaseModule {
public:
    CommunicationModule() { moduleName = MODULE_COMMUNICATION; }
    void RegisterHandlers() override;
};

}  // namespace Vorn::Module
