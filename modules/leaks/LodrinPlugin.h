/*
 * Joins the leaks module and its protocol reader in one plugin, under the name the module also
 * gives itself.
 */
#pragma once

#include "modules/leaks/LodrinProtocolUtil.h"
#include "modules/leaks/LodrinModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Lodrin {

class LodrinPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::LodrinModule, Vorn::Protocol::LodrinProtocolUtil> {
public:
    LodrinPlugin() : ModulePlugin(MODULE_LEAKS) {}
};

}  // namespace Vorn::Module::Lodrin
