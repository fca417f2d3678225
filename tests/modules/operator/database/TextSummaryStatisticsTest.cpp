// Totals, categories, compute units, statistics and matrix-multiplication kernels of the
// operator database over imported kernel details, on kernels of known durations.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/modules/operator/database/TextSummaryFixture.h"
#include "tests/support/LogCapture.h"

namespace TextSummaryTest {
namespace {

using Vorn::Protocol::OperatorCategoryReqParams;
using Vorn::Protocol::OperatorColumnFilter;
using Vorn::Protocol::OperatorDurationInfoRes;
using Vorn::Protocol::OperatorStatisticInfoRes;
using Vorn::Protocol::OperatorStatisticInfoResponse;
using Vorn::Protocol::OperatorStatisticReqParams;
using Vorn::Test::LogCapture;
using Pairs = std::vector<std::pair<std::string, double>>;

// Device 0: Conv 12.346 us, MatMulV2 4, Add 2 + 1 on AI_CORE and 1.5 on AI_VECTOR_CORE,
// batch_matmul 0.5 on MIX_AIC without a shape; communication kernels on both communication
// cores. Device 1: one long Add.
KernelTable KnownKernels()
{
    KernelTable table;
    // Each row gives name, type, core, start in nanoseconds and duration in microseconds, then
    // optionally the device and the shape. Rows that stop after the duration land on device 0 with
    // the shape "8,16", which the expected texts below rely on.
    table.Add({"Conv", "Conv2D", "AI_CORE", 2000000, 12.346, "0", "1,3"})
        .Add({"MatMulV2", "MatMul", "AI_CORE", 3000000, 4, "0", "2,2"})
        .Add({"Add", "Add", "AI_CORE", 4000000, 2})
        .Add({"Add", "Add", "AI_CORE", 5000000, 1})
        .Add({"Add", "Add", "AI_VECTOR_CORE", 6000000, 1.5})
        .Add({"batch_matmul", "BatchMatMul", "MIX_AIC", 1234567, 0.5, "0", ""})
        .Add({"hesk_allReduce_1", "allReduce", "TRELL", 7000000, 5})
        .Add({"hesk_allReduce_2", "allReduce", "COMMUNICATION", 8000000, 3})
        .Add({"hesk_broadcast_1", "broadcast", "TRELL", 0, 2})
        .Add({"Add", "Add", "AI_CORE", 9000000, 99, "1"});
    return table;
}

OperatorStatisticReqParams Statistic(const std::string& group, int64_t topK)
{
    // The sort column, order and page number keep their defaults, so a test that sets none of them
    // sees the statement's own order. The page size of 100 is far above the table's five compute
    // groups.
    OperatorStatisticReqParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = group;
    params.topK = topK;
    params.pageSize = 100;
    return params;
}

// Joins the columns that identify a row, in response order, so one comparison checks content and
// sequence. An empty column leaves two bars side by side: "Conv2D||1,3|AI_CORE" is a type group
// without an operator name.
std::vector<std::string> Keys(const std::vector<OperatorStatisticInfoRes>& rows)
{
    std::vector<std::string> keys;
    for (const auto& r : rows) {
        keys.push_back(r.opType + "|" + r.opName + "|" + r.inputShape + "|" + r.accCore);
    }
    return keys;
}

std::vector<std::string> Keys(const OperatorStatisticInfoResponse& response)
{
    std::vector<OperatorStatisticInfoRes> rows;
    for (const auto& row : response.data) {
        rows.push_back(row.compare);
    }
    return Keys(rows);
}

class TextSummaryStatisticsTest : public TextSummaryFixture {
protected:
    void SetUp() override
    {
        TextSummaryFixture::SetUp();
        database = Open(KnownKernels());
    }

    // Runs one category query for device 0 and returns its entries in the order received. A failed
    // query is reported under the group's name but does not stop the test.
    Pairs CategoryOf(const std::string& group, int64_t topK, bool computeUnit = false)
    {
        // The list already holds a row before the call: a query that appended instead of replacing
        // would let "stale" show up in the result.
        std::vector<OperatorDurationInfoRes> entries{{"stale", 1}};
        EXPECT_TRUE(database->QueryCategory({"r", "0", group, topK}, computeUnit, entries)) << group;
        Pairs pairs;
        for (const auto& entry : entries) {
            pairs.emplace_back(entry.name, entry.duration);
        }
        return pairs;
    }

