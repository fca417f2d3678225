#include "modules/global/GlobalModule.h"

#include <memory>

#include "modules/global/GetModuleConfigHandler.h"
#include "modules/global/GetProjectExplorerInfoHandler.h"
#include "modules/global/HeartCheckHandler.h"

namespace Vorn::Module {

namespace {

// A new handler of type T for `command`, named after the module.
template <typename T>
std::unique_ptr<ModuleRequestHandler> MakeHandler(const char* command, bool async = true)
{
    auto handler = std::make_unique<T>();
    handler->moduleName = MODULE_GLOBAL;
    handler->command = command;
    handler->isAsync = async;
    return handler;
}

}  // namespace

void GlobalModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(MakeHandler<HeartCheckHandler>(CMD_HEART_CHECK));
    AddHandler(MakeHandler<GetProjectExplorerInfoHandler>(CMD_FILES_GET_PROJECT_EXPLORER));
    AddHandler(MakeHandler<Global::GetModuleConfigHandler>(CMD_MODULE_CONFIG_GET));
}

}  // namespace Vorn::Module
