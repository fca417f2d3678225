// The comparison rows of "operator/statistic": matching, differences, order, top N and pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/operator/handler/OperatorRowSort.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"
#include "tests/modules/operator/handler/StatisticPageOracle.h"

namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;

// Rows made by hand go straight into the comparison's functions, with no database or session. The
// tests follow the steps of a comparison: BuildStatisticCmpData pairs the rows of two runs by key,
// then the diff rows are sorted, cut to the top N and paged, and finally the sort is checked
// against the comparison tables. Row uses one time for the total, average, maximum and minimum, so
// a test only has to state the total.
OperatorStatisticInfoRes Row(const std::string& type, const std::string& name, const std::string& shape,
                             const std::string& core, const std::string& total, const std::string& count = "1")
{
    return {type, name, shape, core, total, count, total, total, total};
}

TEST(OperatorStatisticComparison, RowsMatchByTheGroupsKey)
{
    // For "Operator Type" the key is the type with the core. The first and last baseline rows
    // share the key AddAIC although their names differ, while AIV makes a row of its own.
    const std::vector<OperatorStatisticInfoRes> baseline = {
        Row("Add", "add1", "1", "AIC", "10.000", "2"), Row("Add", "add1", "1", "AIV", "4.000"),
        Row("Conv", "conv", "2", "AIC", "12.500"), Row("Add", "late", "1", "AIC", "11.000", "3")};
    const std::vector<OperatorStatisticInfoRes> compare = {Row("Add", "add2", "1", "AIC", "12.500", "5"),
                                                           Row("Mul", "mul", "3", "AIC", "1.000")};
    const auto rows = QueryOpStatisticInfoHandler::BuildStatisticCmpData("Operator Type", baseline, compare);
    ASSERT_EQ(rows.size(), 4u);  // AddAIC, AddAIV, ConvAIC, MulAIC in key order
    const auto& add = rows[0];
    EXPECT_EQ(add.baseline.opName, "late");  // the later row of a key wins
    // Differences are compare minus baseline: 12.500 - 11.000 = 1.500, and for the count 5 - 3 =
    // 2.000.
    EXPECT_EQ(add.diff.totalTime, "1.500");
    EXPECT_EQ(add.diff.count, "2.000");
    EXPECT_EQ(add.diff.opType, "Add");
    EXPECT_EQ(add.diff.opName, "add2->late");
    EXPECT_EQ(add.diff.inputShape, "1->1");
    const auto& conv = rows[2];
    EXPECT_TRUE(conv.compare.opType.empty());
    // A side without a row counts as zero: conv exists only in the baseline, so 0 - 12.500 =
    // -12.500, and its joined name has nothing before the arrow.
    EXPECT_EQ(conv.diff.totalTime, "-12.500");
    EXPECT_EQ(conv.diff.accCore, "AIC");
    EXPECT_EQ(conv.diff.opName, "->conv");
    EXPECT_EQ(rows[3].diff.totalTime, "1.000");

    // With "Input Shape" the type is not part of the key, so Add and AddV2 pair up and the diff
    // shows both types, the compare side first.
    const auto shapes = QueryOpStatisticInfoHandler::BuildStatisticCmpData(
        "Input Shape", {Row("Add", "add", "1", "AIC", "1")}, {Row("AddV2", "add", "1", "AIC", "2")});
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].diff.opType, "AddV2 -> Add");
    EXPECT_EQ(shapes[0].diff.opName, "add");
    // The cores "" and "x" differ but still give one row, so the core does not count in this
    // group's key.
    const auto communication = QueryOpStatisticInfoHandler::BuildStatisticCmpData(
        "Communication Operator Type", {Row("allReduce", "a", "", "", "1")}, {Row("allReduce", "b", "", "x", "3")});
    EXPECT_EQ(communication.size(), 1u);
    EXPECT_TRUE(QueryOpStatisticInfoHandler::BuildStatisticCmpData("Operator", baseline, compare).empty());
}

