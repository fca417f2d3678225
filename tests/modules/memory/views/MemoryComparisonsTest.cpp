// The pairing and merging of compare mode in process: rounded differences, the node-index
// merge of static graphs, and the pages of compared rows.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/memory/MemoryRequestHandler.h"
#include "modules/memory/QueryMemoryOperatorHandler.h"
#include "modules/memory/QueryMemoryStaticOperatorGraphHandler.h"
#include "modules/memory/QueryMemoryStaticOperatorListHandler.h"
#include "tests/modules/memory/MemoryComparisonOracle.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Memory::PageOfRows;
using Vorn::Module::Memory::QueryMemoryOperatorHandler;
using Vorn::Module::Memory::QueryMemoryStaticOperatorGraphHandler;
using Vorn::Module::Memory::QueryMemoryStaticOperatorListHandler;
using Vorn::Module::Memory::RoundedDifference;
using Vorn::Module::Memory::SubtractTimes;

// One text fills all three times, so a row's time differences come out alike and any of them can
// be checked.
Vorn::Protocol::MemoryOperator Operator(const std::string& name, double size, const std::string& allocation)
{
    Vorn::Protocol::MemoryOperator row;
    row.name = name;
    row.size = size;
    row.allocationTime = allocation;
    row.releaseTime = allocation;
    row.activeReleaseTime = allocation;
    return row;
}

}  // namespace

TEST(MemoryComparisons, DifferencesRoundToThreeDecimalsHalfAwayFromZero)
{
    // 0.0625 is exact in binary, so 100.0625 - 100 is a true tie at 62.5 thousandths: away from
    // zero gives 0.063, where rounding half to even would give 0.062. The reversed pair checks the
    // negative side. 1e300 must come back unchanged from the rounding.
    const struct {
        double compare;
        double baseline;
        double expected;
    } cases[] = {
        {3.3, 1.1, 2.2}, {100.0625, 100, 0.063}, {100, 100.0625, -0.063}, {10, 2.5, 7.5}, {0.0004, 0, 0},
        {1e300, 0, 1e300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundedDifference(c.compare, c.baseline), c.expected) << c.compare << " - " << c.baseline;
    }
    // A difference that is not finite is answered as 0.
    EXPECT_EQ(RoundedDifference(std::numeric_limits<double>::infinity(), 0), 0.0);
}

// The views' texts for no time count as 0 without a log line (each page and order of a rank with
// unreleased blocks would log one per row); a text that is no number, or lies beyond the long
// double range, still counts as 0 and is logged; every number keeps its digits.
TEST(MemoryComparisons, TimeDifferencesOfTextsThatAreNoTime)
{
    // The placeholders match by exact case: "N/A" and "NA" are quiet, and so is an empty text, but
    // "n/a" goes on to the number parser and is logged. 1e5000 is beyond even an 80-bit long
    // double and logs a different text. In the last case only the baseline fails, so 2 - 0 leaves
    // "2.000".
    const struct {
        std::string compare;
        std::string baseline;
        std::string expected;
        const char* logged;  // nullptr: nothing
    } cases[] = {
        {"N/A", "N/A", "0.000", nullptr},
        {"N/A", "12.5", "-12.500", nullptr},
        {"1712195495.519", "N/A", "1712195495.519", nullptr},
        {"NA", "0.001", "-0.001", nullptr},
        {"7.25", "NA", "7.250", nullptr},
        {"123456789012.345", "0.001", "123456789012.344", nullptr},
        {"", "2", "-2.000", nullptr},
        {"n/a", "1", "-1.000", "Value out of range: stold"},
        {"1e5000", "1", "-1.000", "Out of range: stold"},
        {"2", "-1e5000", "2.000", "Out of range: stold"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the count below starts from zero.
        const Vorn::Test::LogCapture log;
        EXPECT_EQ(SubtractTimes(c.compare, c.baseline), c.expected) << c.compare << " - " << c.baseline;
        if (c.logged == nullptr) {
            // The streamed text is evaluated only when the check fails, so front() is reached only
            // with at least one message present.
            EXPECT_TRUE(log.Messages().empty()) << c.compare << " - " << c.baseline << ": " << log.Messages().front();
        } else {
            EXPECT_EQ(log.Count(c.logged), 1u) << c.compare << " - " << c.baseline;
        }
    }
}

TEST(MemoryComparisons, OperatorsPairByNameWithPlaceholders)
{
    // Equal names pair one to one, in order. The first A meets the baseline's A: 10 - 2.5 = 7.5
    // and 1.5 - 1 = "0.500". The second A and B find no partner and get a baseline of
    // placeholders, whose "NA" times count as 0. C exists only in the baseline and comes last,
    // with an empty compare name and negative times.
    const auto rows = Vorn::Test::MatchOperators(
        {Operator("A", 10, "1.5"), Operator("A", 3, "2"), Operator("B", 1, "3")},
        {Operator("A", 2.5, "1"), Operator("C", 1, "4")});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].diff.size, 7.5);
    EXPECT_EQ(rows[0].diff.allocationTime, "0.500");
    EXPECT_EQ(rows[1].baseline.allocationTime, "NA");
    EXPECT_EQ(rows[1].diff.allocationTime, "2.000");
    EXPECT_EQ(rows[2].diff.name, "B");
    EXPECT_EQ(rows[3].compare.name, "");
    EXPECT_EQ(rows[3].diff.name, "C");
    EXPECT_EQ(rows[3].diff.releaseTime, "-4.000");

    // The page past the end of compare mode reports no rows and 0.
    std::vector<int> kept(25);
    // Starts at -1, so a total that was never set cannot pass for a real one.
    int64_t total = -1;
    // 25 rows in pages of 10: page 3 holds the last 5 and page 4 lies past the end. There the flag
    // decides the total, 0 when it is true and still 25 when it is false.
    EXPECT_EQ(PageOfRows(kept, 10, 3, true, total).size(), 5u);
    EXPECT_EQ(total, 25);
    EXPECT_TRUE(PageOfRows(kept, 10, 4, true, total).empty());
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(PageOfRows(kept, 10, 4, false, total).empty());
    EXPECT_EQ(total, 25);
    // A page size and page number of 0 still give a page of 10 rows.
    EXPECT_EQ(PageOfRows(kept, 0, 0, true, total).size(), 10u);
}

