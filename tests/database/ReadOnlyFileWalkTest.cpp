// The walk of a whole database for damage only a read of the values meets: each damage is found
// and named by its table or index, wherever in a large table (read in row-id ranges side by side)
// it lies, and an intact file walks clean, touched by nothing. Damage a read meets is named as the
// read meets it, though the check of the large table starts before the reads.

#include "database/ReadOnlyFileWalk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DamagedDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Module::FindDamage;

// `spans` rows whose row ids lie far apart (so the walk cuts the table into ranges), a long text
// in each of a few of them, a second small table and an index.
void BuildSparse(const fs::path& path)
{
    Vorn::Test::WriteSqlDatabase(
        path.string(),
        "CREATE TABLE spans(startNs INTEGER, name TEXT, note TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
        "INSERT INTO spans(rowid, startNs, name, note) SELECT i * 500, i * 10, 'span_' || i, 'n' FROM n;"
        "CREATE TABLE names(id INTEGER PRIMARY KEY, value TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO names SELECT i, 'name_' || i FROM n;"
        "CREATE INDEX spans_start ON spans(startNs);");
}

TEST(ReadOnlyFileWalkTest, FindsDamageOnlyAReadOfTheValuesMeetsAndNamesWhere)
{
    Vorn::Test::TempDir folder{"pendrask-walk"};
    struct Case {
        std::string name;
        std::function<void(const std::string&)> damage;
        std::string where;
        bool byCheck = false;  // only SQLite's check of the pages finds it: its words are kept
    };
    const std::vector<Case> cases = {
        {"intact", [](const std::string&) {}, ""},
        {"record headers of a leaf of a table read in ranges",
         [](const std::string& path) { Vorn::Test::PromiseMoreThanHeldInLeafOf(path, "spans"); }, "the table spans"},
        {"the last row of a table read in ranges, made long and its overflow chain broken",
         [](const std::string& path) { Vorn::Test::BreakOverflowChainOf(path, "spans", "note", 3000000); },
         "the table spans"},
        {"record headers of a leaf of a table with an integer key",
         [](const std::string& path) { Vorn::Test::PromiseMoreThanHeldInLeafOf(path, "names"); }, "the table names"},
        {"two leaf pages of an index zeroed",
         [](const std::string& path) { Vorn::Test::ZeroMiddleLeavesOf(path, "spans_start", 2); },
         "the index spans_start of the table spans"},
        // Only SQLite's check of the pages sees two cells sharing bytes: every read succeeds.
        {"cell pointers of a leaf of an index aliased",
         [](const std::string& path) { Vorn::Test::AliasCellPointersInLeafOf(path, "spans_start"); },
         "the index spans_start of the table spans", true},
        {"cell pointers of a leaf of a table aliased",
         [](const std::string& path) { Vorn::Test::AliasCellPointersInLeafOf(path, "names"); }, "the table names",
         true},
        {"a read's damage in the large table and a check's in another",
         [](const std::string& path) {
             Vorn::Test::PromiseMoreThanHeldInLeafOf(path, "spans");
             Vorn::Test::AliasCellPointersInLeafOf(path, "names");
         },
         "the table spans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.Path() / (std::to_string(&c - cases.data()) + ".db");
        BuildSparse(path);
        c.damage(path.string());
        const auto before = Vorn::Test::StateOf(path);
        const auto damage = FindDamage(path.string(), {.untouched = true});
        if (c.where.empty()) {
            EXPECT_FALSE(damage.has_value()) << damage->where << ": " << damage->cause;
        } else {
            ASSERT_TRUE(damage.has_value());
            EXPECT_EQ(damage->where, c.where);
            EXPECT_EQ(damage->cause, "database disk image is malformed");
            EXPECT_TRUE(damage->damaged);
            EXPECT_EQ(damage->found.empty(), !c.byCheck) << damage->found;
        }
        EXPECT_EQ(Vorn::Test::StateOf(path), before);
    }
}

// An index whose entries name rows the table lacks reads whole, and so does its table: only the
// full check finds it, and names the index.
TEST(ReadOnlyFileWalkTest, TheFullCheckNamesAnIndexThatNamesRowsTheTableLacks)
{
    Vorn::Test::TempDir folder{"pendrask-walk-index"};
    const fs::path path = folder.Path() / "index.db";
    BuildSparse(path);
    Vorn::Test::PointIndexLeafPastRows(path.string(), "spans_start");
    EXPECT_FALSE(FindDamage(path.string(), {.untouched = true}).has_value());
    const auto damage = Vorn::Module::CheckWhole(path.string(), {.untouched = true});
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(Vorn::Module::DescribeDamage(*damage),
              "it is damaged (database disk image is malformed, in the index spans_start of the table spans)");
}

}  // namespace
