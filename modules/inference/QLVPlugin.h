/*
 * Ties the inference module to its protocol in one plugin, under the same module name the module
 * itself uses.
 */
#pragma once

#include "modules/inference/QLVProtocol.h"
#include "modules/inference/QLVModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::QLV {

class QLVPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::QLVModule, Vorn::Protocol::QLVProtocol> {
public:
    QLVPlugin() : ModulePlugin(MODULE_QLV) {}
};

}  // namespace Vorn::Module::QLV
