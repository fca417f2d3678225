#pragma once
// The memory layout of one device right after event E: the segments the allocator held
// (replayed from the slice's segment events up to E) with the blocks alive in each.
//
//   map 0x0 +1 MiB (stream 0), map 0x100000 +1 MiB (stream 0) -> one segment 0x0, 2 MiB
//   unmap 0x80000 +64 KiB                                     -> 0x0 and 0x90000 (event -1)
// Returned smallest first (equal sizes by address); blocks by address.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/SnapshotRecords.h"

namespace Vorn::Module::FullDb {
class MemSnapshotDatabase;
}

namespace Vorn::Module::MemSnapshot {

// Segments kept ordered by address while the events are replayed.
class SegmentList {
public:
    void ApplySegmentAlloc(const TraceEntry& entry);
    void ApplySegmentFree(const TraceEntry& entry);
    void ApplySegmentMap(const TraceEntry& entry);
    void ApplySegmentUnmap(const TraceEntry& entry);
    void MergeAround(int64_t index);
    // The segment whose [address, address + size) holds `address`; -1 when none.
    int64_t FindContaining(uint64_t address) const;
    // Files each block under the segment holding its start, then puts blocks and segments
    // into their final order.
    void AssignBlocks(const std::vector<Block>& blocks);

    const std::vector<Segment>& Segments() const { return segments; }
    std::vector<Segment> TakeSegments() { return std::move(segments); }

private:
    size_t LowerBound(uint64_t address) const;
    void Insert(const TraceEntry& entry);

    std::vector<Segment> segments;
};

SegmentList BuildSegmentList(const std::vector<TraceEntry>& entries);

struct SegmentSummary {
    uint64_t size = 0;
    uint64_t allocated = 0;
    uint64_t gapSize = 0;
    uint64_t blockCount = 0;
    uint64_t gapCount = 0;
    uint64_t maxGapSize = 0;
};

// Bytes covered by no block, in how many stretches, and the longest one.
SegmentSummary SummarizeSegment(const Segment& segment);

class MemSnapshotService {
public:
    // Empty (and logged) when the database is not open or a query fails.
    static std::vector<Segment> GetSegmentsAtEvent(uint64_t eventId, const std::string& deviceId,
                                                   const std::shared_ptr<FullDb::MemSnapshotDatabase>& database);
};

}  // namespace Vorn::Module::MemSnapshot
