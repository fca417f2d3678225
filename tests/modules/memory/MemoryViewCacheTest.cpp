// The memory-usage curve cache: windows, thinning to 1000 slices, and the value texts.

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/memory/MemoryViewCache.h"

using namespace Vorn::Module::Memory;

namespace {

// Exercises the curve cache through its public calls. A curve goes in with Set as a flat list of
// numbers under a key, Query gives back a time window of it as lines of text, and Clear or
// ClearIfKeyNames drops it. Curve builds the input and Times cuts a result down to its time
// column, so the window and thinning tests can tell by time which rows were picked. Each cache
// test builds its own cache, so no test depends on another having run.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rows (time, value) with times 0, 1, 2, ... and the value `value(row)`.
MemoryViewData Curve(size_t rows, double (*value)(size_t))
{
    // The values lie row after row, one number per legend: two rows of a constant curve are 0, 1,
    // 1, 1. The number of legends is therefore the row width.
    MemoryViewData data;
    data.title = "Peak";
    data.legends = {"Time (ms)", "Allocated"};
    for (size_t row = 0; row < rows; ++row) {
        data.values.push_back(static_cast<double>(row));
        data.values.push_back(value(row));
    }
    return data;
}

// Every row ties for minimum and maximum, which shows which row of a slice wins a tie.
double Constant(size_t /*row*/)
{
    return 1;
}

std::vector<std::string> Times(const MemoryViewData& data)
{
    std::vector<std::string> times;
    for (const auto& line : data.lines) {
        // The time is the first text of a line; front() needs each line to hold at least one.
        times.push_back(line.front());
    }
    return times;
}

}  // namespace

