#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "modules/summary/parallel/OrthogonalRankGroups.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::ModuleRequestHandler;
using Vorn::Module::Summary::GenerateMaskedOrthogonalGroups;
using Vorn::Module::Summary::GenerateOrthogonalRankGroups;
using Vorn::Module::Summary::RankGroups;
using Strings = std::vector<std::string>;
using Sizes = std::vector<uint32_t>;

const std::string MASK_LOG = "Failed to get mask for generate orthogonal rank groups. Unexpected order or token.";
const std::string SIZE_LOG = "Failed to generate orthogonal rank groups. Unexpected parallel size or rank groups mask.";
const std::string DIVISIBLE_LOG =
    "Failed to generate orthogonal rank groups. Word size is not divisible by group size.";

// The code recorded for the current request, 0 when none.
int32_t RecordedCode()
{
    const auto error = ModuleRequestHandler::GetRequestContextError();
    return error.has_value() ? error->code : 0;
}

class RankGroupsTest : public ::testing::Test {
protected:
    void SetUp() override { ModuleRequestHandler::ClearRequestContextError(); }
    void TearDown() override { ModuleRequestHandler::ClearRequestContextError(); }

    Vorn::Test::LogCapture log;
};

TEST_F(RankGroupsTest, WorkedExample)
{
    const Strings order = {"tp", "pp", "dp"};
    const Sizes sizes = {2, 2, 2};
    struct Case {
        Strings tokens;
        RankGroups groups;
    };
    const Case cases[] = {
        {{"tp"}, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
        {{"pp"}, {{0, 2}, {1, 3}, {4, 6}, {5, 7}}},
        {{"dp"}, {{0, 4}, {1, 5}, {2, 6}, {3, 7}}},
        {{"tp", "dp"}, {{0, 1, 4, 5}, {2, 3, 6, 7}}},
        {{"ep", "x"}, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},  // matches nothing
        {{"tp", "tp"}, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},          // a token named twice
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GenerateOrthogonalRankGroups(c.tokens, sizes, order, 8), c.groups) << c.tokens.front();
    }
    EXPECT_EQ(RecordedCode(), 0);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(RankGroupsTest, AnOrderNamingATokenTwiceMasksBothEntries)
{
    // Both "tp" entries vary inside a group: strides 1 and 4.
    EXPECT_EQ(GenerateOrthogonalRankGroups({"tp"}, {2, 2, 2}, {"tp", "dp", "tp"}, 8),
              (RankGroups{{0, 1, 4, 5}, {2, 3, 6, 7}}));
}

TEST_F(RankGroupsTest, FailuresLogRecordAndGiveNothing)
{
    struct Case {
        const char* name;
        Strings tokens;
        Sizes sizes;
        Strings order;
        uint32_t world;
        int32_t code;
        std::string logText;
    };
    const Case cases[] = {
        {"OrderShorterThanTokens", {"tp", "dp"}, {2}, {"tp"}, 2, 2103, MASK_LOG},
        {"SizesAndOrderDiffer", {"tp"}, {2, 2}, {"tp"}, 4, 2301, SIZE_LOG},
        {"WorldNotAMultiple", {"tp", "dp"}, {2, 3}, {"tp", "dp"}, 8, 2301, DIVISIBLE_LOG},
        {"ZeroSize", {"tp"}, {2, 0}, {"tp", "dp"}, 4, 2301, SIZE_LOG},
    };
    for (const auto& c : cases) {
        ModuleRequestHandler::ClearRequestContextError();
        log.Clear();
        EXPECT_TRUE(GenerateOrthogonalRankGroups(c.tokens, c.sizes, c.order, c.world).empty()) << c.name;
        EXPECT_EQ(RecordedCode(), c.code) << c.name;
        EXPECT_EQ(log.Count(c.logText), 1u) << c.name;
    }
}

TEST_F(RankGroupsTest, EmptyOrderAndZeroWorldGiveNothingSilently)
{
    EXPECT_TRUE(GenerateOrthogonalRankGroups({}, {}, {}, 8).empty());
    EXPECT_TRUE(GenerateOrthogonalRankGroups({"tp"}, {2, 2}, {"tp", "dp"}, 0).empty());
    EXPECT_EQ(RecordedCode(), 0);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(RankGroupsTest, AWorldLargerThanTheLayoutRepeatsTheGroups)
{
    // Unmasked sizes 2 and 3: group g and group g + 6 hold the same ranks.
    const RankGroups groups = GenerateOrthogonalRankGroups({"tp"}, {2, 2, 3}, {"tp", "pp", "dp"}, 24);
    ASSERT_EQ(groups.size(), 12u);
    for (size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(groups[g], groups[g + 6]) << g;
    }
}

TEST_F(RankGroupsTest, NoProductWrapsIntoADivisionByZero)
{
    // 65536 x 65536 wraps to 0 in 32 bits.
    EXPECT_TRUE(GenerateMaskedOrthogonalGroups({65536, 65536}, {true, true}, 0).empty());
    EXPECT_EQ(RecordedCode(), 2301);
    ModuleRequestHandler::ClearRequestContextError();
    // The third dimension's stride wraps to 0: its digit reads 0 instead of dividing by it.
    EXPECT_EQ(GenerateMaskedOrthogonalGroups({65536, 65536, 2}, {false, false, false}, 2),
              (RankGroups{{0}, {1}}));
}

// Every subset of the dimensions of a layout partitions its ranks into groups of increasing
// ranks, ordered by their smallest rank.
TEST_F(RankGroupsTest, EveryKindPartitionsTheRanks)
{
    const Strings names = {"a", "b", "c", "d"};
    const std::vector<Sizes> layouts = {{1}, {4}, {2, 3}, {3, 1, 2}, {2, 2, 2, 2}, {4, 3, 1, 2}, {1, 4, 4, 3}};
    for (const auto& sizes : layouts) {
        const Strings order(names.begin(), names.begin() + static_cast<long>(sizes.size()));
        const uint32_t world = std::accumulate(sizes.begin(), sizes.end(), 1u, std::multiplies<>());
        for (uint32_t subset = 0; subset < (1u << sizes.size()); ++subset) {
            Strings tokens;
            for (size_t i = 0; i < sizes.size(); ++i) {
                if ((subset & (1u << i)) != 0) {
                    tokens.push_back(order[i]);
                }
            }
            const RankGroups groups = GenerateOrthogonalRankGroups(tokens, sizes, order, world);
            std::vector<int> seen(world, 0);
            uint32_t previousFirst = 0;
            for (size_t g = 0; g < groups.size(); ++g) {
                ASSERT_FALSE(groups[g].empty());
                EXPECT_TRUE(std::is_sorted(groups[g].begin(), groups[g].end()));
                if (g > 0) {
                    EXPECT_GT(groups[g].front(), previousFirst);
                }
                previousFirst = groups[g].front();
                for (uint32_t rank : groups[g]) {
                    ASSERT_LT(rank, world);
                    ++seen[rank];
                }
            }
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
                << "layout of " << sizes.size() << " dimensions, subset " << subset;
        }
    }
}

}  // namespace
