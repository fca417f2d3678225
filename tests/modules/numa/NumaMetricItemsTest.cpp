// Metric items of the NUMA overview (keys, labels, values from rows, list operations) and the
// socket groups, row order and overall totals built over them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modules/numa/NumaMetricItems.h"
#include "modules/numa/NumaSocketGroups.h"

namespace {

using namespace Vorn::Module::Numa;

// Sets names and position alone. Unit and values stay at their defaults, so it suits the tests of
// grouping, ordering and name matching.
NumaMetricRow Row(int32_t depth, const std::string& socket, const std::string& numa, const std::string& metric,
                  int64_t level = 0)
{
    NumaMetricRow row;
    row.levelId = level;
    row.hierarchyDepth = depth;
    row.socketName = socket;
    row.numaName = numa;
    row.metricName = metric;
    return row;
}

// The value is what the query would have aggregated: for a rate the sum of its samples, for other
// units the final figure. A count of 0 marks the row as having no value, whatever number is
// passed. Times are in nanoseconds.
NumaMetricRow Measured(const std::string& unit, uint64_t count, uint64_t minTs, uint64_t maxTs, double value)
{
    NumaMetricRow row = Row(2, "Socket 0", "NUMA 0", "DRAM Read Bandwidth");
    row.measurementUnit = unit;
    row.sampleCount = count;
    row.hasValue = count != 0;
    row.minTs = minTs;
    row.maxTs = maxTs;
    row.metricValue = value;
    return row;
}

// A placeholder starts without a value, so both the number and the flag have to be set.
NumaMetricItem Valued(const std::string& key, double value, const std::string& unit = "GB")
{
    NumaMetricItem metric = MakePlaceholderMetric(key, key + " label", unit);
    metric.value = value;
    metric.hasValue = true;
    return metric;
}

TEST(NumaMetricItems, KeysAndLabelsOfTitles)
{
    struct Case {
        std::string title;
        std::string key;
        std::string label;
    };
    // Known titles have fixed keys, and their labels say Traffic in place of Bandwidth. Other
    // titles keep their text as label. For "L3-Hit (été) #2" the key keeps l3hit, the t between
    // the accented letters and the 2, giving "l3hitt2". Where nothing would remain, as for "-- %",
    // the title itself is the key.
    const std::vector<Case> cases = {
        {"Cross Socket Read Bandwidth", "crossSocketRead", "Cross Socket Read Traffic"},
        {"Cross SCCL Read Bandwidth", "crossScclRead", "Cross SCCL Read Traffic"},
        {"Total Read Bandwidth", "totalRead", "Total Read Traffic"},
        {"Inner Read Bandwidth", "innerRead", "Inner Read Traffic"},
        {"DRAM Read Bandwidth", "dramRead", "DRAM Read Traffic"},
        {"DRAM Write Bandwidth", "dramWrite", "DRAM Write Traffic"},
        {"LLC Bandwidth", "llcTraffic", "LLC Traffic"},
        // Outside the table (lookup is exact): letters and digits only, in lower case.
        {"dram read bandwidth", "dramreadbandwidth", "dram read bandwidth"},
        {"Cross Socket Bandwidth", "crosssocketbandwidth", "Cross Socket Bandwidth"},
        {"L3-Hit (\xC3\xA9t\xC3\xA9) #2", "l3hitt2", "L3-Hit (\xC3\xA9t\xC3\xA9) #2"},
        {"-- %", "-- %", "-- %"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMetricKey(c.title), c.key) << c.title;
        EXPECT_EQ(GetMetricLabel(c.title), c.label) << c.title;
    }
}

TEST(NumaMetricItems, RatesBecomeAmountsOverTheMeanSamplingInterval)
{
    struct Case {
        NumaMetricRow row;
        // A rate loses its "/s" even when no value can be worked out.
        std::string unit;
        double value;
        bool hasValue;
    };
    // Reaches the finite check directly through a unit that is not a rate; the largest double gets
    // there by overflowing in the multiplication by 2 seconds.
    constexpr double INF = std::numeric_limits<double>::infinity();
    // A rate's sum is multiplied by (maxTs - minTs) / (count - 1) in seconds. The first row gives
    // 6 * 2 / 2 = 6, the second 4 * 0.5 / 1 = 2. One sample has no interval, and three samples all
    // at time 7 have an interval of 0; neither yields a value.
    const std::vector<Case> cases = {
        // 6 summed over 3 samples 1 s apart.
        {Measured("GOps/s", 3, 0, 2000000000, 6), "GOps", 6, true},
        {Measured("GB/s", 2, 500000000, 1000000000, 4), "GB", 2, true},
        {Measured("GB/s", 1, 0, 0, 4), "GB", 0, false},
        {Measured("GB/s", 3, 7, 7, 4), "GB", 0, false},
        {Measured("GB/s", 0, 0, 0, 0), "GB", 0, false},
        // Only the exact spellings are rates.
        {Measured("gb/s", 2, 0, 10, 4.5), "gb/s", 4.5, true},
        {Measured("%", 2, 0, 10, 37.5), "%", 37.5, true},
        {Measured("%", 0, 0, 0, 0), "%", 0, false},
        // No finite number, no value: JSON cannot carry it.
        {Measured("GB", 2, 0, 10, INF), "GB", 0, false},
        {Measured("GB/s", 2, 0, 2000000000, std::numeric_limits<double>::max()), "GB", 0, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto metric = BuildMetricFromRow(cases[i].row);
        EXPECT_EQ(metric.key, "dramRead") << i;
        EXPECT_EQ(metric.label, "DRAM Read Traffic") << i;
        EXPECT_EQ(metric.unit, cases[i].unit) << i;
        EXPECT_DOUBLE_EQ(metric.value, cases[i].value) << i;
        // A metric without a value also holds the number 0, so this flag is what tells it from a
        // measured 0.
        EXPECT_EQ(metric.hasValue, cases[i].hasValue) << i;
    }
}

TEST(NumaMetricItems, ListOperationsKeepTheFirstEntryOfAKey)
{
    std::vector<NumaMetricItem> metrics;
    AddMetricIfAbsent(metrics, MakePlaceholderMetric("a", "A", "GB"));
    AddMetricIfAbsent(metrics, Valued("b", 2));
    AddMetricIfAbsent(metrics, Valued("a", 9));  // the stored placeholder stays
    ASSERT_EQ(metrics.size(), 2U);
    // A placeholder counts as present: adding "a" with 9 neither fills it nor appends a second
    // entry.
    EXPECT_FALSE(metrics[0].hasValue);
    EXPECT_EQ(metrics[0].description, "");

    // Unlike adding, this replaces the stored entry, and in its old position: "a" stays first. The
    // unknown key "c" goes to the end.
    UpsertMetric(metrics, Valued("a", 5));
    UpsertMetric(metrics, Valued("c", 1));
    ASSERT_EQ(metrics.size(), 3U);
    EXPECT_EQ(metrics[0].key, "a");
    EXPECT_EQ(metrics[0].value, 5);
    EXPECT_EQ(metrics[2].key, "c");
    // Pushed past the helpers to force a duplicate key; the search has to return the earlier entry
    // with 5, not this one with 7.
    metrics.push_back(Valued("a", 7));
    ASSERT_NE(FindMetricByKey(metrics, "a"), nullptr);
    EXPECT_EQ(FindMetricByKey(metrics, "a")->value, 5);
    // Keys are compared exactly, upper and lower case included.
    EXPECT_EQ(FindMetricByKey(metrics, "A"), nullptr);
}

TEST(NumaMetricItems, CrossSocketBandwidthRowsByTheirNumaName)
{
    // Case, blanks and punctuation do not count, so "CROSS_SOCKET-BANDWIDTH!" matches. Digits do,
    // and the whole name has to match: a trailing 2 or a missing "Bandwidth" rules a row out.
    const std::vector<std::pair<std::string, bool>> names = {
        {"Cross Socket Bandwidth", true},  {"cross socket bandwidth", true}, {"CROSS_SOCKET-BANDWIDTH!", true},
        {"CrossSocketBandwidth", true},    {"Cross Socket Bandwidth 2", false}, {"Cross Socket", false},
        {"", false},
    };
    for (const auto& [name, expected] : names) {
        EXPECT_EQ(IsCrossSocketBandwidthRow(Row(2, "Socket 0", name, "Outgoing To Socket 1")), expected) << name;
    }
}

TEST(NumaSocketGroups, GroupsAndNodesInNameOrderWithIdsRunningOverSockets)
{
    // The rows are deliberately out of order, so sorted names and ids cannot come from the input
    // order. Node 1 of socket A appears with two metrics and still makes one node; the row of
    // socket A with an empty NUMA name makes none.
    const std::vector<NumaMetricRow> rows = {
        Row(2, "B", "1", "m"),   Row(2, "B", "0", "m"),   Row(2, "A", "1", "m"), Row(2, "A", "0", "m"),
        Row(2, "A", "1", "n"),   Row(2, "C", "Cross Socket Bandwidth", "Outgoing To A"),
        Row(1, "D", "Socket Metric", "Socket Metric"), Row(0, "E", "", "E"), Row(2, "", "x", "m"),
        Row(2, "A", "", "m"),
    };
    NumaOverviewAccumulator accumulator;
    BuildSocketGroups(accumulator, rows);
    ASSERT_EQ(accumulator.socketGroups.size(), 4U);
    std::vector<std::string> summary;
    for (const auto& group : accumulator.socketGroups) {
        std::string text = std::to_string(group.id) + " " + group.name + ":";
        for (const auto& node : group.numas) {
            text += " " + std::to_string(node.id) + "=" + node.name;
            // The index holds a position within its own group, while the id runs on across
            // sockets: node "0" of socket B is at position 0 but has id 2.
            EXPECT_EQ(group.numas[group.numaIndex.at(node.name)].id, node.id);
            // Grouping builds the sockets and nodes alone; the metrics are left to be filled in
            // later.
            EXPECT_TRUE(node.metrics.empty());
        }
        summary.push_back(text);
        // A group's id is also its position in the list, so sockets cannot be reordered afterwards
        // without breaking the index.
        EXPECT_EQ(accumulator.socketIndex.at(group.name), static_cast<size_t>(group.id));
    }
    // A cross-socket group and a socket of depth-1 rows only have no NUMA node; depth 0 and
    // an empty socket name make no group.
    EXPECT_EQ(summary, (std::vector<std::string>{"0 A: 0=0 1=1", "1 B: 2=0 3=1", "2 C:", "3 D:"}));
}

TEST(NumaSocketGroups, RowsAreOrderedByLevelThenNames)
{
    // The level decides first, then socket, NUMA and metric name. So Z/9/z of level 1 comes before
    // the rows of socket A in level 2, and level -1 comes before both.
    std::vector<NumaMetricRow> rows = {
        Row(2, "B", "0", "m", 2), Row(2, "A", "1", "m", 2), Row(2, "A", "0", "z", 2),
        Row(2, "A", "0", "b", 2), Row(2, "Z", "9", "z", 1), Row(2, "A", "0", "m", -1),
    };
    std::sort(rows.begin(), rows.end(), CompareMetricRows);
    std::vector<std::string> order;
    for (const auto& row : rows) {
        order.push_back(std::to_string(row.levelId) + row.socketName + row.numaName + row.metricName);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"-1A0m", "1Z9z", "2A0b", "2A0z", "2A1m", "2B0m"}));
    // std::sort needs a strict order: a comparison that puts a row before itself makes its
    // behaviour undefined.
    EXPECT_FALSE(CompareMetricRows(rows[0], rows[0]));
}

