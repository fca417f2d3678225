// The process-wide strings cache of profiler databases.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "platform/CodePage.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"

namespace DbTraceTest {
namespace {

using DbTraceStringsTest = DbTraceFixture;

// Fills the process-wide cache of string names from the STRING_IDS table of small databases and
// reads it back through static calls that take a file path and an id. NamesSql replaces the
// sample's names, so a test knows exactly which ids exist. A test builds a file, opens it, calls
// InitStringsCache and then looks up or searches by path; before that call a lookup has nothing to
// find. The cache outlives the database objects and is shared by them, which is why the fixture
// clears it before each test and why the last test fills, reads and clears it from several threads
// at once.
std::string NamesSql(const std::string& values)
{
    return "DELETE FROM STRING_IDS; INSERT INTO STRING_IDS(id, value) VALUES " + values + ";";
}

TEST_F(DbTraceStringsTest, IdsReadAsTheirNamesAndUnknownOnesAsThemselves)
{
    auto database = Open(Build(Sample().Sql(NamesSql("(5, 'a'), (10, 'b'), (11, NULL)"))));
    ASSERT_NE(database, nullptr);
    const std::string path = database->GetDbPath();
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "10"), "10");  // not loaded yet
    database->InitStringsCache();
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "10"), "b");
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "5"), "a");
    // A NULL value is a known name that reads as empty text, unlike id 7, which has no row and
    // comes back as itself.
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "11"), "");
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "7"), "7");
    // The path is part of the key: id 10 is loaded, but not under this other path.
    EXPECT_EQ(DbTraceDataBase::LookupString(path + "x", "10"), "10");

    DbTraceDataBase::ClearStringsCache();
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "10"), "10");
    // The same open object must be able to fill the cache again after a clear, so having loaded
    // once may not block a second load.
    database->InitStringsCache();
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "10"), "b");
}

TEST_F(DbTraceStringsTest, SearchFindsIdsInIdTextOrderWithOrWithoutCase)
{
    auto database = Open(Build(Sample().Sql(NamesSql("(9, 'ABC'), (10, 'xaby'), (2, 'zzz'), (30, 'aXb')"))));
    ASSERT_NE(database, nullptr);
    const std::string path = database->GetDbPath();
    EXPECT_TRUE(DbTraceDataBase::SearchStringIds(path, "AB", false).empty());
    database->InitStringsCache();
    // 'xaby' and 'ABC' hold "ab" when case is ignored; 'aXb' does not, as its letters are not
    // adjacent. Ids sort as text, so "10" comes before "9".
    EXPECT_EQ(DbTraceDataBase::SearchStringIds(path, "AB", false), (std::vector<std::string>{"10", "9"}));
    EXPECT_EQ(DbTraceDataBase::SearchStringIds(path, "AB", true), (std::vector<std::string>{"9"}));
    // An empty pattern matches every name of the file, but still none of a path that was not
    // loaded.
    EXPECT_EQ(DbTraceDataBase::SearchStringIds(path, "", true), (std::vector<std::string>{"10", "2", "30", "9"}));
    EXPECT_TRUE(DbTraceDataBase::SearchStringIds("/elsewhere.db", "", true).empty());
}

TEST_F(DbTraceStringsTest, ValuesAreStoredInTheLocalTextAndInvalidUtf8ByteForByte)
{
    // 'é' in UTF-8, then bytes that are no UTF-8 at all.
    auto database = Open(Build(Sample().Sql(NamesSql("(1, 'plain'), (2, CAST(X'C3A9' AS TEXT)), "
                                                     "(3, CAST(X'FF41FE' AS TEXT))"))));
    ASSERT_NE(database, nullptr);
    const std::string path = database->GetDbPath();
    // The override spans just the load. The lookups below run after it is lifted and still return
    // code page 936 bytes, so conversion happens when names are stored, not when they are read.
    Vorn::Platform::SetACPOverride(Vorn::Platform::CP_GBK_CODE_PAGE);
    database->InitStringsCache();
    Vorn::Platform::SetACPOverride(0);
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "1"), "plain");
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "2"), "\xA8\xA6");  // 'é' in code page 936
    // The literal is split because 'A' is a hex digit and would otherwise be taken into the \xFF
    // escape.
    EXPECT_EQ(DbTraceDataBase::LookupString(path, "3"), "\xFF" "A\xFE");
}

