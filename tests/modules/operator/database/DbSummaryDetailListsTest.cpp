// The Summary module's compute and communication detail pages over a profiler database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/OperatorDbFixture.h"
#include "tests/support/LogCapture.h"

namespace OperatorDbTest {
namespace {

using Vorn::Protocol::CommunicationDetailItem;
using Vorn::Protocol::CommunicationDetailParams;
using Vorn::Protocol::ComputeDetailItem;
using Vorn::Protocol::ComputeDetailParams;

// Builds a fresh database of four tasks for each test: three AI_CORE kernels spread over two
// devices and one COMMUNICATION task, so each page can be checked for leaving out the other's
// rows.
class DbSummaryDetailListsTest : public DbSummaryFixture {
protected:
    void SetUp() override
    {
        DbSummaryFixture::SetUp();
        OperatorRows rows;
        // Block counts are task % 7 + 1: 2, 3, 4 for tasks 1, 2, 3.
        rows.Add(Kernel{"A", "TypeA", "AI_CORE", "1,2", 0, 0, 2000, "NULL"})
            .Add(Kernel{"B", "TypeB", "AI_CORE", "3,4", 1, 5000000, 1000, "2500"})
            .Add(Kernel{"C", "TypeC", "AI_CORE", "5,6", 0, 3000000, 3000, "0"})
            .Add(Kernel{"D", "TypeD", "COMMUNICATION", "1", 0, 0, 4000, "7"});
        // A shape id without its string must not drop the task from the page.
        path = Build(rows.Sql() + "UPDATE COMPUTE_TASK_INFO SET outputShapes = 99999 WHERE globalTaskId = 3;");
        database = Open(path);
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences a
        // null database.
        ASSERT_NE(database, nullptr);
        // Start times are shown relative to this minimum, in milliseconds: C gives (3000000 -
        // 1000000) / 1000000 = "2.0". A and D start at 0, before the minimum, and so get a
        // placeholder instead of a negative time.
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 0);
    }

    // Pages count from 1. The expectation on the query is not fatal, so a failed query still
    // returns whatever the vector holds.
    std::vector<ComputeDetailItem> Compute(const std::string& orderBy, const std::string& order, int64_t page = 1,
                                           int64_t size = 10)
    {
        ComputeDetailParams params;
        params.timeFlag = "AI_CORE";
        params.orderBy = orderBy;
        params.order = order;
        params.currentPage = page;
        params.pageSize = size;
        // Starts with one blank row, so the row counts in the tests also prove that the compute
        // query replaces the vector's content.
        std::vector<ComputeDetailItem> rows{ComputeDetailItem{}};
        EXPECT_TRUE(database->QueryComputeDetail(params, rows));
        return rows;
    }

    static std::vector<std::string> Names(const std::vector<ComputeDetailItem>& rows)
    {
        std::vector<std::string> names;
        for (const auto& row : rows) {
            names.push_back(row.name);
        }
        return names;
    }

    std::string path;
    std::shared_ptr<DbSummaryDataBase> database;
};

TEST_F(DbSummaryDetailListsTest, ComputeListRows)
{
    const auto rows = Compute("startTime", "ascend");
    ASSERT_EQ(rows.size(), 3u);  // both devices, one core
    EXPECT_EQ(rows[0].name, "A");
    EXPECT_EQ(rows[0].startTime, "0");
    // Durations and waits go in as nanoseconds and come out as microseconds: 2000 becomes 2, and
    // B's wait of 2500 becomes 2.5.
    EXPECT_DOUBLE_EQ(rows[0].duration, 2);
    EXPECT_DOUBLE_EQ(rows[0].waitTime, 0);  // NULL wait
    EXPECT_EQ(rows[0].blockNum, 2);
    EXPECT_EQ(rows[0].inputShapes, "1,2");
    EXPECT_EQ(rows[0].outputDataTypes, "FLOAT16");
    EXPECT_EQ(rows[1].name, "C");
    EXPECT_EQ(rows[1].startTime, "2.0");
    EXPECT_TRUE(rows[1].outputShapes.empty());
    EXPECT_DOUBLE_EQ(rows[2].waitTime, 2.5);

    EXPECT_EQ(Names(Compute("blockNum", "descend")), (std::vector<std::string>{"C", "B", "A"}));
    // An order other than "ascend" sorts descending.
    EXPECT_EQ(Names(Compute("blockNum", "other")), (std::vector<std::string>{"C", "B", "A"}));
    // The second page of two holds only what is left of A, B, C after the first two.
    EXPECT_EQ(Names(Compute("name", "ascend", 2, 2)), (std::vector<std::string>{"C"}));
}

TEST_F(DbSummaryDetailListsTest, AnOrderByOutsideTheColumnsIsLoggedAndThePageStillComes)
{
    Vorn::Test::LogCapture log;
    // The rejected column costs only the sorting: the page size still applies, giving two of the
    // three rows.
    EXPECT_EQ(Compute("name; DROP TABLE TASK", "ascend", 1, 2).size(), 2u);
    // A real column name followed by a direction is rejected too, since the whole text has to
    // match a column.
    EXPECT_EQ(Compute("duration desc", "ascend", 1, 10).size(), 3u);
    EXPECT_EQ(log.Count("There is an SQL injection attack on the parameter of orderBy to generate compute sql."), 2u);
    CommunicationDetailParams params;
    params.timeFlag = "COMMUNICATION";
    params.orderBy = "'x'";
    params.order = "ascend";
    params.currentPage = 1;
    params.pageSize = 10;
    std::vector<CommunicationDetailItem> rows;
    EXPECT_TRUE(database->QueryCommunicationDetail(params, rows));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(log.Contains("There is an SQL injection attack on the parameter of orderBy to get common sql."));
}

TEST_F(DbSummaryDetailListsTest, CommunicationListRows)
{
    CommunicationDetailParams params;
    params.timeFlag = "COMMUNICATION";
    params.currentPage = 1;
    params.pageSize = 10;
    // Unlike the compute query, this one keeps the rows already in the vector, so D lands at index
    // 1.
    std::vector<CommunicationDetailItem> rows{{"kept", "", "", 0, 0}};
    ASSERT_TRUE(database->QueryCommunicationDetail(params, rows));
    ASSERT_EQ(rows.size(), 2u);  // appended
    EXPECT_EQ(rows[1].name, "D");
    EXPECT_EQ(rows[1].type, "TypeD");
    // The communication page writes "NA" for a start before the minimum, where the compute page
    // writes "0".
    EXPECT_EQ(rows[1].startTime, "NA");
    EXPECT_DOUBLE_EQ(rows[1].duration, 4);
    // D was added with a wait of 7, but this page reports 0.
    EXPECT_DOUBLE_EQ(rows[1].waitTime, 0);
    // A time flag that matches no task is a success with no rows, not a failure.
    params.timeFlag = "nothing";
    std::vector<CommunicationDetailItem> none;
    EXPECT_TRUE(database->QueryCommunicationDetail(params, none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace OperatorDbTest
