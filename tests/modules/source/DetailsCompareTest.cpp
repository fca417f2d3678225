// The differences of decimal and integer texts, and the merges of the compared detail views
// (merged lists come out in hash-map order: they are compared as sets).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/source/DetailsCompare.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Source;
using namespace Vorn::Protocol;

namespace {

// Indexes a list by a key computed from each item, so a test can look entries up by name instead
// of by position. The map holds copies, so it stays valid whatever happens to the list.
template <typename T, typename Key>
std::map<std::string, T> ByKey(const std::vector<T>& list, Key key)
{
    std::map<std::string, T> map;
    for (const auto& item : list) {
        // A repeated key keeps just its last item. A size assertion on the map therefore counts
        // distinct keys, not list entries: a merge that returned one key twice would still look
        // like one entry.
        map[key(item)] = item;
    }
    return map;
}

TEST(DetailsCompare, DecimalAndIntegerDifferencesOfTexts)
{
    // Each row is compare, baseline and expected difference. An empty text on either side makes
    // the result empty, and so does "inf", but "x" counts as zero, so "x" - "2" is "-2". Results
    // carry no trailing zeros: 10.5 - 3.25 gives "7.25" and 2.5 - 2.5 gives "0".
    const std::vector<std::tuple<std::string, std::string, std::string>> decimals = {
        {"10.5", "3.25", "7.25"}, {"5", "5", "0"},     {"100", "0", "100"},   {"1", "3", "-2"},
        {"0.001", "0", "0.001"},  {"", "1", ""},       {"1", "", ""},         {"", "", ""},
        {"0.05", "0", "0.05"},    {"2.5", "2.5", "0"}, {"inf", "0", ""},   {"x", "2", "-2"},
    };
    for (const auto& [compare, baseline, difference] : decimals) {
        EXPECT_EQ(SubtractDecimalText(compare, baseline), difference) << compare << " - " << baseline;
    }
    // Unlike the decimal case, empty texts count as zero here. 18446744073709551615 is 2^64-1,
    // above the int64_t range, so the result stops at the int64_t limit on either side. A number
    // too long even for 64 unsigned bits counts as zero, hence 0 - 1 = "-1". " 12x" reads as 12,
    // giving 12 - 2 = "10".
    const std::vector<std::tuple<std::string, std::string, std::string>> integers = {
        {"10", "25", "-15"},
        {"", "", "0"},
        {"abc", "5", "-5"},
        {"18446744073709551615", "0", "9223372036854775807"},
        {"0", "18446744073709551615", "-9223372036854775808"},
        {"99999999999999999999", "1", "-1"},
        {" 12x", "2", "10"},
    };
    for (const auto& [compare, baseline, difference] : integers) {
        EXPECT_EQ(SubtractIntegerText(compare, baseline), difference) << compare << " - " << baseline;
    }
    // The exact result, maximum + 1, does not fit in int64_t, and signed overflow is undefined in
    // C++, so the difference must stop at the limit. The next check does the same at the minimum.
    EXPECT_EQ(SaturatedDifference(std::numeric_limits<int64_t>::max(), int64_t{-1}),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(SaturatedDifference(std::numeric_limits<int64_t>::min(), int64_t{1}),
              std::numeric_limits<int64_t>::min());
}

// Fills just the compare side, because both inputs of the merge arrive in that form: the baseline
// list also carries its values in `compare`. The origin value is the value with "0" appended, so
// "10.5" becomes "10.50", the same number in another text, while "5" becomes "50".
CompareItem<DetailsLoadInfoItem> LoadItem(const std::string& id, const std::string& name, const std::string& value)
{
    CompareItem<DetailsLoadInfoItem> item;
    item.compare = {id, "vec", name, "Instructions", value, value + "0"};
    return item;
}

TEST(DetailsCompare, WorkloadItemsMatchByBlockTypeAndName)
{
    const auto merged =
        MergeLoadInfoItems({LoadItem("1", "a", "10.5"), LoadItem("1", "b", "5"), LoadItem("2", "a", "1")},
                           {LoadItem("1", "a", "3.25"), LoadItem("1", "b", "5"), LoadItem("9", "a", "7")});
    EXPECT_TRUE(merged.advice.empty());
    // The key is the block id, an underscore, then the type and name with nothing between them, so
    // block "1", type "vec", name "a" gives "1_veca".
    const auto items = ByKey(merged.detailDataList, [](const auto& item) { return MakeLoadInfoKey(item.compare); });
    ASSERT_EQ(items.size(), 3u) << "the baseline-only item is not listed";
    EXPECT_EQ(items.at("1_veca").diff.value, "7.25");
    EXPECT_EQ(items.at("1_veca").diff.originValue, "7.25");
    EXPECT_EQ(items.at("1_veca").baseline.value, "3.25");
    EXPECT_EQ(items.at("1_vecb").diff.value, "0");
    // Block 2 has no baseline partner. The merge still fills in the identity, the block id on the
    // baseline side and the unit on the diff side, but leaves the values empty rather than "0", so
    // a missing baseline differs from an equal one.
    const auto& alone = items.at("2_veca");
    EXPECT_EQ(alone.baseline.blockId, "2");
    EXPECT_EQ(alone.diff.unit, "Instructions");
    EXPECT_TRUE(alone.baseline.value.empty() && alone.diff.originValue.empty());
}

// `hit` feeds both the L2 hit count and the vector cycle, so one argument drives two sections of
// the graph. The units all get the same request, bandwidth and ratio, so matched paths differ by
// zero unless a test changes one of them.
DetailsMemoryGraph Graph(const std::string& id, const std::string& hit, const std::vector<std::string>& paths)
{
    DetailsMemoryGraph graph;
    graph.blockId = id;
    graph.blockType = "type" + id;
    graph.chipType = "chip";
    graph.advice = {"advice"};
    graph.l2Cache.compare.hit = hit;
    graph.vector.compare.cycle = hit;
    for (const auto& path : paths) {
        CompareItem<MemoryUnitInfo> unit;
        unit.compare = {path, "10", "K", "2.5", "GB/s", "0.5", true};
        graph.memoryUnit.push_back(unit);
    }
    return graph;
}

TEST(DetailsCompare, MemoryGraphsKeepCoresAndPathsOfBothSides)
{
    auto baselineGraph = Graph("0", "4", {"GM", "UB"});
    // Changes the request of GM alone: the merge must give 10 - 25 = "-15" there, while the equal
    // bandwidths still give "0".
    baselineGraph.memoryUnit[0].compare.request = "25";
    const auto merged = MergeMemoryGraphs({Graph("0", "10", {"GM", "L1"}), Graph("1", "1", {})},
                                          {baselineGraph, Graph("7", "2", {"GM"})});
    const auto cores = ByKey(merged, [](const auto& graph) { return graph.blockId; });
    // Core 0 is on both sides, core 1 only in compare and core 7 only in baseline. All three are
    // listed, whereas the workload merge drops what only the baseline has.
    ASSERT_EQ(cores.size(), 3u);
    const auto& both = cores.at("0");
    // Both inputs carried advice for core 0; a matched core loses it, while the compare-only core
    // 1 below keeps its own.
    EXPECT_TRUE(both.advice.empty());
    EXPECT_EQ(both.l2Cache.diff.hit, "6");
    EXPECT_EQ(both.vector.baseline.cycle, "4");
    // A path found only in the baseline has an empty compare path, so it is keyed by its baseline
    // path with a prefix. Without that, UB would land under the empty key and could not be told
    // apart from other such units.
    const auto paths = ByKey(both.memoryUnit, [](const auto& unit) {
        return unit.compare.memoryPath.empty() ? "baseline:" + unit.baseline.memoryPath : unit.compare.memoryPath;
    });
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths.at("GM").diff.request, "-15");
    EXPECT_EQ(paths.at("GM").diff.bandwidth, "0");
    EXPECT_EQ(paths.at("GM").diff.requestSuffix, "K");
    EXPECT_TRUE(paths.at("L1").diff.memoryPath.empty()) << "a compare-only path keeps its empty diff";
    const auto& baselineOnlyPath = paths.at("baseline:UB");
    // The fixture sets `display` to true on each unit, so false here shows that the baseline unit
    // was not copied into the compare or diff side.
    EXPECT_FALSE(baselineOnlyPath.compare.display || baselineOnlyPath.diff.display);
    EXPECT_EQ(baselineOnlyPath.baseline.request, "10");

    EXPECT_EQ(cores.at("1").advice, (std::vector<std::string>{"advice"})) << "a compare-only core is unchanged";
    EXPECT_TRUE(cores.at("1").l2Cache.baseline.hit.empty());
    const auto& baselineOnly = cores.at("7");
    EXPECT_EQ(baselineOnly.blockType, "type7");
    EXPECT_EQ(baselineOnly.chipType, "chip");
    EXPECT_TRUE(baselineOnly.advice.empty());
    EXPECT_TRUE(baselineOnly.l2Cache.compare.hit.empty() && baselineOnly.l2Cache.diff.hit.empty());
    // The value was passed in on the compare side of the baseline graph; the merge has to move it
    // to the baseline side and leave compare and diff empty.
    EXPECT_EQ(baselineOnly.l2Cache.baseline.hit, "2");
}

// The advice holds the same text twice, which shows whether a merge removes duplicates.
DetailsMemoryTable Table(const std::string& id, const std::vector<MemoryTableDetail>& tables)
{
    return {id, "op" + id, tables, {"x", "x"}};
}

MemoryTableDetail Detail(const std::string& name, const std::vector<DetailsTableRow>& rows)
{
    // The size {"9", "9"} matches neither the three headers nor the row counts used here, so a
    // recomputed size can be told from a copied one.
    MemoryTableDetail detail{name, {"9", "9"}, {"h1", "h2", "h3"}, {}};
    for (const auto& row : rows) {
        CompareItem<DetailsTableRow> item;
        item.compare = row;
        detail.row.push_back(item);
    }
    return detail;
}

TEST(DetailsCompare, MemoryTablesGetPlaceholdersAndMatchedDifferences)
{
    // Block 7 is on both sides, with one shared table, one table only in compare and one only in
    // baseline. Block 8 has no baseline and block 9 has no compare side.
    const auto merged = MergeMemoryTables(
        {Table("7", {Detail("t", {{"r", {"10", "5", "1"}}, {"alone", {"1"}}}), Detail("compareOnly", {{"r", {"1"}}})}),
         Table("8", {Detail("t", {{"r", {"1"}}})})},
        {Table("7", {Detail("t", {{"r", {"4", "5"}}, {"other", {"1"}}}), Detail("baselineOnly", {})}),
         Table("9", {Detail("t", {{"r", {"1"}}})})});
    const auto blocks = ByKey(merged, [](const auto& block) { return block.blockId; });
    ASSERT_EQ(blocks.size(), 3u);
    const auto& both = blocks.at("7");
    EXPECT_EQ(both.advice, (std::vector<std::string>{"x", "x"})) << "the compare side's advice stays";
    const auto tables = ByKey(both.tableDetail, [](const auto& table) { return table.tableName; });
    ASSERT_EQ(tables.size(), 2u) << "a baseline-only table is not listed";
    const auto& matched = tables.at("t");
    // Recomputed for a matched table: three headers, and the two rows "r" and "alone". The
    // baseline-only row "other" is neither counted nor listed.
    EXPECT_EQ(matched.size, (std::vector<std::string>{"3", "2"})) << "headers and merged rows";
    const auto rows = ByKey(matched.row, [](const auto& row) { return row.compare.name; });
    ASSERT_EQ(rows.size(), 2u);
    // Values are paired by column: 10 - 4 = "6" and 5 - 5 = "0". The baseline row has no third
    // value, so that column gets "-", while the baseline list itself keeps its two entries.
    EXPECT_EQ(rows.at("r").diff.value, (std::vector<std::string>{"6", "0", "-"}));
    EXPECT_EQ(rows.at("r").baseline.value, (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(rows.at("alone").baseline.value, (std::vector<std::string>{"-"}));
    // A table without a partner keeps the size it came with, although it has a single row.
    EXPECT_EQ(tables.at("compareOnly").size, (std::vector<std::string>{"9", "9"}));
    EXPECT_EQ(tables.at("compareOnly").row[0].diff.value, (std::vector<std::string>{"-"}));
    EXPECT_EQ(blocks.at("8").tableDetail[0].row[0].diff.name, "r") << "placeholders carry the row name";
    const auto& baselineOnly = blocks.at("9");
    EXPECT_EQ(baselineOnly.tableOpType, "op9");
    EXPECT_TRUE(baselineOnly.tableDetail.empty() && baselineOnly.advice.empty());
}

// `compare` takes the cycles and rate, and the other numbers start at zero for the merge to fill.
// Throughput is twice the cycles, so 100 against 300 cycles must also give 200 - 600 = -400.
SubCoreLoadDetail SubCore(const std::string& name, uint64_t cycles, float rate, int32_t level)
{
    SubCoreLoadDetail subCore;
    subCore.subCoreName = name;
    subCore.cycles = {0, cycles, 0, level};
    subCore.throughput.compare = cycles * 2;
    subCore.cacheHitRate = {0, rate, 0, level};
    subCore.simtVfInstructions.compare = cycles;
    subCore.simtVfInstructionPerCycle.compare = rate;
    return subCore;
}

TEST(DetailsCompare, SubCoresOfMatchedCoresGetBaselineAndSignedDifferences)
{
    const std::vector<CoreLoadDetail> compare = {{1, {SubCore("a0", 100, 0.5F, 3), SubCore("a1", 5, 0.25F, 6)}},
                                                 {2, {SubCore("b0", 1, 1, 1)}}};
    const std::vector<CoreLoadDetail> baseline = {
        {1, {SubCore("a0", 300, 0.25F, 9), SubCore("x9", 1, 1, 1)}}, {5, {SubCore("c0", 1, 1, 1)}}};
    const auto merged = MergeCoreLoadDetails(compare, baseline);
    const auto cores = ByKey(merged, [](const auto& core) { return std::to_string(core.coreId); });
    ASSERT_EQ(cores.size(), 2u) << "a baseline-only core is not listed";
    const auto subCores = ByKey(cores.at("1").subCoreDetails, [](const auto& subCore) { return subCore.subCoreName; });
    ASSERT_EQ(subCores.size(), 2u) << "a baseline-only sub-core is not listed";
    const auto& a0 = subCores.at("a0");
    EXPECT_EQ(a0.cycles.baseline, 300u);
    EXPECT_EQ(a0.cycles.diff, -200) << "below the baseline: negative, not near 2^64";
    EXPECT_EQ(a0.cycles.level, 3) << "the compare side's level";
    EXPECT_EQ(a0.throughput.diff, -400);
    // 0.5 and 0.25 are exact in binary floating point, so comparing the difference with plain
    // equality is reliable.
    EXPECT_EQ(a0.cacheHitRate.diff, 0.25F);
    EXPECT_EQ(a0.simtVfInstructions.baseline, 300u);
    EXPECT_EQ(a0.simtVfInstructionPerCycle.diff, 0.25F);
    EXPECT_EQ(subCores.at("a1").cycles.baseline, 0u);
    // Sub-core a1 has no baseline partner, and its difference stays 0 instead of becoming 5 - 0.
    // The stall reasons below behave differently: there a missing baseline counts as zero and is
    // subtracted.
    EXPECT_EQ(subCores.at("a1").cycles.diff, 0);
}

TEST(DetailsCompare, WarpStallReasonsOfBothSides)
{
    const auto summary = [](const std::vector<CompareItem<TopWarpStallReason>>& items) {
        std::vector<std::string> texts;
        for (const auto& item : items) {
            texts.push_back(item.compare.name + ":" + std::to_string(item.compare.value) + "," + item.baseline.name +
                            ":" + std::to_string(item.baseline.value) + "," + item.diff.name + ":" +
                            std::to_string(item.diff.value));
        }
        // Sorting the flattened texts removes the hash-map order, so the result can be compared
        // with a fixed list.
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    // Reason B exists only in the baseline. It is still listed, with its name on all three sides,
    // a compare value of 0 and a difference of 0 - 2 = -2.
    EXPECT_EQ(summary(MergeTopWarpStallReasons({{"A", 5}}, {{"A", 3}, {"B", 2}})),
              (std::vector<std::string>{"A:5,A:3,A:2", "B:0,B:2,B:-2"}));
    EXPECT_EQ(summary(MergeTopWarpStallReasons({{"A", 5}}, {})), (std::vector<std::string>{"A:5,A:0,A:5"}));
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(summary(MergeTopWarpStallReasons({{"A", lowest}}, {{"A", 1}})),
              (std::vector<std::string>{"A:" + std::to_string(lowest) + ",A:1,A:" + std::to_string(lowest)}))
        << "saturated";
}

}  // namespace