TEST(MemoryComparisons, StaticGraphsMergeByNumericNodeIndex)
{
    Vorn::Protocol::MemoryStaticOperatorGraphResponse compare;
    compare.legends = {"Node Index", "Size", "Total Size"};
    // 9 before 10 tells number order from text order, in which "10" would come first. Both sides
    // arrive sorted by node index.
    compare.lines = {{"9", "1.00", "4.00"}, {"10", "2.00", "4.00"}};
    Vorn::Protocol::MemoryStaticOperatorGraphResponse baseline;
    baseline.legends = compare.legends;
    baseline.lines = {{"2", "0.50", "3.00"}, {"10", "0.25", "3.00"}};
    Vorn::Protocol::MemoryStaticOperatorGraphResponse merged;
    QueryMemoryStaticOperatorGraphHandler::MergeLegends(compare, baseline, merged);
    QueryMemoryStaticOperatorGraphHandler::MergeLines(compare, baseline, merged);
    // The node index is shared, and each side adds its two other columns: 1 + 2 + 2.
    EXPECT_EQ(merged.legends.size(), 5u);
    // Index 10 is on both sides and becomes one row; 2 and 9 are on one side each, and the other
    // side's cells read "NULL".
    const std::vector<std::vector<std::string>> expected = {
        {"2", "NULL", "NULL", "0.50", "3.00"},
        {"9", "1.00", "4.00", "NULL", "NULL"},
        {"10", "2.00", "4.00", "0.25", "3.00"},
    };
    EXPECT_EQ(merged.lines, expected);
}

TEST(MemoryComparisons, StaticOperatorsPairInArrivalOrder)
{
    const auto item = [](const std::string& name, int64_t start, int64_t end, double size) {
        Vorn::Protocol::MemoryStaticOperator row;
        row.deviceId = "0";
        row.opName = name;
        row.nodeIndexStart = start;
        row.nodeIndexEnd = end;
        row.size = size;
        return row;
    };
    // The baseline has one Dup, which goes to the first Dup of the compare side: 0.5 - 0.25 =
    // 0.25. The second stays unpaired, with an empty baseline name, and its difference keeps the
    // end node 6.
    auto rows = QueryMemoryStaticOperatorListHandler::MergeOperators(
        {item("Dup", 3, 4, 0.5), item("Dup", 4, 6, 0.5), item("conv", 1, 2, 1)}, {item("Dup", 3, 4, 0.25)});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].diff.size, 0.25);
    EXPECT_EQ(rows[1].baseline.opName, "");
    EXPECT_EQ(rows[1].diff.nodeIndexEnd, 6);
    Vorn::Protocol::StaticOperatorListParams params;
    // The widest size range and -1 for both node indexes leave those filters open, so the next
    // checks depend on the name alone.
    params.minSize = std::numeric_limits<int64_t>::min();
    params.maxSize = std::numeric_limits<int64_t>::max();
    params.startNodeIndex = -1;
    params.endNodeIndex = -1;
    params.searchName = "Conv";
    // The name search respects case: "Conv" does not find "conv".
    EXPECT_FALSE(QueryMemoryStaticOperatorListHandler::MatchesFilters(params, rows[2]));
    params.searchName = "conv";
    EXPECT_TRUE(QueryMemoryStaticOperatorListHandler::MatchesFilters(params, rows[2]));
    params.searchName.clear();
    // Nodes 1 to 10 now limit the rows. The paired row, 3 to 4 on both sides, passes; the unpaired
    // one does not, although its compare side, 4 to 6, lies within the range.
    params.startNodeIndex = 1;
    params.endNodeIndex = 10;
    EXPECT_TRUE(QueryMemoryStaticOperatorListHandler::MatchesFilters(params, rows[0]));
    EXPECT_FALSE(QueryMemoryStaticOperatorListHandler::MatchesFilters(params, rows[1]));
}
