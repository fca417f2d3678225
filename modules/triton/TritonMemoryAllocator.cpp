/*
 * Works out simulated addresses by replaying block lifetimes against a first-fit allocator.
 * SimulateAllocation turns each block into an allocate and a release event, sorts them by time,
 * and writes the resulting address and id back into the block. The allocator handles numbers, not
 * real memory: space from top upwards is unused, and freeRanges lists the gaps below it in offset
 * order.
 */
#include "modules/triton/TritonMemoryAllocator.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

namespace Vorn::Module::Triton {

// Takes the lowest gap that is large enough and raises top only when there is none. With gaps of
// 16 at 0 and 32 at 64, a request for 8 returns 0 and leaves 8 at 8; a request for 32 returns 64
// and removes that gap.
uint64_t TritonMemoryAllocator::Allocate(uint64_t size)
{
    for (auto range = freeRanges.begin(); range != freeRanges.end(); ++range) {
        if (range->size < size) {
            continue;
        }
        const uint64_t address = range->offset;
        if (range->size == size) {
            freeRanges.erase(range);
        } else {
            range->offset += size;
            range->size -= size;
        }
        return address;
    }
    const uint64_t address = top;
    top += size;  // wraps modulo 2^64, as sizes do
    return address;
}

void TritonMemoryAllocator::Release(uint64_t address, uint64_t size)
{
    if (address == std::numeric_limits<uint64_t>::max()) {
        return;
    }
    // Inserting before the first range at or above the address keeps the list sorted, so only the
    // direct neighbours need checking for a merge.
    auto current = std::find_if(freeRanges.begin(), freeRanges.end(),
                                [address](const FreeRange& range) { return range.offset >= address; });
    current = freeRanges.insert(current, FreeRange{address, size});
    if (current != freeRanges.begin()) {
        const auto previous = std::prev(current);
        if (previous->offset + previous->size == address) {
            previous->size += size;
            current = std::prev(freeRanges.erase(current));
        }
    }
    const auto next = std::next(current);
    if (next != freeRanges.end() && next->offset == current->offset + current->size) {
        current->size += next->size;
        freeRanges.erase(next);
    }
    // A gap that reaches top is given back by lowering top. With gaps of 16 at 0 and at 32 and top
    // at 64, releasing 16 at 16 leaves one gap of 48; releasing 16 at 48 then empties the list and
    // sets top to 0.
    if (current->offset + current->size == top) {
        top = current->offset;
        freeRanges.erase(current);
    }
}

void TritonMemoryAllocator::Reset()
{
    top = 0;
    freeRanges.clear();
}

namespace {

struct PlaceHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& place) const
    {
        return std::hash<uint64_t>()(place.first * 0x9E3779B97F4A7C15ULL ^ place.second);
    }
};
// How many blocks were placed so far at each (address, life start).
using PlaceCounts = std::unordered_map<std::pair<uint64_t, uint64_t>, uint64_t, PlaceHash>;

// The block's id, unique among the blocks counted in `placed`.
std::string UniqueBlockId(uint64_t address, uint64_t lifeStart, PlaceCounts& placed)
{
    // The first block at address 64 starting at 5 gets 64_5, the next with the same pair 64_5_1.
    std::string id = std::to_string(address) + "_" + std::to_string(lifeStart);
    const uint64_t earlier = placed[{address, lifeStart}]++;
    return earlier == 0 ? id : id + "_" + std::to_string(earlier);
}

}  // namespace

void SimulateAllocation(TritonMemoryAllocator& allocator, std::vector<TritonMemorySegment>& segments)
{
    std::vector<TritonAllocationEvent> events;
    size_t blocks = 0;
    for (auto& segment : segments) {
        for (auto& block : segment.blocks) {
            // The events hold pointers into the segments, so the block vectors must not be resized
            // until the replay ends.
            events.push_back({block.lifeStart, TritonAllocationEvent::ALLOCATE, &block, blocks});
            events.push_back({block.lifeEnd, TritonAllocationEvent::RELEASE, &block, blocks});
            ++blocks;
        }
    }
    // Stable: events equal in time and kind keep the file's order (lower addresses first).
    std::stable_sort(events.begin(), events.end(), [](const TritonAllocationEvent& a, const TritonAllocationEvent& b) {
        return a.time != b.time ? a.time < b.time : a.kind < b.kind;
    });
    allocator.Reset();
    enum class State : uint8_t { WAITING, PLACED, RELEASE_DEFERRED, RELEASED };
    std::vector<State> states(blocks, State::WAITING);
    PlaceCounts placed;
    for (const auto& event : events) {
        TritonMemoryBlock& block = *event.block;
        State& state = states[event.blockIndex];
        if (event.kind == TritonAllocationEvent::RELEASE) {
            if (state == State::PLACED) {
                allocator.Release(block.address, block.size);
            } else {
                state = State::RELEASE_DEFERRED;  // its life ends at or before its start
            }
            continue;
        }
        block.address = block.size == 0 ? 0 : allocator.Allocate(block.size);
        block.id = UniqueBlockId(block.address, block.lifeStart, placed);
        // The block's release event has already passed, so its space is returned here; otherwise
        // it would stay occupied for the rest of the replay.
        if (state == State::RELEASE_DEFERRED) {
            allocator.Release(block.address, block.size);
            state = State::RELEASED;
        } else {
            state = State::PLACED;
        }
    }
}

}  // namespace Vorn::Module::Triton
