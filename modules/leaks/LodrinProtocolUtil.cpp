/*
 * Tells the protocol layer how to read each request of the leaks module and how to write its
 * responses and events. Requests need a parser of their own type, while the responses all go
 * through one JSON writer. Each of the three registration methods fills its own table while
 * holding the mutex they share.
 */
#include "modules/leaks/LodrinProtocolUtil.h"

#include "modules/timeline/protocol/TimelineProtocol.h"
#include "protocol/LodrinMessages.h"
#include "protocol/SnapshotMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

void LodrinProtocolUtil::RegisterRequestParsers()
{
    // The lock is held until the method returns. A std::mutex is not recursive, so the three
    // methods must not call one another.
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_MEMORY_LEAKS_ALLOCATIONS, RequestParserEntry<LodrinMemoryAllocationRequest>);
    AddRequestParser(CMD_MEMORY_LEAKS_BLOCKS, RequestParserEntry<LodrinMemoryBlockRequest>);
    AddRequestParser(CMD_MEMORY_LEAKS_DETAILS, RequestParserEntry<LodrinMemoryDetailRequest>);
    AddRequestParser(CMD_MEMORY_LEAKS_TRACES, RequestParserEntry<LodrinPythonTraceRequest>);
    AddRequestParser(CMD_MEMORY_LEAKS_EVENTS, RequestParserEntry<LodrinEventRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_BLOCKS, RequestParserEntry<MemSnapshotBlocksRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_ALLOCATIONS, RequestParserEntry<MemSnapshotAllocationsRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_ALLOCATION_LINES, RequestParserEntry<MemSnapshotAllocationLinesRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_EVENTS, RequestParserEntry<MemSnapshotEventsRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_DETAIL, RequestParserEntry<MemSnapshotDetailRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_STATE, RequestParserEntry<MemSnapshotStateRequest>);
    AddRequestParser(CMD_MEMORY_SNAPSHOT_LEAK_STATS, RequestParserEntry<MemSnapshotLeakStatsRequest>);
}

void LodrinProtocolUtil::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    // This list has to name the same twelve commands as the request parsers above, since a command
    // is entered in each table separately.
    for (const char* command :
         {CMD_MEMORY_LEAKS_ALLOCATIONS, CMD_MEMORY_LEAKS_BLOCKS, CMD_MEMORY_LEAKS_DETAILS, CMD_MEMORY_LEAKS_TRACES,
          CMD_MEMORY_LEAKS_EVENTS, CMD_MEMORY_SNAPSHOT_BLOCKS, CMD_MEMORY_SNAPSHOT_ALLOCATIONS,
          CMD_MEMORY_SNAPSHOT_ALLOCATION_LINES, CMD_MEMORY_SNAPSHOT_EVENTS, CMD_MEMORY_SNAPSHOT_DETAIL,
          CMD_MEMORY_SNAPSHOT_STATE, CMD_MEMORY_SNAPSHOT_LEAK_STATS}) {
        AddResponseWriter(command, WriteJsonResponseBody);
    }
}

void LodrinProtocolUtil::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    // The parse and snapshot events are written by the generic JSON writer; the module reset and
    // the all-pages event go through adapters of their own.
    AddEventWriter(EVENT_PARSE_LEAKS_MEMORY_COMPLETED, WriteJsonEventBody);
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
    AddEventWriter(EVENT_ALL_PAGES_SUCCESS, AllSuccessEventAdapter);
    AddEventWriter(EVENT_PARSE_MEM_SNAPSHOT_PROGRESS, WriteJsonEventBody);
    AddEventWriter(EVENT_PARSE_MEM_SNAPSHOT_SLICE_READY, WriteJsonEventBody);
}

}  // namespace Vorn::Protocol