    std::shared_ptr<TextSummaryDataBase> database;
};

TEST_F(TextSummaryStatisticsTest, TotalsCountTheCoreOrBothCommunicationCores)
{
    // No device is passed, so device 1 counts too: AI_CORE has Conv, MatMulV2 and two Adds of
    // device 0 plus the Add of device 1, which makes 5. "Communication" adds both cores, 2 + 1 =
    // 3, while the lower-case spelling matches nothing.
    const std::pair<std::string, int64_t> cases[] = {
        {"Communication", 3}, {"TRELL", 2}, {"COMMUNICATION", 1}, {"AI_CORE", 5}, {"communication", 0}};
    for (const auto& [core, expected] : cases) {
        int64_t total = -1;
        ASSERT_TRUE(database->QueryTotalNum(core, total)) << core;
        EXPECT_EQ(total, expected) << core;
    }
}

TEST_F(TextSummaryStatisticsTest, CategoriesOfEachGroup)
{
    // Groups are split by type and by core: the Adds on AI_CORE sum to 2 + 1 = 3, the one on
    // AI_VECTOR_CORE stays apart with 1.5. The largest comes first, and 12.346 is rounded to
    // 12.35.
    EXPECT_EQ(CategoryOf("Operator Type", 10),
              (Pairs{{"Conv2D", 12.35}, {"MatMul", 4}, {"Add", 3}, {"Add", 1.5}, {"BatchMatMul", 0.5}}));
    // Here each kernel is its own entry, so third place goes to the single Add of 2, not to the
    // sum of 3.
    EXPECT_EQ(CategoryOf("Operator", 3), (Pairs{{"Conv", 12.35}, {"MatMulV2", 4}, {"Add", 2}}));
    EXPECT_EQ(CategoryOf("Input Shape", 10), (Pairs{{"Conv[1,3]", 12.35},
                                                    {"MatMulV2[2,2]", 4},
                                                    {"Add[8,16]", 3},
                                                    {"Add[8,16]", 1.5},
                                                    {"batch_matmul[]", 0.5}}));
    EXPECT_EQ(CategoryOf("Communication Operator Type", 10), (Pairs{{"allReduce", 5}, {"allReduce", 3}, {"broadcast", 2}}));
    EXPECT_EQ(CategoryOf("Communication Operator", 2), (Pairs{{"hesk_allReduce_1", 5}, {"hesk_allReduce_2", 3}}));
    // A top K of 0 gives nothing, and -1 lifts the limit: the six compute kernels of device 0 come
    // back, without the communication kernels.
    EXPECT_TRUE(CategoryOf("Operator", 0).empty());
    EXPECT_EQ(CategoryOf("Operator", -1).size(), 6u);
}

TEST_F(TextSummaryStatisticsTest, ComputeUnitsSumTheTopGroupsPerCore)
{
    EXPECT_EQ(CategoryOf("Operator Type", 10, true), (Pairs{{"AI_CORE", 19.35}, {"AI_VECTOR_CORE", 1.5}, {"MIX_AIC", 0.5}}));
    // The cut comes before the sum. The two longest kernels are Conv and MatMulV2, both on
    // AI_CORE, so 12.346 + 4 gives 16.35 and the other cores drop out.
    EXPECT_EQ(CategoryOf("Operator", 2, true), (Pairs{{"AI_CORE", 16.35}}));
    // Outside the table: name-and-shape groups, still compute kernels only.
    EXPECT_EQ(CategoryOf("nonsense", 10, true), (Pairs{{"AI_CORE", 19.35}, {"AI_VECTOR_CORE", 1.5}, {"MIX_AIC", 0.5}}));
    EXPECT_EQ(CategoryOf("Communication Operator", 10, true),
              (Pairs{{"AI_CORE", 19.35}, {"AI_VECTOR_CORE", 1.5}, {"MIX_AIC", 0.5}}));
}

TEST_F(TextSummaryStatisticsTest, ACategoryOfAGroupOutsideTheTableFailsWithOneWarning)
{
    LogCapture log;
    std::vector<OperatorDurationInfoRes> entries{{"kept", 1}};
    // Group names are matched with their case, so "operator type" is not "Operator Type". On this
    // failure the caller's list stays as it was, while a successful query replaces it.
    EXPECT_FALSE(database->QueryCategory({"r", "0", "operator type", 10}, false, entries));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "[Operator][QueryCategory][GenerateSql] Failed to generate the duration query. "
                                  "rankId=r, group=unknown, cause=the operator group is unknown, suggestion=Use a "
                                  "supported operator group."}));
}

