// Set conditions over lists long enough to pass SQLite's limit on expression depth if their
// chunks were joined in one flat chain (plane lanes and name searches feed such lists).

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "database/TaskTable.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;

using LongInListTest = RepositoryFixture;

TEST_F(LongInListTest, AMillionValuesPrepareAndSelectTheSameRows)
{
    Open(Sample());
    std::vector<uint64_t> values(1000000);
    std::iota(values.begin(), values.end(), uint64_t{2});  // 2 .. 1000001
    Vorn::Test::LogCapture log;
    TaskTable table;
    std::vector<TaskPO> tasks;
    table.Select("rowid").In("rowid", values).OrderBy("rowid", 0).FindInto(LANE, tasks);
    std::vector<uint64_t> rowIds;
    for (const TaskPO& task : tasks) {
        rowIds.push_back(task.rowid);
    }
    EXPECT_EQ(rowIds, (std::vector<uint64_t>{2, 3}));

    tasks.clear();
    table.Select("rowid").NotIn("rowid", values).FindInto(LANE, tasks);
    ASSERT_EQ(tasks.size(), 1U);
    EXPECT_EQ(tasks.front().rowid, 1U);
    EXPECT_TRUE(log.Records().empty());
}

}  // namespace
}  // namespace EngineTest
