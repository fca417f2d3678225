// Categories, compute units and statistics of the operator database over profiler databases,
// on kernels and communication operators of known times.

#include <gtest/gtest.h>

#include <tuple>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/OperatorDbFixture.h"
#include "tests/support/LogCapture.h"

namespace OperatorDbTest {
namespace {

using Vorn::Protocol::OperatorCategoryReqParams;
using Vorn::Protocol::OperatorDurationInfoRes;
using Vorn::Protocol::OperatorStatisticInfoRes;
using Vorn::Protocol::OperatorStatisticInfoResponse;
using Vorn::Protocol::OperatorStatisticReqParams;
using Vorn::Test::LogCapture;

// Device 0: Conv 12.346 us, MatMul 4, Add 2 + 1 on AI_CORE and 1.5 on AI_VECTOR_CORE;
// allReduce 5 + 3 and broadcast 2. Device 1: one large Add and one allReduce.
std::string KnownRows()
{
    // Durations are nanoseconds, while the queries answer in microseconds, so the 12346 of Conv
    // comes back as 12.35 after rounding. The 9999000 on device 1 dwarfs the rest, so a query that
    // forgot the device would show it at once.
    OperatorRows rows;
    rows.Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,3", 0, 100, 12346})
        .Add(Kernel{"MatMul", "MatMul", "AI_CORE", "2,2", 0, 200, 4000})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 300, 2000})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 400, 1000})
        .Add(Kernel{"Add", "Add", "AI_VECTOR_CORE", "8,16", 0, 500, 1500})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 1, 600, 9999000})
        .Add(CommunicationOp{"allReduce__1", 0, 1000, 5000})
        .Add(CommunicationOp{"allReduce__2", 0, 7000, 3000})
        .Add(CommunicationOp{"broadcast__1", 0, 11000, 2000})
        .Add(CommunicationOp{"allReduce__9", 1, 1000, 7000});
    return rows.Sql();
}

// 60 kernels of device 0, kernel i (0-based) of type T<i> and 60 - i microseconds.
std::string SixtyKernels()
{
    OperatorRows rows;
    // Start times lie 100000 apart and the longest kernel lasts 60000, so no two kernels overlap.
    // Durations fall strictly with i, which makes the order by duration the order by index,
    // without ties.
    for (int i = 0; i < 60; ++i) {
        // Two padded digits and the terminator fit in the buffer for i up to 59. The padding also
        // gives every name the same length, as in K04 and K48.
        char name[8];
        std::snprintf(name, sizeof(name), "%02d", i);
        rows.Add(Kernel{std::string("K") + name, std::string("T") + name, "AI_CORE", "1", 0, i * 100000,
                        (60 - i) * 1000});
    }
    return rows.Sql();
}

// The group text is passed on as given, which lets tests ask for unknown or wrongly cased groups.
// A topK of -1 asks for no cut, and 0 keeps nothing.
OperatorCategoryReqParams Category(const std::string& group, int64_t topK)
{
    return {"r", "0", group, topK};
}

OperatorStatisticReqParams Statistic(const std::string& group, int64_t topK)
{
    OperatorStatisticReqParams params;
    params.rankId = "r";
    params.deviceId = "0";
    params.group = group;
    params.topK = topK;
    // A page of 100 holds every row of the known database, so tests that leave the page size alone
    // see all groups at once. Order and filters stay at their defaults until a test sets them.
    params.pageSize = 100;
    return params;
}

std::vector<std::pair<std::string, double>> Entries(const std::vector<OperatorDurationInfoRes>& entries)
{
    std::vector<std::pair<std::string, double>> pairs;
    for (const auto& entry : entries) {
        pairs.emplace_back(entry.name, entry.duration);
    }
    return pairs;
}

// Joins the four identifying columns of each row in response order, for example
// "Add|Add|8,16|AI_CORE". Times are left out, so a case can state which groups remain without
// repeating their figures.
std::vector<std::string> Keys(const OperatorStatisticInfoResponse& response)
{
    std::vector<std::string> keys;
    for (const auto& row : response.data) {
        const auto& r = row.compare;
        keys.push_back(r.opType + "|" + r.opName + "|" + r.inputShape + "|" + r.accCore);
    }
    return keys;
}

