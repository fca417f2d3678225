#include "database/WriteAheadLog.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace Vorn::Module {

namespace {

constexpr size_t LOG_HEADER_BYTES = 32;
constexpr size_t FRAME_HEADER_BYTES = 24;
constexpr uint32_t MAGIC_LITTLE_ENDIAN_SUMS = 0x377f0682;
constexpr uint32_t MAGIC_BIG_ENDIAN_SUMS = 0x377f0683;
constexpr uint32_t LOG_FORMAT_VERSION = 3007000;

uint32_t BigEndian(const unsigned char* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

uint32_t LittleEndian(const unsigned char* bytes)
{
    return (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[1]} << 8) | uint32_t{bytes[0]};
}

// The log's running checksum: pairs of 32-bit words, in the byte order its magic names.
struct Checksum {
    bool bigEndian = false;
    uint32_t first = 0;
    uint32_t second = 0;

    void Add(const unsigned char* bytes, size_t count)
    {
        for (size_t at = 0; at + 8 <= count; at += 8) {
            const uint32_t a = bigEndian ? BigEndian(bytes + at) : LittleEndian(bytes + at);
            const uint32_t b = bigEndian ? BigEndian(bytes + at + 4) : LittleEndian(bytes + at + 4);
            first += a + second;
            second += b + first;
        }
    }

    bool Matches(const unsigned char* stored) const
    {
        return BigEndian(stored) == first && BigEndian(stored + 4) == second;
    }
};

bool IsPageSize(uint32_t size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

}  // namespace

std::optional<CommittedLogPages> ReadCommittedLogPages(const std::string& logPath)
{
    std::ifstream file(logPath, std::ios::binary);
    std::array<unsigned char, LOG_HEADER_BYTES> header{};
    if (!file.read(reinterpret_cast<char*>(header.data()), header.size())) {
        return std::nullopt;
    }
    const uint32_t magic = BigEndian(header.data());
    const uint32_t pageSize = BigEndian(header.data() + 8);
    if ((magic != MAGIC_LITTLE_ENDIAN_SUMS && magic != MAGIC_BIG_ENDIAN_SUMS) ||
        BigEndian(header.data() + 4) != LOG_FORMAT_VERSION || !IsPageSize(pageSize)) {
        return std::nullopt;
    }
    Checksum sum{magic == MAGIC_BIG_ENDIAN_SUMS};
    sum.Add(header.data(), 24);
    if (!sum.Matches(header.data() + 24)) {
        return std::nullopt;
    }
    CommittedLogPages committed;
    committed.pageSize = pageSize;
    std::set<uint32_t> pending;  // pages of the frames after the last commit seen so far
    std::string pendingFirstPage;
    std::vector<unsigned char> frame(FRAME_HEADER_BYTES + pageSize);
    while (file.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        const uint32_t page = BigEndian(frame.data());
        const bool sameSalts = std::equal(frame.begin() + 8, frame.begin() + 16, header.begin() + 16);
        Checksum next = sum;
        next.Add(frame.data(), 8);
        next.Add(frame.data() + FRAME_HEADER_BYTES, pageSize);
        if (page == 0 || !sameSalts || !next.Matches(frame.data() + 16)) {
            break;
        }
        sum = next;
        pending.insert(page);
        if (page == 1) {
            pendingFirstPage.assign(reinterpret_cast<const char*>(frame.data() + FRAME_HEADER_BYTES), pageSize);
        }
        if (const uint32_t databasePages = BigEndian(frame.data() + 4); databasePages != 0) {
            committed.databasePages = databasePages;
            committed.pages.merge(pending);
            pending.clear();
            if (!pendingFirstPage.empty()) {
                committed.firstPage = std::move(pendingFirstPage);
                pendingFirstPage.clear();
            }
        }
    }
    if (committed.databasePages == 0) {
        return std::nullopt;
    }
    return committed;
}

}  // namespace Vorn::Module
