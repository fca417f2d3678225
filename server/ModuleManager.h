#pragma once
// The process-wide registry of live modules, keyed by module name. Built on the first
// request from the loaded plug-ins; routes each decoded request to its module.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/BaseModule.h"
#include "protocol/ProtocolMessage.h"

namespace Vorn::Server {

class ModuleManager {
public:
    static ModuleManager* Instance();

    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;
    ~ModuleManager();

    // Hands `request` (never null) to the module named by its module name, leaving the
    // pointer empty; a refused request stays with the caller.
    void Dispatch(std::unique_ptr<Protocol::Request>& request);

private:
    ModuleManager();
    void Init();

    std::mutex mutex;
    // Written only while the instance is built, so Dispatch reads it without the lock.
    std::map<std::string, std::unique_ptr<Module::BaseModule>> moduleMap;
};

}  // namespace Vorn::Server
