/*
 * Binds the source module and its JSON protocol into one plugin under MODULE_SOURCE, the name the
 * module itself carries.
 */
#pragma once

#include "modules/source/SourceProtocol.h"
#include "modules/source/SourceModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Source {

class SourcePlugin : public Vorn::Server::ModulePlugin<Vorn::Module::SourceModule, Vorn::Protocol::SourceProtocol> {
public:
    SourcePlugin() : ModulePlugin(MODULE_SOURCE) {}
};

}  // namespace Vorn::Module::Source
