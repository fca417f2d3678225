// Thinning a lane per depth and summing self times by name.

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/cache/IndexedSlices.h"
#include "modules/timeline/render/SliceRepoHelper.h"

namespace {

using namespace Vorn::Module::Timeline;

// The name stays empty because the expectations here rest on id, times and depth; a call without a
// depth puts the slice at depth 0.
SimpleSlice Slice(uint64_t id, uint64_t start, uint64_t end, uint32_t depth = 0)
{
    return SimpleSlice{id, start, end, depth, ""};
}

TEST(ThinSlicesPerDepthTest, KeepsTheLongestSliceOfEachWindowPerDepth)
{
    struct Case {
        const char* what;
        uint64_t start, end;
        std::vector<SimpleSlice> slices;
        std::vector<uint64_t> excluded;
        SliceDepthPairs expected;
        // Size of the level list after the call: one more than the deepest counted depth, so a
        // slice at depth 4 gives 5 levels.
        size_t levels;
    };
    // The window is a thousandth of the view in whole nanoseconds, so a span of 999 gives 0 and
    // turns thinning off, while 10000 gives 10. In the case of the slice ending before its start,
    // slice 2 opens [20, 30] at 20; slice 3 at 29 is held there and slice 4 at 31 opens the next
    // window. Without that opening, slice 3 would open [29, 39] and lose to the longer slice 4.
    const Case cases[] = {
        {"a 999 ns window keeps every overlapping slice",
         0, 999,
         {Slice(1, 0, 10), Slice(2, 5, 6), Slice(3, 100, 200, 1), Slice(4, 1000, 1100), Slice(5, 0, 0)},
         {}, {{1, 0}, {2, 0}, {3, 1}, {5, 0}}, 2},
        {"a 1000 ns window keeps one slice per depth per 1 ns",
         0, 1000,
         {Slice(1, 0, 0), Slice(2, 1, 1), Slice(3, 2, 2), Slice(4, 3, 3), Slice(5, 4, 4)},
         {}, {{2, 0}, {4, 0}, {5, 0}}, 1},
        {"of two equally long slices the later wins, a shorter one does not",
         0, 10000,
         {Slice(1, 0, 5), Slice(2, 3, 8), Slice(3, 4, 5)},
         {}, {{2, 0}}, 1},
        {"a slice ending before its start opens a window but is never held",
         0, 10000,
         {Slice(1, 0, 5), Slice(2, 20, 15), Slice(3, 29, 30), Slice(4, 31, 50)},
         {}, {{1, 0}, {3, 0}, {4, 0}}, 1},
        {"levels count slices outside the window; empty levels give the placeholder",
         0, 10000,
         {Slice(1, 0, 5), Slice(2, 50000, 50010, 4)},
         {}, {{1, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, 5},
        {"excluded slices are neither kept nor counted",
         0, 10000,
         {Slice(1, 0, 5), Slice(2, 0, 9, 1)},
         {2}, {{1, 0}}, 1},
        {"excluded ids far apart are found as well",
         0, 10000,
         {Slice(1, 0, 5), Slice(2, 0, 9, 1), Slice(1ULL << 40, 0, 9, 2), Slice(7, 0, 9, 1)},
         {2, 1ULL << 40}, {{1, 0}, {7, 1}}, 2},
        {"a negative stored depth is not considered",
         0, 10000,
         {Slice(1, 0, 5), Slice(2, 0, 9, UINT32_MAX), Slice(3, 0, 9, 0x80000000U)},
         {}, {{1, 0}}, 1},
        {"the window bounds are absolute and inclusive",
         1000, 1999,
         {Slice(1, 0, 999), Slice(2, 0, 1000), Slice(3, 1999, 3000), Slice(4, 2000, 3000)},
         {}, {{2, 0}, {3, 0}}, 1},
    };
    for (const Case& c : cases) {
        // The list starts with a stale level, which the call has to discard: its values must not
        // reach the new windows or the level count.
        std::vector<DepthLevel> levels{DepthLevel{9, 9, 9}};
        EXPECT_EQ(ThinSlicesPerDepth(c.start, c.end, c.slices, levels, c.excluded), c.expected) << c.what;
        EXPECT_EQ(levels.size(), c.levels) << c.what;
    }
}

TEST(ThinSlicesPerDepthTest, EachDepthKeepsItsOwnWindows)
{
    // 10 ns windows. Depth 1: 2 held in [0, 10], 4 opens [12, 22], 8 falls inside it although
    // depth 0's slice 7 opened a window of its own at 21.
    const std::vector<SimpleSlice> slices{Slice(1, 0, 2),      Slice(2, 5, 6, 1),   Slice(3, 9, 10),
                                          Slice(4, 12, 20, 1), Slice(7, 21, 22),    Slice(8, 21, 23, 1)};
    std::vector<DepthLevel> levels;
    // The first window of depth 1 runs from the view start, not from slice 2 at 5. Were it [5,
    // 15], slice 4 at 12 would fall inside and replace slice 2, being longer.
    EXPECT_EQ(ThinSlicesPerDepth(0, 10000, slices, levels, {}), (SliceDepthPairs{{1, 0}, {7, 0}, {2, 1}, {4, 1}}));
    ASSERT_EQ(levels.size(), 2U);
    // Slice 7 starts at 21, past the first window, and opens one ending at 21 + 10. Depth 1 stays
    // at 12 + 10, since slice 8 opens nothing.
    EXPECT_EQ(levels[0].windowEnd, 31U);
    EXPECT_EQ(levels[1].windowEnd, 22U);
}

TEST(ThinSlicesPerDepthTest, TheDepthIndexGivesTheSameResultAsTheWholeWalk)
{
    // Seeded random lanes, ordered as the data engine delivers them (depth, then start) and
    // shuffled; views of every size, some excluded ids, slices ending before they start.
    std::mt19937_64 random(38);
    for (int lane = 0; lane < 200; ++lane) {
        std::vector<SimpleSlice> slices;
        const int count = static_cast<int>(random() % 300);
        for (int i = 0; i < count; ++i) {
            const uint64_t start = random() % 100000;
            const uint64_t length = random() % 20 == 0 ? 0 : random() % 5000;
            // About one slice in 25 ends up to 10 ns before its start. The minimum keeps the
            // unsigned subtraction from wrapping: a start of 4 gives an end of 0.
            const uint64_t end = random() % 25 == 0 ? start - std::min<uint64_t>(start, 10) : start + length;
            slices.push_back(Slice(static_cast<uint64_t>(i), start, end, static_cast<uint32_t>(random() % 6)));
        }
        // Odd lanes keep their random order, which covers depths whose starts are not ascending.
        if (lane % 2 == 0) {
            std::sort(slices.begin(), slices.end(), [](const SimpleSlice& a, const SimpleSlice& b) {
                return std::tie(a.depth, a.startTime) < std::tie(b.depth, b.startTime);
            });
        }
        std::vector<uint64_t> excluded;
        // The step runs from 7 to 11 with the lane. Id 0 is excluded in each lane that has slices.
        for (int i = 0; i < count; i += 7 + lane % 5) {
            excluded.push_back(static_cast<uint64_t>(i));
        }
        // The index is built after sorting because both walks must see one list order: of equally
        // long slices in a window the later one wins.
        const IndexedSlices indexed = IndexedSlices::Build(slices);
        for (int view = 0; view < 5; ++view) {
            const uint64_t start = random() % 100000;
            // The first view spans less than 1000 ns and so takes the path that keeps every slice;
            // the others reach windows of up to 59 ns.
            const uint64_t end = start + (view == 0 ? random() % 1000 : random() % 60000);
            std::vector<DepthLevel> wholeLevels;
            std::vector<DepthLevel> indexedLevels;
            const SliceDepthPairs whole = ThinSlicesPerDepth(start, end, slices, wholeLevels, excluded);
            EXPECT_EQ(ThinSlicesPerDepth(start, end, indexed, indexedLevels, excluded), whole)
                << "lane " << lane << " view " << start << ".." << end;
            EXPECT_EQ(indexedLevels, wholeLevels) << "lane " << lane;
        }
    }
}

TEST(IndexedSlicesTest, DepthsKeepListOrderAndARunningMaximumOfTheEnds)
{
    const IndexedSlices indexed =
        IndexedSlices::Build({Slice(1, 0, 50), Slice(2, 10, 20, 1), Slice(3, 60, 70), Slice(4, 65, 66, 1),
                              Slice(5, 68, 69)});
    ASSERT_EQ(indexed.depths.size(), 2U);
    EXPECT_EQ(indexed.depths[0].positions, (std::vector<uint32_t>{0, 2, 4}));
    // The ends at depth 0 are 50, 70 and 69; the last entry stays 70 because it is the maximum so
    // far. This keeps the list ascending even where the ends are not.
    EXPECT_EQ(indexed.depths[0].maxEnd, (std::vector<uint64_t>{50, 70, 70}));
    EXPECT_TRUE(indexed.depths[0].startSorted);
    // The range is half open. Position 1 is the first whose running maximum reaches 55, and
    // position 2 starts at 68, past 65, which leaves slice 3 alone.
    EXPECT_EQ(indexed.ViewRange(indexed.depths[0], 55, 65), (std::pair<size_t, size_t>{1, 2}));
    EXPECT_EQ(indexed.ViewRange(indexed.depths[1], 21, 64), (std::pair<size_t, size_t>{1, 1}));
    EXPECT_FALSE(indexed.holdsIdZero);

    const IndexedSlices unsorted = IndexedSlices::Build({Slice(0, 60, 70), Slice(1, 0, 50)});
    EXPECT_FALSE(unsorted.depths[0].startSorted);
    // Without ascending starts the range cannot be narrowed, so it spans the whole depth,
    // including slice 1, which ends at 50 before the view begins.
    EXPECT_EQ(unsorted.ViewRange(unsorted.depths[0], 55, 65), (std::pair<size_t, size_t>{0, 2}));
    EXPECT_TRUE(unsorted.holdsIdZero);
    EXPECT_TRUE(IndexedSlices::Build({Slice(1, 0, 5, IndexedSlices::MAX_INDEXED_DEPTH + 1)}).depths.empty());
}

CompeteSlice Row(const std::string& name, uint64_t start, uint64_t end, uint32_t depth)
{
    CompeteSlice row;
    row.name = name;
    row.startTime = start;
    row.endTime = end;
    row.duration = end - start;
    row.depth = depth;
    return row;
}

TEST(SumSelfTimeByNameTest, SelfTimeIsTheDurationMinusTheDirectChildren)
{
    // A [0,100] holds B [10,30] and C [40,90]; C holds D [50,60]. A second A [200,300] holds
    // B [210,220]. E [400,500] has no children. Rows sorted by depth, then start.
    const std::vector<CompeteSlice> rows{Row("A", 0, 100, 0),    Row("A", 200, 300, 0), Row("E", 400, 500, 0),
                                         Row("B", 10, 30, 1),    Row("C", 40, 90, 1),   Row("B", 210, 220, 1),
                                         Row("D", 50, 60, 2)};
    // The preset 1000 must survive, as the call adds to the totals already in the map.
    SelfTimeMap selfTimes{{"A", 1000}};
    SumSelfTimeByName(rows, selfTimes);
    // The first A keeps 100 - 20 - 50 = 30 and the second 100 - 10 = 90. D is taken from C, not
    // from A, because it lies two levels below A.
    EXPECT_EQ(selfTimes, (SelfTimeMap{{"A", 1000 + 30 + 90}, {"B", 30}, {"C", 40}, {"D", 10}, {"E", 100}}));
}

TEST(SumSelfTimeByNameTest, OverlappingChildrenCountOnceAndLateOnesClipped)
{
    // The child rows overlap each other: together they cover [0, 90] of the parent, once, as
    // the detail panel counts them. A child ending after its parent counts up to its end.
    const std::vector<CompeteSlice> rows{Row("P", 0, 100, 0), Row("Q", 100, 200, 0), Row("c", 0, 80, 1),
                                         Row("c", 10, 90, 1), Row("d", 150, 210, 1)};
    SelfTimeMap selfTimes;
    SumSelfTimeByName(rows, selfTimes);
    // P keeps 100 - 90 = 10. Of d, [150, 200] lies inside Q, which leaves Q 50, while d itself
    // counts its full 60. Both c rows count whole, 80 + 80.
    EXPECT_EQ(selfTimes, (SelfTimeMap{{"P", 10}, {"Q", 50}, {"c", 160}, {"d", 60}}));
}

}  // namespace
