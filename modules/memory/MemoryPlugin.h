/*
 * Joins MemoryModule and MemoryProtocol into one plugin named MODULE_MEMORY, adding no state or
 * behaviour of its own.
 */
#pragma once

#include "modules/memory/MemoryProtocol.h"
#include "modules/memory/MemoryModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

class MemoryPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::MemoryModule, Vorn::Protocol::MemoryProtocol> {
public:
    MemoryPlugin() : ModulePlugin(MODULE_MEMORY) {}
};

}  // namespace Vorn::Module::Memory
