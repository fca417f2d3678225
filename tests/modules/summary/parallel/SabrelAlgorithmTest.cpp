// The Sabrel algorithm driven as the Summary handlers drive it. The Sabrel settings are set on
// the configuration directly: no request carries them.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "modules/summary/parallel/SabrelParallelStrategyAlgorithm.h"
#include "tests/modules/summary/parallel/AlgorithmDriver.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::CommInfoMap;
using Vorn::Module::Summary::SabrelParallelStrategyAlgorithm;
using Vorn::Protocol::ParallelStrategyConfig;
using Vorn::Test::ByType;
using Vorn::Test::CommTime;
using Vorn::Test::CountingRanks;
using Vorn::Test::GroupsByType;
using Vorn::Test::MakeConfig;
using Vorn::Test::ParallelSizes;
using Vorn::Test::RecordedCode;
using Vorn::Test::SABREL;
using Groups = std::set<std::vector<uint32_t>>;
using Strings = std::vector<std::string>;
using Sizes = std::vector<uint32_t>;

// The using-declarations repeat inherited members in a public section, so a test can read the
// derived sizes directly. They add no state and change no behaviour of the algorithm under test.
class Sabrel : public SabrelParallelStrategyAlgorithm {
public:
    using SabrelParallelStrategyAlgorithm::hybridCp;
    using SabrelParallelStrategyAlgorithm::ringSize;
    using SabrelParallelStrategyAlgorithm::ulyssesSize;
    using SabrelParallelStrategyAlgorithm::windowCount;
    using SabrelParallelStrategyAlgorithm::windowSize;
};

// A Sabrel configuration with its CP settings.
ParallelStrategyConfig Config(const ParallelSizes& sizes, const std::string& cpAlgorithm = "", uint32_t ulysses = 1,
                              uint32_t window = 1)
{
    ParallelStrategyConfig config = MakeConfig(SABREL, sizes);
    // With the default arguments, an empty algorithm name and degrees of 1, the configuration
    // describes plain context parallelism without any sub-groups. Nothing is validated here, so
    // tests can also pass a degree of 0.
    config.sabrel.cpAlgorithm = cpAlgorithm;
    config.sabrel.ulyssesDegree = ulysses;
    config.sabrel.cpWindowSize = window;
    return config;
}

// Gives the first dimension of each of the two tensor grids. The second dimension is left to the
// algorithm, which takes it from the tensor size: tp 8 with nd1 2 leaves 4, and with nd2 4 leaves
// 2.
ParallelStrategyConfig Tp2d(const ParallelSizes& sizes, uint32_t nd1, uint32_t nd2)
{
    ParallelStrategyConfig config = MakeConfig(SABREL, sizes);
    config.sabrel.tp2d = true;
    config.sabrel.nd1dim1 = nd1;
    config.sabrel.nd2dim1 = nd2;
    return config;
}

// The filter behind SubGroups. A connection type that is not listed here is invisible to the tests
// that compare sub-groups, so a new sub-group type has to be added before those comparisons can
// notice it.
const Strings SUB_GROUP_TYPES = {"cp_ulysses", "cp_ring", "cp_ring_intra", "nd1_dim1", "nd1_dim2", "nd2_dim1",
                                 "nd2_dim2"};

// Each test gets a fresh fixture, but within one test every call goes to the same algorithm
// object. Several tests rely on that to check what a second configuration keeps or clears from the
// first.
class SabrelTest : public Vorn::Test::RequestErrorTest {
protected:
    // The finest view of `config`; its connections by type.
    GroupsByType Finest(const ParallelStrategyConfig& config)
    {
        // EXPECT is used because gtest's ASSERT macros cannot return from a function with a
        // result. After a failed arrangement the helper therefore goes on and returns whatever
        // connections the view holds.
        EXPECT_TRUE(drive.Arrange("ep-dp-pp-cp-tp", config)) << drive.error;
        return ByType(sabrel.GetParallelView().connections);
    }

    // Only the sub-group types of `groups`.
    static GroupsByType SubGroups(const GroupsByType& groups)
    {
        // Types without groups are left out instead of being added empty. Comparing the result
        // with a full expected map thus also proves that no other sub-group type appeared.
        GroupsByType sub;
        for (const auto& type : SUB_GROUP_TYPES) {
            if (groups.count(type) != 0) {
                sub[type] = groups.at(type);
            }
        }
        return sub;
    }

