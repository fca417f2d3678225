/*
 * Averages communication times keyed by rank into the boxes of a coarser view and checks the
 * outcome. Arrange sets the strides through UpdateParallelView alone; the reduction then derives a
 * group key from the rank and averages each kind of time separately. TimeOf reads single results
 * back, and the log capture tells reported refusals from silent ones.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/modules/summary/parallel/ParallelTestConfigs.h"
#include "tests/modules/summary/parallel/ProbeAlgorithm.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::CommInfoMap;
using Vorn::Test::CommTime;
using Vorn::Test::MakeConfig;
using Vorn::Test::MEGATRON;
using Vorn::Test::ParallelSizes;
using Vorn::Test::ProbeAlgorithm;

// The time of `type` in the group `key`; -1 when absent.
double TimeOf(const CommInfoMap& reduced, const std::string& key, const std::string& type)
{
    const auto it = reduced.find(key);
    if (it == reduced.end()) {
        return -1;
    }
    for (const auto& entry : it->second) {
        if (entry.type == type) {
            // An entry must name the key it is filed under, so a reduced one carries the key of
            // its group.
            EXPECT_EQ(entry.rankId, key);
            return entry.time;
        }
    }
    return -1;
}

// The capture is a member, so it also covers messages logged during Arrange.
class ReductionTest : public ::testing::Test {
protected:
    void Arrange(const ParallelSizes& sizes)
    {
        std::string error;
        ASSERT_TRUE(probe.UpdateParallelView("ep-dp-pp-cp-tp", MakeConfig(MEGATRON, sizes), error));
    }

    ProbeAlgorithm probe;
    Vorn::Test::LogCapture log;
};

TEST_F(ReductionTest, TensorGroupsAverageTheirMembers)
{
    Arrange({.tp = 2});
    const CommInfoMap data = {{"0", {CommTime("tp", 10)}}, {"1", {CommTime("tp", 20)}}, {"2", {CommTime("tp", 30)}},
                              {"3", {CommTime("tp", 50)}}};
    // The key is the rank divided by 2 without remainder. Ranks 2 and 3 lie beyond the 2-rank job
    // and still form group 1: (30 + 50) / 2 = 40.
    const CommInfoMap reduced = probe.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp");
    EXPECT_EQ(reduced.size(), 2u);
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "0", "tp"), 15);
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "1", "tp"), 40);
    EXPECT_EQ(reduced.at("0").size(), 1u);
}

TEST_F(ReductionTest, EachKindAveragesOverTheMembersThatReportedIt)
{
    Arrange({.tp = 3});
    const CommInfoMap data = {
        {"0", {CommTime("tp", 1), CommTime("dp", 4)}}, {"1", {CommTime("tp", 0)}}, {"2", {CommTime("tp", 0)}}};
    const CommInfoMap reduced = probe.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp");
    // Three members reported tp, zeros included: 1 / 3 = 0.333. Only one reported dp, so its 4 is
    // not divided by 3.
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "0", "tp"), 0.333);
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "0", "dp"), 4);
}

TEST_F(ReductionTest, ContextGroupsFollowTheDataAndStageIndexes)
{
    Arrange({.tp = 2, .dp = 2, .pp = 2});
    // Ranks 2, 3 are data index 1 of stage 0; ranks 4, 5 data index 0 of stage 1.
    const CommInfoMap data = {{"2", {CommTime("dp", 2)}}, {"3", {CommTime("dp", 4)}}, {"4", {CommTime("dp", 8)}}};
    // Rank / 2 equals dp + 2 × pp: rank 3 gives key 1 and rank 4 gives key 2. Rank 5 has no entry,
    // so the 8 stands alone.
    const CommInfoMap reduced = probe.ReduceCommunicationDataByDimension(data, "ep-dp-pp");
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "1", "dp"), 3);
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "2", "dp"), 8);
}

TEST_F(ReductionTest, KeysBeyondThirtyTwoBitsAreTheLargestRank)
{
    Arrange({.tp = 2});
    // The second key exceeds 32 bits and counts as 4294967295. Both ranks land in group 4294967295
    // / 2 = 2147483647 and average to 3.
    const CommInfoMap data = {{"4294967295", {CommTime("tp", 2)}}, {"4294967296", {CommTime("tp", 4)}}};
    const CommInfoMap reduced = probe.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp");
    ASSERT_EQ(reduced.size(), 1u);
    EXPECT_DOUBLE_EQ(TimeOf(reduced, "2147483647", "tp"), 3);
}

TEST_F(ReductionTest, TheFinestViewCopiesAndOthersHaveNoReducer)
{
    Arrange({.tp = 2});
    // The rank is passed as third argument because a copy keeps the entry as it is, and TimeOf
    // compares rankId with the key.
    const CommInfoMap data = {{"0", {CommTime("exp", 1, "0")}}, {"1", {CommTime("tp", 2, "1")}}};
    const CommInfoMap copy = probe.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp-tp");
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_DOUBLE_EQ(TimeOf(copy, "0", "exp"), 1);
    // A dimension without a reducer gives an empty result and no message, and the match is
    // case-sensitive.
    EXPECT_TRUE(probe.ReduceCommunicationDataByDimension(data, "ep-dp").empty());
    EXPECT_TRUE(probe.ReduceCommunicationDataByDimension(data, "EP-DP-PP").empty());
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(ReductionTest, EmptyInputAndInconsistentSizesLogAndGiveNothing)
{
    Arrange({.tp = 2, .dp = 2});
    EXPECT_TRUE(probe.ReduceCommunicationDataByDimension({}, "ep-dp-pp").empty());
    EXPECT_EQ(log.Count("Fail to reduce communication data, input is empty."), 1u);
    const CommInfoMap data = {{"0", {CommTime("tp", 1)}}};
    EXPECT_TRUE(probe.ReduceCommunicationData(data, 3, 1).empty());  // 4 ranks per stage, groups of 3
    // A zero in the third argument is refused with the same message instead of being used as a
    // divisor.
    EXPECT_TRUE(probe.ReduceCommunicationData(data, 2, 0).empty());
    EXPECT_TRUE(probe.ReduceCommunicationData(data, 2, 2).empty());  // pp 1 is no multiple of 2
    EXPECT_EQ(log.Count("Fail to reduce communication data, param error."), 3u);
}

TEST_F(ReductionTest, AKeyThatIsNoNumberReachesTheCaller)
{
    Arrange({.tp = 2});
    // The key does not start with a digit, so its conversion to a number throws. The reduction
    // lets the exception pass, and its callers have to handle it.
    EXPECT_THROW(probe.ReduceCommunicationDataByDimension({{"rank0", {CommTime("tp", 1)}}}, "ep-dp-pp-cp"),
                 std::invalid_argument);
}

}  // namespace
