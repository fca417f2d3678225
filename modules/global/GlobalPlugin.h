#pragma once

#include "modules/global/GlobalProtocol.h"
#include "modules/global/GlobalModule.h"
#include "framework/ModulePlugin.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Global {

class GlobalPlugin : public Vorn::Server::ModulePlugin<Vorn::Module::GlobalModule, Vorn::Protocol::GlobalProtocol> {
public:
    GlobalPlugin() : ModulePlugin(MODULE_GLOBAL) {}
};

}  // namespace Vorn::Module::Global
