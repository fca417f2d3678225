// A table's row ids are cut into parts from its first to its last.

#include "modules/timeline/kernel/KernelE2EPartedRead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/Database.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Database;
using Vorn::Module::Timeline::KernelE2ERowIdPart;
using Vorn::Module::Timeline::SplitRowIds;

// Fill writes the file through a connection of its own and closes it before the test opens its
// reader. It returns void because the ASSERT macros need that.
class SplitRowIdsTest : public ::testing::Test {
protected:
    void Fill(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    Vorn::Test::TempDir folder{"pendrask-e2e-split"};
    // Must be declared after folder, as its initializer uses it.
    std::string path = (folder / "rows.db").string();
};

TEST_F(SplitRowIdsTest, PartsRunFromTheFirstRowIdToTheLastWithoutGaps)
{
    // Inserted out of order and with a negative id: four rows spread over 300013 possible ids,
    // from -5 to 300007.
    Fill("CREATE TABLE sparse(value); CREATE TABLE empty(value);"
         "INSERT INTO sparse(ROWID, value) VALUES (-5, 1), (70000, 2), (300007, 3), (9, 4);");
    const auto database = Database::OpenPrivateReader(path);
    ASSERT_NE(database, nullptr);
    const std::vector<KernelE2ERowIdPart> parts = SplitRowIds(*database, "sparse");
    ASSERT_EQ(parts.size(), 4U);
    EXPECT_EQ(parts.front().first, -5);
    EXPECT_EQ(parts.back().last, 300007);
    // Both ends of a part are inclusive, so the next one starts one higher; an equal start would
    // read a row twice.
    for (size_t part = 1; part < parts.size(); ++part) {
        EXPECT_EQ(parts[part].first, parts[part - 1].last + 1);
    }
    EXPECT_TRUE(SplitRowIds(*database, "empty").empty());
    // A missing table gives no parts, just like an empty one.
    EXPECT_TRUE(SplitRowIds(*database, "missing").empty());
}

}  // namespace
