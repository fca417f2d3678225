#include "modules/timeline/cache/LaneDigest.h"

#include <algorithm>
#include <limits>

namespace Vorn::Module::Timeline {

namespace {

// A stored depth above this is a negative one read as unsigned; the layout ignores it.
constexpr uint32_t MAX_CONSIDERED_DEPTH = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

void AppendVarint(std::string& out, uint64_t value)
{
    while (value >= 0x80U) {
        out.push_back(static_cast<char>((value & 0x7FU) | 0x80U));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Differences taken modulo 2^64, so any pair of values comes back exactly.
uint64_t Zigzag(uint64_t difference)
{
    const auto signedDifference = static_cast<int64_t>(difference);
    return (difference << 1) ^ static_cast<uint64_t>(signedDifference >> 63);
}

}  // namespace

size_t LaneDigest::ByteSize() const
{
    size_t bytes = sizeof(*this);
    for (const Depth& depth : depths) {
        bytes += sizeof(depth) + depth.bytes.capacity();
    }
    return bytes;
}

void LaneDigestBuilder::Add(uint64_t id, uint64_t start, uint64_t end, uint32_t depth)
{
    ++digest.sliceCount;
    digest.holdsIdZero = digest.holdsIdZero || id == 0;
    if (depth > MAX_CONSIDERED_DEPTH) {
        return;
    }
    digest.levelCount = std::max(digest.levelCount, depth + 1);
    Open& level = open[depth];
    level.out.depth = depth;
    AppendVarint(level.out.bytes, start - level.lastStart);
    AppendVarint(level.out.bytes, Zigzag(id - level.lastId));
    AppendVarint(level.out.bytes, Zigzag(end - start));
    ++level.out.count;
    level.lastStart = start;
    level.lastId = id;
}

LaneDigest LaneDigestBuilder::Finish()
{
    for (auto& [depth, level] : open) {
        level.out.bytes.shrink_to_fit();
        digest.depths.push_back(std::move(level.out));
    }
    open.clear();
    std::sort(digest.depths.begin(), digest.depths.end(),
              [](const LaneDigest::Depth& a, const LaneDigest::Depth& b) { return a.depth < b.depth; });
    return std::move(digest);
}

}  // namespace Vorn::Module::Timeline