TEST(OperatorStatisticComparison, TopNAndTheLastPageRule)
{
    std::vector<OperatorStatisticCmpInfoRes> rows(25);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].diff.totalTime = std::to_string(i) + ".000";  // 9.000 must sort below 10.000
        rows[i].diff.opType = std::to_string(i);
    }
    OperatorStatisticReqParams params;
    params.pageSize = 10;
    // The lambda holds params by reference, so the order set further down applies to later calls.
    // An empty page gives an empty type instead of a call to front().
    const auto firstOf = [&](int64_t current, int64_t top) {
        params.current = current;
        const auto page = OperatorHandlerTest::GetFixNumDiffCmpData(rows, params, top);
        return std::make_pair(page.empty() ? std::string() : page.front().diff.opType, page.size());
    };
    EXPECT_EQ(firstOf(1, 25), std::make_pair(std::string("24"), size_t{10}));
    // Page 3 starts at offset 20 of the descending rows, so it opens with 24 - 20 = 4 and holds
    // the last five. Page 4 does not exist and gives the same page.
    EXPECT_EQ(firstOf(3, 25), std::make_pair(std::string("4"), size_t{5}));
    EXPECT_EQ(firstOf(4, 25), std::make_pair(std::string("4"), size_t{5}));
    EXPECT_EQ(firstOf(2, 5), std::make_pair(std::string("24"), size_t{5}));
    // The top 20 fill two pages, so page 3 falls back to page 2: offset 10, first row 14.
    EXPECT_EQ(firstOf(3, 20), std::make_pair(std::string("14"), size_t{10}));
    EXPECT_EQ(firstOf(1, -1).second, 10u);
    params.order = "ascend";
    params.orderBy = "totalTime";
    EXPECT_EQ(firstOf(1, 25).first, "0");
    EXPECT_TRUE(OperatorHandlerTest::GetFixNumDiffCmpData({}, params, 5).empty());
    EXPECT_EQ(LastPageRule(0, 3, 10), std::make_pair(size_t{0}, size_t{0}));
    // Page size 0 gives the whole range, even with a page number too large for 32 bits.
    EXPECT_EQ(LastPageRule(7, 9000000000, 0), std::make_pair(size_t{0}, size_t{7}));
}

TEST(OperatorStatisticComparison, PreParsedSortingGivesTheTablesOrder)
{
    const std::vector<std::string> values = {"", "NA", "10", "9.5", "-1", "abc", "Add", "1e2", "0", "10"};
    std::vector<OperatorStatisticCmpInfoRes> rows;
    // The index patterns repeat after ten rows, so each row occurs six times and the sort has to
    // deal with ties as well as with empty, numeric and other text.
    for (size_t i = 0; i < 60; ++i) {
        OperatorStatisticCmpInfoRes row;
        row.diff = {values[i % 10], values[(i * 3) % 10], values[(i * 7) % 10], values[(i + 1) % 10],
                    values[(i * 5) % 10], values[(i * 9) % 10], values[(i + 4) % 10], values[(i + 6) % 10],
                    values[(i * 11) % 10]};
        rows.push_back(row);
    }
    const StatisticProjection diff = [](const OperatorStatisticCmpInfoRes& row) -> const OperatorStatisticInfoRes& {
        return row.diff;
    };
    for (const std::string order : {"ascend", "descend"}) {
        const auto& table = order == "ascend" ? StatisticAsceCompareFunctions() : StatisticDescCompareFunctions();
        for (const auto& [key, compare] : table) {
            // Each key starts from the unsorted rows, so the order left by one key cannot help the
            // next.
            auto sorted = rows;
            QueryOpStatisticInfoHandler::SortStatisticRows(sorted, order, key, true);
            // is_sorted only fails when a later row belongs before its neighbour, so equal rows
            // may stand in either order.
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                       [&](const auto& a, const auto& b) { return compare(a, b, diff); }))
                << order << " " << key;
        }
    }
}

}  // namespace