TEST_F(TextSummaryStatisticsTest, SixtyTypesFoldIntoFiftyEntriesEndingWithOthers)
{
    KernelTable table;
    for (int i = 0; i < 60; ++i) {
        char type[8];
        std::snprintf(type, sizeof(type), "T%02d", i);
        table.Add({"K", type, "AI_CORE", 1000000 + i, static_cast<double>(60 - i)});
    }
    database = Open(table);
    const Pairs entries = CategoryOf("Operator Type", -1);
    ASSERT_EQ(entries.size(), 50u);
    // Type number i lasts 60 - i, so the last entry with a name of its own is T48 with 60 - 48 =
    // 12.
    EXPECT_EQ(entries[48], (std::pair<std::string, double>{"T48", 12}));
    // Rows 50 to 60 (durations 11 down to 1).
    EXPECT_EQ(entries[49], (std::pair<std::string, double>{"Others", 66}));
}

TEST_F(TextSummaryStatisticsTest, StatisticRowsTheirTextsAndGroups)
{
    auto params = Statistic("Operator Type", 10);
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 5);
    EXPECT_EQ(Keys(response), (std::vector<std::string>{"Conv2D||1,3|AI_CORE", "MatMul||2,2|AI_CORE",
                                                        "Add||8,16|AI_CORE", "Add||8,16|AI_VECTOR_CORE",
                                                        "BatchMatMul|||MIX_AIC"}));
    // The reference points into response.data, so it must be read before the next query refills
    // the response. Its group holds the Adds of 2 and 1: total 3, average 3 / 2 = 1.5.
    const OperatorStatisticInfoRes& add = response.data[2].compare;
    EXPECT_EQ(add.totalTime, "3.000");
    EXPECT_EQ(add.count, "2");
    EXPECT_EQ(add.avgTime, "1.500");
    EXPECT_EQ(add.maxTime, "2.000");
    EXPECT_EQ(add.minTime, "1.000");
    // The total is rounded to two decimals and then written with three, so 12.346 reads "12.350".
    EXPECT_EQ(response.data[0].compare.totalTime, "12.350");
    EXPECT_TRUE(response.data[0].diff.opType.empty() && response.data[0].baseline.totalTime.empty());

    // Both groupings fold the two AI_CORE Adds into one row, unlike the category query, where
    // "Operator" lists kernel by kernel.
    const std::vector<std::string> byName = {"Conv2D|Conv|1,3|AI_CORE", "MatMul|MatMulV2|2,2|AI_CORE",
                                             "Add|Add|8,16|AI_CORE", "Add|Add|8,16|AI_VECTOR_CORE",
                                             "BatchMatMul|batch_matmul||MIX_AIC"};
    for (const char* group : {"Operator", "Input Shape"}) {
        auto named = Statistic(group, 10);
        ASSERT_TRUE(database->QueryStatistic(named, response));
        EXPECT_EQ(Keys(response), byName) << group;
    }
    auto communication = Statistic("Communication Operator Type", 10);
    ASSERT_TRUE(database->QueryStatistic(communication, response));
    EXPECT_EQ(Keys(response), (std::vector<std::string>{"allReduce||8,16|TRELL", "allReduce||8,16|COMMUNICATION",
                                                        "broadcast||8,16|TRELL"}));
}

