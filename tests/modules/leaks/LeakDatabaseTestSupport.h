#pragma once
// What the leak database tests share: a leak database object over a file, and a small dump.

#include <memory>
#include <mutex>
#include <string>

#include "modules/leaks/LodrinDatabase.h"
#include "tests/support/LeakDumpBuilder.h"

namespace Vorn::Test {

inline std::shared_ptr<Module::FullDb::LodrinDatabase> NewLeakDatabase()
{
    return std::make_shared<Module::FullDb::LodrinDatabase>(std::make_shared<std::recursive_mutex>());
}

// A MALLOC or FREE of device "0" at `ptr`.
inline LeakDumpEvent MemoryEventRow(int64_t id, const char* kind, const char* eventType, int64_t timestamp,
                                    const char* ptr, const std::string& attr, const char* device = "0")
{
    LeakDumpEvent event;
    event.id = id;
    event.event = kind;
    event.eventType = eventType;
    event.name = "n";
    event.timestamp = timestamp;
    event.processId = 10;
    event.threadId = 11;
    event.deviceId = device;
    event.ptr = ptr;
    event.attr = attr;
    return event;
}

// Events from 100 to 1000 on device "0", one trace table "python_trace_7" whose slices span
// 50 to 1200.
inline LeakDumpBuilder& SmallDump(LeakDumpBuilder& dump)
{
    dump.Event(MemoryEventRow(1, "MALLOC", "HAL", 100, "0x1", LeakDumpBuilder::Attr(64, "HAL")))
        .Event(MemoryEventRow(2, "FREE", "HAL", 1000, "0x1", LeakDumpBuilder::Attr(64, "HAL")))
        .Slice("python_trace_7", {.func = "f", .start = 50, .end = 300, .processId = 7, .threadId = 3})
        .Slice("python_trace_7", {.func = "g", .start = 400, .end = 1200, .processId = 7, .threadId = 3});
    return dump;
}

}  // namespace Vorn::Test
