#pragma once
// Records of the memory-snapshot module that its answers carry: one block and one segment of
// device memory.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::MemSnapshot {

// One block of a slice's block table, or one live block of a segment.
struct Block {
    int64_t id = 0;
    uint64_t address = 0;
    uint64_t size = 0;           // bytes
    uint64_t requestedSize = 0;  // bytes
    std::string state;           // e.g. "active_allocated"
    int64_t allocEventId = -1;
    int64_t freeEventId = -1;  // negative: never freed
};

// One device-memory segment at an event, with its live blocks.
struct Segment {
    uint64_t address = 0;
    uint64_t size = 0;  // bytes
    uint64_t stream = 0;
    uint64_t allocated = 0;       // bytes of the blocks in state "active_allocated"
    uint64_t totalBlockSize = 0;  // bytes of all its blocks
    std::vector<Block> blocks;    // by address
    int64_t allocOrMapEventId = -1;
};

}  // namespace Vorn::Module::MemSnapshot