class DbSummaryStatisticsTest : public DbSummaryFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before Build and Open are used. A failed assertion in SetUp
        // makes gtest skip the test body, so the tests can use the pointer without checking it
        // again.
        DbSummaryFixture::SetUp();
        database = Open(Build(KnownRows()));
        ASSERT_NE(database, nullptr);
    }

    std::vector<std::pair<std::string, double>> CategoryOf(const std::string& group, int64_t topK,
                                                           bool computeUnit = false)
    {
        // The list starts with an entry that no query returns. If a successful query appended
        // instead of replacing, "stale" would turn up in every comparison built on this helper.
        std::vector<OperatorDurationInfoRes> entries{{"stale", 1}};
        // This is an expectation and not an assertion because the method returns a value, and
        // gtest's fatal assertions need a void function. After a failure the helper still returns
        // whatever the list holds.
        EXPECT_TRUE(database->QueryCategory(Category(group, topK), computeUnit, entries)) << group;
        return Entries(entries);
    }

    std::shared_ptr<DbSummaryDataBase> database;
};

using Pairs = std::vector<std::pair<std::string, double>>;

TEST_F(DbSummaryStatisticsTest, CategoriesOfEachGroup)
{
    // Groups are formed by type and core together: Add is 2 + 1 = 3 on AI_CORE and a separate 1.5
    // on AI_VECTOR_CORE. Entries come longest first, and 12.346 is rounded to two decimals.
    EXPECT_EQ(CategoryOf("Operator Type", 10),
              (Pairs{{"Conv2D", 12.35}, {"MatMul", 4}, {"Add", 3}, {"Add", 1.5}}));
    // This group lists single kernels without summing, so the three Add kernels of device 0 stay
    // apart as 2, 1.5 and 1.
    EXPECT_EQ(CategoryOf("Operator", 10),
              (Pairs{{"Conv", 12.35}, {"MatMul", 4}, {"Add", 2}, {"Add", 1.5}, {"Add", 1}}));
    EXPECT_EQ(CategoryOf("Input Shape", 10),
              (Pairs{{"Conv[1,3]", 12.35}, {"MatMul[2,2]", 4}, {"Add[8,16]", 3}, {"Add[8,16]", 1.5}}));
    // The type of a communication operator is its name without the last underscore and number, so
    // allReduce__1 and allReduce__2 both become "allReduce_" and add up to 5 + 3 = 8.
    EXPECT_EQ(CategoryOf("Communication Operator Type", 10), (Pairs{{"allReduce_", 8}, {"broadcast_", 2}}));
    EXPECT_EQ(CategoryOf("Communication Operator", 10),
              (Pairs{{"allReduce__1", 5}, {"allReduce__2", 3}, {"broadcast__1", 2}}));
    EXPECT_EQ(CategoryOf("Operator", 3).size(), 3u);
    // A cut of zero is a valid request: the query succeeds, as the helper checks, and clears the
    // list. It must not be mistaken for the unlimited -1 below.
    EXPECT_TRUE(CategoryOf("Operator", 0).empty());
    EXPECT_EQ(CategoryOf("Operator", -1).size(), 5u);
}

TEST_F(DbSummaryStatisticsTest, ComputeUnitsSumTheTopGroupsPerCore)
{
    // AI_CORE sums to 12.346 + 4 + 3 = 19.346, shown as 19.35.
    EXPECT_EQ(CategoryOf("Operator Type", 10, true), (Pairs{{"AI_CORE", 19.35}, {"AI_VECTOR_CORE", 1.5}}));
    // The cut comes before the sum per core. The two longest kernels are Conv and MatMul, 12.346 +
    // 4 = 16.346, and since no vector core kernel is among them that core has no entry.
    EXPECT_EQ(CategoryOf("Operator", 2, true), (Pairs{{"AI_CORE", 16.35}}));
    // Communication operators run on no compute unit here, so this group answers with the sums of
    // the kernels. The 10 microseconds of communication on device 0 appear nowhere.
    EXPECT_EQ(CategoryOf("Communication Operator", 10, true), (Pairs{{"AI_CORE", 19.35}, {"AI_VECTOR_CORE", 1.5}}));
    // An unknown group is accepted when compute units are asked for, whereas the same query for
    // categories fails on one.
    EXPECT_EQ(CategoryOf("nonsense", 10, true), (Pairs{{"AI_CORE", 19.35}, {"AI_VECTOR_CORE", 1.5}}));
}

