/*
 * Registers, by command or event name, the functions that read Triton requests from JSON and write
 * responses and events to it. Requests need a parser for each message type, while the responses
 * share one writer. Each method holds the mutex while it adds its entries.
 */
#include "modules/triton/TritonProtocolUtil.h"

#include "protocol/TritonMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

void TritonProtocolUtil::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_TRITON_MEMORY_BLOCKS, RequestParserEntry<TritonMemoryBlocksRequest>);
    AddRequestParser(CMD_TRITON_MEMORY_BASIC_INFO, RequestParserEntry<TritonBasicInfoRequest>);
    AddRequestParser(CMD_TRITON_MEMORY_USAGE, RequestParserEntry<TritonMemoryUsageRequest>);
}

void TritonProtocolUtil::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    for (const char* command : {CMD_TRITON_MEMORY_BLOCKS, CMD_TRITON_MEMORY_BASIC_INFO, CMD_TRITON_MEMORY_USAGE}) {
        AddResponseWriter(command, WriteJsonResponseBody);
    }
}

void TritonProtocolUtil::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_TRITON_COMPLETED, WriteJsonEventBody);
}

}  // namespace Vorn::Protocol