    // Must stay declared before the reference below: members are initialised in declaration order,
    // and the reference binds to the algorithm inside this driver.
    Vorn::Test::AlgorithmDriver<Sabrel> drive;
    Vorn::Test::OpenAlgorithm<Sabrel>& sabrel = drive.algorithm;
};

TEST_F(SabrelTest, HybridCpSplitsUlyssesRingAndWindows)
{
    // Context size 8 with a Ulysses degree of 2 leaves a ring of 8 / 2 = 4, and windows of 2 cut
    // that ring into 4 / 2 = 2. Ulysses groups are neighbours, ring members lie 2 ranks apart, and
    // each ring such as 0, 2, 4, 6 splits into 0, 2 and 4, 6.
    const GroupsByType groups = Finest(Config({.cp = 8}, "hybird_cp_algo", 2, 2));
    EXPECT_TRUE(sabrel.hybridCp);
    EXPECT_EQ(sabrel.ringSize, 4u);
    EXPECT_EQ(sabrel.windowCount, 2u);
    EXPECT_EQ(SubGroups(groups), (GroupsByType{
                                     {"cp_ulysses", {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
                                     {"cp_ring", {{0, 2, 4, 6}, {1, 3, 5, 7}}},
                                     {"cp_ring_intra", {{0, 2}, {1, 3}, {4, 6}, {5, 7}}},
                                 }));
    EXPECT_EQ(groups.at("cp"), (Groups{{0, 1, 2, 3, 4, 5, 6, 7}}));
}

TEST_F(SabrelTest, OtherCpAlgorithms)
{
    // Without a Ulysses split the windows are cut straight from neighbouring context ranks: 4
    // ranks in windows of 2 give 0, 1 and 2, 3. No whole-ring or Ulysses type may show up beside
    // them.
    EXPECT_EQ(SubGroups(Finest(Config({.cp = 4}, "megatron_cp_algo", 1, 2))),
              (GroupsByType{{"cp_ring_intra", {{0, 1}, {2, 3}}}}));

    const GroupsByType adaptive = SubGroups(Finest(Config({.cp = 8}, "hybird_adaptive_cp_algo", 2, 2)));
    // A type occurs at most once as a key, so a sum of 2 means that both are present. The adaptive
    // algorithm has the same split as the hybrid one but no windows, even though a window size of
    // 2 is configured.
    EXPECT_EQ(adaptive.count("cp_ulysses") + adaptive.count("cp_ring"), 2u);
    EXPECT_EQ(adaptive.count("cp_ring_intra"), 0u);

    // Both names ignore the degree and window of 2 that are set here: the sub-groups depend on the
    // algorithm name first and on the numbers second.
    for (const std::string algorithm : {"ulysses_cp_algo", ""}) {
        EXPECT_TRUE(SubGroups(Finest(Config({.cp = 8}, algorithm, 2, 2))).empty()) << algorithm;
    }
    // cp 1: no context sub-groups whatever the algorithm.
    EXPECT_TRUE(SubGroups(Finest(Config({.tp = 2, .dp = 2}, "hybird_cp_algo", 1, 1))).empty());
}

TEST_F(SabrelTest, HybridCpWithTp2dHasNoWindows)
{
    ParallelStrategyConfig config = Config({.cp = 8}, "hybird_cp_algo", 2, 2);
    // Derives the window fields once with tensor 2D off, so that the later checks have earlier
    // values to compare with.
    sabrel.SetStrategyConfig(config);  // windows 2 × 2
    config.sabrel.tp2d = true;
    config.sabrel.cpWindowSize = 4;
    const GroupsByType groups = SubGroups(Finest(config));
    EXPECT_EQ(groups.count("cp_ulysses") + groups.count("cp_ring"), 2u);
    EXPECT_EQ(groups.size(), 2u);  // no ring windows; tp 1 shows no tp2d groups
    // The second configuration asks for windows of 4, yet the fields still hold the 2 and 2 of the
    // first call. With tensor 2D on, the window values are not derived again, and the missing ring
    // windows above show that they are not used either.
    EXPECT_EQ(sabrel.windowSize, 2u);
    EXPECT_EQ(sabrel.windowCount, 2u);
}

TEST_F(SabrelTest, TwoDimensionalTensorParallelism)
{
    // Both grids cover the same 8 tensor ranks. For 2 × 4 the first dimension joins neighbours and
    // the second steps by 2; for 4 × 2 the first joins runs of four and the second steps by 4.
    EXPECT_EQ(SubGroups(Finest(Tp2d({.tp = 8}, 2, 4))),
              (GroupsByType{
                  {"nd1_dim1", {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
                  {"nd1_dim2", {{0, 2, 4, 6}, {1, 3, 5, 7}}},
                  {"nd2_dim1", {{0, 1, 2, 3}, {4, 5, 6, 7}}},
                  {"nd2_dim2", {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
              }));
}

TEST_F(SabrelTest, ASecondConfigurationClearsTheHybridSplit)
{
    Finest(Config({.cp = 8}, "hybird_cp_algo", 2, 2));
    // The same algorithm object is configured again. If the hybrid flag survived, the windows
    // would be cut from the ring with a step of 2, as in 0, 2, instead of from neighbours, as in
    // 0, 1.
    const GroupsByType groups = SubGroups(Finest(Config({.cp = 8}, "megatron_cp_algo", 2, 2)));
    EXPECT_FALSE(sabrel.hybridCp);
    EXPECT_EQ(groups, (GroupsByType{{"cp_ring_intra", {{0, 1}, {2, 3}, {4, 5}, {6, 7}}}}));
}

// Names and sizes are parallel lists, and the replacement edits both in place. The test covers
// lists of unequal length, a name that is absent and a name that occurs twice.
TEST(SabrelReplaceParallelGroup, ReplacesTheFirstOccurrenceOnly)
{
    Vorn::Test::LogCapture log;
    Strings names = {"tp", "cp", "dp"};
    // One size short of the three names. The call has to refuse before it touches either list,
    // since a partial edit would pair names with the wrong sizes.
    Sizes sizes = {2, 8};
    EXPECT_FALSE(SabrelParallelStrategyAlgorithm::ReplaceParallelGroup("cp", names, sizes, {"a", "b"}, {1, 2}));
    EXPECT_EQ(names, (Strings{"tp", "cp", "dp"}));
    EXPECT_EQ(sizes, (Sizes{2, 8}));
    EXPECT_EQ(log.Count("Failed to replace parallel group: cp. Unexpected order or parallel size."), 1u);

    // With the lengths equal again, asking for a name that is not in the list counts as success
    // and changes nothing. Callers can therefore request a replacement without first testing
    // whether the group is shown.
    sizes = {2, 8, 4};
    EXPECT_TRUE(SabrelParallelStrategyAlgorithm::ReplaceParallelGroup("pp", names, sizes, {"a"}, {1}));
    EXPECT_EQ(names, (Strings{"tp", "cp", "dp"}));

    // The new entries take the place of the first "cp", which keeps the order of the rest: 8, 4, 8
    // becomes 2, 4, 4, 8. The second "cp" stays with its own size.
    names = {"cp", "dp", "cp"};
    sizes = {8, 4, 8};
    EXPECT_TRUE(SabrelParallelStrategyAlgorithm::ReplaceParallelGroup("cp", names, sizes, {"ulysses", "ring"}, {2, 4}));
    EXPECT_EQ(names, (Strings{"ulysses", "ring", "dp", "cp"}));
    EXPECT_EQ(sizes, (Sizes{2, 4, 4, 8}));
}

TEST_F(SabrelTest, ExpertIndexFromContextAndData)
{
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp-tp", Config({.cp = 2, .dp = 2, .ep = 2}))) << drive.error;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> indexes;
    // Cells come with the context index running fastest. Ranks 0 and 1 share data index 0 and
    // expert index 0, ranks 2 and 3 have 1 for both, which matches the "exp" groups checked at the
    // end.
    for (const auto& cell : sabrel.GetParallelView().arrangementElements) {
        indexes.emplace_back(cell.attribute.at("cpIndex"), cell.attribute.at("dpIndex"), cell.attribute.at("epIndex"));
    }
    EXPECT_EQ(indexes, (std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
                           {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 1}}));
    // In the expert view cp counts 1 and dp counts dp × cp / ep.
    EXPECT_EQ(sabrel.shownFullParallelOrder, (Strings{"cp", "ep", "dp"}));
    // The "dp" entry is 2 × 2 / 2 = 2. The sizes multiply to 1 × 2 × 2 = 4, so the expert order
    // still covers every rank of the dp × cp plane exactly once.
    EXPECT_EQ(sabrel.shownFullParallelSizes, (Sizes{1, 2, 2}));
    const GroupsByType groups = ByType(sabrel.GetParallelView().connections);
    // The context token counts 1 in this order, so joining it to a group adds no rank and both
    // kinds hold the same groups.
    EXPECT_EQ(groups.at("dp_modulo_exp_cp"), groups.at("dp_modulo_exp"));
    EXPECT_EQ(groups.at("exp"), (Groups{{0, 1}, {2, 3}}));
}

TEST_F(SabrelTest, DenseKindsNeedTheirTokensShown)
{
    GroupsByType groups = Finest(Config({.tp = 2, .dp = 2}));
    // The whole map is compared, so a kind built on a context, pipeline or expert token of size 1
    // would fail the test as an extra entry.
    EXPECT_EQ(groups, (GroupsByType{{"dp", {{0, 2}, {1, 3}}}, {"tp", {{0, 1}, {2, 3}}}, {"tp-dp", {{0, 1, 2, 3}}}}));
    EXPECT_EQ(ByType(sabrel.allConnections), groups);

    groups = Finest(Config({.tp = 2, .dp = 2, .pp = 2}));  // cp 1
    for (const char* skipped : {"cp", "dp-cp", "tp-dp-cp", "tp-cp"}) {
        EXPECT_EQ(groups.count(skipped), 0u) << skipped;
    }
    // This kind joins tensor and pipeline ranks of one data index. With two stages the step from
    // stage to stage is tp × dp = 4, which puts ranks 0, 1 together with 4, 5.
    EXPECT_EQ(groups.at("mp"), (Groups{{0, 1, 4, 5}, {2, 3, 6, 7}}));
}

TEST_F(SabrelTest, ReplicaViewHasNoConnectionsEvenForOneRank)
{
    // The empty size set describes a single rank. It is accepted in this view, which needs no
    // connections, while the next test shows the same sizes refused one level finer.
    for (const ParallelSizes& sizes : {ParallelSizes{.tp = 2, .cp = 2, .dp = 2}, ParallelSizes{}}) {
        ASSERT_TRUE(drive.Arrange("ep-dp", Config(sizes))) << drive.error;
        EXPECT_FALSE(sabrel.GetParallelView().arrangementElements.empty());
        EXPECT_TRUE(sabrel.GetParallelView().connections.empty());
    }
}

TEST_F(SabrelTest, OneRankAtAFinerViewAndAnotherIdentifierFail)
{
    // All sizes are 1 here. A single rank leaves nothing to connect, and the answer is the error
    // for a configuration that was not updated, although one has just been set.
    EXPECT_FALSE(drive.Arrange("ep-dp-pp", Config({})));
    EXPECT_EQ(drive.error,
              "Failed to get connections for Sabrel. Parallel strategy configs have not been updated yet.");
    EXPECT_EQ(RecordedCode(), 2102);

    const auto config = MakeConfig(Vorn::Test::QUELLIX, {.tp = 2});
    EXPECT_FALSE(sabrel.UpdateParallelView("ep-dp-pp-cp-tp", config, drive.error));
    EXPECT_EQ(drive.error, "Failed to update parallel view. Unexpected algorithm for Sabrel.");
    EXPECT_EQ(RecordedCode(), 3303);
    // The configuration is stored before the identifier is checked, so after the failed call the
    // algorithm already reports the refused one.
    EXPECT_EQ(sabrel.GetStrategyConfig(), config);
}

TEST_F(SabrelTest, PerformanceByDimension)
{
    const auto config = Config({.tp = 2, .cp = 2, .dp = 2, .pp = 2});
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp-tp", config)) << drive.error;
    auto other = config;
    // The sizes are equal and just one Sabrel setting differs. The comparison has to cover those
    // settings too, because the arranged view was derived from them.
    other.sabrel.ulyssesDegree = 2;
    EXPECT_FALSE(drive.Performance("ep-dp-pp-cp-tp", other, CountingRanks(16)));
    EXPECT_EQ(drive.error, "Failed to get parallelism performance indicator for Sabrel. Unexpected parallel config.");
    // This refusal sets the message alone and records no error code.
    EXPECT_EQ(RecordedCode(), 0);

    // Rank r has the computing time r + 1. The first pair has the maximum 2 and the first context
    // group, ranks 0 to 3, has 4. Stages lie 2 × 2 × 2 = 8 ranks apart, so data group 0 adds the
    // maximum 12 of ranks 8 to 11.
    const auto data = CountingRanks(16);
    Vorn::Test::ExpectDimensionCases(drive, config, data,
                                     {
                                         {"ep-dp-pp-cp-tp", 16, "computing", 1},
                                         {"ep-dp-pp-cp", 8, "computingMax", 2},
                                         {"ep-dp-pp", 4, "computingMax", 4},
                                         {"ep-dp", 2, "Sum of Max computing", 4 + 12},  // context groups 0 and 0 + dp
                                     });
    EXPECT_FALSE(drive.Performance("ep", config, data));
    EXPECT_EQ(drive.error, "Failed to get parallelism performance indicator for Sabrel. Unexpected dimension.");
}

TEST_F(SabrelTest, ReductionKeepsEveryKind)
{
    ASSERT_TRUE(drive.Arrange("ep-dp-pp-cp-tp", Config({.tp = 2, .cp = 2}))) << drive.error;
    // Rank 3 of the four has no data. Ranks 0 and 1 form the first tensor group and rank 2 stands
    // alone in the second, which gives the two entries expected below.
    const CommInfoMap data = {
        {"0", {CommTime("exp", 1)}}, {"1", {CommTime("exp", 3)}}, {"2", {CommTime("cp", 5)}}};
    EXPECT_EQ(sabrel.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp").size(), 2u);  // per tensor group
    const CommInfoMap stages = sabrel.ReduceCommunicationDataByDimension(data, "ep-dp-pp");
    ASSERT_EQ(stages.size(), 1u);
    // Times are merged per kind and not across kinds, and "exp" survives the merge. The vLLM
    // algorithm drops it at this level.
    EXPECT_EQ(stages.at("0").size(), 2u);  // "exp" and "cp"
    EXPECT_EQ(sabrel.ReduceCommunicationDataByDimension(data, "ep-dp-pp-cp-tp").size(), 3u);
    EXPECT_TRUE(sabrel.ReduceCommunicationDataByDimension(data, "ep-dp").empty());
}

// Settings that bypassed the configuration check: no division by 0, the sub-groups that would
// need the missing sizes are skipped and the view still succeeds.
TEST_F(SabrelTest, UnderivedSubDegreesSkipTheirGroups)
{
    Vorn::Test::LogCapture log;
    // Finest also expects the arrangement to succeed, so each call here checks that a zero degree
    // does not fail the whole view. The second grid has a valid first dimension and must still
    // appear.
    GroupsByType groups = SubGroups(Finest(Tp2d({.tp = 8}, 0, 4)));
    EXPECT_EQ(groups.count("nd1_dim1") + groups.count("nd1_dim2"), 0u);
    EXPECT_EQ(groups.count("nd2_dim1") + groups.count("nd2_dim2"), 2u);
    EXPECT_TRUE(log.Contains("Sabrel nd1dim1 is 0; the sub-groups nd1_dim1, nd1_dim2 are not derived."));
    EXPECT_TRUE(log.Contains("Skip the Sabrel sub-groups nd1_dim1: their sizes are not derived."));

    // With a Ulysses degree of 0 the ring size cannot be derived either. The ring windows depend
    // on the ring, so all three context sub-groups disappear together.
    groups = SubGroups(Finest(Config({.cp = 8}, "hybird_cp_algo", 0, 2)));
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(log.Contains("Skip the Sabrel sub-groups cp_ring_intra"));

    groups = SubGroups(Finest(Config({.cp = 8}, "megatron_cp_algo", 1, 0)));
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(log.Contains("Sabrel CP window size is 0"));
}

TEST_F(SabrelTest, AnExpertSizeAboveDataTimesContext)
{
    Vorn::Test::LogCapture log;
    // Unchecked: ep 4 exceeds dp × cp = 2, so the expert "dp" counts 0.
    EXPECT_FALSE(drive.Arrange("ep-dp-pp-cp-tp", Config({.cp = 1, .dp = 2, .pp = 2, .ep = 4})));
    EXPECT_EQ(RecordedCode(), 2301);
    // A match at position 0 makes this a prefix test. The name of the failing group is
    // deliberately left open.
    EXPECT_EQ(drive.error.rfind("Failed to get connections by token list for Sabrel. Group name: ", 0), 0u);
    // The view has 2 × 2 = 4 cells, but the problem is reported once per view and not once per
    // cell.
    EXPECT_EQ(log.Count("The expert index of the Sabrel view cannot be computed"), 1u);
    for (const auto& cell : sabrel.GetParallelView().arrangementElements) {
        // The attribute must exist even when it cannot be computed, since at() throws for a
        // missing key. The cells stay readable after the failed arrangement.
        EXPECT_EQ(cell.attribute.at("epIndex"), 0u);
    }
}

}  // namespace
