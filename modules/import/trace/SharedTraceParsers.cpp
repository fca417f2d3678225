/*
 * Forwards to ParseTaskPool::GetParser, so callers passing the same pool share one parser of each
 * class.
 */
#include "modules/import/trace/SharedTraceParsers.h"

namespace Vorn::Module::Timeline {

TraceFileParser& GetTraceFileParser(ParseTaskPool& pool)
{
    return pool.GetParser<TraceFileParser>();
}

BRQGraphDebugJsonFileParser& GetBRQGraphDebugJsonFileParser(ParseTaskPool& pool)
{
    return pool.GetParser<BRQGraphDebugJsonFileParser>();
}

}  // namespace Vorn::Module::Timeline
