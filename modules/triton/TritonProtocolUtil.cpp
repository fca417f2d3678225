#include "modules/triton/TritonProtocolUtil.h"

#include "server/SharedNames.h"

namespace Vorn::Protocol {

void TritonProtocolUtil::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_TRITON_COMPLETED, WriteJsonEventBody);
}

}  // namespace Vorn::Protocol
