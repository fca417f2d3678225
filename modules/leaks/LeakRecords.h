#pragma once
// The value records of a leak analysis that travel between the leak database, the dump
// parser and the leak commands' answers.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/leaks/MemoryEvent.h"

namespace Vorn::Module::Lodrin {

// One memory block, from its allocation to its release (or the end of the recording).
class MemoryBlock {
public:
    virtual ~MemoryBlock() = default;

    int64_t id = 0;
    std::string addr;
    std::string deviceId;
    uint64_t size = 0;
    uint64_t startTimestamp = 0;
    uint64_t endTimestamp = 0;
    std::string owner;  // owner path, segments joined by "@"
    std::string eventType;
    std::string attr;
    uint64_t processId = 0;
    uint64_t threadId = 0;
    int64_t firstAccessTimestamp = -1;
    int64_t lastAccessTimestamp = -1;
    uint64_t maxAccessInterval = 0;
    bool lazyUsed = false;
    bool delayedFree = false;
    bool longIdle = false;
};

// One point of the allocation curve of a device and event type.
struct MemoryAllocation {
    int64_t id = 0;
    uint64_t timestamp = 0;
    uint64_t totalSize = 0;
    std::string deviceId;
    std::string eventType;
    bool optimized = false;
    uint64_t reservedSize = 0;
    uint64_t processUsed = 0;
    uint64_t deviceUsed = 0;
};

// One Python call of a traced thread.
struct PythonTraceSlice {
    int64_t id = 0;
    std::string func = "UNKNOWN";
    uint64_t start = 0;  // ns
    uint64_t end = 0;
    int32_t depth = -1;  // top-level calls have depth 0
    uint64_t processId = 0;
    uint64_t threadId = 0;
};

// The Python-trace slices of one thread, in start order, with their bounds.
struct PythonTraceResult {
    uint64_t maxTimestamp = 0;                     // latest end read
    uint64_t minTimestamp = 9223372036854775807ULL;  // earliest start read; the first slice sets both
    uint64_t threadId = 0;
    std::vector<PythonTraceSlice> traces;
    int32_t maxDepth = 0;
};

}  // namespace Vorn::Module::Lodrin
