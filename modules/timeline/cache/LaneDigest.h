#pragma once
// A lane's slices (every slice of the track but its "python_function" ones) kept compact in
// memory, so that a window over most of the lane is laid out without reading its rows. Per
// depth the slices go by start, then id, each as three varints:
//
//   start - previous start     (the list is sorted by start)
//   zigzag(id - previous id)   (ids of one depth mostly rise)
//   zigzag(end - start)        (an end before the start stays what it is)
//
// About 5-7 bytes a slice, against some 70 for a lane kept in the slice cache. The counts
// mirror TrackLaneSummary's, so the layout can do without the summary.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/timeline/engine/SliceRecords.h"

namespace Vorn::Module::Timeline {

struct LaneDigest {
    struct Depth {
        uint32_t depth = 0;
        uint64_t count = 0;
        std::string bytes;
    };

    uint32_t levelCount = 0;  // the greatest depth up to 2^31-1 plus one
    bool holdsIdZero = false;
    uint64_t sliceCount = 0;
    std::vector<Depth> depths;  // by depth; deeper than 2^31-1 left out (the layout skips them)

    // Calls `visit(const SimpleSlice&)` for each slice, depth after depth, by start then id,
    // stopping within a depth at the first slice that starts after `lastStart`. The slice
    // passed has no name.
    template <typename Visit>
    void ForEach(uint64_t lastStart, Visit&& visit) const;

    size_t ByteSize() const;
};

// Slices go in by start, then id (the whole-lane read's order).
class LaneDigestBuilder {
public:
    void Add(uint64_t id, uint64_t start, uint64_t end, uint32_t depth);
    LaneDigest Finish();

private:
    struct Open {
        LaneDigest::Depth out;
        uint64_t lastStart = 0;
        uint64_t lastId = 0;
    };
    LaneDigest digest;
    std::unordered_map<uint32_t, Open> open;
};

// A digest as one blob (kept beside an imported file's lane summary): levelCount,
// holdsIdZero, sliceCount and the depth count, then per depth its depth, slice count, byte
// length and bytes, all varints. Parsing checks every varint of every depth, so a damaged
// blob gives nothing rather than a walk past its end.
std::string SerializeLaneDigest(const LaneDigest& digest);
std::optional<LaneDigest> ParseLaneDigest(std::string_view blob);

// Track id -> its digest; a track without one is read from its slice rows.
using FileLaneDigests = std::unordered_map<uint64_t, LaneDigest>;
using SharedFileLaneDigests = std::shared_ptr<const FileLaneDigests>;

namespace LaneDigestCoding {

inline uint64_t ReadVarint(const unsigned char*& at)
{
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char byte = *at++;
        value |= uint64_t{byte & 0x7FU} << shift;
        if ((byte & 0x80U) == 0) {
            return value;
        }
    }
}

inline uint64_t Unzigzag(uint64_t value)
{
    return (value >> 1) ^ (~(value & 1) + 1);
}

}  // namespace LaneDigestCoding

template <typename Visit>
void LaneDigest::ForEach(uint64_t lastStart, Visit&& visit) const
{
    SimpleSlice slice;
    for (const Depth& depth : depths) {
        const auto* at = reinterpret_cast<const unsigned char*>(depth.bytes.data());
        slice.depth = depth.depth;
        slice.startTime = 0;
        slice.id = 0;
        for (uint64_t i = 0; i < depth.count; ++i) {
            slice.startTime += LaneDigestCoding::ReadVarint(at);
            slice.id += LaneDigestCoding::Unzigzag(LaneDigestCoding::ReadVarint(at));
            slice.endTime = slice.startTime + LaneDigestCoding::Unzigzag(LaneDigestCoding::ReadVarint(at));
            if (slice.startTime > lastStart) {
                break;
            }
            visit(static_cast<const SimpleSlice&>(slice));
        }
    }
}

}  // namespace Vorn::Module::Timeline
