/*
 * Binds the NUMA module and its protocol util into one plugin type, handing MODULE_NUMA to the
 * base class.
 */
#pragma once

#include "modules/numa/NumaProtocolUtil.h"
#include "modules/numa/NumaModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Numa {

class NumaPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::Numa::NumaModule, Vorn::Protocol::NumaProtocolUtil> {
public:
    NumaPlugin() : ModulePlugin(MODULE_NUMA) {}
};

}  // namespace Vorn::Module::Numa
