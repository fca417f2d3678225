/*
 * Fills the module's request map with its one handler, emptying the map first so that a repeated
 * call starts afresh.
 */
#include "modules/numa/NumaModule.h"

#include <memory>

#include "modules/numa/QueryNumaOverviewHandler.h"

namespace Vorn::Module::Numa {

void NumaModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<QueryNumaOverviewHandler>());
}

}  // namespace Vorn::Module::Numa
