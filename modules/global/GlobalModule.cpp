#include "modules/global/GlobalModule.h"

#include <memory>

#include "framework/RequestLane.h"

#include "modules/global/CancelBaselineHandler.h"
#include "modules/global/CheckProjectValidHandler.h"
#include "modules/global/ClearProjectExplorerHandler.h"
#include "modules/global/DeleteProjectExplorerInfoHandler.h"
#include "modules/global/FilesGetHandler.h"
#include "modules/global/GetModuleConfigHandler.h"
#include "modules/global/GetProjectExplorerInfoHandler.h"
#include "modules/global/HeartCheckHandler.h"
#include "modules/global/SetBaselineHandler.h"
#include "modules/global/UpdateProjectExplorerInfoHandler.h"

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
    // The heart-check does no work: answered as it is taken, behind no other request.
    auto heartCheck = MakeHandler<HeartCheckHandler>(CMD_HEART_CHECK);
    heartCheck->isImmediate = true;
    AddHandler(std::move(heartCheck));
    AddHandler(MakeHandler<Global::FilesGetHandler>(CMD_FILES_GET));
    AddHandler(MakeHandler<UpdateProjectExplorerInfoHandler>(CMD_FILES_UPDATE_PROJECT_EXPLORER));
    AddHandler(MakeHandler<GetProjectExplorerInfoHandler>(CMD_FILES_GET_PROJECT_EXPLORER));
    AddHandler(MakeHandler<DeleteProjectExplorerInfoHandler>(CMD_FILES_DELETE_PROJECT_EXPLORER));
    AddHandler(MakeHandler<ClearProjectExplorerHandler>(CMD_FILES_CLEAR_PROJECT_EXPLORER));
    AddHandler(MakeHandler<CheckProjectValidHandler>(CMD_FILES_CHECK_PROJECT_VALID));
    // The one synchronous command: it runs on the request lane, and every later request,
    // a comparison above all, waits for the baseline it sets.
    auto setBaseline = MakeHandler<SetBaselineHandler>(CMD_GLOBAL_SET_BASELINE, false);
    setBaseline->changesState = std::string(EVERY_STATE);
    AddHandler(std::move(setBaseline));
    AddHandler(MakeHandler<CancelBaselineHandler>(CMD_GLOBAL_CANCEL_BASELINE));
    AddHandler(MakeHandler<Global::GetModuleConfigHandler>(CMD_MODULE_CONFIG_GET));
}

}  // namespace Vorn::Module
