// The sort in parts leaves every item where one std::sort leaves it, equal items included: few or
// many ties, runs already in order or reversed, one key for all, on many processors or few.

#include "common/StdSortInParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/ProcessorBudget.h"

namespace {

using Vorn::Module::StdSortInParts;

// Sorts one copy of a list with std::sort and another with StdSortInParts and demands the same
// sequence. std::sort does not promise an order among equal keys, yet it repeats its own result
// for the same input and comparison, so even the ties can be compared. The position plays no part
// in the ordering but counts in equality, so a single swapped tie fails. ItemsOf starts its random
// engine from the same seed on each call, which makes both copies begin alike.
struct Item {
    double key;
    uint32_t position;
    bool operator==(const Item&) const = default;
};

enum class Shape { RANDOM, ASCENDING, DESCENDING, ORGAN_PIPE, ONE_KEY };

std::vector<Item> ItemsOf(Shape shape, size_t count, uint32_t keys)
{
    std::mt19937 random(11);
    std::vector<Item> items;
    for (uint32_t at = 0; at < count; ++at) {
        double key = 0;
        switch (shape) {
        case Shape::RANDOM:
            // Eighths are exact in a double, so equal draws give exactly equal keys.
            key = static_cast<double>(random() % keys) / 8;
            break;
        case Shape::ASCENDING:
            // Gives runs of equal keys: 5000 items and 7 keys make runs of 714. The max keeps the
            // divisor from being 0 when there are fewer items than keys.
            key = at / std::max<uint32_t>(1, static_cast<uint32_t>(count) / keys);
            break;
        case Shape::DESCENDING:
            key = -static_cast<double>(at / std::max<uint32_t>(1, static_cast<uint32_t>(count) / keys));
            break;
        case Shape::ORGAN_PIPE:
            // The distance to the nearer end rises to the middle and falls again; the remainder
            // folds it into repeated ramps when it exceeds the number of keys.
            key = std::min<uint32_t>(at, static_cast<uint32_t>(count) - at) % keys;
            break;
        // The key stays 0, so every comparison is a tie and only the positions tell two results
        // apart.
        case Shape::ONE_KEY:
            break;
        }
        items.push_back({key, at});
    }
    return items;
}

void ExpectWhatStdSortLeaves(size_t count, uint32_t keys, size_t minPartItems, bool descending)
{
    const auto byKey = [descending](const Item& a, const Item& b) {
        // Descending swaps the operands. Negating the ascending test would call equal items less
        // than each other, which std::sort does not allow.
        return descending ? b.key < a.key : a.key < b.key;
    };
    for (const Shape shape : {Shape::RANDOM, Shape::ASCENDING, Shape::DESCENDING, Shape::ORGAN_PIPE, Shape::ONE_KEY}) {
        SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape));
        std::vector<Item> expected = ItemsOf(shape, count, keys);
        std::sort(expected.begin(), expected.end(), byKey);
        std::vector<Item> items = ItemsOf(shape, count, keys);
        StdSortInParts(items.begin(), items.end(), byKey, minPartItems);
        ASSERT_EQ(items, expected);
    }
}

TEST(StdSortInPartsTest, LeavesEveryItemWhereOneStdSortLeavesIt)
{
    struct Case {
        size_t count;
        uint32_t keys;
        size_t minPartItems;
        bool descending;
    };
    // One part; parts of a few items; many ties and few; both directions.
    for (const Case& c : {Case{50, 5, 100, false}, Case{5000, 3, 20, false}, Case{5000, 7, 17, true},
                          Case{200000, 100, 1000, false}, Case{200000, 100000, 1000, true},
                          Case{300001, 2, 5000, true}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " items, " << c.keys << " keys, parts of " << c.minPartItems
                                          << (c.descending ? ", descending" : ""));
        ExpectWhatStdSortLeaves(c.count, c.keys, c.minPartItems, c.descending);
    }
    std::vector<Item> none;
    // An empty range, with the part size left to its default.
    StdSortInParts(none.begin(), none.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    EXPECT_TRUE(none.empty());
}

TEST(StdSortInPartsTest, OnOneOrTwoProcessorsLeavesWhatOneStdSortLeaves)
{
    for (const size_t processors : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(processors);
        const Vorn::Test::ProcessorBudget budget(processors);
        ExpectWhatStdSortLeaves(100000, 50, 1000, false);
    }
}

}  // namespace
