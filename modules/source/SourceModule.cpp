/*
 * Fills the module's handler table with one handler object per source command, covering code
 * files, API lines, instructions, detail views, cacheline records and warp-stall reasons. Each
 * handler is handed over as a unique_ptr, so this code keeps none of them. The commands served
 * here need their JSON readers and writers in SourceProtocol as well.
 */
#include "modules/source/SourceModule.h"

#include "modules/source/handler/SourceDetailsHandlers.h"
#include "modules/source/handler/SourceInstructionHandlers.h"
#include "modules/source/handler/SourceLineHandlers.h"

namespace Vorn::Module {

void SourceModule::RegisterHandlers()
{
    // Without the clear, a second call would keep the old handlers, since the first one filed
    // under a command wins.
    requestHandlerMap.clear();
    // The command table; a command filed twice keeps its first handler.
    AddHandler(std::make_unique<Source::QueryCodeFileHandler>());
    AddHandler(std::make_unique<Source::QueryApiLineHandler>());
    AddHandler(std::make_unique<Source::QueryApiLineDynamicHandler>());
    AddHandler(std::make_unique<Source::QueryApiInstructionsHandler>());
    AddHandler(std::make_unique<Source::QueryApiInstructionsDynamicHandler>());
    AddHandler(std::make_unique<Source::QueryDetailsBaseInfoHandler>());
    AddHandler(std::make_unique<Source::QueryDetailsLoadInfoHandler>());
    AddHandler(std::make_unique<Source::QueryDetailsMemoryGraphHandler>());
    AddHandler(std::make_unique<Source::QueryDetailsMemoryTableHandler>());
    AddHandler(std::make_unique<Source::QueryInterCoreLoadAnalysisGraphHandler>());
    AddHandler(std::make_unique<Source::QueryDetailsRooflineHandler>());
    AddHandler(std::make_unique<Source::QueryCachelineRecordHandler>());
    AddHandler(std::make_unique<Source::QueryTopWarpStallReasonHandler>());
}

}  // namespace Vorn::Module
