#pragma once
// The blocks of an operator-profiling bin file and the readers of one block's bytes.
//
//   file:   [header 12 bytes][payload] [header][payload] ...
//   header: content length (8, little-endian) | type (1) | padding (1) | reserve 0 | reserve 1
//   range:  [payload start, payload start + payload length - padding)
//
// A SOURCE_CODE payload is a 4096-byte path field followed by the text the content length
// counts. The index keeps ranges only; texts are read on demand, one block at a time, never
// more than a reader's limit.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Vorn::Module::Source {

enum DataBlockType : int {
    SOURCE_CODE = 1,
    TIMELINE = 2,
    API_FILE = 3,
    API_INSTRUCTION = 4,
    DETAILS_BASE_INFO = 5,
    DETAILS_LOAD_CHART = 6,
    DETAILS_LOAD_TABLE = 7,
    DETAILS_MEMORY_GRAPH = 8,
    DETAILS_MEMORY_TABLE = 9,
    INTER_CORE_LOAD = 12,
    DETAILS_ROOFLINE = 13,
    CACHELINE_RECORDS = 14,
    TOP_WARP_STALL_REASON = 15,
};

// The data range [start, end) of one block in the file.
struct BlockPosition {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const BlockPosition&) const = default;
};

// Block type -> data ranges of the blocks of that type, in file order.
using BlockIndex = std::map<int, std::vector<BlockPosition>>;

// The widths of the container; fixed for the life of the parser.
struct BinFormat {
    size_t contentLengthBytes = 8;
    size_t typeBytes = 1;
    size_t paddingBytes = 1;
    size_t reserve0Bytes = 1;
    size_t reserve1Bytes = 1;
    int64_t sourcePathBytes = 4096;

    size_t HeaderBytes() const { return contentLengthBytes + typeBytes + paddingBytes + reserve0Bytes + reserve1Bytes; }
};

// The limit of every block text but the raw instruction text.
inline constexpr int64_t BLOCK_TEXT_LIMIT = 104857600;
// The limit of the raw instruction text sent as it is.
inline constexpr int64_t RAW_INSTRUCTION_TEXT_LIMIT = 209715200;

// The bytes [start, end) of the stream, at most `limit` of them (a range of exactly the limit
// is read). Empty for a failed stream (silently) and for a bad range, a range over the limit or
// a failed read (logged). On a system whose narrow code page is 936 the bytes are converted from
// UTF-8 to it, up to the first NUL.
std::string GetContentString(std::istream& stream, const BlockPosition& position, int64_t limit);

// The text of the first block of `type`; empty when the stream is not open or the index has no
// such block.
std::string GetBlockContentString(std::ifstream& stream, int type, const BlockIndex& index);

// The first position of `type`, when the index has one.
const BlockPosition* FirstBlockOf(const BlockIndex& index, int type);

// What a user is told when the first block of `type` (named `what`, such as "memory graph") of
// the file at `path` gave no text although the index has it: empty, over the reading limit, or
// cut short since the import. Empty when the index has no such block.
std::string DescribeUnreadBlock(const BlockIndex& index, int type, const std::string& what, const std::string& path);
// The same for one block over BLOCK_TEXT_LIMIT; empty when the block is within it.
std::string DescribeOversizedBlock(const BlockPosition& block, const std::string& what, const std::string& path);
// What a user is told when the bin file at `path` cannot be opened (no file is open when the
// path is empty).
std::string DescribeUnopenedFile(const std::string& path);

}  // namespace Vorn::Module::Source
