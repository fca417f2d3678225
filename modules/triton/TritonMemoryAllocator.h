#pragma once
// The allocation simulation of a Triton scope: every block of the scope gets an address in the
// scope's own address space, as a first-fit allocator would hand it out while the blocks come
// and go in the order of their lifetimes. At one time every release comes before every
// allocation, so memory given back at t serves blocks that start at t.
//   blocks of 16 bytes living [0, 10] and [5, 15] -> addresses 0 and 16, ids "0_0" and "16_5"
//   blocks of 16 bytes living [0, 10] and [10, 20] -> both at 0

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/TritonMemoryRecords.h"

namespace Vorn::Module::Triton {

// First-fit allocator: free ranges sorted by offset below `top`, everything from `top` on free.
class TritonMemoryAllocator {
public:
    struct FreeRange {
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    // The lowest free range that fits (shrunk from its front), else `top` (which moves on).
    uint64_t Allocate(uint64_t size);
    // Gives the range back, merged with free neighbours; a range that ends at `top` lowers it.
    // An address of all bits set is ignored.
    void Release(uint64_t address, uint64_t size);
    void Reset();

    uint64_t Top() const { return top; }
    const std::vector<FreeRange>& FreeRanges() const { return freeRanges; }

private:
    uint64_t top = 0;
    std::vector<FreeRange> freeRanges;
};

// One step of the simulation: a block's allocation (kind 1) or release (kind 0) at `time`.
struct TritonAllocationEvent {
    static constexpr int RELEASE = 0;
    static constexpr int ALLOCATE = 1;

    uint64_t time = 0;
    int kind = ALLOCATE;
    TritonMemoryBlock* block = nullptr;
    size_t blockIndex = 0;  // the block's place in the walk over the segments
};

// Sets `address` and `id` of every block of the segments, after resetting the allocator. The id
// is "<address>_<life start>", so address 1 / start 23 and address 12 / start 3 stay apart; a
// block that meets an earlier one at the same address and start (size 0, a life that ends
// before it starts) gets "_<n>" after it, n counting from 1, so every id of the list is unique. A block's release never comes before its own
// allocation: a block whose life ends at or before its start is given back right after it is
// placed, so no live block's memory is ever handed out twice. Size-0 blocks sit at 0 and take
// nothing.
void SimulateAllocation(TritonMemoryAllocator& allocator, std::vector<TritonMemorySegment>& segments);

}  // namespace Vorn::Module::Triton
