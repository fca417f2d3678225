/*
 * Ties the Triton module to the class that registers its JSON readers and writers, under the same
 * MODULE_TRITON name the module gives itself.
 */
#pragma once

#include "modules/triton/TritonProtocolUtil.h"
#include "modules/triton/TritonModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Triton {

class TritonPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::Triton::TritonModule, Vorn::Protocol::TritonProtocolUtil> {
public:
    TritonPlugin() : ModulePlugin(MODULE_TRITON) {}
};

}  // namespace Vorn::Module::Triton
