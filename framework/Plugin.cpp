/*
 * Collects plug-ins in two stages: Register, reached through PluginRegister, parks them in a
 * pending list, and LoadPlugins moves them into the map that GetAllPlugins returns, with one mutex
 * guarding both containers.
 */
#include "framework/Plugin.h"

#include "framework/BaseModule.h"
#include "framework/ProtocolUtil.h"

namespace Vorn::Core {

std::unique_ptr<Module::BaseModule> BasePlugin::CreateModule()
{
    return nullptr;
}

std::unique_ptr<Protocol::ProtocolUtil> BasePlugin::GetProtocolUtil()
{
    return nullptr;
}

PluginsManager* PluginsManager::Instance()
{
    // Built on first use, so static PluginRegister objects can register in whatever order they are
    // constructed.
    static PluginsManager instance;
    return &instance;
}

void PluginsManager::Register(std::unique_ptr<BasePlugin> plugin)
{
    if (plugin == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(plugin));
}

void PluginsManager::LoadPlugins()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& plugin : pending) {
        const std::string name = plugin->GetName();
        plugins.emplace(name, std::move(plugin));
    }
    // Also destroys a plug-in whose name was already taken.
    pending.clear();
}

const PluginsManager::PluginMap& PluginsManager::GetAllPlugins()
{
    std::lock_guard<std::mutex> lock(mutex);
    return plugins;
}

PluginRegister::PluginRegister(std::unique_ptr<BasePlugin> plugin)
{
    PluginsManager::Instance()->Register(std::move(plugin));
}

}  // namespace Vorn::Core