TEST_F(DbSummaryStatisticsTest, AGroupOutsideTheTableFailsTheCategoryWithItsWarning)
{
    LogCapture log;
    std::vector<OperatorDurationInfoRes> entries{{"kept", 1}};
    // Group names are matched with their case, so the lower-case spelling counts as unknown. A
    // failed query leaves the caller's list alone, and the log says "unknown" in place of the text
    // that was asked for.
    EXPECT_FALSE(database->QueryCategory(Category("operator type", 10), false, entries));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "[Operator][QueryCategory][GenerateSql] Failed to generate the duration query. "
                                  "rankId=r, group=unknown, cause=the operator group is unknown, suggestion=Use a "
                                  "supported operator group."}));
}

TEST_F(DbSummaryStatisticsTest, StatisticRowsAndTheirTexts)
{
    auto params = Statistic("Operator Type", 10);
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 4);
    ASSERT_EQ(response.data.size(), 4u);
    // With no order given, rows come by falling total time: Conv2D 12.35, MatMul 4, Add 3 on
    // AI_CORE, then Add 1.5 on AI_VECTOR_CORE. Index 2 is therefore the Add group of two kernels,
    // with an average of (2 + 1) / 2 = 1.5.
    const OperatorStatisticInfoRes& add = response.data[2].compare;
    EXPECT_EQ(add.opType, "Add");
    EXPECT_EQ(add.accCore, "AI_CORE");
    EXPECT_EQ(add.totalTime, "3.000");
    EXPECT_EQ(add.count, "2");
    EXPECT_EQ(add.avgTime, "1.500");
    EXPECT_EQ(add.maxTime, "2.000");
    EXPECT_EQ(add.minTime, "1.000");
    // The value is rounded to two decimals before it is printed with three. Printing 12.346
    // directly would give "12.346" instead.
    EXPECT_EQ(response.data[0].compare.totalTime, "12.350");
    // A query of one rank fills the compare side alone; the diff and baseline texts stay empty.
    EXPECT_TRUE(response.data[0].diff.opType.empty() && response.data[0].baseline.totalTime.empty());

    // Unlike the category of the same name, the statistic groups these operators by type: two
    // rows, with allReduce counted twice. The response is reused from the query above, so a size
    // of 2 also shows that old rows are replaced.
    auto communication = Statistic("Communication Operator", 10);
    ASSERT_TRUE(database->QueryStatistic(communication, response));
    EXPECT_EQ(response.total, 2);
    ASSERT_EQ(response.data.size(), 2u);
    EXPECT_EQ(response.data[0].compare.opType, "allReduce_");
    EXPECT_EQ(response.data[0].compare.totalTime, "8.000");
    EXPECT_EQ(response.data[0].compare.count, "2");
    EXPECT_TRUE(response.data[0].compare.inputShape.empty() && response.data[0].compare.accCore.empty());
}

