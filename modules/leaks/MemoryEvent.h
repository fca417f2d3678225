#pragma once
// The memory events of a leak dump and their attribute texts.
//
// Every dump row carries an attribute text, a JSON object whose members are read only when
// they are strings ("size", "allocation_id", "total", ...); numbers are decimal texts:
//   {"size":"4096","allocation_id":"12","owner":"ZEVK@ops"} -> size 4096, id 12
//   {"size":4096}                                            -> size 0 (not a string)
// A memory block's attribute text holds "allocation_id" as a JSON integer instead.
//
// Host events are normalised before pairing: a pinned host allocation becomes a "HOST" one
// marked "pinned", and a host event's "total" moves to "used".

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "protocol/LeakRecords.h"

namespace Vorn::Module::Lodrin {

// Event kind -> the event types allowed with it; built once, never changed.
const std::map<std::string, std::set<std::string>>& EventTypeTable();
// True when the kind is in the table and allows the type (exact, case-sensitive).
bool IsValidEventType(const std::string& event, const std::string& eventType);

// The member's text when `value` is an object with a string member `name`; else "".
std::string GetStringMember(const rapidjson::Value& value, const char* name);

class MemoryEventBaseAttrs {
public:
    virtual ~MemoryEventBaseAttrs() = default;
    virtual void ParseJson(const rapidjson::Value& json);

    int64_t size = 0;
    uint64_t allocationId = 0;  // 0: none
};

class AccessEventAttrs : public MemoryEventBaseAttrs {
public:
    void ParseJson(const rapidjson::Value& json) override;

    std::string type;
    std::string dtype;
    std::string shape;
};

class MallocFreeEventAttrs : public MemoryEventBaseAttrs {
public:
    void ParseJson(const rapidjson::Value& json) override;

    uint64_t total = 0;
    uint64_t used = 0;
    uint64_t processUsed = 0;
    uint64_t deviceUsed = 0;
    std::string owner;
};

// The attribute text of a memory block: "allocation_id" as a JSON integer, then its other
// text members in name order.
struct BlockAttrs {
    uint64_t allocationId = 0;
    std::map<std::string, std::string> attributes;
};

// Nothing for an empty text or one that is not JSON; otherwise the members found (all 0 or
// empty when none is), also for a root that is not an object.
std::optional<MallocFreeEventAttrs> ParseMallocFreeAttrs(const std::string& attr);
// Nothing for a text that is not JSON. Members that are not strings are skipped with a
// warning, "allocation_id" among them: it counts only as a non-negative JSON integer.
std::optional<BlockAttrs> ParseBlockAttrs(const std::string& attr);
// {"allocation_id":7,"a":"2","z":"1"}: the id written as a signed 64-bit integer.
std::string SerializeBlockAttrs(const BlockAttrs& attrs);
// {"pinned":"true"}
std::string BuildPinnedAttr();
// The attribute object with "pinned" set to "true" (in place, or appended); a text that is
// empty, not JSON or not an object gives BuildPinnedAttr().
std::string RebuildPinnedAttr(const std::string& attr);

// The allocation, release and access events of one allocation id, as far as the pairing reads
// them: the first MALLOC (its id and address) and the first FREE (its id) win; accesses are kept
// in strictly increasing time, and of them only how many, the first time and the last time. A
// parse keeps a group per allocation id while it reads every event, so a group holds no event.
struct MemoryEventGroup {
    static constexpr uint64_t NO_ALLOCATION_ID = UINT64_MAX;

    MemoryEventGroup() = default;
    explicit MemoryEventGroup(const std::vector<MemoryEvent>& events);

    // Files one event; an event of another address than the group's MALLOC is dropped.
    void AddEvent(const MemoryEvent& event);

    std::optional<uint64_t> mallocEventId;
    std::string mallocPtr;  // the MALLOC's address, once there is one
    std::optional<uint64_t> freeEventId;
    uint64_t accessCount = 0;
    uint64_t firstAccessTime = 0;  // with accessCount > 0
    uint64_t lastAccessTime = 0;
    uint64_t allocationId = NO_ALLOCATION_ID;  // set by the parser
};

}  // namespace Vorn::Module::Lodrin
