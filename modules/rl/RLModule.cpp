/*
 * Fills the module's request map with the one pipeline handler, dropping earlier entries first.
 */
#include "modules/rl/RLModule.h"

#include <memory>

#include "modules/rl/RLRequestHandler.h"

namespace Vorn::Module {

void RLModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<RL::RLPipelineHandler>());
}

}  // namespace Vorn::Module
