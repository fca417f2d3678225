// The operator memory tables and service: allocation-time lookups on imported and profiler
// memory databases, and the orderings of operator rows.

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryParseNotices.h"
#include "modules/memory/OperatorMemoryService.h"
#include "modules/memory/TextMemoryDataBase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Memory;
using Vorn::Protocol::MemoryOperator;
using Vorn::Test::LogCapture;

namespace {

// Checks lookups of an operator's allocation time and the ordering of operator rows, against
// database files built afresh in a temporary directory. A rank helper writes such a file, opens
// its memory database and returns the rank id that a test then hands to the service or to a table,
// so the helper has to run before the lookup. The comparator test needs no database and works on
// rows made in memory.
class OperatorMemoryServiceTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so parse tasks, which are held outside the fixture, do
    // not reach the next test.
    void TearDown() override { FullDb::ResetMemoryParseTasks(); }

    // An imported rank's memory database with operators of rowid 1 (allocated at 0) and 2 (at
    // 5000), and in the same file an "OP_MEMORY" table whose row 1 has another time.
    std::string ImportedRank()
    {
        const std::string path = (dir.Path() / "imported.db").string();
        // No data type is set for this path, unlike in ProfilerRank. The cast gives null for any
        // other kind of database, and the row-adding calls below need this kind.
        const auto database =
            std::dynamic_pointer_cast<TextMemoryDataBase>(Timeline::CreateMemoryDatabase("imported", path));
        EXPECT_NE(database, nullptr);
        // Each step runs only if the one before it succeeded: the tables are dropped and created
        // anew so that rowids start at 1, and the insert statements are prepared once their tables
        // exist.
        EXPECT_TRUE(database->OpenDb(path, false) && database->DropMemoryTables() && database->CreateMemoryTables() &&
                    database->InitInsertStatements());
        OperatorMemoryRow row;
        row.name = "Zero";
        // The allocation time is left at its default, which the lookup of row 1 expects to be 0.
        database->AddOperator(row);
        row.name = "Later";
        row.allocationTime = 5000;
        database->AddOperator(row);
        database->FlushPendingOperators();
        // A decoy: if the lookup preferred this table, row 1 would answer 777 instead of 0.
        Vorn::Test::WriteSqlDatabase(path, "CREATE TABLE OP_MEMORY (allocationTime INTEGER);"
                                           "INSERT INTO OP_MEMORY VALUES (777);");
        return "imported";
    }

    // A profiler database's memory database: its "OP_MEMORY" row 1 allocated at 2600.
    std::string ProfilerRank()
    {
        const std::string path = (dir.Path() / "profiler.db").string();
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(path);
        // Set before the memory database is created for the same path, so that the path is already
        // known as a profiler database by then.
        manager.SetDataType(Timeline::DataType::DB, path);
        const auto database = Timeline::CreateMemoryDatabase("profiled", path);
        EXPECT_TRUE(database->OpenDb(path, false));
        return "profiled";
    }

    Timeline::DataBaseManager& manager = Timeline::DataBaseManager::Instance();
    Vorn::Test::TempDir dir{"pendrask-memory-service"};
    OperatorMemoryService service{std::make_shared<OperatorTable>(), std::make_shared<OpMemoryTable>()};
};

// Times are texts, so a row can carry values that are no numbers, such as "N/A" or "12abc".
MemoryOperator Row(const std::string& name, const std::string& releaseTime, const std::string& allocationTime = "0",
                   double size = 0)
{
    MemoryOperator row;
    row.name = name;
    row.releaseTime = releaseTime;
    row.allocationTime = allocationTime;
    row.size = size;
    return row;
}

// Takes the rows by value, so the caller's list keeps its order for the next case. std::sort may
// swap equal rows, so the cases sorted here have distinct keys; ties are compared pairwise
// instead.
std::vector<std::string> Sorted(std::vector<MemoryOperator> rows, std::string_view key, bool descending)
{
    std::sort(rows.begin(), rows.end(), OperatorMemoryService::GetComparatorByColumn(key, descending));
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(row.name);
    }
    return names;
}

}  // namespace

TEST_F(OperatorMemoryServiceTest, ImportedRowsWinEvenAtTimeZero)
{
    const std::string rank = ImportedRank();
    // Zero is a found time, not a miss: the answer stays "TEXT" and the search does not go on to
    // the other table.
    EXPECT_EQ(service.FindOperatorByAllocationTime(rank, "1"), (OperatorAllocationTime{"TEXT", 0}));
    EXPECT_EQ(service.FindOperatorByAllocationTime(rank, "2"), (OperatorAllocationTime{"TEXT", 5000}));

    const LogCapture log;
    // A text, a rowid that does not exist, and an id that starts with a valid 1. The last must
    // neither match row 1 nor run as SQL.
    for (const std::string id : {"abc", "99", "1; DROP TABLE operator"}) {
        EXPECT_EQ(service.FindOperatorByAllocationTime(rank, id), OperatorAllocationTime{}) << id;
        EXPECT_TRUE(log.Contains("Failed to query operator allocation time, id is: " + id)) << id;
    }
    // Read straight from the file: both rows are still there after the DROP text was passed as an
    // id.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(dir.Path() / "imported.db", "SELECT COUNT(*) FROM operator"),
              std::vector<std::string>{"2"});
}

