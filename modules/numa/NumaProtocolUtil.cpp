/*
 * Ties the overview command to its request parser and its response writer, each added while the
 * mutex is held.
 */
#include "modules/numa/NumaProtocolUtil.h"

#include "protocol/NumaMessages.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

void NumaProtocolUtil::RegisterRequestParsers()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddRequestParser(CMD_NUMA_OVERVIEW, RequestParserEntry<NumaOverviewRequest>);
}

void NumaProtocolUtil::RegisterResponseWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddResponseWriter(CMD_NUMA_OVERVIEW, WriteJsonResponseBody);
}

}  // namespace Vorn::Protocol
