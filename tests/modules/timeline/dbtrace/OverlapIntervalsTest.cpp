// The pure interval operations of the overlap analysis, and the statement helper that throws.

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/DatabaseException.h"
#include "modules/timeline/dbtrace/OverlapIntervals.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"

namespace {

using namespace Vorn::Module::FullDb;
using Intervals = std::vector<TimeInterval>;
using Row = std::tuple<int64_t, int64_t, int64_t>;

// Flattens the rows into plain tuples of start, end and type, which gtest can compare and print.
// The order is kept, so a comparison checks the order of the rows as well as their values.
std::vector<Row> AsTuples(const std::vector<OverlapInterval>& rows)
{
    std::vector<Row> tuples;
    for (const OverlapInterval& row : rows) {
        tuples.emplace_back(row.startNs, row.endNs, row.type);
    }
    return tuples;
}

// The input may come unsorted, the result is ordered by start. In the last case 20-30 lies inside
// 10-50 and must not shorten it, 45-55 then extends the end to 55, and 60 lies past 55, so 60-70
// starts a new interval.
TEST(OverlapIntervalsTest, MergeJoinsOverlappingAndTouchingIntervalsAndDropsEmptyOnes)
{
    const struct {
        const char* name;
        Intervals input;
        Intervals merged;
    } cases[] = {
        {"nothing", {}, {}},
        {"touching", {{200, 300}, {100, 200}}, {{100, 300}}},
        {"zero length", {{150, 150}}, {}},
        {"negative length", {{300, 200}, {10, 20}}, {{10, 20}}},
        {"nested and apart", {{10, 50}, {20, 30}, {60, 70}, {45, 55}}, {{10, 55}, {60, 70}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergeIntervals(c.input), c.merged) << c.name;
    }
}

// Both lists are given sorted and free of overlaps, the form MergeIntervals returns. One interval
// of b can cut several of a: 150-350 takes the tail of 100-200 and the head of 300-400, so it must
// still count after the first a is done. Spans that only touch at an edge remove nothing.
TEST(OverlapIntervalsTest, SubtractRemovesTheCoveredParts)
{
    const struct {
        const char* name;
        Intervals a;
        Intervals b;
        Intervals rest;
    } cases[] = {
        {"two holes", {{100, 300}}, {{150, 200}, {250, 260}}, {{100, 150}, {200, 250}, {260, 300}}},
        {"nothing to remove", {{100, 300}}, {}, {{100, 300}}},
        {"covered whole", {{100, 300}}, {{50, 400}}, {}},
        {"touching edges stay", {{100, 200}}, {{50, 100}, {200, 250}}, {{100, 200}}},
        {"one b over two a", {{100, 200}, {300, 400}}, {{150, 350}}, {{100, 150}, {350, 400}}},
        {"b before and after", {{100, 200}}, {{10, 20}, {120, 130}, {500, 600}}, {{100, 120}, {130, 200}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubtractIntervals(c.a, c.b), c.rest) << c.name;
    }
}

// Types in the rows: 0 is computing, 1 communication, 2 communication that no computing covers, 3
// time inside the range that neither covers. With computing 10-20, communication 15-30 and range
// 5-40, type 2 is 20-30, and type 3 is what is left at both ends, 5-10 and 30-40. An unset, empty
// or reversed range adds no type 3 row here.
TEST(OverlapIntervalsTest, BuildOverlapRowsGivesEveryTypeInStartEndTypeOrder)
{
    const OptionalTimeRange unset;
    const struct {
        const char* name;
        Intervals computing;
        Intervals communication;
        OptionalTimeRange range;
        std::vector<Row> rows;
    } cases[] = {
        {"only a range", {}, {}, {100, 200, true}, {{100, 200, 3}}},
        {"nothing at all", {}, {}, unset, {}},
        {"empty range", {{10, 20}}, {}, {30, 30, true}, {{10, 20, 0}}},
        {"reversed range", {{10, 20}}, {}, {40, 5, true}, {{10, 20, 0}}},
        {"overlap inside a range",
         {{10, 20}},
         {{15, 30}},
         {5, 40, true},
         {{5, 10, 3}, {10, 20, 0}, {15, 30, 1}, {20, 30, 2}, {30, 40, 3}}},
        {"computing inside communication",
         {{150, 200}, {250, 260}},
         {{100, 300}},
         unset,
         {{100, 150, 2}, {100, 300, 1}, {150, 200, 0}, {200, 250, 2}, {250, 260, 0}, {260, 300, 2}}},
        // Equal spans: computing before communication.
        {"same span", {{10, 20}}, {{10, 20}}, unset, {{10, 20, 0}, {10, 20, 1}}},
        {"touching computing merged", {{100, 200}, {200, 300}, {150, 150}}, {}, unset, {{100, 300, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsTuples(BuildOverlapRows(c.computing, c.communication, c.range)), c.rows) << c.name;
    }
}

// Takes intervals already sorted by start and returns only the derived types 2 and 3, not the
// input rows. Without a range, free time is found only between intervals, as 15-20 in the gap
// case; a range adds the time before the first and after the last. Unlike BuildOverlapRows, no
// intervals give no rows, even with a range.
TEST(OverlapIntervalsTest, SweepFindsUncoveredCommunicationAndFreeTime)
{
    using Range = std::optional<std::pair<int64_t, int64_t>>;
    const struct {
        const char* name;
        std::vector<OverlapInterval> sorted;
        Range range;
        std::vector<Row> derived;
    } cases[] = {
        {"nothing", {}, Range({1, 2}), {}},
        {"overlap in a range", {{10, 20, 0}, {15, 30, 1}}, Range({5, 40}), {{5, 10, 3}, {20, 30, 2}, {30, 40, 3}}},
        {"overlap without a range", {{10, 20, 0}, {15, 30, 1}}, std::nullopt, {{20, 30, 2}}},
        {"computing inside communication", {{10, 20, 1}, {15, 18, 0}}, std::nullopt, {{10, 15, 2}, {18, 20, 2}}},
        {"gap", {{10, 15, 0}, {20, 30, 1}}, std::nullopt, {{15, 20, 3}, {20, 30, 2}}},
        // A communication tail followed by an interval starting at the tail's start.
        {"empty tail row kept", {{10, 20, 1}, {10, 30, 0}}, std::nullopt, {{10, 10, 2}}},
        {"range inside the intervals", {{10, 20, 0}}, Range({12, 18}), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsTuples(SweepOverlapIntervals(c.sorted, c.range)), c.derived) << c.name;
    }
}

// The flag matters only for the exact, case-sensitive name OVERLAP_ANALYSIS; the other names are
// kept even when it is false.
TEST(OverlapIntervalsTest, OnlyTheMarkedDatabaseKeepsItsOverlapLane)
{
    EXPECT_TRUE(KeepUnitForRank("OVERLAP_ANALYSIS", true));
    EXPECT_FALSE(KeepUnitForRank("OVERLAP_ANALYSIS", false));
    EXPECT_TRUE(KeepUnitForRank("TRELL", false));
    EXPECT_TRUE(KeepUnitForRank("overlap_analysis", false));
}

TEST(OverlapIntervalsTest, PrepareStatementOrThrowRefusesWhatItCannotPrepare)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
    {
        // The inner block ends the statement's life before the connection is closed: sqlite3_close
        // refuses with SQLITE_BUSY while a prepared statement is not finalized.
        Vorn::Module::SqliteStatement statement(connection);
        PrepareStatementOrThrow(&statement, "SELECT ?");
        statement.BindInt64(statement.TakeNextParamIndex(), 7);
        EXPECT_EQ(statement.GetNextParamIndex(), 2);
        // Preparing again on the same object must restart the parameter counter at 1, or the next
        // bind would go to a wrong position.
        PrepareStatementOrThrow(&statement, "SELECT ?, ?");
        EXPECT_EQ(statement.GetNextParamIndex(), 1);

        // SQLite reports success for empty text and for a lone comment but yields no statement, so
        // checking the return code alone would let these two through.
        for (const char* sql : {"SELEC nonsense", "", "-- only a comment"}) {
            try {
                PrepareStatementOrThrow(&statement, sql);
                // Does not end the test, so the remaining texts are still tried.
                ADD_FAILURE() << "no exception for '" << sql << "'";
            } catch (const Vorn::Module::DatabaseException& error) {
                EXPECT_STREQ(error.what(), "Failed to prepare sql.");
            }
        }
        EXPECT_THROW(PrepareStatementOrThrow(nullptr, "SELECT 1"), Vorn::Module::DatabaseException);
        EXPECT_THROW(Vorn::Module::Timeline::TraceSql::PrepareOrThrow(nullptr, "SELECT 1"),
                     Vorn::Module::DatabaseException);
    }
    sqlite3_close(connection);
}

}  // namespace
