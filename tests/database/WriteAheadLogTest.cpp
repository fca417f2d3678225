// The committed pages of a write-ahead log as SQLite itself wrote it, and of logs damaged the
// ways files get damaged: only frames SQLite would use count, and nothing after the last commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <sqlite3.h>

#include "database/WriteAheadLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::ReadCommittedLogPages;

constexpr size_t LOG_HEADER = 32;
constexpr size_t FRAME = 24 + 4096;

void Exec(sqlite3* db, const char* sql)
{
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

// The log of a database of one table whose two commits SQLite wrote and never copied into the
// file: the first creates the table (pages 1 and 2), the second adds a row that overflows into
// two further pages. Copied while the connection is open, so the log is not removed.
std::string TwoCommitLog(const fs::path& folder)
{
    const fs::path db = folder / "x.db";
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    Exec(raw, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    Exec(raw, "CREATE TABLE t(x);");
    Exec(raw, "INSERT INTO t VALUES (zeroblob(9000));");
    const std::string log = Vorn::Test::ReadFile(db.string() + "-wal");
    sqlite3_close(raw);
    return log;
}

std::optional<Vorn::Module::CommittedLogPages> Read(const fs::path& folder, const std::string& bytes)
{
    const fs::path log = folder / "y.db-wal";
    Vorn::Test::WriteFile(log, bytes);
    return ReadCommittedLogPages(log.string());
}

TEST(WriteAheadLog, CommittedPagesOfALogSqliteWrote)
{
    Vorn::Test::TempDir folder;
    const std::string log = TwoCommitLog(folder.Path());
    const auto pages = Read(folder.Path(), log);
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->pageSize, 4096u);
    EXPECT_EQ(pages->databasePages, 4u);
    EXPECT_EQ(pages->pages, (std::set<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(pages->firstPage.size(), 4096u);
    EXPECT_EQ(pages->firstPage.substr(0, 16), std::string("SQLite format 3\0", 16));
}

TEST(WriteAheadLog, DamagedLogsKeepOnlyTheFramesBeforeTheDamage)
{
    Vorn::Test::TempDir folder;
    const std::string log = TwoCommitLog(folder.Path());
    // The first commit: the frames up to its commit frame (the table's two pages).
    const auto whole = Read(folder.Path(), log);
    ASSERT_TRUE(whole.has_value());
    const size_t frames = (log.size() - LOG_HEADER) / FRAME;
    size_t firstCommitEnd = 0;
    for (size_t frame = 0; frame < frames && firstCommitEnd == 0; ++frame) {
        const std::string header = log.substr(LOG_HEADER + frame * FRAME, 8);
        if (header.substr(4, 4) != std::string(4, '\0')) {
            firstCommitEnd = LOG_HEADER + (frame + 1) * FRAME;
        }
    }
    ASSERT_GT(firstCommitEnd, 0u);
    ASSERT_LT(firstCommitEnd, log.size());
    std::string flipped = log;
    flipped[firstCommitEnd + 24 + 100] ^= 0x5a;  // a byte of the second commit's first page
    std::string foreign = log;
    foreign[firstCommitEnd + 8] ^= 0x01;  // the second commit's first frame: another log's salt
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<uint32_t> databasePages;  // nothing: no committed page at all
    };
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"header only", log.substr(0, LOG_HEADER), std::nullopt},
        {"header checksum broken", std::string(log).replace(24, 1, 1, static_cast<char>(log[24] ^ 1)), std::nullopt},
        {"not a log", std::string(4096, 'x'), std::nullopt},
        {"cut inside the second commit's last frame", log.substr(0, log.size() - 100), 2},
        {"page of the second commit changed", flipped, 2},
        {"frame of another log", foreign, 2},
        {"uncommitted frame after the first commit", log.substr(0, firstCommitEnd + FRAME), 2},
        {"whole", log, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pages = Read(folder.Path(), c.bytes);
        ASSERT_EQ(pages.has_value(), c.databasePages.has_value());
        if (pages) {
            EXPECT_EQ(pages->databasePages, *c.databasePages);
            EXPECT_EQ(*pages->pages.rbegin(), *c.databasePages);
        }
    }
}

}  // namespace
