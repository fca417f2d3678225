/*
 * Creates the plug-ins' modules and hands each request to the module stored under its moduleName.
 * The constructor fills the map, so plug-ins must be registered before the first Instance call.
 */
#include "server/ModuleManager.h"

#include "framework/Plugin.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"

namespace Vorn::Server {

ModuleManager* ModuleManager::Instance()
{
    static ModuleManager instance;
    return &instance;
}

ModuleManager::ModuleManager()
{
    Init();
}

ModuleManager::~ModuleManager()
{
    std::lock_guard<std::mutex> lock(mutex);
    moduleMap.clear();
}

void ModuleManager::Init()
{
    std::lock_guard<std::mutex> lock(mutex);
    moduleMap.clear();
    for (const auto& [name, plugin] : Core::PluginsManager::Instance()->GetAllPlugins()) {
        std::unique_ptr<Module::BaseModule> module = plugin->CreateModule();
        if (module == nullptr) {
            continue;
        }
        // Handlers are registered before the module enters the map, so a module found there
        // already has them.
        module->RegisterHandlers();
        moduleMap.emplace(name, std::move(module));
    }
}

// The request must not be null. On an unknown module or a failed session check it stays with the
// caller; only the last step moves it out.
void ModuleManager::Dispatch(std::unique_ptr<Protocol::Request>& request)
{
    const std::string moduleName = request->moduleName;
    const auto it = moduleMap.find(moduleName);
    if (it == moduleMap.end()) {
        ServerLog::Error("Failed to dispatch to module");
        return;
    }
    if (!WsSessionManager::Instance()->CheckSession()) {
        ServerLog::Error("Invalid session found when dispatch");
        return;
    }
    it->second->OnRequest(std::move(request));
}

}  // namespace Vorn::Server
