#include "modules/operator/OperatorProtocol.h"

#include "modules/timeline/protocol/TimelineProtocol.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

void OperatorProtocol::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
}

}  // namespace Vorn::Protocol
