/*
 * Decodes fields at fixed offsets in SQLite's database, log and shared index files. The Parse
 * functions work on bytes in memory, while the Read functions fetch the bytes first and return
 * nullopt when that fails. ParseFrameHeader and LogChecksum judge nothing on their own: the caller
 * compares a frame's salts with the log header's and feeds the checksum in file order.
 */
#include "database/sqlite/FileFormat.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "database/LongPathVfs.h"

namespace Vorn::Module::SqliteFormat {

namespace {

constexpr char DATABASE_MAGIC[] = "SQLite format 3";  // and its terminating zero: 16 bytes
constexpr uint32_t MAGIC_LITTLE_ENDIAN_SUMS = 0x377f0682;
constexpr uint32_t MAGIC_BIG_ENDIAN_SUMS = 0x377f0683;
constexpr uint32_t LOG_FORMAT_VERSION = 3007000;
constexpr size_t INDEX_SALTS_AT = 32;
constexpr std::streamoff LOG_SALTS_AT = 16;

bool IsPageSize(uint32_t size)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 1000 & 999 is
    // 992. The lower bound also keeps out 0, which would pass the bit test.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// SQLite takes no lock on its write-ahead log (its locks are on the database and the shared
// index), so a descriptor of ours on the log loses it none when it closes.
std::optional<std::array<unsigned char, 8>> ReadEightOfLog(const std::string& path, std::streamoff at)
{
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, 8> bytes{};
    // A short read fails too, so a log that ends before at + 8 gives nullopt, as does one that
    // cannot be opened.
    if (!file.seekg(at) || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

uint16_t BigEndian16(const unsigned char* bytes)
{
    return static_cast<uint16_t>((uint16_t{bytes[0]} << 8) | uint16_t{bytes[1]});
}

uint32_t BigEndian32(const unsigned char* bytes)
{
    // Each byte is widened to unsigned before the shift; a plain int shifted by 24 could run into
    // the sign bit.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

uint32_t LittleEndian32(const unsigned char* bytes)
{
    return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) | uint32_t{bytes[0]};
}

std::optional<DatabaseHeader> ParseDatabaseHeader(const unsigned char* bytes, size_t size)
{
    // The size check comes before any access and covers every offset read below, the last field
    // ending at byte 96.
    if (bytes == nullptr || size < DATABASE_HEADER_BYTES || std::memcmp(bytes, DATABASE_MAGIC, sizeof(DATABASE_MAGIC)) != 0) {
        return std::nullopt;
    }
    DatabaseHeader header;
    const uint16_t storedPageSize = BigEndian16(bytes + 16);
    header.pageSize = storedPageSize == 1 ? 65536u : storedPageSize;
    if (!IsPageSize(header.pageSize)) {
        return std::nullopt;
    }
    header.writeVersion = bytes[18];
    header.readVersion = bytes[19];
    header.reservedBytes = bytes[20];
    // SQLite refuses a page left with fewer than 480 usable bytes.
    if (header.UsableBytes() < 480) {
        // With 512-byte pages this allows at most 32 reserved bytes, as 512 - 33 leaves 479.
        return std::nullopt;
    }
    header.changeCounter = BigEndian32(bytes + 24);
    // Taken as stored, even when stale; PageCountIsCurrent tells whether it can be used.
    header.pageCount = BigEndian32(bytes + 28);
    header.firstFreeTrunk = BigEndian32(bytes + 32);
    header.freePageCount = BigEndian32(bytes + 36);
    header.schemaCookie = BigEndian32(bytes + 40);
    header.userVersion = BigEndian32(bytes + 60);
    header.versionValidFor = BigEndian32(bytes + 92);
    return header;
}

bool StartsAsDatabaseFile(const std::string& path)
{
    std::array<unsigned char, sizeof(DATABASE_MAGIC)> bytes{};
    return ReadDatabaseFileBytes(path, 0, bytes.data(), bytes.size()) &&
           std::memcmp(bytes.data(), DATABASE_MAGIC, bytes.size()) == 0;
}

std::optional<DatabaseHeader> ReadDatabaseHeader(const std::string& path)
{
    std::array<unsigned char, DATABASE_HEADER_BYTES> bytes{};
    if (!ReadDatabaseFileBytes(path, 0, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return ParseDatabaseHeader(bytes.data(), bytes.size());
}

std::optional<FreeTrunk> ParseFreeTrunk(const unsigned char* page, size_t usable)
{
    // The first 8 bytes hold the two words read below. The bound also keeps usable / 4 - 2 from
    // wrapping below zero in MostLeavesPerTrunk.
    if (page == nullptr || usable < 8) {
        return std::nullopt;
    }
    FreeTrunk trunk;
    trunk.next = BigEndian32(page);
    trunk.leafCount = BigEndian32(page + 4);
    // 4096 usable bytes hold 1024 words, less these two, so up to 1022 leaves. This keeps Leaf(i)
    // inside the page for i below leafCount.
    if (trunk.leafCount > MostLeavesPerTrunk(static_cast<uint32_t>(usable))) {
        return std::nullopt;
    }
    // Points into the caller's buffer, which has to outlive the trunk.
    trunk.leaves = page + 8;
    return trunk;
}

std::optional<LogHeader> ParseLogHeader(const unsigned char* bytes, size_t size)
{
    if (bytes == nullptr || size < LOG_HEADER_BYTES) {
        return std::nullopt;
    }
    const uint32_t magic = BigEndian32(bytes);
    LogHeader header;
    header.bigEndianSums = magic == MAGIC_BIG_ENDIAN_SUMS;
    header.pageSize = BigEndian32(bytes + 8);
    if ((magic != MAGIC_LITTLE_ENDIAN_SUMS && magic != MAGIC_BIG_ENDIAN_SUMS) ||
        BigEndian32(bytes + 4) != LOG_FORMAT_VERSION || !IsPageSize(header.pageSize)) {
        return std::nullopt;
    }
    header.checkpointSequence = BigEndian32(bytes + 12);
    // Salts stay raw bytes because they are only compared for equality, so their byte order does
    // not matter.
    std::copy(bytes + 16, bytes + 24, header.salts.begin());
    header.checksum1 = BigEndian32(bytes + 24);
    header.checksum2 = BigEndian32(bytes + 28);
    return header;
}

FrameHeader ParseFrameHeader(const unsigned char* bytes)
{
    // There is no size or null check here: the caller must pass at least FRAME_HEADER_BYTES bytes.
    FrameHeader frame;
    frame.page = BigEndian32(bytes);
    frame.databasePagesAfterCommit = BigEndian32(bytes + 4);
    std::copy(bytes + 8, bytes + 16, frame.salts.begin());
    frame.checksum1 = BigEndian32(bytes + 16);
    frame.checksum2 = BigEndian32(bytes + 20);
    return frame;
}

void LogChecksum::Add(const unsigned char* bytes, size_t count)
{
    // Bytes after the last full group of 8 are ignored, so counts should be multiples of 8, as 24
    // and page sizes are.
    for (size_t at = 0; at + 8 <= count; at += 8) {
        const uint32_t a = bigEndian ? BigEndian32(bytes + at) : LittleEndian32(bytes + at);
        const uint32_t b = bigEndian ? BigEndian32(bytes + at + 4) : LittleEndian32(bytes + at + 4);
        // The order matters, since second adds the new first, and both wrap at 32 bits. From zero,
        // the words 1 and 2 give first 1 and second 3; then 3 and 4 give 7 and 14.
        first += a + second;
        second += b + first;
    }
}

std::optional<std::array<unsigned char, 8>> ReadLogSalts(const std::string& logPath)
{
    return ReadEightOfLog(logPath, LOG_SALTS_AT);
}

std::optional<std::array<unsigned char, 8>> ReadIndexSalts(const std::string& databasePath)
{
    std::array<unsigned char, 8> bytes{};
    // A nullopt means the salts could not be read, not that they differ from the log's.
    if (!ReadSharedIndexBytes(databasePath, INDEX_SALTS_AT, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace Vorn::Module::SqliteFormat
