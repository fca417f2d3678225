#pragma once
// The Triton memory model's records: what an import hands the store (the kernel's name and
// scopes, each scope's status, its buffers) and what the Triton answers carry (one buffer, or
// segment, of the kernel's IR with its blocks).

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Triton {

struct TritonBasicInfo {
    std::string kernelName;
    std::vector<std::string> scopeTypes;  // one per record of the file, in file order
};

struct TritonScopeStatus {
    std::string status;
    std::string errMsg;
};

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
