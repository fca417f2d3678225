/*
 * Turns an event into the JSON its writer makes and reads strings out of the event's body; the
 * all-success event goes straight to its own writer, other kinds through one timeline protocol
 * shared by all calls.
 */
#include "tests/modules/import/project/ImportEventJson.h"

#include <mutex>

#include "modules/timeline/protocol/ParseEventWriters.h"
#include "modules/timeline/protocol/TimelineProtocol.h"
#include "protocol/ParseEvents.h"

namespace ImportTest {

rapidjson::Document EventJson(const Vorn::Protocol::Event& event)
{
    if (const auto* all = dynamic_cast<const Vorn::Protocol::AllSuccessEvent*>(&event)) {
        auto json = Vorn::Protocol::AllSuccessEventToJson(*all);
        return json ? std::move(*json) : rapidjson::Document();
    }
    static Vorn::Protocol::TimelineProtocol protocol;
    static std::once_flag registered;
    // Registers the writers once per process, even if several threads make the first call
    // together.
    std::call_once(registered, [] { protocol.Register(); });
    std::string error;
    auto json = protocol.ToJson(event, error);
    return json ? std::move(*json) : rapidjson::Document();
}

std::string BodyText(const rapidjson::Document& json, const char* member)
{
    // The checks run left to right, so the null document EventJson may return stops at IsObject
    // and is never indexed.
    if (!json.IsObject() || !json.HasMember("body") || !json["body"].HasMember(member) ||
        !json["body"][member].IsString()) {
        return "<missing>";
    }
    return json["body"][member].GetString();
}

}  // namespace ImportTest
