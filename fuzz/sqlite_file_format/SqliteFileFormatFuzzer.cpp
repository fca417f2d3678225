// The bytes as the start of a database file, a page of its list of free pages and the header of
// a write-ahead log with its first frame, through the one reader of SQLite's file formats
// (SqliteFormat). A header is taken only with SQLite's magic, a page size it allows and room
// left on the page; a trunk page never lists more leaves than fit; a log header only with the
// magic, format version and a page size SQLite allows.
//   input "SQLite format 3\0" + 0x10 0x00 at 16 + ...   -> page size 4096
//   input anything else                                 -> nothing, never a read past the bytes

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "database/sqlite/FileFormat.h"

using namespace Vorn::Module::SqliteFormat;

namespace {

void Check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Copied, so that a read past the input is one past a buffer of exactly its size.
    const std::vector<unsigned char> bytes(data, data + size);
    if (const auto header = ParseDatabaseHeader(bytes.data(), bytes.size())) {
        const uint32_t page = header->pageSize;
        Check(page >= 512 && page <= 65536 && (page & (page - 1)) == 0);
        Check(header->UsableBytes() >= 480 && header->UsableBytes() <= page);
        Check(header->IsWal() == (bytes[18] == 2 && bytes[19] == 2));
    }
    if (const auto trunk = ParseFreeTrunk(bytes.data(), bytes.size())) {
        Check(8 + 4 * static_cast<size_t>(trunk->leafCount) <= bytes.size());
        for (uint32_t i = 0; i < trunk->leafCount; ++i) {
            (void)trunk->Leaf(i);
        }
    }
    if (const auto log = ParseLogHeader(bytes.data(), bytes.size())) {
        Check(log->pageSize >= 512 && log->pageSize <= 65536 && (log->pageSize & (log->pageSize - 1)) == 0);
        if (bytes.size() >= LOG_HEADER_BYTES + FRAME_HEADER_BYTES) {
            const FrameHeader frame = ParseFrameHeader(bytes.data() + LOG_HEADER_BYTES);
            LogChecksum sum{log->bigEndianSums};
            sum.Add(bytes.data(), 24);
            sum.Add(bytes.data() + LOG_HEADER_BYTES, 8);
            (void)sum.Matches(frame.checksum1, frame.checksum2);
        }
    }
    return 0;
}
