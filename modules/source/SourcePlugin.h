#pragma once

#include "modules/source/SourceProtocol.h"
#include "modules/source/SourceModule.h"
#include "server/ModulePlugin.h"
#include "server/SharedNames.h"

namespace Vorn::Module::Source {

class SourcePlugin : public Vorn::Server::ModulePlugin<Vorn::Module::SourceModule, Vorn::Protocol::SourceProtocol> {
public:
    SourcePlugin() : ModulePlugin(MODULE_SOURCE) {}
};

}  // namespace Vorn::Module::Source
