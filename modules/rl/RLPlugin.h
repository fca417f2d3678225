/*
 * Ties the module and its protocol together as one plugin, under the MODULE_RL name the module
 * also uses.
 */
#pragma once

#include "modules/rl/RLProtocol.h"
#include "modules/rl/RLModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::RL {

class RLPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::RLModule, Vorn::Protocol::RLProtocol> {
public:
    RLPlugin() : ModulePlugin(MODULE_RL) {}
};

}  // namespace Vorn::Module::RL
