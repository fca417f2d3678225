/*
 * Reads and rewrites the JSON attributes of memory events and blocks, checks event types, and
 * gathers the events of one allocation into a group. Event attributes hold their numbers as quoted
 * text, whereas a block's allocation id is a JSON number. The two host rewrites change an event in
 * place and report whether they did, so a caller knows which events to write back.
 * RewriteHostPinned turns a pinned event into a plain host event, which MoveHostTotalToUsed then
 * accepts, so the pinned rewrite has to come first for both to apply.
 */
#include "modules/leaks/MemoryEvent.h"

#include <string_view>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Lodrin {

namespace {

using Server::ServerLog;

constexpr const char* ALLOCATION_ID = "allocation_id";
constexpr const char* PINNED = "pinned";
constexpr const char* TRUE_TEXT = "true";

bool IsMallocOrFree(const std::string& event)
{
    return event == EVENT_MALLOC || event == EVENT_FREE;
}

// Copies the characters into the document's allocator, so the value stays valid after the source
// string is gone.
rapidjson::Value Text(std::string_view text, rapidjson::Document::AllocatorType& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

std::string MemberName(const rapidjson::Value& name)
{
    return std::string(name.GetString(), name.GetStringLength());
}

}  // namespace

// ---- Event types ----

const std::map<std::string, std::set<std::string>>& EventTypeTable()
{
    static const std::set<std::string> allocators = {"ZEVK", "FERROW", "MURV", "HAL", "ZEVK_WORKSPACE",
                                                     EVENT_TYPE_HOST, EVENT_TYPE_HOST_PINNED};
    // A type is valid only together with its event: READ passes under EVENT_ACCESS but not under
    // EVENT_MALLOC. MALLOC and FREE share one set, so an allocator added there is accepted for
    // both.
    static const std::map<std::string, std::set<std::string>> table = {
        {EVENT_MALLOC, allocators},
        {EVENT_FREE, allocators},
        {EVENT_ACCESS, {"READ", "WRITE"}},
        {"OP_LAUNCH", {"ATEN_START", "ATEN_END"}},
        {"KERNEL_LAUNCH", {"KERNEL_LAUNCH", "KERNEL_EXECUTE_START", "KERNEL_EXECUTE_END"}},
        {"SYSTEM", {"BRQ_INIT", "BRQ_FINI", "START_TRACE", "STOP_TRACE"}},
    };
    return table;
}

bool IsValidEventType(const std::string& event, const std::string& eventType)
{
    const auto& table = EventTypeTable();
    const auto found = table.find(event);
    return found != table.end() && found->second.count(eventType) != 0;
}

// ---- Attribute texts ----

std::string GetStringMember(const rapidjson::Value& value, const char* name)
{
    // RapidJSON's FindMember requires an object, so any other JSON value is turned away first. A
    // missing member and one that is not a string both give an empty text: "size":"64" gives 64 as
    // text, but "size":64 gives nothing.
    if (!value.IsObject()) {
        return {};
    }
    const auto member = value.FindMember(name);
    if (member == value.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    // Passing the length keeps a text that contains a zero byte whole.
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

void MemoryEventBaseAttrs::ParseJson(const rapidjson::Value& json)
{
    size = StringUtil::StringToInt<int64_t>(GetStringMember(json, "size"));
    allocationId = StringUtil::StringToInt<uint64_t>(GetStringMember(json, ALLOCATION_ID));
}

void AccessEventAttrs::ParseJson(const rapidjson::Value& json)
{
    MemoryEventBaseAttrs::ParseJson(json);
    type = GetStringMember(json, "type");
    dtype = GetStringMember(json, "dtype");
    shape = GetStringMember(json, "shape");
}

void MallocFreeEventAttrs::ParseJson(const rapidjson::Value& json)
{
    MemoryEventBaseAttrs::ParseJson(json);
    total = StringUtil::StringToInt<uint64_t>(GetStringMember(json, "total"));
    used = StringUtil::StringToInt<uint64_t>(GetStringMember(json, "used"));
    processUsed = StringUtil::StringToInt<uint64_t>(GetStringMember(json, "process_used"));
    deviceUsed = StringUtil::StringToInt<uint64_t>(GetStringMember(json, "device_used"));
    owner = GetStringMember(json, "owner");
}

// Null means the text was empty or did not parse. Valid JSON that is not an object still gives
// attributes, read from empty texts.
std::optional<MallocFreeEventAttrs> ParseMallocFreeAttrs(const std::string& attr)
{
    if (attr.empty()) {
        ServerLog::Warn("Invalid json string: empty string.");
        return std::nullopt;
    }
    std::string error;
    const auto document = JsonUtil::TryParse(attr, error);
    if (!document) {
        ServerLog::Warn("Parse json string to event attrs failed: ", error);
        return std::nullopt;
    }
    MallocFreeEventAttrs attrs;
    attrs.ParseJson(*document);
    return attrs;
}

std::optional<BlockAttrs> ParseBlockAttrs(const std::string& attr)
{
    std::string error;
    const auto document = JsonUtil::TryParse(attr, error);
    if (!document) {
        ServerLog::Warn("Failed to parse block attrs: ", error);
        return std::nullopt;
    }
    BlockAttrs attrs;
    // JSON that parses but is no object gives default attributes, not null; null is kept for text
    // that does not parse.
    if (!document->IsObject()) {
        return attrs;
    }
    // The id is taken only from an unsigned JSON number, the form SerializeBlockAttrs writes; a
    // quoted id leaves the default in place.
    const auto id = document->FindMember(ALLOCATION_ID);
    if (id != document->MemberEnd() && id->value.IsUint64()) {
        attrs.allocationId = id->value.GetUint64();
    }
    for (const auto& member : document->GetObject()) {
        if (!member.name.IsString() || !member.value.IsString()) {
            ServerLog::Warn("Attr json member key/value must be string.");
            continue;
        }
        std::string name = MemberName(member.name);
        // The id stays out of the attribute map because SerializeBlockAttrs writes it from its own
        // field; an entry here would put a second member of the same name into the output.
        if (name.empty() || name == ALLOCATION_ID) {
            continue;
        }
        // When a name occurs twice, the later value replaces the earlier one.
        attrs.attributes[std::move(name)] = std::string(member.value.GetString(), member.value.GetStringLength());
    }
    return attrs;
}

// The id comes first, then the attributes in the order of their container: id 7 with owner "a"
// gives {"allocation_id":7,"owner":"a"}.
std::string SerializeBlockAttrs(const BlockAttrs& attrs)
{
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember(rapidjson::StringRef(ALLOCATION_ID), rapidjson::Value(static_cast<int64_t>(attrs.allocationId)), allocator);
    for (const auto& [name, value] : attrs.attributes) {
        document.AddMember(Text(name, allocator), Text(value, allocator), allocator);
    }
    return JsonUtil::ToString(document);
}

std::string BuildPinnedAttr()
{
    return R"({"pinned":"true"})";
}

// Keeps the other attributes where it can: {"size":"64"} becomes {"size":"64","pinned":"true"}.
// Text that is empty, malformed or no object is replaced by the pinned mark alone.
std::string RebuildPinnedAttr(const std::string& attr)
{
    if (attr.empty()) {
        return BuildPinnedAttr();
    }
    std::string error;
    auto document = JsonUtil::TryParse(attr, error);
    if (!document || !document->IsObject()) {
        ServerLog::Warn("Failed to parse HOST_PINNED event attr, rebuild pinned attr: ", document ? "" : error);
        return BuildPinnedAttr();
    }
    auto& allocator = document->GetAllocator();
    const auto pinned = document->FindMember(PINNED);
    // An existing member is overwritten, because AddMember does not look for a duplicate and would
    // leave two.
    if (pinned != document->MemberEnd()) {
        pinned->value.SetString(TRUE_TEXT, allocator);
    } else {
        document->AddMember(rapidjson::StringRef(PINNED), rapidjson::Value(TRUE_TEXT, allocator), allocator);
    }
    return JsonUtil::ToString(*document);
}

// ---- Host rewrites ----

bool MemoryEvent::RewriteHostPinned()
{
    if (eventType != EVENT_TYPE_HOST_PINNED || !IsMallocOrFree(event)) {
        return false;
    }
    // Once the type is changed, a second call returns false, so the rewrite happens at most once
    // per event.
    eventType = EVENT_TYPE_HOST;
    attr = RebuildPinnedAttr(attr);
    return true;
}

// Afterwards the attributes have no "total": {"total":"64"} becomes {"used":"64"}, while
// {"total":"64","used":"32"} keeps its own value and becomes {"used":"32"}. A second call finds no
// "total" and returns false, leaving the text untouched.
bool MemoryEvent::MoveHostTotalToUsed()
{
    if (eventType != EVENT_TYPE_HOST || !IsMallocOrFree(event) || attr.empty()) {
        return false;
    }
    std::string error;
    auto document = JsonUtil::TryParse(attr, error);
    if (!document || !document->IsObject() || !document->HasMember("total")) {
        return false;
    }
    // RemoveMember moves the last member into the removed one's place.
    if (GetStringMember(*document, "used").empty()) {
        const std::string total = GetStringMember(*document, "total");
        // A "used" that is present but empty has to go before the new one is added, or the object
        // would hold both. If there is none, this does nothing.
        document->RemoveMember("used");
        auto& allocator = document->GetAllocator();
        document->AddMember(rapidjson::StringRef("used"), Text(total, allocator), allocator);
    }
    document->RemoveMember("total");
    attr = JsonUtil::ToString(*document);
    return true;
}

// ---- Groups ----

MemoryEventGroup::MemoryEventGroup(const std::vector<MemoryEvent>& events)
{
    for (const auto& event : events) {
        AddEvent(event);
    }
}

void MemoryEventGroup::AddEvent(const MemoryEvent& event)
{
    // The first MALLOC fixes the group's address, and from then on events at another address are
    // dropped. Before it, events are taken whatever their address, so a FREE that comes first is
    // still recorded.
    if (mallocEventId && event.ptr != mallocPtr) {
        ServerLog::Warn("The event with empty ptr will be discarded: eventId=%, processId=%", event.id,
                        event.processId);
        return;
    }
    if (event.event == EVENT_MALLOC) {
        // The first MALLOC wins; a later one at the same address changes neither the id nor the
        // address. FREE events follow the same rule.
        if (mallocEventId) {
            ServerLog::Warn("Duplicated malloc events in the same group.");
            return;
        }
        mallocEventId = event.id;
        mallocPtr = event.ptr;
    } else if (event.event == EVENT_FREE) {
        if (freeEventId) {
            ServerLog::Warn("Duplicated free events in the same group.");
            return;
        }
        freeEventId = event.id;
    } else if (event.event == EVENT_ACCESS) {
        // Only an access later than the last one counts: times 100, 100 and 200 give first 100,
        // last 200 and a count of 2.
        if (accessCount == 0 || lastAccessTime < event.timestamp) {
            // The first time is set while the count is still 0, so this has to run before the
            // increment.
            firstAccessTime = accessCount == 0 ? event.timestamp : firstAccessTime;
            lastAccessTime = event.timestamp;
            ++accessCount;
        }
    }
}

}  // namespace Vorn::Module::Lodrin
