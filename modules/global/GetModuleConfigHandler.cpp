#include "modules/global/GetModuleConfigHandler.h"

#include <algorithm>
#include <cstdint>

#include "framework/WsSession.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module::Global {

namespace {

struct ConfigEntry {
    uint8_t order = 0;
    std::vector<std::string> texts;
};

}  // namespace

std::vector<std::string> GetModuleConfigHandler::CollectModuleConfigs(const Core::PluginsManager::PluginMap& plugins)
{
    std::vector<ConfigEntry> entries;
    for (const auto& [name, plugin] : plugins) {
        if (plugin == nullptr) {
            continue;
        }
        std::vector<std::string> texts = plugin->GetModuleConfigs();
        if (texts.empty()) {
            continue;
        }
        entries.push_back({static_cast<uint8_t>(plugin->GetConfigOrder()), std::move(texts)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ConfigEntry& a, const ConfigEntry& b) { return a.order < b.order; });
    std::vector<std::string> configs;
    for (auto& entry : entries) {
        configs.insert(configs.end(), std::make_move_iterator(entry.texts.begin()),
                       std::make_move_iterator(entry.texts.end()));
    }
    return configs;
}

bool GetModuleConfigHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto response = std::make_unique<Protocol::ModuleConfigGetResponse>();
    response->configs = CollectModuleConfigs(Core::PluginsManager::Instance()->GetAllPlugins());
    SetBaseResponse(*request, *response);
    SendResponse(std::move(response), true, "", GLOBAL_RESPONSE_CODE);
    return true;
}

}  // namespace Vorn::Module::Global
