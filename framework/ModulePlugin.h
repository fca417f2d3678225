#pragma once
// The plug-in shape every module shares: it names the module and creates its module
// object and its JSON converter.

#include <memory>
#include <string>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"

namespace Vorn::Server {

template <typename ModuleT, typename ProtocolT>
class ModulePlugin : public Core::BasePlugin {
public:
    explicit ModulePlugin(const std::string& name) : BasePlugin(name) {}

    std::unique_ptr<Module::BaseModule> CreateModule() override { return std::make_unique<ModuleT>(); }
    std::unique_ptr<Protocol::ProtocolUtil> GetProtocolUtil() override { return std::make_unique<ProtocolT>(); }
};

}  // namespace Vorn::Server