TEST(FormatCurveValue, Texts)
{
    struct Case {
        double value;
        std::string text;
    };
    // Texts have at most three decimals and no trailing zeros, so 0.9996 rounds up to 1.000 and
    // reads "1". 2147483647 still has a text, while one more, or -1, gives an empty one; NaN has
    // its own text.
    const std::vector<Case> cases = {
        {12.3456, "12.346"}, {12.5, "12.5"},        {3.05, "3.05"},           {2.007, "2.007"},
        {1.105, "1.105"},    {0.9996, "1"},         {7, "7"},                 {0, "0"},
        {-1, ""},            {2147483647, "2147483647"}, {2147483648, ""},    {NaN, "NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatCurveValue(c.value), c.text) << c.value;
    }
}

TEST(MemoryViewCache, KeysAndClear)
{
    MemoryViewCache cache;
    EXPECT_TRUE(cache.IsCached(""));
    const auto empty = cache.Query(0, 0, "");
    EXPECT_TRUE(empty.legends.empty());
    EXPECT_TRUE(empty.lines.empty());
    EXPECT_TRUE(empty.title.empty());

    auto data = Curve(3, &Constant);
    // Lines given to Set must not come back: Query makes its own from the values.
    data.lines = {{"not", "kept"}};
    cache.Set("rank@@@@Overall", data);
    EXPECT_TRUE(cache.IsCached("rank@@@@Overall"));
    // A key one letter short must miss, as keys match whole.
    EXPECT_FALSE(cache.IsCached("rank@@@@Overal"));
    EXPECT_TRUE(cache.Query(0, 0, "other").legends.empty());
    // A window of 0 to 0 asks for the whole curve, not for the row at time 0 alone.
    const auto whole = cache.Query(0, 0, "rank@@@@Overall");
    EXPECT_EQ(whole.title, "Peak");
    EXPECT_EQ(whole.legends, data.legends);
    // The result carries its rows as texts in lines only; the numbers stay out of it.
    EXPECT_TRUE(whole.values.empty());
    EXPECT_EQ(whole.lines, (std::vector<std::vector<std::string>>{{"0", "1"}, {"1", "1"}, {"2", "1"}}));

    cache.Clear();
    EXPECT_FALSE(cache.IsCached("rank@@@@Overall"));
    EXPECT_TRUE(cache.Query(0, 0, "rank@@@@Overall").lines.empty());
}

// A file read anew drops the curves of its rank or its baseline, and only those.
TEST(MemoryViewCache, ClearIfKeyNamesDropsTheCurvesOfThoseIdsOnly)
{
    struct Case {
        const char* key;
        std::set<std::string> ids;
        bool dropped;
    };
    // An id counts only as a whole part between the @@@@ separators: "host 33", "host" and "3"
    // leave the key "host 3" alone, and so does an id that spans two parts. An empty set drops
    // nothing.
    const Case cases[] = {
        {"host 3@@@@Overall@@@@NotCompare", {"host 3", "/runs/a.db"}, true},
        {"host 3@@@@Component@@@@IsCompare@@@@base 1", {"base 1"}, true},
        {"host 3@@@@Overall@@@@NotCompare", {"host 33", "host", "3"}, false},
        {"host 3@@@@Overall@@@@NotCompare", {}, false},
        {"host 3@@@@Overall@@@@NotCompare", {"Overall@@@@NotCompare"}, false},
    };
    for (const Case& c : cases) {
        // A new cache per case, so that a key kept by an earlier case cannot answer for this one.
        MemoryViewCache cache;
        cache.Set(c.key, Curve(3, &Constant));
        cache.ClearIfKeyNames(c.ids);
        EXPECT_EQ(cache.IsCached(c.key), !c.dropped) << c.key;
        EXPECT_EQ(cache.Query(0, 0, c.key).lines.empty(), c.dropped) << c.key;
    }
}

TEST(MemoryViewCache, Windows)
{
    MemoryViewCache cache;
    cache.Set("k", Curve(10, &Constant));
    // Both ends of a window are included, so 5 to 5 holds one row.
    EXPECT_EQ(Times(cache.Query(5, 5, "k")), std::vector<std::string>{"5"});
    // A bound may fall between rows: 2.5 starts at the row of time 3.
    EXPECT_EQ(Times(cache.Query(2.5, 4, "k")), (std::vector<std::string>{"3", "4"}));
    // A window past the last time still answers with the legends, just without lines.
    const auto none = cache.Query(20, 30, "k");
    EXPECT_EQ(none.legends.size(), 2u);
    EXPECT_TRUE(none.lines.empty());
    // Legends without rows: the title and legends alone.
    MemoryViewData legendsOnly;
    legendsOnly.legends = {"Time (ms)", "Allocated"};
    // Setting a key again replaces its curve, so none of the ten earlier rows may show up.
    cache.Set("k", legendsOnly);
    EXPECT_EQ(cache.Query(0, 0, "k").legends.size(), 2u);
    EXPECT_TRUE(cache.Query(0, 0, "k").lines.empty());
}

TEST(MemoryViewCache, ThinsBeyondAThousandRows)
{
    MemoryViewCache cache;
    cache.Set("k", Curve(1000, &Constant));
    // 1000 rows are the most that come back unthinned.
    EXPECT_EQ(cache.Query(0, 0, "k").lines.size(), 1000u);

    // 1001 rows: slices of 2 rows, slices 0 to 500 hold rows. A constant curve picks the first
    // row of each slice once (its minimum and maximum).
    cache.Set("k", Curve(1001, &Constant));
    const auto thinned = Times(cache.Query(0, 0, "k"));
    // Stops the test on a wrong size, since the checks below index up to 500. The last slice holds
    // row 1000 alone.
    ASSERT_EQ(thinned.size(), 501u);
    EXPECT_EQ(thinned[0], "0");
    EXPECT_EQ(thinned[1], "2");
    EXPECT_EQ(thinned[500], "1000");

    // Per slice and curve, the minimum's and the maximum's rows, the earlier row first.
    cache.Set("k", Curve(2000, [](size_t row) { return row % 2 == 0 ? 5.0 - static_cast<double>(row % 4) : 1.0; }));
    // Even rows alternate between 5 and 3 and odd rows are 1, so each slice of two has its maximum
    // first and its minimum second. Both rows are picked, and they come in row order, not minimum
    // first.
    const auto picked = cache.Query(0, 0, "k");
    ASSERT_EQ(picked.lines.size(), 2000u);
    EXPECT_EQ(picked.lines[0], (std::vector<std::string>{"0", "5"}));
    EXPECT_EQ(picked.lines[1], (std::vector<std::string>{"1", "1"}));
}

TEST(MemoryViewCache, NaNCurvesAddNothingOfTheirOwn)
{
    MemoryViewData data;
    data.legends = {"Time (ms)", "Allocated", "Workspace"};
    for (size_t row = 0; row < 2000; ++row) {
        data.values.push_back(static_cast<double>(row));
        data.values.push_back(row % 2 == 0 ? 3.0 : 4.0);  // minimum on even rows, maximum on odd
        data.values.push_back(NaN);
    }
    MemoryViewCache cache;
    cache.Set("k", data);
    const auto result = cache.Query(0, 0, "k");
    // In slice 0, row 0 is the minimum of Allocated (3) and row 1 its maximum (4). Workspace has
    // no number to pick a row by, yet still fills its place in both lines.
    ASSERT_EQ(result.lines.size(), 2000u);
    EXPECT_EQ(result.lines[0], (std::vector<std::string>{"0", "3", "NULL"}));
    EXPECT_EQ(result.lines[1], (std::vector<std::string>{"1", "4", "NULL"}));

    // A row holding the minimum and the maximum of every curve of its slice comes once.
    for (size_t row = 0; row < 2000; ++row) {
        // Rows are three numbers wide here, so row * 3 is the time and the two curves follow it.
        data.values[row * 3 + 1] = row % 2 == 0 ? 5.0 : NaN;
        data.values[row * 3 + 2] = row % 2 == 0 ? 5.0 : NaN;
    }
    cache.Set("k", data);
    const auto once = cache.Query(0, 0, "k");
    ASSERT_EQ(once.lines.size(), 1000u);
    EXPECT_EQ(once.lines[1], (std::vector<std::string>{"2", "5", "5"}));
}