TEST_F(DbSummaryStatisticsTest, FiltersAreMatchedOnTheCachedStringsAndCountAlike)
{
    // Filters match any part of the text regardless of case, and several must all hold, so "add"
    // with "vector" leaves one row. Percent sign, underscore and quote must neither break the
    // query nor match a row. An empty value, or a column the filter does not know such as "name",
    // restricts nothing.
    const struct {
        std::vector<Vorn::Protocol::OperatorColumnFilter> filters;
        std::vector<std::string> keys;
    } cases[] = {
        {{{"opName", "ADD"}}, {"Add|Add|8,16|AI_CORE", "Add|Add|8,16|AI_VECTOR_CORE"}},
        {{{"opName", "add"}, {"accCore", "vector"}}, {"Add|Add|8,16|AI_VECTOR_CORE"}},
        {{{"inputShape", "2,2"}}, {"MatMul|MatMul|2,2|AI_CORE"}},
        {{{"opName", "zzz"}}, {}},
        {{{"opName", "100%_'"}}, {}},
        {{{"opName", ""}, {"name", "Add"}},
         {"Conv2D|Conv|1,3|AI_CORE", "MatMul|MatMul|2,2|AI_CORE", "Add|Add|8,16|AI_CORE",
          "Add|Add|8,16|AI_VECTOR_CORE"}},
    };
    for (const auto& c : cases) {
        auto params = Statistic("Input Shape", 10);
        params.filters = c.filters;
        OperatorStatisticInfoResponse response;
        ASSERT_TRUE(database->QueryStatistic(params, response));
        EXPECT_EQ(Keys(response), c.keys) << c.filters.front().value;
        // The total has to be counted after filtering, or the page count shown to the user would
        // include groups that were filtered out.
        EXPECT_EQ(response.total, static_cast<int64_t>(c.keys.size())) << c.filters.front().value;
    }
}

TEST_F(DbSummaryStatisticsTest, AnOrderByThatFailsTheNameCheckIsLoggedAndIgnored)
{
    auto params = Statistic("Operator Type", 10);
    // The space makes this text fail the name check, so it never reaches the statement. The
    // ascending direction is dropped with it, and the default order puts Conv2D first.
    params.orderBy = "totalTime desc";
    params.order = "ascend";
    LogCapture log;
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.data.front().compare.opType, "Conv2D");
    EXPECT_EQ(log.Count("[Operator][QueryStatistic][GenerateSql] Invalid orderBy. rankId=r, group=Operator Type"), 1u);
    params.orderBy = "totalTime";
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.data.front().compare.opType, "Add");  // 1.5 on the vector core
}

class DbSummarySixtyKernelsTest : public DbSummaryStatisticsTest {
protected:
    void SetUp() override
    {
        // Calls the base fixture directly and skips the SetUp of the parent class, which would
        // build and open the known rows as well.
        DbSummaryFixture::SetUp();
        database = Open(Build(SixtyKernels()));
        ASSERT_NE(database, nullptr);
    }
};

TEST_F(DbSummarySixtyKernelsTest, FiftyEntriesTheLastOneOthers)
{
    // Even without a cut the category is limited to 50 entries. The first 49 stay as they are,
    // with index 48 lasting 60 - 48 = 12, and the remaining 11 kernels are merged into the last
    // entry.
    const auto entries = CategoryOf("Operator", -1);
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries[48], (std::pair<std::string, double>{"K48", 12}));
    EXPECT_EQ(entries[49].first, "Others");
    EXPECT_DOUBLE_EQ(entries[49].second, 66);  // rows 50 to 60: 11 + 10 + ... + 1
}

TEST_F(DbSummarySixtyKernelsTest, TopKThenPages)
{
    // The top 5 are taken first, T00 to T04, and then paged by two. Pages count from 1, so page 3
    // holds the single row left over, and the total is 5 rather than 60.
    auto params = Statistic("Operator Type", 5);
    params.orderBy = "totalTime";
    params.order = "descend";
    params.pageSize = 2;
    params.current = 3;
    OperatorStatisticInfoResponse response;
    ASSERT_TRUE(database->QueryStatistic(params, response));
    EXPECT_EQ(response.total, 5);
    ASSERT_EQ(response.data.size(), 1u);
    EXPECT_EQ(response.data[0].compare.opType, "T04");

    // The list for a comparison ignores both the top 5 and the page size and returns all 60
    // groups.
    auto list = Statistic("Operator Type", 5);
    list.isCompare = true;
    list.pageSize = 2;
    std::vector<OperatorStatisticInfoRes> rows;
    ASSERT_TRUE(database->QueryStatisticList(list, rows, "base"));
    EXPECT_EQ(rows.size(), 60u);
}