TEST_F(DbTraceStringsTest, AnEmptyStringTableLoadsAgainOnTheNextCall)
{
    ProfilerDbBuilder::SchemaOptions withoutStrings;
    withoutStrings.omittedTables = {"STRING_IDS"};
    for (const auto& [name, builder] : {std::make_pair("empty", Sample().Sql(NamesSql("(1, 'x')") + "DELETE FROM STRING_IDS;")),
                                        std::make_pair("placeholder", Sample(withoutStrings))}) {
        const std::string path = Build(builder, name);
        auto database = Open(path);
        ASSERT_NE(database, nullptr);
        database->InitStringsCache();
        EXPECT_EQ(DbTraceDataBase::LookupString(path, "1"), "1") << name;

        // Needed for both cases: the "empty" file already has the table, the "placeholder" one was
        // built without it.
        Exec(path, "CREATE TABLE IF NOT EXISTS STRING_IDS (id INTEGER PRIMARY KEY, value TEXT);"
                   "INSERT INTO STRING_IDS(id, value) VALUES (1, 'late');");
        auto reopened = Open(path);  // the placeholder hides a table created after opening
        ASSERT_NE(reopened, nullptr);
        // The first load found no rows for this path. If that counted as loaded, id 1 would still
        // read as "1" here and not as 'late'.
        reopened->InitStringsCache();
        EXPECT_EQ(DbTraceDataBase::LookupString(path, "1"), "late") << name;
    }
}

TEST_F(DbTraceStringsTest, ConcurrentFillsLookupsSearchesAndClearsStayConsistent)
{
    constexpr int PATHS = 8;
    constexpr int NAMES = 200;
    std::vector<std::string> paths;
    for (int p = 0; p < PATHS; ++p) {
        std::string values;
        for (int id = 1; id <= NAMES; ++id) {
            values += (id == 1 ? "" : ", ") + std::string("(") + std::to_string(id) + ", 'n" + std::to_string(p) + "_" +
                      std::to_string(id) + "')";
        }
        paths.push_back(Build(Sample().Sql(NamesSql(values)), "rank" + std::to_string(p)));
    }
    std::vector<std::unique_ptr<DbTraceDataBase>> databases;
    for (const std::string& path : paths) {
        databases.push_back(Open(path));
        ASSERT_NE(databases.back(), nullptr);
    }

    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < PATHS; ++p) {
        // The loop variable p is captured by value because it changes while the threads run; the
        // vectors and the counter are captured by reference and outlive the joins.
        threads.emplace_back([&, p] {
            for (int round = 0; round < 20; ++round) {
                databases[static_cast<size_t>(p)]->InitStringsCache();
            }
        });
        threads.emplace_back([&, p] {
            const std::string& path = paths[static_cast<size_t>(p)];
            for (int round = 0; round < 300; ++round) {
                const std::string id = std::to_string(1 + round % NAMES);
                const std::string name = DbTraceDataBase::LookupString(path, id);
                // A clear or a fill not yet done may leave the bare id, so that answer is allowed.
                // A name of another path or another id, such as "n2_5" for path 3, counts as
                // wrong.
                if (name != id && name != "n" + std::to_string(p) + "_" + id) {
                    ++wrongAnswers;
                }
                const auto found = DbTraceDataBase::SearchStringIds(path, "N" + std::to_string(p) + "_1", false);
                // For path 3 the pattern matches n3_1, n3_10 to n3_19 and n3_100 to n3_199, and
                // "1" is first in text order. A result without it in front would show a
                // half-filled path.
                if (!found.empty() && found.front() != "1") {
                    ++wrongAnswers;
                }
            }
        });
    }
    threads.emplace_back([] {
        for (int round = 0; round < 50; ++round) {
            DbTraceDataBase::ClearStringsCache();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongAnswers.load(), 0);

    // The last clear may have come after the last fill, so all paths are loaded once more before
    // the exact size, 8 * 200 = 1600, is checked.
    for (const auto& database : databases) {
        database->InitStringsCache();
    }
    EXPECT_EQ(Vorn::Module::FullDb::StringsCache::Instance().Size(), static_cast<size_t>(PATHS * NAMES));
    EXPECT_EQ(DbTraceDataBase::LookupString(paths[3], "17"), "n3_17");
}

}  // namespace
}  // namespace DbTraceTest
