#include "modules/leaks/LodrinProtocolUtil.h"

#include "framework/ServerLog.h"
#include "modules/timeline/protocol/TimelineJsonWriting.h"
#include "modules/timeline/protocol/TimelineProtocol.h"
#include "protocol/LodrinMessages.h"
#include "server/SharedNames.h"

namespace Vorn::Protocol {

namespace {

using TimelineJson::Allocator;

rapidjson::Value DeviceIdsToJson(const LodrinParseSuccessEvent& event, Allocator& allocator)
{
    rapidjson::Value devices(rapidjson::kObjectType);
    for (const auto& [deviceId, eventTypes] : event.deviceIds) {
        devices.AddMember(Json::ToValue(deviceId, allocator), Json::ToValue(eventTypes, allocator), allocator);
    }
    return devices;
}

}  // namespace

std::optional<rapidjson::Document> LodrinParseEventToJson(const Event& event)
{
    const auto* record = dynamic_cast<const LodrinParseSuccessEvent*>(&event);
    if (record == nullptr) {
        Server::ServerLog::Error("[Lodrin][Protocol] The event % is not of the class its writer takes.", event.eventName);
        return std::nullopt;
    }
    auto document = TimelineJson::WithBody(*record, [record](rapidjson::Value& body, Allocator& allocator) {
        Json::AddFixed(body, "deviceIds", DeviceIdsToJson(*record, allocator), allocator);
        Json::AddFixed(body, "threadIds",
                       Json::ArrayOf(record->threadIds, allocator, [](uint64_t id) { return rapidjson::Value(id); }),
                       allocator);
        Json::AddFixed(body, "dbPath", record->dbPath, allocator);
        Json::AddFixed(body, "module", record->module, allocator);
        Json::AddFixed(body, "fileHash", record->fileHash, allocator);
        if (record->module == LodrinParseSuccessEvent::MODULE_SNAPSHOT_IMPORT) {
            Json::AddFixed(body, "snapshotParsingComplete", record->snapshotParsingComplete, allocator);
            Json::AddFixed(body, "snapshotSlices", rapidjson::Value(rapidjson::kObjectType), allocator);
        }
    });
    Json::AddFixed(document, "errMsg", record->errMsg, document.GetAllocator());
    return document;
}

void LodrinProtocolUtil::RegisterEventWriters()
{
    std::lock_guard<std::mutex> guard(mutex);
    AddEventWriter(EVENT_MODULE_RESET, ModuleResetEventAdapter);
    AddEventWriter(EVENT_ALL_PAGES_SUCCESS, AllSuccessEventAdapter);
    AddEventWriter(EVENT_PARSE_LEAKS_MEMORY_COMPLETED, LodrinParseEventToJson);
}

}  // namespace Vorn::Protocol
