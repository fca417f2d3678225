#pragma once
// "moduleConfig/get": the configuration texts the loaded plug-ins offer, as one list.
//   plug-ins b (order 1: X, Y), a (order 1: Z), c (order 0: W) -> W, Z, X, Y

#include <string>
#include <vector>

#include "framework/Plugin.h"
#include "modules/global/GlobalHandler.h"

namespace Vorn::Module::Global {

class GetModuleConfigHandler : public GlobalHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing. The texts of every plug-in that offers some, plug-ins ordered by
    // their order key taken as an unsigned 8-bit value (the default -1 counts as 255), equal
    // keys in the map's name order; texts are neither merged nor deduplicated.
    static std::vector<std::string> CollectModuleConfigs(const Core::PluginsManager::PluginMap& plugins);
};

}  // namespace Vorn::Module::Global
