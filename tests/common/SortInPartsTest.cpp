// A sort in parts gives what one sort gives: stable, equal keys keep their order whatever the
// cut; unstable, a total order comes out the one sorted order; few items, one part.

#include "common/SortInParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/ProcessorBudget.h"

namespace {

using Vorn::Module::SortInParts;

struct Item {
    uint32_t key;
    uint32_t position;
    bool operator==(const Item&) const = default;
};

std::vector<Item> ShuffledItems(size_t count, uint32_t keys)
{
    std::mt19937 random(7);
    std::vector<Item> items;
    for (uint32_t at = 0; at < count; ++at) {
        items.push_back({static_cast<uint32_t>(random() % keys), at});
    }
    return items;
}

TEST(SortInPartsTest, GivesWhatOneSortGives)
{
    const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
    const auto byKeyThenPosition = [](const Item& a, const Item& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    };
    struct Case {
        size_t count;
        size_t minPartItems;
        size_t maxParts;
    };
    // One part, two, an odd count of parts, and more parts than items allow.
    for (const Case& c : {Case{50, 100, 8}, Case{1000, 500, 8}, Case{1001, 100, 3}, Case{40000, 1000, 8},
                          Case{40000, 1, 5}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " items, parts of " << c.minPartItems << ", at most "
                                          << c.maxParts);
        // Many ties: the stable sort keeps each key's items in their order.
        std::vector<Item> stable = ShuffledItems(c.count, 17);
        std::vector<Item> expected = stable;
        std::stable_sort(expected.begin(), expected.end(), byKey);
        SortInParts(stable, byKey, true, c.minPartItems, c.maxParts);
        EXPECT_EQ(stable, expected);
        // A total order: the unstable sort reaches the one order.
        std::vector<Item> distinct = ShuffledItems(c.count, 17);
        std::sort(expected.begin(), expected.end(), byKeyThenPosition);
        SortInParts(distinct, byKeyThenPosition, false, c.minPartItems, c.maxParts);
        EXPECT_EQ(distinct, expected);
    }
    std::vector<Item> none;
    SortInParts(none, byKey);
    EXPECT_TRUE(none.empty());
}

// On one or two processors the sort takes as many parts as there are threads, and gives the same.
TEST(SortInPartsTest, OnOneOrTwoProcessorsGivesWhatOneSortGives)
{
    const auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
    const auto byKeyThenPosition = [](const Item& a, const Item& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    };
    std::vector<Item> expected = ShuffledItems(40000, 17);
    std::stable_sort(expected.begin(), expected.end(), byKey);
    for (const size_t processors : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(processors);
        const Vorn::Test::ProcessorBudget budget(processors);
        std::vector<Item> stable = ShuffledItems(40000, 17);
        SortInParts(stable, byKey, true, 1000, 8);
        EXPECT_EQ(stable, expected);
        std::vector<Item> distinct = ShuffledItems(40000, 17);
        SortInParts(distinct, byKeyThenPosition, false, 1000, 8);
        EXPECT_EQ(distinct, expected) << "a stable order by key is the order by key and position";
    }
}

}  // namespace
