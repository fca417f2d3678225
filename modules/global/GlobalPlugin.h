#pragma once

#include "modules/global/GlobalProtocol.h"
#include "modules/global/GlobalModule.h"
#include "server/ModulePlugin.h"
#include "server/SharedNames.h"

namespace Vorn::Module::Global {

class GlobalPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::GlobalModule, Vorn::Protocol::GlobalProtocol> {
public:
    GlobalPlugin() : ModulePlugin(MODULE_GLOBAL) {}
};

}  // namespace Vorn::Module::Global