TEST_F(TextSummaryStatisticsTest, FiltersRestrictRowsAndTotalAlikeAndMatchLiterally)
{
    // A filter matches part of a column and ignores case: "matmul" finds MatMul and BatchMatMul.
    // Several filters must all hold, so "add" with "VECTOR" leaves out the AI_CORE Add. A quote is
    // searched for as text too, and the query succeeds without rows.
    const struct {
        std::vector<OperatorColumnFilter> filters;
        std::vector<std::string> keys;
    } cases[] = {
        {{{"inputShape", "2,2"}}, {"MatMul|MatMulV2|2,2|AI_CORE"}},
        {{{"opName", "add"}, {"accCore", "VECTOR"}}, {"Add|Add|8,16|AI_VECTOR_CORE"}},
        {{{"opType", "matmul"}}, {"MatMul|MatMulV2|2,2|AI_CORE", "BatchMatMul|batch_matmul||MIX_AIC"}},
        // "_" and "%" are the value's own characters, not wildcards.
        {{{"opName", "_"}}, {"BatchMatMul|batch_matmul||MIX_AIC"}},
        {{{"opName", "%"}}, {}},
        {{{"opName", "'"}}, {}},
    };
    for (const auto& c : cases) {
        auto params = Statistic("Input Shape", 10);
        params.filters = c.filters;
        OperatorStatisticInfoResponse response;
        ASSERT_TRUE(database->QueryStatistic(params, response)) << c.filters.front().value;
        EXPECT_EQ(Keys(response), c.keys) << c.filters.front().value;
        EXPECT_EQ(response.total, static_cast<int64_t>(c.keys.size())) << c.filters.front().value;
    }
}

TEST_F(TextSummaryStatisticsTest, FiltersApplyAfterTheTopKCut)
{
    // The two largest groups are Conv2D and MatMul: no Add among them, in rows or total.
    auto params = Statistic("Operator Type", 2);
    params.filters = {{"opType", "Add"}};
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 0);
    EXPECT_TRUE(response.data.empty());
    // "Mat" is also part of BatchMatMul, but that group is fifth by total time and was cut before
    // the filter ran.
    params.filters = {{"opType", "Mat"}};
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 1);
    EXPECT_EQ(Keys(response), (std::vector<std::string>{"MatMul||2,2|AI_CORE"}));
}

TEST_F(TextSummaryStatisticsTest, FiltersOnDetailColumnsFailBothStatements)
{
    for (const char* column : {"name", "type"}) {
        auto params = Statistic("Operator", 10);
        params.filters = {{column, "Add"}};
        OperatorStatisticInfoResponse response;
        // The 42 shows that a failed query leaves the total unwritten.
        response.total = 42;
        EXPECT_FALSE(database->QueryStatistic(params, response)) << column;
        EXPECT_EQ(response.total, 42) << column;
        std::vector<OperatorStatisticInfoRes> rows;
        params.isCompare = true;
        EXPECT_FALSE(database->QueryStatisticList(params, rows, "")) << column;
    }
}

TEST_F(TextSummaryStatisticsTest, TopKPagingAndOrdering)
{
    auto params = Statistic("Operator Type", 5);
    params.orderBy = "totalTime";
    params.order = "descend";
    // With two rows a page, the five groups split into 2, 2 and 1, so the third page holds just
    // the smallest.
    params.pageSize = 2;
    params.current = 3;
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 5);
    EXPECT_EQ(Keys(response), (std::vector<std::string>{"BatchMatMul|||MIX_AIC"}));

    // The cut picks the three largest groups whichever way the rows are sorted; "ascend" then
    // orders them 3, 4 and 12.35. An ascending cut would have begun with BatchMatMul.
    auto ascending = Statistic("Operator Type", 3);
    ascending.orderBy = "totalTime";
    ascending.order = "ascend";
    ASSERT_TRUE(database->QueryStatistic(ascending, response));
    EXPECT_EQ(Keys(response),
              (std::vector<std::string>{"Add||8,16|AI_CORE", "MatMul||2,2|AI_CORE", "Conv2D||1,3|AI_CORE"}));

    // The response still holds three rows from the query before, so the empty list shows that they
    // were cleared.
    auto none = Statistic("Operator Type", 0);
    ASSERT_TRUE(database->QueryStatistic(none, response));
    EXPECT_EQ(response.total, 0);
    EXPECT_TRUE(response.data.empty());
    auto all = Statistic("Operator Type", -1);
    ASSERT_TRUE(database->QueryStatistic(all, response));
    EXPECT_EQ(response.total, 5);
    EXPECT_EQ(response.data.size(), 5u);
}

