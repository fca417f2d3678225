#include "modules/memory/MemoryModule.h"

#include <memory>

#include "modules/memory/FindSliceByAllocationTimeHandler.h"
#include "modules/memory/MemoryTables.h"
#include "modules/memory/OperatorMemoryService.h"
#include "modules/memory/QueryMemoryComponentHandler.h"
#include "modules/memory/QueryMemoryOperatorHandler.h"
#include "modules/memory/QueryMemoryOperatorSizeHandler.h"
#include "modules/memory/QueryMemoryResourceTypeHandler.h"
#include "modules/memory/QueryMemoryStaticOperatorGraphHandler.h"
#include "modules/memory/QueryMemoryStaticOperatorListHandler.h"
#include "modules/memory/QueryMemoryStaticOperatorSizeHandler.h"
#include "modules/memory/QueryMemoryTypeHandler.h"
#include "modules/memory/QueryMemoryViewHandler.h"
#include "modules/timeline/render/RenderEngine.h"

namespace Vorn::Module {

void MemoryModule::RegisterHandlers()
{
    requestHandlerMap.clear();
    AddHandler(std::make_unique<Memory::QueryMemoryTypeHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryResourceTypeHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryOperatorHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryComponentHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryViewHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryOperatorSizeHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryStaticOperatorGraphHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryStaticOperatorListHandler>());
    AddHandler(std::make_unique<Memory::QueryMemoryStaticOperatorSizeHandler>());
    // The process's one render engine: the timeline module gives it its data engine.
    std::shared_ptr<Timeline::RenderEngine> renderEngine = Timeline::RenderEngine::Instance();
    auto service = std::make_shared<Memory::OperatorMemoryService>(std::make_shared<Memory::OperatorTable>(),
                                                                   std::make_shared<Memory::OpMemoryTable>());
    AddHandler(std::make_unique<Memory::FindSliceByAllocationTimeHandler>(std::move(renderEngine), std::move(service)));
}

}  // namespace Vorn::Module
