/*
 * Turns a thread name into a sort index through one constant table, which the setter and the
 * static lookup share.
 */
#include "database/ThreadEvent.h"

namespace Vorn::Module::Timeline::Trace {

const ThreadEvent::PipeOrder& ThreadEvent::GetPipeOrder()
{
    // Built once; concurrent first callers wait for it, later lookups only read.
    static const PipeOrder pipeOrder{
        {"SCALAR", 1}, {"FLOWCTRL", 2}, {"MTE1", 3}, {"CUBE", 4},      {"FIXP", 5},
        {"MTE2", 6},   {"VECTOR", 7},   {"MTE3", 8}, {"CACHEMISS", 9},
    };
    return pipeOrder;
}

int32_t ThreadEvent::PipeSortIndexOf(std::string_view threadName)
{
    const PipeOrder& pipeOrder = GetPipeOrder();
    const auto found = pipeOrder.find(threadName);
    // No pipe is numbered 0, so 0 can only mean that the name was not found.
    return found == pipeOrder.end() ? 0 : found->second;
}

void ThreadEvent::SetPipeSortIndex()
{
    // Needs threadName set first; a later change of the name leaves the old index in place.
    sortIndex = PipeSortIndexOf(threadName);
}

}  // namespace Vorn::Module::Timeline::Trace
