/*
 * Fills a LeakDumpBuilder with one fixed set of allocation, access, system and trace rows. Small
 * helpers shape the repeated kinds of row, AddLeakFixture chains them into the builder it is
 * given, and WriteLeakFixture does the same with a builder of its own and writes the database. The
 * header lists these rows with their first and last time, so a change here has to be made there
 * too.
 */
#include "tests/support/LeakDumpFixture.h"

namespace Vorn::Test {

namespace {

// A MALLOC or FREE with the allocator's figures in its attributes.
LeakDumpEvent Memory(int64_t id, const char* kind, const char* type, int64_t time, const char* device,
                     const char* ptr, int64_t size, const std::string& owner, int64_t allocationId)
{
    // The figures become JSON strings: size 100 opens the text as {"size":"100" and each later key
    // brings its own leading comma.
    std::string attr = R"({"size":")" + std::to_string(size) + "\"";
    if (!owner.empty()) {
        attr += R"(,"owner":")" + owner + "\"";
    }
    attr += R"(,"allocation_id":")" + std::to_string(allocationId) + R"(","total":"1000","used":"600",)" +
            R"("process_used":"500","device_used":"700"})";
    // Each event gets a thread of its own, 41 plus its id, so event 1 is on thread 42.
    return {.id = id, .event = kind, .eventType = type, .name = "mem", .timestamp = time, .processId = 4101,
            .threadId = 41 + id, .deviceId = device, .ptr = ptr, .attr = attr};
}

LeakDumpEvent Access(int64_t id, const char* type, int64_t time, int64_t allocationId)
{
    return {.id = id, .event = "ACCESS", .eventType = type, .name = "access", .timestamp = time,
            .processId = 4101, .threadId = 41, .deviceId = "0", .ptr = "0xa",
            .attr = R"({"allocation_id":")" + std::to_string(allocationId) + R"(","type":"t"})"};
}

LeakTraceSlice Slice(const char* func, int64_t start, int64_t end, int64_t process, int64_t thread)
{
    return {.func = func, .start = start, .end = end, .processId = process, .threadId = thread};
}

}  // namespace

// Events land in the builder's last added dump table, so a caller that wants another table name
// adds it before calling this.
LeakDumpBuilder& AddLeakFixture(LeakDumpBuilder& dump)
{
    // Rows are not in time order: the earliest time, 900, belongs to event 12, while the first row
    // has 1000. Pointer 0xa is live on device 0 from 1000 to 1500 and on device 1 from 1200 to
    // 1900, so matching by pointer alone would end event 10's block at 1500. Slice "first" ends at
    // 905, just where "second" starts, and both lie inside "outer". The Python stack column must
    // be on for event 12's call stack to be stored.
    dump.WithPythonStack()
        .Event(Memory(1, "MALLOC", "ZEVK", 1000, "0", "0xa", 100, "ZEVK@model@weight", 1))
        .Event(Access(2, "READ", 1100, 1))
        .Event(Memory(3, "MALLOC", "HAL", 1150, "0", "0xb", 50, "HAL", 2))
        .Event(Memory(10, "MALLOC", "HAL", 1200, "1", "0xa", 64, "HAL", 5))
        .Event(Access(4, "WRITE", 1300, 1))
        .Event(Memory(5, "FREE", "ZEVK", 1500, "0", "0xa", 100, "ZEVK@model@weight", 1))
        .Event(Memory(6, "FREE", "HAL", 1600, "0", "0xb", 80, "HAL", 2))
        .Event(Memory(7, "MALLOC", "ZEVK", 1700, "0", "0xc", 30, "ZEVK@ops", 3))
        .Event({.id = 8, .event = "MALLOC", .eventType = "HOST_PINNED", .name = "pin", .timestamp = 1750,
                .processId = 4101, .threadId = 41, .deviceId = "0", .ptr = "0xh",
                .attr = R"({"size":"8","total":"16","allocation_id":"4"})"})
        .Event({.id = 9, .event = "FREE", .eventType = "HOST_PINNED", .name = "pin", .timestamp = 1800,
                .processId = 4101, .threadId = 41, .deviceId = "0", .ptr = "0xh",
                .attr = R"({"size":"8","total":"16","allocation_id":"4"})"})
        .Event(Memory(11, "FREE", "HAL", 1900, "1", "0xa", 64, "HAL", 5))
        .Event({.id = 12, .event = "SYSTEM", .eventType = "START_TRACE", .name = "start", .timestamp = 900,
                .deviceId = "N/A", .attr = "{}", .callStackPython = "main.py:1"})
        .Event(Memory(13, "MALLOC", "HAL", 1400, "host", "0xz", 5, "HAL", 6))
        .Event(Memory(14, "FREE", "HAL", 2000, "", "0xz", 5, "HAL", 6))
        .Slice("python_trace_4101", Slice("outer", 900, 910, 4101, 41))
        .Slice("python_trace_4101", Slice("first", 902, 905, 4101, 41))
        .Slice("python_trace_4101", Slice("second", 905, 908, 4101, 41))
        .Slice("python_trace_4101", Slice("later", 911, 912, 4101, 41))
        .Slice("python_trace_4102", Slice("step", 1100, 1200, 4102, 42))
        .Slice("python_trace_4102", Slice("inner", 1110, 1150, 4102, 42));
    return dump;
}

std::string WriteLeakFixture(const std::filesystem::path& path)
{
    LeakDumpBuilder dump(path);
    return AddLeakFixture(dump).Write();
}

}  // namespace Vorn::Test