TEST_F(OperatorMemoryServiceTest, ProfilerRowsAfterTheMissingImportedTable)
{
    const std::string rank = ProfilerRank();
    const LogCapture log;
    // The imported table is tried first. Its absence is logged, as the next checks show, and does
    // not end the lookup.
    EXPECT_EQ(service.FindOperatorByAllocationTime(rank, "1"), (OperatorAllocationTime{"PYTORCH_API", 2600}));
    EXPECT_TRUE(log.Contains("no such table: operator"));
    EXPECT_TRUE(log.Contains("operator Failed to get stmt."));

    EXPECT_EQ(service.FindOperatorByAllocationTime(rank, "1; DROP TABLE OP_MEMORY"), OperatorAllocationTime{});
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(dir.Path() / "profiler.db", "SELECT COUNT(*) FROM OP_MEMORY"),
              std::vector<std::string>{"1"});
    // A rank without a database gives the empty result, the same as a row that is not found.
    EXPECT_EQ(service.FindOperatorByAllocationTime("no-such-rank", "1"), OperatorAllocationTime{});
}

TEST_F(OperatorMemoryServiceTest, TablesOfAFileWithoutAMemoryDatabase)
{
    OperatorTable table;
    table.Select("rowid").Equal("rowid", std::string("1")).OrderBy("allocationTime", 0);
    EXPECT_EQ(table.Count("no-such-rank"), 0u);
    // The query state is reached through the class, not through `table`, so clauses left by a
    // failed count could leak into a later query. The count must clear them even when it finds no
    // database.
    const auto& state = OperatorTable::GetQueryState();
    EXPECT_TRUE(state.whereText.empty());
    EXPECT_TRUE(state.selectText.empty());
    EXPECT_TRUE(state.orderText.empty());
    EXPECT_TRUE(state.boundValues.empty());

    // A counted chain ignores its select list and order, on the memory database of the file.
    const std::string rank = ImportedRank();
    EXPECT_EQ(table.Select("name").OrderBy("size", 1).Count(rank), 2u);
    // The filter does apply to a count: one of the two rows has rowid 2.
    EXPECT_EQ(table.Equal("rowid", std::string("2")).Count(rank), 1u);
    // No filter is set here, so two rows also show that the condition of the count above is gone.
    std::vector<OperatorPO> rows = table.Select("rowid").Select("name").Select("allocationTime").Find(rank);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, "Later");
    EXPECT_EQ(rows[1].allocationTime, 5000u);
}

TEST(OperatorMemoryComparators, Orders)
{
    const std::vector<MemoryOperator> rows = {Row("b", "5.0", "12abc", 2), Row("a", "N/A", "abc", 3),
                                              Row("c", "junk", "7", 1), Row("d", "1.5", "0.5", 3)};
    struct Case {
        std::string key;
        bool descending;
        std::vector<std::string> names;
    };
    // An unknown or empty key is expected to order by name.
    const std::vector<Case> cases = {
        {"releaseTime", false, {"c", "d", "b", "a"}},  // "junk" counts as 0, "N/A" after every number
        {"releaseTime", true, {"a", "b", "d", "c"}},
        {"allocationTime", false, {"a", "d", "c", "b"}},  // "abc" is 0, "12abc" is 12
        {"name", true, {"d", "c", "b", "a"}},
        {"unknown", false, {"a", "b", "c", "d"}},
        {"", false, {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sorted(rows, c.key, c.descending), c.names) << c.key << " " << c.descending;
    }
    // Equal keys compare false both ways, also decreasing: a strict weak order.
    for (const bool descending : {false, true}) {
        // Rows 1 and 3 both have size 3. Were the decreasing order just the negated increasing
        // one, each would come before the other, and std::sort has undefined behaviour with such a
        // comparator.
        const auto bySize = OperatorMemoryService::GetComparatorByColumn("size", descending);
        EXPECT_FALSE(bySize(rows[1], rows[3]));
        EXPECT_FALSE(bySize(rows[3], rows[1]));
        const auto byRelease = OperatorMemoryService::GetComparatorByColumn("activeReleaseTime", descending);
        EXPECT_FALSE(byRelease(rows[0], rows[0]));
    }
}
