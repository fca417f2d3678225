#pragma once
// Records of the memory-snapshot module: one row of a slice's block table, one row of its
// trace-entry table, one point of the memory curves, and one segment of device memory.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::MemSnapshot {

// One block of a slice's block table, or one live block of a segment. Values as stored.
struct Block {
    int64_t id = 0;
    int64_t address = 0;
    int64_t size = 0;           // bytes
    int64_t requestedSize = 0;  // bytes
    std::string state;          // dictionary text, e.g. "active_allocated"
    int64_t allocEventId = -1;  // negative: allocated before the first event
    int64_t freeEventId = -1;   // negative: never freed
};

// One row of a slice's trace-entry table; negative stored numbers read as 0.
struct TraceEntry {
    int64_t id = -1;
    std::string action;  // dictionary text, e.g. "segment_map"
    int64_t address = 0;
    int64_t size = 0;
    int64_t stream = 0;
    int64_t allocated = 0;
    int64_t active = 0;
    int64_t reserved = 0;
    std::string callstack;
};

// One point of the memory curves: the bytes allocated and reserved after event `id`.
// Reserved never reads below allocated.
struct MemoryRecord {
    MemoryRecord() = default;
    MemoryRecord(int64_t entryId, int64_t allocatedBytes, int64_t reservedBytes)
        : id(entryId), allocated(allocatedBytes), reserved(std::max(reservedBytes, allocatedBytes))
    {
    }

    int64_t id = 0;
    int64_t allocated = 0;
    int64_t reserved = 0;
};

// One device-memory segment at an event, with its live blocks.
struct Segment {
    uint64_t address = 0;
    uint64_t size = 0;  // bytes
    int64_t stream = 0;
    uint64_t allocated = 0;       // bytes of the blocks in state "active_allocated"
    uint64_t totalBlockSize = 0;  // bytes of all its blocks
    std::vector<Block> blocks;    // by address
    int64_t allocOrMapEventId = -1;
};

}  // namespace Vorn::Module::MemSnapshot
