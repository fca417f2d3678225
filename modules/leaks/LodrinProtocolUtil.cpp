#include "modules/leaks/LodrinProtocolUtil.h"

#include "modules/timeline/protocol/TimelineProtocol.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

void LodrinProtocolUtil::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
    AddEventWriter(EVENT_ALL_PAGES_SUCCESS, AllSuccessEventAdapter);
}

}  // namespace Vorn::Protocol
