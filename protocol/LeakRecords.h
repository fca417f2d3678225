#pragma once
// The value records of a leak analysis that travel between the leak database, the dump
// parser and the leak commands' answers. The events' attribute texts are read in
// modules/leaks/MemoryEvent.h.

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Module::Lodrin {

inline constexpr const char* EVENT_MALLOC = "MALLOC";
inline constexpr const char* EVENT_FREE = "FREE";
inline constexpr const char* EVENT_ACCESS = "ACCESS";
inline constexpr const char* EVENT_TYPE_HOST = "HOST";
inline constexpr const char* EVENT_TYPE_HOST_PINNED = "HOST_PINNED";

// One row of the tool's dump table.
struct MemoryEvent {
    uint64_t id = 0;
    std::string event;      // event kind: "MALLOC", "FREE", "ACCESS", ...
    std::string eventType;  // type within the kind; for MALLOC and FREE the allocator
    std::string name;
    uint64_t timestamp = 0;  // ns
    uint64_t processId = 0;
    uint64_t threadId = 0;
    std::string deviceId;
    std::string ptr;
    std::string attr;             // a JSON object of texts
    std::string callStackC;       // empty when the file has no such column
    std::string callStackPython;  // likewise

    // A "HOST_PINNED" MALLOC or FREE becomes "HOST" with "pinned": "true" in its attribute
    // text. True when the event changed.
    bool RewriteHostPinned();
    // A "HOST" MALLOC or FREE whose attribute object has "total": "total" becomes "used"
    // unless "used" is already there, and "total" goes. True when the event changed.
    bool MoveHostTotalToUsed();
};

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
//
// Compress takes out the slices shorter than a ten-thousandth of the span and, in modes 1
// and 2, merges runs of them per depth:  span 0..1000000 (T = 100), depth 2: f1 (10, 50),
// f2 (60, 70), f3 (300, 350)  -> mode 1 adds "Merged: f1 -> f2" (10, 70) and f3; mode 2 only
// the merged slice; other modes drop all three.
struct PythonTraceResult {
    static constexpr uint32_t MERGE_AND_KEEP_LONE = 1;
    static constexpr uint32_t MERGE_AND_DROP_LONE = 2;

    bool IsEmpty() const { return traces.empty(); }
    void Compress(uint32_t mode);

    uint64_t maxTimestamp = 0;                     // latest end read
    uint64_t minTimestamp = 9223372036854775807ULL;  // earliest start read; the first slice sets both
    uint64_t threadId = 0;
    std::vector<PythonTraceSlice> traces;
    int32_t maxDepth = 0;

private:
    bool IsShortSlice(const PythonTraceSlice& slice, uint64_t threshold) const;
    void MergeShortSlices(std::vector<PythonTraceSlice>& removed, bool dropLone, uint64_t threshold);
    void MergeDepthBucket(const std::vector<PythonTraceSlice>& bucket, bool dropLone, uint64_t threshold);
};

}  // namespace Vorn::Module::Lodrin