// Groups of tied totals, counts and extremes, a kernel without an input shape string, another
// device and communication operators of tied durations.
std::string TiedGroups()
{
    // On AI_CORE the two Add kernels total 4000, the same as Mul, Sub and the vector core Add with
    // one kernel each. Cast and Conv2D tie at 1000. Orders by total or by maximum therefore depend
    // on how ties are broken.
    OperatorRows rows;
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 100, 2000})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 200, 2000})
        .Add(Kernel{"Mul", "Mul", "AI_CORE", "8,16", 0, 300, 4000})
        .Add(Kernel{"Sub", "Sub", "AI_VECTOR_CORE", "4", 0, 400, 4000})
        .Add(Kernel{"Add", "Add", "AI_VECTOR_CORE", "1,3", 0, 500, 4000})
        .Add(Kernel{"Cast", "Cast", "AI_CPU", "", 0, 600, 1000})
        .Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,3", 0, 700, 1000})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 1, 800, 9000})
        .Add(CommunicationOp{"allReduce__1", 0, 1000, 3000})
        .Add(CommunicationOp{"allReduce__2", 0, 7000, 3000})
        .Add(CommunicationOp{"broadcast__1", 0, 11000, 3000});
    return rows.Sql();
}

// Puts the total and every compare column of each row into one text, so two responses are equal
// only if rows, order, figures and total all agree. A mismatch prints both tables in full.
std::string StatisticText(const OperatorStatisticInfoResponse& response)
{
    std::string text = "total=" + std::to_string(response.total);
    for (const auto& data : response.data) {
        const auto& row = data.compare;
        text += "\n" + row.opType + "|" + row.opName + "|" + row.inputShape + "|" + row.accCore + "|" + row.totalTime +
                "|" + row.count + "|" + row.avgTime + "|" + row.maxTime + "|" + row.minTime;
    }
    return text;
}

// The pages cut from the kept groups against the count and page statements they replace, for
// every group, top K, order, filter and page of two (and a page past the end).
TEST_F(DbSummaryStatisticsTest, KeptPagesEqualThePageStatements)
{
    auto tied = Open(Build(TiedGroups(), {}, "tied"));
    ASSERT_NE(tied, nullptr);
    const std::vector<QueryCase> cases = {
        {"Operator Type", -1, "", "", {}},
        {"Operator Type", 2, "count", "ascend", {}},
        {"Operator Type", 0, "", "", {}},
        {"Operator", -1, "maxTime", "descend", {}},
        {"Input Shape", -1, "opName", "ascend", {}},
        {"Input Shape", 4, "avgTime", "ascend", {{"opName", "a"}}},
        {"Operator Type", -1, "totalTime", "ascend", {{"accCore", "AI_CORE"}}},
        {"Operator Type", -1, "", "", {{"opType", "none such"}}},
        {"Communication Operator Type", -1, "", "", {}},
        {"Communication Operator", -1, "totalTime", "descend", {}},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.Name());
        auto params = c.Apply(Statistic(c.group, c.topK));
        params.pageSize = 2;
        // Device 0 has six groups by operator type, so without a cut three pages of two are filled
        // and pages 4 and 5 lie past the end. Those must still report the same total as the
        // statement.
        for (int64_t current = 1; current <= 5; ++current) {
            params.current = current;
            OperatorStatisticInfoResponse old;
            ASSERT_TRUE(tied->QueryStatisticPage(params, old));
            // Each page is asked for twice, because the second answer can come from groups kept by
            // the first. Both have to equal the statement, so keeping groups may not alter them.
            for (int ask = 0; ask < 2; ++ask) {
                OperatorStatisticInfoResponse kept;
                ASSERT_TRUE(tied->QueryStatistic(params, kept));
                EXPECT_EQ(StatisticText(kept), StatisticText(old)) << "page " << current;
            }
        }
    }
}

