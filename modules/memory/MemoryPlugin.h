#pragma once

#include "modules/memory/MemoryProtocol.h"
#include "modules/memory/MemoryModule.h"
#include "server/ModulePlugin.h"
#include "server/SharedNames.h"

namespace Vorn::Module::Memory {

class MemoryPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::MemoryModule, Vorn::Protocol::MemoryProtocol> {
public:
    MemoryPlugin() : ModulePlugin(MODULE_MEMORY) {}
};

}  // namespace Vorn::Module::Memory