// Each inner list becomes the metrics of one node. Names and ids stay unset, since the totals are
// built from the metrics alone.
NumaSocketItem Socket(std::vector<std::vector<NumaMetricItem>> nodeMetrics)
{
    NumaSocketItem socket;
    for (auto& metrics : nodeMetrics) {
        NumaNodeItem node;
        node.metrics = std::move(metrics);
        socket.numas.push_back(std::move(node));
    }
    return socket;
}

TEST(NumaSocketGroups, OverallTotalsSumTheNodesFirstMetrics)
{
    NumaMetricItem dramReadWithout = MakePlaceholderMetric("dramRead", "DRAM Read Traffic", "GB");
    NumaOverviewAccumulator accumulator;
    // A total that is already there keeps its first place; the two computed ones are appended
    // behind it.
    accumulator.totalMetrics.push_back(Valued("overall", 1));
    // Node 0: a cross-socket read of 2 GOps (and a second one, not counted), DRAM 3 + 4 TB.
    // Node 1: no DRAM read value, a DRAM write of 5 GB; a cross-socket read of 6.
    accumulator.sockets.push_back(Socket({{Valued("crossSocketRead", 2, "GOps"), Valued("crossSocketRead", 100),
                                           Valued("dramRead", 3, "TB"), Valued("dramWrite", 4, "TB")}}));
    // The read placeholder adds nothing to the DRAM sum, but the node's write still does.
    accumulator.sockets.push_back(Socket({{dramReadWithout, Valued("dramWrite", 5), Valued("crossSocketRead", 6)}}));
    BuildMetricDefinitions(accumulator);
    ASSERT_EQ(accumulator.totalMetrics.size(), 3U);
    EXPECT_EQ(accumulator.totalMetrics[0].key, "overall");
    // The sum is 2 + 6 = 8, without the 100 that repeats a key within node 0. The unit is that of
    // the first contributor, and values are added as they stand, without conversion.
    const auto& cross = accumulator.totalMetrics[1];
    EXPECT_EQ(cross.key, "totalCrossSocketRead");
    EXPECT_EQ(cross.label, "Total Cross Socket Read Operations");
    EXPECT_EQ(cross.description,
              "Total cross-socket read operations for all NUMA nodes during the selected time range.");
    EXPECT_EQ(cross.unit, "GOps");
    EXPECT_EQ(cross.value, 8);
    EXPECT_TRUE(cross.hasValue);
    const auto& dram = accumulator.totalMetrics[2];
    EXPECT_EQ(dram.key, "totalDramTraffic");
    EXPECT_EQ(dram.label, "Total DRAM traffic");
    EXPECT_EQ(dram.unit, "TB");
    // Reads and writes go into one sum: 3 + 4 from the first node and 5 from the second.
    EXPECT_EQ(dram.value, 12);

    // Again: totals with values stay, none is added twice.
    accumulator.sockets.push_back(Socket({{Valued("crossSocketRead", 50)}}));
    // The new 50 is not added to the stored 8. Sockets therefore have to be complete before the
    // first call, as later ones no longer change a total that has a value.
    BuildMetricDefinitions(accumulator);
    ASSERT_EQ(accumulator.totalMetrics.size(), 3U);
    EXPECT_EQ(accumulator.totalMetrics[1].value, 8);
}

