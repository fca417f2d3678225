#include <sqlite3.h>

#include <gtest/gtest.h>

#include "database/SqliteProcessSettings.h"

using Vorn::Module::DisableSqliteMemoryStatistics;

// ctest runs every test in a process of its own, so SQLite has not started yet here.
TEST(SqliteProcessSettings, MemoryStatisticsAreOffWhenSetBeforeFirstUse)
{
    if (!DisableSqliteMemoryStatistics()) {
        GTEST_SKIP() << "SQLite already ran in this process; run this test alone";
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES (hex(randomblob(100000)));", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // No allocation was counted, so none took the statistics mutex.
    EXPECT_EQ(sqlite3_memory_used(), 0);
    // Once SQLite runs the setting is refused, not half applied.
    EXPECT_FALSE(DisableSqliteMemoryStatistics());
    sqlite3_close(raw);
}
