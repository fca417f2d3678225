#pragma once
// The Triton memory model's records that the Triton answers carry: one buffer (segment) of a
// kernel's IR with its blocks.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Triton {

// One offset of a segment; `address` and `id` come from the allocation simulation.
struct TritonMemoryBlock {
    std::string id;
    uint64_t offset = 0;
    uint64_t size = 0;  // bytes
    uint64_t allocTime = 0;
    uint64_t lifeStart = 0;
    uint64_t lifeEnd = 0;
    uint64_t address = 0;
    bool isTmpBuf = false;
    std::string sourceLocation;
    std::string buffer;
};

// One buffer of the kernel's IR.
struct TritonMemorySegment {
    uint64_t totalSize = 0;
    bool isTmpBuf = false;
    std::string buffer;
    std::string sourceLocation;
    uint64_t lifeStart = 0;
    uint64_t lifeEnd = 0;
    uint64_t allocTime = 0;
    std::vector<TritonMemoryBlock> blocks;
};

}  // namespace Vorn::Module::Triton
