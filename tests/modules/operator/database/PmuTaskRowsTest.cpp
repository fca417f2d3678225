// The counter rows of TASK_PMU_INFO mapped by task: the row ranges a page's tasks are read by.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "modules/operator/PmuTaskRows.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Summary::PmuTaskRows;
using Vorn::Module::Summary::PmuTaskRowsScan;

TEST(PmuTaskRowsTest, RowConditionCoversEveryRunOfTheTasks)
{
    // Task 7 in rows 1-2 and again in 5, task 9 in 3-4, task 3 in 6 after a gap of rows.
    const auto map = PmuTaskRows::FromRows({{1, 7}, {2, 7}, {3, 9}, {4, 9}, {5, 7}, {9, 3}});
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->RunCount(), 4U);
    const std::vector<std::pair<std::vector<int64_t>, std::string>> cases = {
        {{7}, "(r BETWEEN 1 AND 2 OR r BETWEEN 5 AND 5)"},
        {{9, 7, 9}, "(r BETWEEN 1 AND 2 OR r BETWEEN 5 AND 5 OR r BETWEEN 3 AND 4)"},
        {{3}, "(r BETWEEN 9 AND 9)"},
        {{4}, "0"},
        {{}, "0"},
    };
    for (const auto& [tasks, condition] : cases) {
        EXPECT_EQ(map->RowCondition(tasks, "r"), condition);
    }
}

// Task 7 in rows 1-2 and 5, task 9 in 3-4, a row of no task.
constexpr const char* COUNTER_ROWS =
    "CREATE TABLE TASK_PMU_INFO (globalTaskId INTEGER, name INTEGER, value NUMERIC);"
    "INSERT INTO TASK_PMU_INFO VALUES (7, 1, 1), (7, 2, 1), (9, 1, 1), (9, 2, 1), (7, 3, 1), (NULL, 1, 1);";

TEST(PmuTaskRowsTest, BackgroundScanMapsTheFileOrAnswersNull)
{
    Vorn::Test::TempDir folder("pmu-scan");
    const std::string path = (folder / "counters.db").string();
    Vorn::Test::WriteSqlDatabase(path, COUNTER_ROWS);
    const auto map = PmuTaskRowsScan::Start(path)->Wait();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->RowCondition({7, 9}, "r"), "(r BETWEEN 1 AND 2 OR r BETWEEN 5 AND 5 OR r BETWEEN 3 AND 4)");

    const std::string other = (folder / "other.db").string();
    Vorn::Test::WriteSqlDatabase(other, "CREATE TABLE TASK_PMU_INFO (globalTaskId TEXT, name INTEGER);"
                                        "INSERT INTO TASK_PMU_INFO VALUES ('7', 1);");
    const std::string noTable = (folder / "none.db").string();
    Vorn::Test::WriteSqlDatabase(noTable, "CREATE TABLE TASK (globalTaskId INTEGER);");
    for (const std::string& unmapped : {other, noTable, (folder / "missing.db").string()}) {
        SCOPED_TRACE(unmapped);
        EXPECT_EQ(PmuTaskRowsScan::Start(unmapped)->Wait(), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.db"));
}

// A stopped scan answers at once (null, or the map it had finished), every waiter the same, and
// a file removed under a running scan ends it without harm.
TEST(PmuTaskRowsTest, StoppedOrRemovedScanEndsAndEveryWaiterGetsOneAnswer)
{
    Vorn::Test::TempDir folder("pmu-scan-stop");
    const std::string path = (folder / "counters.db").string();
    Vorn::Test::WriteSqlDatabase(path, std::string(COUNTER_ROWS) +
                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                           "200000) INSERT INTO TASK_PMU_INFO SELECT 1000 + i / 8, 1, i FROM n;");
    const auto stopped = PmuTaskRowsScan::Start(path);
    stopped->Stop();
    const auto first = stopped->Wait();
    EXPECT_EQ(stopped->Wait(), first);

    const auto removed = PmuTaskRowsScan::Start(path);
    std::filesystem::remove(path);
    const auto map = removed->Wait();
    if (map != nullptr) {
        EXPECT_EQ(map->RowCondition({7}, "r"), "(r BETWEEN 1 AND 2 OR r BETWEEN 5 AND 5)");
    }
}

}  // namespace
