#include "modules/triton/TritonProtocolUtil.h"

#include "framework/ServerLog.h"
#include "modules/timeline/protocol/TimelineJsonWriting.h"
#include "protocol/TritonMessages.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

std::optional<rapidjson::Document> TritonParseEventToJson(const Event& event)
{
    const auto* record = dynamic_cast<const TritonParseSuccessEvent*>(&event);
    if (record == nullptr) {
        Server::ServerLog::Error("[Triton][Protocol] The event % is not of the class its writer takes.", event.eventName);
        return std::nullopt;
    }
    return TimelineJson::WithBody(*record, [](rapidjson::Value&, TimelineJson::Allocator&) {});
}

void TritonProtocolUtil::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_TRITON_COMPLETED, TritonParseEventToJson);
}

}  // namespace Vorn::Protocol
