#pragma once
// Module plug-ins. Each module registers one plug-in through a static PluginRegister
// before main runs; LoadPlugins at server start makes them visible, ordered by name.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/HttpHandler.h"

namespace Vorn::Module {
class BaseModule;
}
namespace Vorn::Protocol {
class ProtocolUtil;
}

namespace Vorn::Core {

class BasePlugin {
public:
    explicit BasePlugin(const std::string& name) : name(name) {}
    BasePlugin(const BasePlugin&) = delete;
    BasePlugin& operator=(const BasePlugin&) = delete;
    virtual ~BasePlugin() = default;

    virtual std::unique_ptr<Module::BaseModule> CreateModule();
    virtual std::unique_ptr<Protocol::ProtocolUtil> GetProtocolUtil();
    virtual std::map<std::string, std::shared_ptr<HttpHandler>> GetHttpHandlers() { return {}; }
    virtual std::vector<std::string> GetModuleConfigs() { return {}; }
    virtual int GetConfigOrder() { return -1; }

    const std::string& GetName() const { return name; }

    std::string name;
};

class PluginsManager {
public:
    using PluginMap = std::map<std::string, std::unique_ptr<BasePlugin>>;

    static PluginsManager* Instance();

    // Keeps a registered plug-in until LoadPlugins. Called by PluginRegister.
    void Register(std::unique_ptr<BasePlugin> plugin);

    // Moves every registered plug-in into the name-ordered map. A name already loaded
    // keeps its first plug-in. Safe to call again.
    void LoadPlugins();

    // The loaded plug-ins by name. Stable once loading is done.
    const PluginMap& GetAllPlugins();

private:
    PluginsManager() = default;
    std::mutex mutex;
    std::vector<std::unique_ptr<BasePlugin>> pending;
    PluginMap plugins;
};

// A static object of this type registers its plug-in before main.
class PluginRegister {
public:
    explicit PluginRegister(std::unique_ptr<BasePlugin> plugin);
};

}  // namespace Vorn::Core
