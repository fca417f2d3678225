/*
 * Ties the advisor module to its JSON readers and writers in one plugin, under the same name the
 * module carries.
 */
#pragma once

#include "modules/advisor/AdvisorProtocolUtil.h"
#include "modules/advisor/AdvisorModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Advisor {

class AdvisorPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::AdvisorModule, Vorn::Protocol::AdvisorProtocolUtil> {
public:
    AdvisorPlugin() : ModulePlugin(MODULE_ADVISOR) {}
};

}  // namespace Vorn::Module::Advisor