TEST_F(TextSummaryStatisticsTest, OrderByChecks)
{
    LogCapture log;
    auto blank = Statistic("Operator Type", 10);
    // The blank makes this text fail the check on sort columns. The query warns and goes on
    // without the requested sort: Conv2D, the largest, comes first, where an ascending sort would
    // begin with BatchMatMul.
    blank.orderBy = "totalTime desc";
    blank.order = "ascend";
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(blank, response));
    EXPECT_EQ(response.data.front().compare.opType, "Conv2D");
    EXPECT_EQ(log.Count("[Operator][QueryStatistic][GenerateSql] Invalid orderBy. rankId=r, group=Operator Type, "
                        "cause=orderBy failed SQL validation, suggestion=Use a supported sort column."),
              1u);

    // A plain word passes that check, so here it is the preparing of the statement that fails, and
    // the query with it.
    auto unknown = Statistic("Operator Type", 10);
    unknown.orderBy = "noSuchColumn";
    unknown.order = "ascend";
    EXPECT_FALSE(database->QueryStatistic(unknown, response));
    EXPECT_TRUE(log.Contains("[Operator][QueryStatistic][PrepareSql] Failed to prepare the statistic query."));
}

TEST_F(TextSummaryStatisticsTest, ComparisonListsEveryGroupWhileTheTotalCountsTopK)
{
    auto params = Statistic("Operator Type", 2);
    // Comparison mode lists all five groups despite a page size of 1 and a top K of 2; the total
    // alone is held to the top K.
    params.isCompare = true;
    params.pageSize = 1;
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 2);
    EXPECT_EQ(response.data.size(), 5u);

    std::vector<OperatorStatisticInfoRes> rows;
    ASSERT_TRUE(database->QueryStatisticList(params, rows, "base"));
    EXPECT_EQ(rows.size(), 5u);

    // Without a device: the groups of every device, device 1's Add joining device 0's.
    params.deviceId.clear();
    rows.clear();
    ASSERT_TRUE(database->QueryStatisticList(params, rows, ""));
    // Still five rows, because Add on AI_CORE is already a group of device 0. Its count becomes 2
    // + 1 = 3 and its total 2 + 1 + 99 = 102.
    ASSERT_EQ(rows.size(), 5u);
    bool found = false;
    for (const auto& row : rows) {
        if (row.opType == "Add" && row.accCore == "AI_CORE") {
            found = true;
            EXPECT_EQ(row.count, "3");
            EXPECT_EQ(row.totalTime, "102.000");
        }
    }
    // Without this check the test would pass if the loop met no such row.
    EXPECT_TRUE(found);
}

TEST_F(TextSummaryStatisticsTest, MatmulKernelsInStartOrderWithMicrosecondStarts)
{
    std::vector<Vorn::Module::Summary::MatmulKernel> kernels;
    ASSERT_TRUE(database->QueryMatmulKernels(kernels));
    ASSERT_EQ(kernels.size(), 2u);
    EXPECT_EQ(kernels[0].name, "batch_matmul");
    // Stored starts are nanoseconds: 1234567 / 1000 = 1234.567. That is earlier than 3000000, so
    // batch_matmul leads although it was added to the table after MatMulV2.
    EXPECT_DOUBLE_EQ(kernels[0].startTime, 1234.567);
    EXPECT_DOUBLE_EQ(kernels[0].duration, 0.5);
    EXPECT_EQ(kernels[1].name, "MatMulV2");
    EXPECT_DOUBLE_EQ(kernels[1].startTime, 3000);
}

TEST_F(TextSummaryStatisticsTest, AClosedDatabaseFailsEveryQueryWithoutRows)
{
    // This object gets a mutex but no database is opened on it, and each query has to report that
    // by returning false.
    TextSummaryDataBase closed(std::make_shared<std::recursive_mutex>());
    int64_t total = 0;
    EXPECT_FALSE(closed.QueryTotalNum("AI_CORE", total));
    std::vector<OperatorDurationInfoRes> entries;
    EXPECT_FALSE(closed.QueryCategory({"r", "0", "Operator", 10}, false, entries));
    auto params = Statistic("Operator", 10);
    OperatorStatisticInfoResponse response;
    EXPECT_FALSE(closed.QueryStatistic(params, response));
    std::vector<Vorn::Module::Summary::MatmulKernel> kernels;
    EXPECT_FALSE(closed.QueryMatmulKernels(kernels));
}

}  // namespace
}  // namespace TextSummaryTest
