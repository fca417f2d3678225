#pragma once
// What we read of SQLite's file formats by offset, in one place: the 100-byte header of a
// database file, a page of its list of free pages, the header of its write-ahead log and of the
// log's frames, and the salts the shared index beside the log keeps. Every field is big-endian.
// The parsers take bytes and never trust them: a value out of SQLite's own range is refused.
//
//   ParseDatabaseHeader("SQLite format 3\0" + page size 4096 at 16 + ...) -> {pageSize 4096, ...}
//   ParseDatabaseHeader(<anything without the magic, or under 100 bytes>)  -> nullopt

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vorn::Module::SqliteFormat {

constexpr size_t DATABASE_HEADER_BYTES = 100;
constexpr size_t LOG_HEADER_BYTES = 32;
constexpr size_t FRAME_HEADER_BYTES = 24;
// The shared index's locks are bytes of its file from here on, one per lock of the write-ahead
// log: the writer's lock first, then the checkpointer's, the recoverer's and the readers'.
constexpr uint64_t SHARED_INDEX_LOCKS_OFFSET = 120;
// A connection in a rollback journal holds this byte of the database file from its first write
// until it commits (its reserved lock).
constexpr uint64_t RESERVED_LOCK_BYTE = 0x40000001;

uint16_t BigEndian16(const unsigned char* bytes);
uint32_t BigEndian32(const unsigned char* bytes);
uint32_t LittleEndian32(const unsigned char* bytes);

// The fields of a database header that the backend reads.
struct DatabaseHeader {
    uint32_t pageSize = 0;        // 512 .. 65536, a power of two (the stored 1 means 65536)
    uint8_t writeVersion = 0;     // 1 rollback journal, 2 write-ahead log
    uint8_t readVersion = 0;
    uint8_t reservedBytes = 0;    // unused bytes at the end of every page
    uint32_t changeCounter = 0;   // raised by every write transaction in rollback mode
    uint32_t pageCount = 0;       // valid only when versionValidFor equals changeCounter
    uint32_t firstFreeTrunk = 0;  // first trunk page of the list of free pages, 0 for none
    uint32_t freePageCount = 0;
    uint32_t schemaCookie = 0;    // raised by every change of the schema
    uint32_t userVersion = 0;
    uint32_t versionValidFor = 0;

    // Bytes 18 and 19 say WAL mode.
    bool IsWal() const { return writeVersion == 2 && readVersion == 2; }
    // The page count is one SQLite trusts: written for the current change counter.
    bool PageCountIsCurrent() const { return pageCount != 0 && versionValidFor == changeCounter; }
    uint32_t UsableBytes() const { return pageSize - reservedBytes; }
};

// The header in the first bytes of a database file; nullopt when they are no SQLite header.
std::optional<DatabaseHeader> ParseDatabaseHeader(const unsigned char* bytes, size_t size);
// True when the file at `path` starts with the magic of a database file, read as the header is.
bool StartsAsDatabaseFile(const std::string& path);
// The header of the file at `path`; nullopt when it cannot be read or is none. Read without a
// descriptor whose close would drop the locks of SQLite's connections on the file.
std::optional<DatabaseHeader> ReadDatabaseHeader(const std::string& path);

// A trunk page of the list of free pages: the next trunk and the leaf pages it lists.
struct FreeTrunk {
    uint32_t next = 0;
    uint32_t leafCount = 0;
    const unsigned char* leaves = nullptr;  // leafCount big-endian page numbers, inside the page read

    uint32_t Leaf(uint32_t i) const { return BigEndian32(leaves + 4 * static_cast<size_t>(i)); }
};
// The most leaves a trunk page of `usable` bytes can list.
constexpr uint32_t MostLeavesPerTrunk(uint32_t usable) { return usable / 4 - 2; }
// A trunk page read from the file (its usable bytes); nullopt when it lists more leaves than fit.
std::optional<FreeTrunk> ParseFreeTrunk(const unsigned char* page, size_t usable);

// The header of a write-ahead log.
struct LogHeader {
    bool bigEndianSums = false;
    uint32_t pageSize = 0;
    uint32_t checkpointSequence = 0;
    std::array<unsigned char, 8> salts{};  // bytes 16-23, copied into every frame
    uint32_t checksum1 = 0;
    uint32_t checksum2 = 0;
};
// The log header in `bytes`; nullopt when its magic, format version or page size is not
// SQLite's. The checksum is not checked here (LogChecksum does).
std::optional<LogHeader> ParseLogHeader(const unsigned char* bytes, size_t size);

// The header of one frame of the log.
struct FrameHeader {
    uint32_t page = 0;
    uint32_t databasePagesAfterCommit = 0;  // non-zero only on a commit frame
    std::array<unsigned char, 8> salts{};
    uint32_t checksum1 = 0;
    uint32_t checksum2 = 0;
};
FrameHeader ParseFrameHeader(const unsigned char* bytes);

// The log's running checksum: pairs of 32-bit words in the byte order its magic names.
struct LogChecksum {
    bool bigEndian = false;
    uint32_t first = 0;
    uint32_t second = 0;

    void Add(const unsigned char* bytes, size_t count);
    bool Matches(uint32_t stored1, uint32_t stored2) const { return stored1 == first && stored2 == second; }
};

// The salts of a log (bytes 16-23 of its header) and the copy of them the shared index beside
// it keeps (bytes 32-39 of the index's header): equal when the index is this very log's. The
// index is the one beside the database at `databasePath`, read from SQLite's mapping of it.
std::optional<std::array<unsigned char, 8>> ReadLogSalts(const std::string& logPath);
std::optional<std::array<unsigned char, 8>> ReadIndexSalts(const std::string& databasePath);

}  // namespace Vorn::Module::SqliteFormat
