/*
 * Builds the leaks module's table of request handlers, one for each of five leak commands and
 * seven memory-snapshot commands. Each handler is created with its command already stored in it,
 * then handed over to the table of the base module. The commands are the same twelve for which
 * LodrinProtocolUtil registers request parsers and response writers, so adding or dropping one
 * means changing both places.
 */
#include "modules/leaks/LodrinModule.h"

#include <utility>

#include "modules/leaks/QueryLodrinAllocationHandler.h"
#include "modules/leaks/QueryLodrinBlockHandler.h"
#include "modules/leaks/QueryLodrinEventHandler.h"
#include "modules/leaks/QueryLodrinMemoryDetailHandler.h"
#include "modules/leaks/QueryLodrinPythonTraceHandler.h"
#include "modules/snapshot/MemSnapshotHandlers.h"

namespace Vorn::Module {

namespace {

template <typename Handler>
std::unique_ptr<Handler> Make(const char* command)
{
    // AddHandler is given the handler alone, with no separate command, so the handler has to carry
    // its command before it is passed on.
    auto handler = std::make_unique<Handler>();
    handler->command = command;
    return handler;
}

}  // namespace

void LodrinModule::RegisterHandlers()
{
    using namespace Lodrin;
    using namespace MemSnapshot;
    // Emptying the table first makes a repeated call rebuild it instead of adding to what an
    // earlier call left.
    requestHandlerMap.clear();
    AddHandler(Make<QueryLodrinAllocationHandler>(CMD_MEMORY_LEAKS_ALLOCATIONS));
    AddHandler(Make<QueryLodrinBlockHandler>(CMD_MEMORY_LEAKS_BLOCKS));
    AddHandler(Make<QueryLodrinMemoryDetailHandler>(CMD_MEMORY_LEAKS_DETAILS));
    AddHandler(Make<QueryLodrinPythonTraceHandler>(CMD_MEMORY_LEAKS_TRACES));
    AddHandler(Make<QueryLodrinEventHandler>(CMD_MEMORY_LEAKS_EVENTS));
    AddHandler(Make<QueryMemSnapshotBlockHandler>(CMD_MEMORY_SNAPSHOT_BLOCKS));
    AddHandler(Make<QueryMemSnapshotAllocationHandler>(CMD_MEMORY_SNAPSHOT_ALLOCATIONS));
    AddHandler(Make<QueryMemSnapshotAllocationLinesHandler>(CMD_MEMORY_SNAPSHOT_ALLOCATION_LINES));
    AddHandler(Make<QueryMemSnapshotEventHandler>(CMD_MEMORY_SNAPSHOT_EVENTS));
    AddHandler(Make<QueryMemSnapshotDetailHandler>(CMD_MEMORY_SNAPSHOT_DETAIL));
    AddHandler(Make<QueryMemSnapshotStateHandler>(CMD_MEMORY_SNAPSHOT_STATE));
    AddHandler(Make<QueryMemSnapshotLeakStatsHandler>(CMD_MEMORY_SNAPSHOT_LEAK_STATS));
}

}  // namespace Vorn::Module
