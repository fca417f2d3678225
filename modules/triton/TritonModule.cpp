/*
 * Fills the module's request handler map with the handlers that answer the Triton queries for
 * memory blocks, basic info and memory usage.
 */
#include "modules/triton/TritonModule.h"

#include <memory>

#include "modules/triton/QueryTritonBasicInfoHandler.h"
#include "modules/triton/QueryTritonMemoryBlocksHandler.h"
#include "modules/triton/QueryTritonMemoryUsageHandler.h"

namespace Vorn::Module::Triton {

void TritonModule::RegisterHandlers()
{
    // Emptied first, so a repeated call builds the map anew.
    requestHandlerMap.clear();
    AddHandler(std::make_unique<QueryTritonMemoryBlocksHandler>());
    AddHandler(std::make_unique<QueryTritonBasicInfoHandler>());
    AddHandler(std::make_unique<QueryTritonMemoryUsageHandler>());
}

}  // namespace Vorn::Module::Triton