// Groups read in parts of the task rows (four of three tasks here) and added part after part:
// the name by operator type is the one of the row that last set the group's minimum, a NULL
// duration's only while there is none, equal minima keeping the earlier row.
TEST_F(DbSummaryStatisticsTest, GroupsReadInPartsPickTheRowsOfOneRead)
{
    // The types take turns T, U, V, so every part of three tasks holds one row of each group and
    // no group can be finished within a part.
    OperatorRows rows;
    for (const auto& [name, type, duration] : std::vector<std::tuple<std::string, std::string, int64_t>>{
             {"n1", "T", 7000}, {"o1", "U", 5000}, {"p1", "V", 4000}, {"n2", "T", 2000}, {"o2", "U", 5000},
             {"p2", "V", 4000}, {"n3", "T", 2000}, {"o3", "U", 3000}, {"p3", "V", 1000}, {"n4", "T", 1000},
             {"o4", "U", 6000}, {"p4", "V", 9000}}) {
        // Task ids follow the order of adding, starting at 1, which is what the UPDATE below
        // counts on. Start, core and shape are the same for all rows, leaving the duration to
        // decide which name is picked.
        rows.Add(Kernel{name, type, "AI_CORE", "8,16", 0, 100, duration});
    }
    // T's first row and every V row but the third have no end.
    auto parted = Open(Build(rows.Sql() + "UPDATE TASK SET endNs = NULL WHERE globalTaskId IN (1, 3, 6, 12);", {},
                             "parted"));
    ASSERT_NE(parted, nullptr);
    // By type, the names to expect are n4 for T (minimum 1000), o3 for U (3000 after two equal
    // 5000) and p3 for V, its single row with a duration.
    for (const QueryCase& c : std::vector<QueryCase>{{"Operator Type", -1, "", "", {}},
                                                     {"Operator Type", 2, "minTime", "ascend", {}},
                                                     {"Input Shape", -1, "opName", "descend", {}}}) {
        SCOPED_TRACE(c.Name());
        auto params = c.Apply(Statistic(c.group, c.topK));
        params.pageSize = 10;
        OperatorStatisticInfoResponse old;
        ASSERT_TRUE(parted->QueryStatisticPage(params, old));
        OperatorStatisticInfoResponse kept;
        ASSERT_TRUE(parted->QueryStatistic(params, kept));
        EXPECT_EQ(StatisticText(kept), StatisticText(old));
    }
}

}  // namespace
}  // namespace OperatorDbTest

