/*
 * Feeds ranges, file minima and aliases into the one process-wide TraceTimeManager and checks the
 * times it derives from them. Starts and offsets come back relative to the smallest timestamp
 * registered, so a later registration can change the answer for an earlier key. The fixture resets
 * the registry around each test because that state is shared. The last test also drives
 * RankResolver and RequestProject, where the project bound by the scope decides which file's
 * minimum counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/TraceTimeManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"

using namespace Vorn::Module;

namespace {

class TraceTimeManagerTest : public ::testing::Test {
protected:
    // The registry outlives a test, so entries left in it would shift the minimum that the
    // expected values are measured from.
    void SetUp() override { registry.Reset(); }
    void TearDown() override { registry.Reset(); }

    TraceTimeManager& registry = TraceTimeManager::Instance();
};

}  // namespace

TEST_F(TraceTimeManagerTest, EmptyRegistry)
{
    // UINT64_MAX marks a registry with no minimum yet; 0 could not, as a file may really start at
    // 0. Lookups of unknown names give 0 instead.
    EXPECT_EQ(registry.GetMinTimestamp(), UINT64_MAX);
    EXPECT_EQ(registry.GetMaxDuration(), 0u);
    EXPECT_EQ(registry.GetKeyStart("rank0"), 0u);
    EXPECT_EQ(registry.GetFileOffset("file"), 0u);
    EXPECT_TRUE(registry.GetAllKeyStarts().empty());
    EXPECT_FALSE(registry.GetFlag());
}

TEST_F(TraceTimeManagerTest, MinMaxAndReset)
{
    registry.UpdateMinMax(0, 5);
    EXPECT_EQ(registry.GetMinTimestamp(), UINT64_MAX) << "a start of 0 is ignored";
    registry.UpdateMinMax(100, 0);
    // An end below its start does not keep the start from counting: the minimum goes from 100 to
    // 70.
    registry.UpdateMinMax(70, 50);
    EXPECT_EQ(registry.GetMinTimestamp(), 70u);

    registry.UpdateFileMin("f", 0);
    EXPECT_EQ(registry.GetMinTimestamp(), 0u) << "a file minimum of 0 counts";
    registry.SetFlag(true);
    EXPECT_TRUE(registry.GetFlag());

    registry.Reset();
    EXPECT_EQ(registry.GetMinTimestamp(), UINT64_MAX);
    EXPECT_FALSE(registry.GetFlag());
    EXPECT_EQ(registry.GetFileOffset("f"), 0u);
}

TEST_F(TraceTimeManagerTest, RangesMergeWhenTheyTouch)
{
    struct Case {
        std::vector<TraceTimeManager::Range> added;
        uint64_t maxDuration;
    };
    // The duration is that of the longest merged interval, neither the sum nor the whole span:
    // (10, 20) and (21, 30) span 20 but give 10. In the third case (15, 45) overlaps both earlier
    // ranges, so 50 - 10 = 40.
    const std::vector<Case> cases = {
        {{{10, 20}, {20, 30}}, 20},             // touching: one interval (10, 30)
        {{{10, 20}, {21, 30}}, 10},             // apart
        {{{40, 50}, {10, 20}, {15, 45}}, 40},   // bridged out of order: (10, 50)
        {{{10, 100}, {20, 30}}, 90},            // contained
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The cases reuse key0, key1 and so on, so ranges kept from the case before would join the
        // merge.
        registry.Reset();
        for (size_t k = 0; k < cases[i].added.size(); ++k) {
            // One key per range, since a second range for the same key would lower the stored
            // bounds instead of adding an interval.
            registry.UpdateKeyRange("key" + std::to_string(k), cases[i].added[k].first, cases[i].added[k].second);
        }
        EXPECT_EQ(registry.GetMaxDuration(), cases[i].maxDuration) << i;
        EXPECT_EQ(registry.GetMinTimestamp(), 10u) << i;
    }
}

TEST_F(TraceTimeManagerTest, OverlappingKeysShareTheirIntervalStart)
{
    // Puts the minimum below the key ranges, so that even the first interval starts at 50 and not
    // at 0.
    registry.UpdateMinMax(50, 60);
    registry.UpdateKeyRange("rank0", 100, 200);
    registry.UpdateKeyRange("rank1", 150, 300);
    registry.UpdateKeyRange("rank2", 400, 500);
    EXPECT_EQ(registry.GetMinTimestamp(), 50u);
    EXPECT_EQ(registry.GetKeyStart("rank0"), 50u);
    // rank1 begins at 150 but lies in the merged interval (100, 300), so its start is 100 - 50 =
    // 50, the same as rank0's. rank2 stands apart: 400 - 50 = 350.
    EXPECT_EQ(registry.GetKeyStart("rank1"), 50u);
    EXPECT_EQ(registry.GetKeyStart("rank2"), 350u);

    auto starts = registry.GetAllKeyStarts();
    // Sorted so that the check does not depend on the order in which the registry lists its keys.
    std::sort(starts.begin(), starts.end());
    const std::vector<std::pair<std::string, uint64_t>> expected = {{"rank0", 50}, {"rank1", 50}, {"rank2", 350}};
    EXPECT_EQ(starts, expected);
}

TEST_F(TraceTimeManagerTest, KeyRangeLowersBothBounds)
{
    registry.UpdateKeyRange("k", 100, 200);
    // Each bound takes the smaller value on its own: the start falls from 100 to 50 and the end
    // from 200 to 60.
    registry.UpdateKeyRange("k", 50, 60);
    // Stored (50, 60): lies in the interval (50, 60), the first of the merged list.
    EXPECT_EQ(registry.GetMinTimestamp(), 50u);
    EXPECT_EQ(registry.GetKeyStart("k"), 0u);
    registry.UpdateKeyRange("other", 10, 20);
    // The range of k has not moved; only the minimum fell to 10, so 50 - 10 = 40.
    EXPECT_EQ(registry.GetKeyStart("k"), 40u);
}

TEST_F(TraceTimeManagerTest, BaselineKeysBorrowTheirOriginalsEntries)
{
    registry.UpdateKeyRange("rank0", 100, 200);
    registry.UpdateKeyRange("rank1", 300, 400);
    registry.UpdateFileMin("file0", 250);
    // With no entry under the full name, the part after the prefix is looked up: rank1 gives 300 -
    // 100 = 200, and file0 gives 250 - 100 = 150.
    EXPECT_EQ(registry.GetKeyStart("Baseline_rank1"), 200u);
    EXPECT_EQ(registry.GetFileOffset("Baseline_file0"), 150u);
    EXPECT_EQ(registry.GetKeyStart("Baseline_"), 0u);
    EXPECT_EQ(registry.GetKeyStart("Baseline_missing"), 0u);

    // An entry of its own wins over the borrowed one.
    registry.UpdateKeyRange("Baseline_rank1", 1000, 1100);
    EXPECT_EQ(registry.GetKeyStart("Baseline_rank1"), 900u);
    // The bare prefix has no original to borrow from, yet it can be a key itself: 500 - 100 = 400.
    registry.UpdateKeyRange("Baseline_", 500, 600);
    EXPECT_EQ(registry.GetKeyStart("Baseline_"), 400u);

    EXPECT_EQ(TraceTimeManager::StripBaselinePrefix("Baseline_x"), "x");
    EXPECT_EQ(TraceTimeManager::StripBaselinePrefix("Baseline_"), "");
    // A name without the prefix gives the same empty string as the bare prefix, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(TraceTimeManager::StripBaselinePrefix("rank0"), "");
}

TEST_F(TraceTimeManagerTest, FileOffsets)
{
    registry.UpdateFileMin("a", 500);
    registry.UpdateFileMin("a", 700);  // the smaller value stays
    registry.UpdateFileMin("b", 300);
    EXPECT_EQ(registry.GetMinTimestamp(), 300u);
    EXPECT_EQ(registry.GetFileOffset("a"), 200u);
    EXPECT_EQ(registry.GetFileOffset("b"), 0u);
    EXPECT_EQ(registry.GetFileOffset("missing"), 0u);

    // A rank's key answers for its database's id; a minimum of its own wins.
    registry.AddFileAlias("rank-a", "a");
    EXPECT_EQ(registry.GetFileOffset("rank-a"), 200u);
    // Prefix and alias work together: Baseline_rank-a leads to rank-a, which leads to a.
    EXPECT_EQ(registry.GetFileOffset("Baseline_rank-a"), 200u);
    registry.UpdateFileMin("rank-a", 400);
    EXPECT_EQ(registry.GetFileOffset("rank-a"), 100u);
    registry.AddFileAlias("rank-b", "no-file");
    EXPECT_EQ(registry.GetFileOffset("rank-b"), 0u);
    registry.Reset();
    registry.UpdateFileMin("a", 500);
    registry.UpdateFileMin("b", 300);
    // With a and b back at 500 and 300, a surviving alias would give 200; 0 shows that a full
    // reset drops aliases too.
    EXPECT_EQ(registry.GetFileOffset("rank-a"), 0u);
}

TEST_F(TraceTimeManagerTest, AResetKeepingFilesKeepsTheMinimaOfFilesThatStay)
{
    registry.UpdateKeyRange("rank0", 100, 400);
    registry.UpdateFileMin("memory0", 90);
    registry.AddFileAlias("rank0", "memory0");
    registry.UpdateFileMin("memory1", 300);
    registry.AddFileAlias("rank1", "memory1");
    // The lowest minimum belongs to a file about to be dropped, so the later check for 90 fails if
    // it still counts.
    registry.UpdateFileMin("memory2", 20);
    registry.SetFlag(true);
    EXPECT_TRUE(registry.HasEntriesOf("rank0"));
    EXPECT_TRUE(registry.HasEntriesOf("rank1")) << "an alias is an entry";
    EXPECT_FALSE(registry.HasEntriesOf("memory3"));

    // rank1 goes with the file its alias names; memory2 is named itself.
    registry.ResetKeepingFilesOutside({"rank1", "memory2"});
    EXPECT_FALSE(registry.HasEntriesOf("rank1"));
    EXPECT_FALSE(registry.HasEntriesOf("memory1"));
    EXPECT_FALSE(registry.HasEntriesOf("memory2"));
    EXPECT_EQ(registry.GetMinTimestamp(), 90u) << "the minimum of the file that stays";
    EXPECT_EQ(registry.GetMaxDuration(), 0u) << "key ranges are registered again by the caller";
    EXPECT_TRUE(registry.GetAllKeyStarts().empty());
    EXPECT_FALSE(registry.GetFlag());
    registry.UpdateKeyRange("rank0", 150, 400);
    // An offset taken from the key range would be 150 - 90 = 60.
    EXPECT_EQ(registry.GetFileOffset("rank0"), 0u) << "through its alias, the file's own minimum";
    registry.UpdateFileMin("memory1", 120);
    EXPECT_EQ(registry.GetFileOffset("memory1"), 30u) << "a file registered anew starts from nothing";
}

// Rank "0" read from a's file, then from b's later file in another project: the registry's key
// is built again from b's import, and the views asked in a still start where a's file does.
TEST_F(TraceTimeManagerTest, AProjectsOwnFileOfARankIdKeepsItsStartInItsViews)
{
    auto& resolver = RankResolver::Instance();
    // The resolver is a singleton too and the fixture does not reset it, so the test clears it
    // here and again at its end.
    resolver.Clear();
    resolver.RegisterImport(ProjectName("a"), RankId("0"), DbPath("/a/0.db"), 1);
    registry.UpdateMinMax(100, 400);
    registry.UpdateRankFileRange("0", "/a/0.db", 100, 400);
    registry.UpdateKeyRange("other", 300, 350);

    // b's import forgets the rank id and its own file, as a rebuild does; a's file stays.
    registry.ResetKeepingFilesOutside({"0", "/b/0.db"});
    EXPECT_TRUE(registry.HasEntriesOf("/a/0.db"));
    resolver.RegisterImport(ProjectName("b"), RankId("0"), DbPath("/b/0.db"), 2);
    // The partial reset drops key ranges even for keys it was not given, so this one has to be
    // registered again.
    registry.UpdateKeyRange("other", 300, 350);
    registry.UpdateMinMax(5000, 6000);
    registry.UpdateRankFileRange("0", "/b/0.db", 5000, 6000);

    EXPECT_EQ(registry.GetMinTimestamp(), 300u) << "no project: the latest imports";
    // The 100 kept for a's file does not count here, so the start is 5000 - 300 = 4700.
    EXPECT_EQ(registry.GetKeyStart("0"), 4700u);
    {
        Vorn::RequestProject::Scope project(ProjectName("b"));
        EXPECT_EQ(registry.GetMinTimestamp(), 300u);
        EXPECT_EQ(registry.GetKeyStart("0"), 4700u);
    }
    {
        Vorn::RequestProject::Scope project(ProjectName("a"));
        EXPECT_EQ(registry.GetMinTimestamp(), 100u) << "a's file starts a's views";
        EXPECT_EQ(registry.GetKeyStart("0"), 0u);
        EXPECT_EQ(registry.GetKeyStart("Baseline_0"), 0u);
        // The key has no file in a, but it is measured from a's minimum as well: 300 - 100 = 200.
        EXPECT_EQ(registry.GetKeyStart("other"), 200u);
    }
    // a reads the rank from a file of its own again: the earlier one no longer counts in a.
    resolver.RegisterImport(ProjectName("a"), RankId("0"), DbPath("/a2/0.db"), 3);
    {
        Vorn::RequestProject::Scope project(ProjectName("a"));
        // Rank 0 in a now means /a2/0.db, for which no range was registered, so the minimum is
        // again the 300 of the other key.
        EXPECT_EQ(registry.GetMinTimestamp(), 300u);
    }
    resolver.Clear();
}