TEST(NumaSocketGroups, TotalsWithoutContributorsOrFiniteSums)
{
    struct Case {
        std::vector<NumaSocketItem> sockets;
        std::string crossUnit;
        std::string dramUnit;
        double dramValue;
        bool dramHasValue;
    };
    // Its unit MB must not show up in a total: an entry without a value does not contribute, so
    // the default GB stays, or the write's KB takes its place.
    NumaMetricItem readWithout = MakePlaceholderMetric("dramRead", "DRAM Read Traffic", "MB");
    // Finite by itself, but read plus write overflows to infinity, and the total is then reported
    // as having no value.
    const double huge = std::numeric_limits<double>::max();
    const std::vector<Case> cases = {
        {{}, "GOps", "GB", 0, false},
        {{Socket({{readWithout}})}, "GOps", "GB", 0, false},
        // A node's DRAM write alone counts, with its unit.
        {{Socket({{readWithout, Valued("dramWrite", 5, "KB")}})}, "GOps", "KB", 5, true},
        {{Socket({{Valued("dramRead", huge), Valued("dramWrite", huge)}})}, "GOps", "GB", 0, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        NumaOverviewAccumulator accumulator;
        accumulator.sockets = cases[i].sockets;
        BuildMetricDefinitions(accumulator);
        // Both totals are present even without a single socket, so a reader of the list finds them
        // with their default units.
        ASSERT_EQ(accumulator.totalMetrics.size(), 2U) << i;
        EXPECT_EQ(accumulator.totalMetrics[0].unit, cases[i].crossUnit) << i;
        // None of the cases holds a cross-socket read, so this total stays without a value
        // throughout.
        EXPECT_FALSE(accumulator.totalMetrics[0].hasValue) << i;
        EXPECT_EQ(accumulator.totalMetrics[0].value, 0) << i;
        EXPECT_EQ(accumulator.totalMetrics[1].unit, cases[i].dramUnit) << i;
        EXPECT_EQ(accumulator.totalMetrics[1].value, cases[i].dramValue) << i;
        EXPECT_EQ(accumulator.totalMetrics[1].hasValue, cases[i].dramHasValue) << i;
    }
}

}  // namespace
