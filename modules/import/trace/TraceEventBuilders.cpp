/*
 * Turns flow, counter, memory and metadata events into records that are reused per thread. Each
 * builder overwrites the fields it reads from the event and returns a pointer to the record, which
 * stays valid in content until the same builder runs again on that thread. The member readers do
 * the conversion to text and numbers, while the time comes from the reader shared with the slice
 * builders.
 */
#include "modules/import/trace/TraceEventBuilders.h"

#include <string>

#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/TraceValueReaders.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr const char* MEMORY_EVENT_NAME = "[memory]";
constexpr const char* MEMORY_COUNTER_NAME = "CPU Tensor Allocated";

// The memory sample's "args" object, or null when the event is not a sample this builder takes.
const rapidjson::Value* MemorySampleArgs(const rapidjson::Value& event)
{
    if (GetStringMember(event, "name") != MEMORY_EVENT_NAME) {
        return nullptr;
    }
    const rapidjson::Value* args = FindMemberValue(event, "args");
    if (args == nullptr || !args->IsObject() || FindMemberValue(*args, "Total Allocated") == nullptr) {
        return nullptr;
    }
    // A sample without a device type is accepted; one that has it must read as 0, so a sample with
    // type 1 is refused.
    if (FindMemberValue(*args, "Device Type") != nullptr && GetInt64Member(*args, "Device Type") != 0) {
        return nullptr;
    }
    return args;
}

}  // namespace

Trace::Event* BuildFlowEvent(const rapidjson::Value& event)
{
    auto& flow = Trace::ThreadRecord<Trace::Flow, struct FlowEventBuilder>();
    flow.ph = GetPhase(event);
    flow.timestamp = GetEventTimestamp(event);
    flow.tid = GetMemberText(event, "tid");
    flow.pid = GetMemberText(event, "pid");
    flow.id = GetMemberText(event, "id");
    flow.name = GetStringMember(event, "name");
    flow.cat = GetOptionalMemberText(event, "cat");
    return &flow;
}

Trace::Event* BuildCounterEvent(const rapidjson::Value& event)
{
    auto& counter = Trace::ThreadRecord<Trace::Counter, struct CounterEventBuilder>();
    counter.ph = GetPhase(event);
    // Presence decides, not the value: an event with id 0 is still named mem[0], while one without
    // an id stays mem.
    const bool hasId = FindMemberValue(event, "id") != nullptr;
    const int64_t id = hasId ? GetInt64Member(event, "id") : 0;
    counter.name = GetStringMember(event, "name");
    if (hasId) {
        counter.name.append("[").append(std::to_string(id)).append("]");
    }
    counter.pid = GetMemberText(event, "pid");
    // Uses the plain name, so samples named mem[3] and mem[4] share the tid mem.
    counter.tid = GetMemberText(event, "name");
    counter.timestamp = GetEventTimestamp(event);
    counter.cat = GetOptionalMemberText(event, "cat");
    counter.args = GetMemberText(event, "args");
    return &counter;
}

Trace::Counter* BuildMemoryCounter(const rapidjson::Value& event)
{
    const rapidjson::Value* args = MemorySampleArgs(event);
    if (args == nullptr) {
        return nullptr;
    }
    // The tag differs from the one in BuildCounterEvent, so a memory sample does not overwrite the
    // counter record returned there.
    auto& counter = Trace::ThreadRecord<Trace::Counter, struct MemoryCounterBuilder>();
    counter.ph = GetPhase(event);
    counter.name = MEMORY_COUNTER_NAME;
    counter.pid = GetMemberText(event, "pid");
    counter.tid = MEMORY_COUNTER_NAME;
    counter.timestamp = GetEventTimestamp(event);
    counter.cat = GetOptionalMemberText(event, "cat");
    // Written as JSON text like the args of an ordinary counter; the sample's other values are
    // dropped.
    counter.args = "{\"Allocated (B)\":" + std::to_string(GetInt64Member(*args, "Total Allocated")) + "}";
    return &counter;
}

Trace::Event* BuildMetaDataEvent(const rapidjson::Value& event)
{
    auto& meta = Trace::ThreadRecord<Trace::MetaData, struct MetaDataEventBuilder>();
    meta.ph = GetPhase(event);
    meta.name = GetStringMember(event, "name");
    meta.tid = GetMemberText(event, "tid");
    meta.pid = GetMemberText(event, "pid");
    // The readers take anything but an object for an object without members.
    const rapidjson::Value* args = FindMemberValue(event, "args");
    // Written even without args, because the record is reused: otherwise the previous event's name
    // would stick to this one.
    meta.argName = args == nullptr ? std::string() : GetStringMember(*args, "name");
    meta.labels = args == nullptr ? std::string() : GetStringMember(*args, "labels");
    meta.sortIndex = args == nullptr ? 0 : GetInt64Member(*args, "sort_index");
    return &meta;
}

}  // namespace Vorn::Module::Timeline
