// The counter rows of TASK_PMU_INFO mapped by task: the row ranges a page's tasks are read by.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "modules/operator/PmuTaskRows.h"

namespace {

using Vorn::Module::Summary::PmuTaskRows;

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

}  // namespace
