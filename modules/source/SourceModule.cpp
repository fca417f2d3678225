#include "modules/source/SourceModule.h"

#include "modules/source/handler/SourceInstructionHandlers.h"
#include "modules/source/handler/SourceLineHandlers.h"

namespace Vorn::Module {

void SourceModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    // The command table; a command filed twice keeps its first handler.
    AddHandler(std::make_unique<Source::QueryCodeFileHandler>());
    AddHandler(std::make_unique<Source::QueryApiLineHandler>());
    AddHandler(std::make_unique<Source::QueryApiLineDynamicHandler>());
    AddHandler(std::make_unique<Source::QueryApiInstructionsHandler>());
    AddHandler(std::make_unique<Source::QueryApiInstructionsDynamicHandler>());
}

}  // namespace Vorn::Module
