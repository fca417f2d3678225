/*
 * Checks a keeper that holds at most a fixed number of slow-rank candidates and hands them out by
 * total synchronize time, largest first. Candidates go in through Add, which lets the lowest score
 * go once the capacity is exceeded, and GetTopN reads the best ones without consuming them. The
 * cases also cover a short, an empty, a zero-capacity and a moved-from keeper.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "modules/summary/parallel/TopNAdviceMaintainer.h"

namespace {

using Vorn::Module::AdviceInfoForSlowRank;
using Vorn::Module::Summary::TopNAdviceMaintainer;

// A candidate whose score is `dp` + `tp`; no time at all when both are 0 and `empty` holds.
AdviceInfoForSlowRank Candidate(uint32_t index, double dp, double tp = 0, bool empty = false)
{
    AdviceInfoForSlowRank advice;
    advice.index = index;
    if (!empty) {
        advice.synchronizeTime["dp"] = dp;
        advice.synchronizeTime["tp"] = tp;
    }
    return advice;
}

std::vector<uint32_t> Indexes(const std::vector<AdviceInfoForSlowRank>& list)
{
    std::vector<uint32_t> indexes;
    for (const auto& advice : list) {
        indexes.push_back(advice.index);
    }
    return indexes;
}

TEST(TopNAdviceMaintainer, KeepsTheLargestScores)
{
    TopNAdviceMaintainer keeper(10);
    // Scores 5, 1, 9, 3, ...: index i has score (i * 7) % 11 + 1, all distinct.
    for (uint32_t i = 0; i < 11; ++i) {
        // The two times add up to the score, so index 0 scores 1, index 1 scores 8 and index 2
        // scores 4. As 7 and 11 share no factor, the eleven candidates take each score from 1 to
        // 11 once.
        keeper.Add(Candidate(i, 0.5, (i * 7) % 11 + 0.5));
    }
    const auto all = keeper.GetTopN(20);
    // Asking for 20 returns the 10 that were kept; the capacity is the limit, not the request.
    ASSERT_EQ(all.size(), 10u);
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_GT(all[i - 1].GetTotalSynchronizeTime(), all[i].GetTotalSynchronizeTime());
    }
    EXPECT_DOUBLE_EQ(all.back().GetTotalSynchronizeTime(), 2);  // the score 1 is gone
    EXPECT_EQ(Indexes(keeper.GetTopN(3)), Indexes(keeper.GetTopN(3)));
    EXPECT_EQ(Indexes(keeper.GetTopN(3)), Indexes(std::vector(all.begin(), all.begin() + 3)));
}

TEST(TopNAdviceMaintainer, FewerThanKGivesAllLargestFirst)
{
    TopNAdviceMaintainer keeper(10);
    keeper.Add(Candidate(1, 2));
    keeper.Add(Candidate(2, 7));
    EXPECT_EQ(Indexes(keeper.GetTopN(3)), (std::vector<uint32_t>{2, 1}));
}

TEST(TopNAdviceMaintainer, EmptyKeeper)
{
    TopNAdviceMaintainer keeper(10);
    EXPECT_TRUE(keeper.IsEmpty());
    EXPECT_TRUE(keeper.GetTopN(3).empty());
}

TEST(TopNAdviceMaintainer, AnEmptyTimeMapScoresZeroAndGoesFirst)
{
    TopNAdviceMaintainer keeper(2);
    keeper.Add(Candidate(1, 3));
    keeper.Add(Candidate(2, 0, 0, true));
    // The third candidate exceeds the capacity of 2. The scores are 3, 0 and 1, so the one without
    // times leaves, although it came before the last.
    keeper.Add(Candidate(3, 1));
    EXPECT_EQ(Indexes(keeper.GetTopN(3)), (std::vector<uint32_t>{1, 3}));
}

TEST(TopNAdviceMaintainer, ZeroKeepsNothing)
{
    // A capacity of 0 is valid: Add accepts the candidate and the keeper stays empty.
    TopNAdviceMaintainer keeper(0);
    keeper.Add(Candidate(1, 3));
    EXPECT_TRUE(keeper.IsEmpty());
}

TEST(TopNAdviceMaintainer, MovingTakesTheCandidates)
{
    TopNAdviceMaintainer source(10);
    source.Add(Candidate(4, 1));
    TopNAdviceMaintainer target(std::move(source));
    EXPECT_EQ(Indexes(target.GetTopN(3)), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(source.IsEmpty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(source.GetTopN(3).empty());
}

}  // namespace