namespace OperatorDbTest {
namespace {

// The operator-type category and compute unit of one kernel read grouped in memory against
// their grouped statements, on files with tied sums, NULL times, more types than entries, text
// and real cells (which leave it to the statement), no kernels, and a sum past int64 (which
// fails both where it is summed).
TEST_F(DbSummaryStatisticsTest, OperatorTypeGroupsOfTheKernelReadEqualTheirStatements)
{
    // Each entry is a name and the script that builds the file, with updates run after the
    // inserts. In "nulls", task 6 is the sole Cast kernel, so its group has no time at all. In
    // "overflow", each duration still fits in int64, but tasks 1 and 2 belong to the same Add
    // group and their sum does not.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"known", KnownRows()},
        {"tied", TiedGroups()},
        {"sixty", SixtyKernels()},
        {"nulls", TiedGroups() + "UPDATE TASK SET endNs = NULL WHERE globalTaskId IN (1, 6);"},
        {"text", TiedGroups() + "UPDATE COMPUTE_TASK_INFO SET opType = 'x' WHERE globalTaskId = 3;"},
        {"textcore", TiedGroups() + "UPDATE COMPUTE_TASK_INFO SET taskType = '7' WHERE globalTaskId = 4;"},
        {"real", TiedGroups() + "UPDATE TASK SET endNs = endNs + 0.5 WHERE globalTaskId = 2;"},
        {"textend", TiedGroups() + "UPDATE TASK SET endNs = '2300' WHERE globalTaskId = 2;"},
        {"empty", TiedGroups() + "DELETE FROM COMPUTE_TASK_INFO;"},
        {"overflow", TiedGroups() + "UPDATE TASK SET startNs = 0, endNs = 9223372036854775000 WHERE globalTaskId "
                                    "IN (1, 2);"},
    };
    for (const auto& [name, sql] : files) {
        auto opened = Open(Build(sql, {}, name));
        ASSERT_NE(opened, nullptr) << name;
        // Device 7 has no rows in any file, which covers an empty answer from a table that is not
        // empty.
        for (const std::string device : {"0", "1", "7"}) {
            // The cuts lie on both sides of the 50 entry limit and of the 60 types in "sixty": 55
            // still drops groups there, while 100 keeps them all.
            for (const int64_t topK : {-1, 0, 1, 2, 3, 55, 100}) {
                for (const bool computeUnit : {false, true}) {
                    SCOPED_TRACE(name + " device " + device + " top " + std::to_string(topK) +
                                 (computeUnit ? " compute unit" : " category"));
                    OperatorCategoryReqParams params = Category("Operator Type", topK);
                    params.deviceId = device;
                    // Both lists start with the same entry, so the comparison below also holds
                    // when both queries fail, provided they treat the list alike.
                    std::vector<OperatorDurationInfoRes> byStatement{{"stale", 1}};
                    std::vector<OperatorDurationInfoRes> byRead{{"stale", 1}};
                    const bool statementAnswered = opened->QueryCategoryByStatement(params, computeUnit, byStatement);
                    EXPECT_EQ(opened->QueryCategory(params, computeUnit, byRead), statementAnswered);
                    // A cut of 0 rows never runs the sums.
                    EXPECT_EQ(statementAnswered, name != "overflow" || device != "0" || topK == 0);
                    EXPECT_EQ(Entries(byRead), Entries(byStatement));
                }
            }
        }
    }
}


// Types with several names and shapes, their shortest kernels tied (SQLite shows the first of
// them), NULL times before the first one and a type of NULL times only; a name and shape under
// two types.
std::string PickedRows()
{
    // For Add on AI_CORE the shortest are AddB and AddC at 1000, and AddB is picked as the
    // earlier. For Mul the last kernel, AddA at 500, wins over MulB and MulC.
    OperatorRows rows;
    rows.Add(Kernel{"AddA", "Add", "AI_CORE", "8,16", 0, 100, 2000})
        .Add(Kernel{"AddB", "Add", "AI_CORE", "4", 0, 200, 1000})
        .Add(Kernel{"AddC", "Add", "AI_CORE", "2,2", 0, 300, 1000})
        .Add(Kernel{"AddD", "Add", "AI_CORE", "8,16", 0, 400, 3000})
        .Add(Kernel{"MulA", "Mul", "AI_CORE", "1", 0, 500, 5000})
        .Add(Kernel{"MulB", "Mul", "AI_CORE", "2", 0, 600, 7000})
        .Add(Kernel{"MulC", "Mul", "AI_CORE", "3", 0, 700, 7000})
        .Add(Kernel{"SubA", "Sub", "AI_CORE", "1", 0, 800, 4000})
        .Add(Kernel{"SubB", "Sub", "AI_CORE", "2", 0, 900, 4000})
        .Add(Kernel{"AddA", "Add", "AI_VECTOR_CORE", "8,16", 0, 1000, 1000})
        .Add(Kernel{"AddA", "Mul", "AI_CORE", "8,16", 0, 1100, 6000})
        .Add(Kernel{"AddA", "Mul", "AI_CORE", "8,16", 0, 1200, 500})
        .Add(Kernel{"AddA", "Add", "AI_CORE", "8,16", 1, 1300, 9000})
        .Add(CommunicationOp{"allReduce__1", 0, 1000, 3000});
    // Tasks 5, 8 and 9 are MulA, SubA and SubB: Mul starts with a missing time, and Sub has
    // nothing else.
    return rows.Sql() + "UPDATE TASK SET endNs = NULL WHERE globalTaskId IN (5, 8, 9);";
}

// The statistic's groups of one kernel read against the grouped statement, every page of two
// in every order: the same rows in the same order with the same name and shape picked, on files
// with tied totals and minimums, NULL times, NULL keys, text and real cells (a text or real key
// or time leaves it to the statement), no kernels, and a sum past int64 (which fails both).
TEST_F(DbSummaryStatisticsTest, StatisticGroupsOfTheKernelReadEqualTheirStatements)
{
    // The duration in "overflow" lies 807 below the int64 maximum, so a group fails as soon as it
    // adds more than that. By type, tasks 1 and 4 are both Add on AI_CORE and meet in one sum.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"picked", PickedRows()},
        {"tied", TiedGroups()},
        {"sixty", SixtyKernels()},
        {"nullkeys", PickedRows() + "UPDATE COMPUTE_TASK_INFO SET opType = NULL WHERE globalTaskId IN (1, 6); UPDATE "
                                    "COMPUTE_TASK_INFO SET inputShapes = NULL, name = NULL WHERE globalTaskId = 2;"},
        {"textname", PickedRows() + "UPDATE COMPUTE_TASK_INFO SET name = 'abc' WHERE globalTaskId = 3; UPDATE "
                                    "COMPUTE_TASK_INFO SET inputShapes = 2.5 WHERE globalTaskId = 12;"},
        {"texttype", PickedRows() + "UPDATE COMPUTE_TASK_INFO SET opType = 'x' WHERE globalTaskId = 11;"},
        {"real", PickedRows() + "UPDATE TASK SET endNs = endNs + 0.5 WHERE globalTaskId = 2;"},
        {"empty", PickedRows() + "DELETE FROM COMPUTE_TASK_INFO;"},
        {"overflow", PickedRows() + "UPDATE TASK SET startNs = 0, endNs = 9223372036854775000 WHERE globalTaskId "
                                    "IN (1, 4);"},
    };
    // Every column both ways (mixed types, NULLs and ties among them), an order with no
    // direction (none), and a column the rows lack (which fails both).
    const std::vector<std::pair<std::string, std::string>> orders = {
        {"", ""},           {"opType", "descend"}, {"opName", "ascend"},    {"inputShape", "ascend"},
        {"accCore", "descend"}, {"totalTime", "ascend"}, {"count", "descend"}, {"avgTime", "ascend"},
        {"maxTime", "descend"}, {"minTime", "ascend"}, {"count", ""},          {"nope", "ascend"}};
    for (const auto& [name, sql] : files) {
        auto opened = Open(Build(sql, {}, name));
        ASSERT_NE(opened, nullptr) << name;
        for (const auto& [orderBy, order] : orders) {
        // The default order runs over 3 devices and 6 cuts, the 11 others over device 0 and 2
        // cuts. That makes 18 + 22 = 40 settings per file and group, each read over six pages.
        const bool unordered = orderBy.empty();
        // The last name is not a known group, yet the statistic is expected to answer it, so both
        // ways must fall back to the same grouping.
        for (const std::string group : {"Operator Type", "Operator", "Input Shape", "No Such Group"}) {
            for (const std::string& device : unordered ? std::vector<std::string>{"0", "1", "7"}
                                                      : std::vector<std::string>{"0"}) {
                for (const int64_t topK : unordered ? std::vector<int64_t>{-1, 0, 1, 2, 3, 100}
                                                    : std::vector<int64_t>{-1, 2}) {
                    SCOPED_TRACE(name + " " + group + " device " + device + " top " + std::to_string(topK) + " by " +
                                 orderBy + " " + order);
                    auto params = Statistic(group, topK);
                    params.deviceId = device;
                    params.orderBy = orderBy;
                    params.order = order;
                    params.pageSize = 2;
                    // An empty filter value is no filter.
                    params.filters = {{"opName", ""}};
                    for (int64_t current = 1; current <= 6; ++current) {
                        params.current = current;
                        OperatorStatisticInfoResponse old;
                        const bool answered = opened->QueryStatisticPage(params, old);
                        // The column "nope" passes the name check but does not exist, so the query
                        // fails even with a cut of 0, unlike an orderBy that fails the check and
                        // is ignored. The overflow needs rows to sum, hence the exception for topK
                        // 0.
                        EXPECT_EQ(answered, (name != "overflow" || device != "0" || topK == 0) && orderBy != "nope");
                        OperatorStatisticInfoResponse read;
                        EXPECT_EQ(opened->QueryStatistic(params, read), answered);
                        // After a failure only the return values have to agree; the contents of
                        // the two responses are not compared.
                        if (answered) {
                            EXPECT_EQ(StatisticText(read), StatisticText(old)) << "page " << current;
                        }
                    }
                }
            }
        }
        }
    }
}

}  // namespace
}  // namespace OperatorDbTest
