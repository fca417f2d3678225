/*
 * Walks a write-ahead log from its header through its frames and collects the pages that committed
 * transactions wrote. Each frame's checksum continues from the one before, so the frames can only
 * be verified in file order, and the walk ends at the first that does not fit. Pages wait in a
 * pending set until a commit frame moves them to the result.
 */
#include "database/WriteAheadLog.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "database/sqlite/FileFormat.h"

namespace Vorn::Module {

using namespace SqliteFormat;

std::optional<CommittedLogPages> ReadCommittedLogPages(const std::string& logPath)
{
    // SQLite locks the database and its shared index, never the log: closing this descriptor
    // drops no lock of its connections.
    std::ifstream file(logPath, std::ios::binary);
    std::array<unsigned char, LOG_HEADER_BYTES> bytes{};
    if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        return std::nullopt;
    }
    const auto header = ParseLogHeader(bytes.data(), bytes.size());
    if (!header) {
        return std::nullopt;
    }
    const uint32_t pageSize = header->pageSize;
    LogChecksum sum{header->bigEndianSums};
    // The stored sums follow these 24 bytes, and the frames' sums carry on from this value.
    sum.Add(bytes.data(), 24);
    if (!sum.Matches(header->checksum1, header->checksum2)) {
        return std::nullopt;
    }
    CommittedLogPages committed;
    committed.pageSize = pageSize;
    std::set<uint32_t> pending;  // pages of the frames after the last commit seen so far
    std::string pendingFirstPage;
    std::vector<unsigned char> frame(FRAME_HEADER_BYTES + pageSize);
    while (file.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
        const FrameHeader frameHeader = ParseFrameHeader(frame.data());
        const uint32_t page = frameHeader.page;
        LogChecksum next = sum;
        // The sum covers the page number and database size, then the page image, but not the salts
        // or the sums themselves.
        next.Add(frame.data(), 8);
        next.Add(frame.data() + FRAME_HEADER_BYTES, pageSize);
        if (page == 0 || frameHeader.salts != header->salts || !next.Matches(frameHeader.checksum1, frameHeader.checksum2)) {
            break;
        }
        sum = next;
        pending.insert(page);
        if (page == 1) {
            pendingFirstPage.assign(reinterpret_cast<const char*>(frame.data() + FRAME_HEADER_BYTES), pageSize);
        }
        if (const uint32_t databasePages = frameHeader.databasePagesAfterCommit; databasePages != 0) {
            committed.databasePages = databasePages;
            // merge leaves behind page numbers the result already holds, hence the clear after it.
            committed.pages.merge(pending);
            pending.clear();
            // A commit that did not write page 1 keeps the image from an earlier one.
            if (!pendingFirstPage.empty()) {
                committed.firstPage = std::move(pendingFirstPage);
                pendingFirstPage.clear();
            }
        }
    }
    // Without a commit frame the size is still 0. Frames for page 3, page 1 (commit, size 8) and
    // page 5 give pages 1 and 3; page 5 is dropped.
    if (committed.databasePages == 0) {
        return std::nullopt;
    }
    return committed;
}

}  // namespace Vorn::Module
