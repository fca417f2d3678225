/*
 * Packs a lane's slices into varint bytes per depth, and turns the result into one blob and back.
 * LaneDigestBuilder takes the slices one by one through Add, keeps a running start and id for each
 * depth, and Finish hands over the depths in rising order. SerializeLaneDigest writes that digest
 * as it stands, while ParseLaneDigest checks the counts and every varint before giving one back,
 * because LaneDigest::ForEach reads the bytes without a bound.
 */
#include "modules/timeline/cache/LaneDigest.h"

#include <algorithm>
#include <limits>

namespace Vorn::Module::Timeline {

namespace {

// A stored depth above this is a negative one read as unsigned; the layout ignores it.
constexpr uint32_t MAX_CONSIDERED_DEPTH = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

void AppendVarint(std::string& out, uint64_t value)
{
    // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
    // 0x02.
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
    // The signed shift gives all ones for a negative difference, so small ones stay short either
    // way: -1 becomes 1, 1 becomes 2, -2 becomes 3.
    return (difference << 1) ^ static_cast<uint64_t>(signedDifference >> 63);
}

// Reads one varint of at most 10 bytes inside [at, end) as AppendVarint writes it; nothing
// past the end, when it does not fit 64 bits or when it has needless trailing bytes.
std::optional<uint64_t> ReadCheckedVarint(const unsigned char*& at, const unsigned char* end)
{
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64 && at < end; shift += 7) {
        const unsigned char byte = *at++;
        // The tenth byte has room for bit 63 only, and a zero byte after the first would be a
        // longer spelling of the same number.
        if ((shift == 63 && byte > 1) || (shift > 0 && byte == 0)) {
            return std::nullopt;
        }
        value |= uint64_t{byte & 0x7FU} << shift;
        if ((byte & 0x80U) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Whether `bytes` holds exactly `count` slices of three varints each.
bool HoldsSlices(const std::string& bytes, uint64_t count)
{
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = at + bytes.size();
    for (uint64_t i = 0; i < count; ++i) {
        for (int field = 0; field < 3; ++field) {
            if (!ReadCheckedVarint(at, end)) {
                return false;
            }
        }
    }
    return at == end;
}

}  // namespace

std::string SerializeLaneDigest(const LaneDigest& digest)
{
    std::string blob;
    AppendVarint(blob, digest.levelCount);
    AppendVarint(blob, digest.holdsIdZero ? 1 : 0);
    AppendVarint(blob, digest.sliceCount);
    AppendVarint(blob, digest.depths.size());
    for (const LaneDigest::Depth& depth : digest.depths) {
        AppendVarint(blob, depth.depth);
        AppendVarint(blob, depth.count);
        AppendVarint(blob, depth.bytes.size());
        blob += depth.bytes;
    }
    return blob;
}

std::optional<LaneDigest> ParseLaneDigest(std::string_view blob)
{
    const auto* at = reinterpret_cast<const unsigned char*>(blob.data());
    const auto* end = at + blob.size();
    const auto next = [&at, end] { return ReadCheckedVarint(at, end); };
    const auto levelCount = next();
    const auto holdsIdZero = next();
    const auto sliceCount = next();
    const auto depthCount = next();
    // `levelCount` has to fit 32 bits, and as the depths are distinct and below it, there cannot
    // be more of them.
    if (!levelCount || !holdsIdZero || !sliceCount || !depthCount || *levelCount > uint64_t{MAX_CONSIDERED_DEPTH} + 1 ||
        *holdsIdZero > 1 || *depthCount > *levelCount) {
        return std::nullopt;
    }
    LaneDigest digest;
    digest.levelCount = static_cast<uint32_t>(*levelCount);
    digest.holdsIdZero = *holdsIdZero == 1;
    digest.sliceCount = *sliceCount;
    // Slices accepted so far. It can end below sliceCount, which also counts the slices at depths
    // that were left out.
    uint64_t held = 0;
    for (uint64_t i = 0; i < *depthCount; ++i) {
        const auto depth = next();
        const auto count = next();
        const auto length = next();
        // Depths rise and stay below the height; each slice takes at least three bytes.
        if (!depth || !count || !length || *depth >= digest.levelCount ||
            (!digest.depths.empty() && *depth <= digest.depths.back().depth) ||
            *length > static_cast<uint64_t>(end - at) || *count > *length / 3 || *count > digest.sliceCount - held) {
            // Dividing the length rather than multiplying the count cannot overflow: 7 bytes hold
            // at most 2 slices.
            return std::nullopt;
        }
        LaneDigest::Depth level;
        level.depth = static_cast<uint32_t>(*depth);
        level.count = *count;
        level.bytes.assign(reinterpret_cast<const char*>(at), static_cast<size_t>(*length));
        at += *length;
        held += level.count;
        if (!HoldsSlices(level.bytes, level.count)) {
            return std::nullopt;
        }
        digest.depths.push_back(std::move(level));
    }
    if (at != end) {
        return std::nullopt;
    }
    return digest;
}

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
    // Counted before the depth test, so a slice at an ignored depth still shows in the count and
    // in the id-zero flag.
    ++digest.sliceCount;
    digest.holdsIdZero = digest.holdsIdZero || id == 0;
    if (depth > MAX_CONSIDERED_DEPTH) {
        return;
    }
    digest.levelCount = std::max(digest.levelCount, depth + 1);
    // A new depth starts with lastStart and lastId at 0, as ForEach does, so its first slice is
    // stored whole.
    Open& level = open[depth];
    level.out.depth = depth;
    // Written without zigzag because the starts rise: one going down would wrap to a huge number
    // and could take ten bytes.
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
    // The map gives its entries in no set order, and ParseLaneDigest refuses depths that do not
    // rise.
    std::sort(digest.depths.begin(), digest.depths.end(),
              [](const LaneDigest::Depth& a, const LaneDigest::Depth& b) { return a.depth < b.depth; });
    return std::move(digest);
}

}  // namespace Vorn::Module::Timeline
