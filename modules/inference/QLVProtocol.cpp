#include "modules/inference/QLVProtocol.h"

#include "framework/ServerLog.h"
#include "protocol/JsonFields.h"
#include "protocol/ParseEvents.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

void QLVProtocol::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_PARSE_STATISTIC_COMPLETED, ToStatisticCompletedEventJson);
}

std::optional<rapidjson::Document> QLVProtocol::ToStatisticCompletedEventJson(const Event& event)
{
    // A message of another class is a programming error; like every writer here, it is
    // logged and nothing is sent.
    const auto* completed = dynamic_cast<const ParseStatisticCompletedEvent*>(&event);
    if (completed == nullptr) {
        Server::ServerLog::Error("[QLV][Protocol] The event % is not of the class its writer takes.", event.eventName);
        return std::nullopt;
    }
    rapidjson::Document document(rapidjson::kObjectType);
    SetEventJsonBaseInfo(*completed, document);
    auto& allocator = document.GetAllocator();
    rapidjson::Value body(rapidjson::kObjectType);
    Json::AddFixed(body, "rankIds", completed->rankIds, allocator);
    Json::AddFixed(body, "dbPath", completed->dbPath, allocator);
    Json::AddFixed(document, "body", std::move(body), allocator);
    return document;
}

}  // namespace Vorn::Protocol
