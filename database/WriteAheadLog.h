#pragma once
// What SQLite's write-ahead log beside a database ("<file>-wal") holds for it: the pages of
// the transactions committed to the log and the database's size after the last of them. A
// database whose checkpoint stopped half way (the disk filled) has a header counting pages
// that only the log holds: SQLite reads them from the log, so the file is whole.
//
//   x.db 6 of 8 pages, header says 8; x.db-wal commits pages 1, 7, 8 (size 8)  -> whole
//   x.db 6 of 8 pages, header says 8; no log, or one without page 8            -> cut short
//
// Only frames SQLite itself would use count: the log's salts and running checksums match,
// and nothing after the last commit frame.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace Vorn::Module {

struct CommittedLogPages {
    uint32_t pageSize = 0;
    uint32_t databasePages = 0;  // the database's size in pages after the last commit
    std::set<uint32_t> pages;    // the page numbers the committed frames hold
    std::string firstPage;       // the newest committed image of page 1 (the header); empty when none
};

// The committed pages of the log at `logPath`; nothing when it is missing, empty, not a log
// or holds no committed frame. Reads the file, never changes it.
std::optional<CommittedLogPages> ReadCommittedLogPages(const std::string& logPath);

}  // namespace Vorn::Module
