// SortLikeStdSort puts every item where std::sort puts it, equal keys included, whether the
// parts are split on threads (a small part size here) or not: inputs full of ties, runs in
// order and against it, and the smallest counts around the insertion sort's run.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/memory/SortLikeStdSort.h"

using Vorn::Module::Memory::SortLikeStdSort;

namespace {

// Two items with equal keys still differ in place, so a swap within a tie shows up in the
// comparison.
struct Item {
    double key;
    uint32_t place;  // where the item stood before the sort
};

std::vector<Item> Items(size_t count, const std::function<double(size_t)>& keyOf)
{
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) {
        items.push_back({keyOf(i), static_cast<uint32_t>(i)});
    }
    return items;
}

// Each place occurs once in an input, so two equal lists of places mean the same permutation, ties
// included.
std::vector<uint32_t> Places(const std::vector<Item>& items)
{
    std::vector<uint32_t> places;
    for (const Item& item : items) {
        places.push_back(item.place);
    }
    return places;
}

}  // namespace

TEST(SortLikeStdSort, PlacesEveryItemAsStdSortDoes)
{
    // The standard fixes the output of mt19937 for a given seed, so each run sorts the same noise:
    // 200000 draws over 1000 values, about 200 items to a key.
    std::mt19937 random(135);
    std::vector<double> noise(200000);
    for (double& value : noise) {
        value = static_cast<double>(random() % 1000);
    }
    struct Input {
        std::string label;
        size_t count;
        std::function<double(size_t)> keyOf;
    };
    // The divisions are on integers, before the cast: i / 9 gives nine equal keys in a row, i / 4
    // four. "up then down" climbs to 50000 at i = 50000 and falls back to 0, so each key but the
    // peak occurs twice, far apart.
    const std::vector<Input> inputs = {
        {"empty", 0, [](size_t) { return 0.0; }},
        {"one", 1, [](size_t) { return 0.0; }},
        {"a run of 16", 16, [](size_t i) { return static_cast<double>(i % 3); }},
        {"17 items", 17, [](size_t i) { return static_cast<double>(i % 2); }},
        {"all equal", 100000, [](size_t) { return 7.0; }},
        {"three values", 150000, [](size_t i) { return static_cast<double>((i * 7) % 3) - 1; }},
        {"rising runs of equals", 120000, [](size_t i) { return static_cast<double>(i / 9); }},
        {"falling", 90000, [](size_t i) { return -static_cast<double>(i / 4); }},
        {"up then down", 100001, [](size_t i) { return static_cast<double>(i < 50000 ? i : 100000 - i); }},
        {"random of 1000 values", noise.size(), [&noise](size_t i) { return noise[i]; }},
    };
    const auto ascending = [](const Item& a, const Item& b) { return a.key < b.key; };
    const auto descending = [](const Item& a, const Item& b) { return b.key < a.key; };
    for (const Input& input : inputs) {
        for (const bool down : {false, true}) {
            std::vector<Item> expected = Items(input.count, input.keyOf);
            if (down) {
                std::sort(expected.begin(), expected.end(), descending);
            } else {
                // std::sort promises nothing about the order of ties, so the expected order cannot
                // be written down by hand; it has to come from a run of the same library with the
                // same comparator.
                std::sort(expected.begin(), expected.end(), ascending);
            }
            // Both part sizes are held against the one expected order, so the splitting must not
            // show in the result.
            for (const size_t minPart : {size_t{64}, Vorn::Module::Memory::SORT_LIKE_STD_MIN_PART}) {
                std::vector<Item> items = Items(input.count, input.keyOf);
                if (down) {
                    SortLikeStdSort(items.data(), items.data() + items.size(), descending, minPart);
                } else {
                    SortLikeStdSort(items.data(), items.data() + items.size(), ascending, minPart);
                }
                EXPECT_EQ(Places(items), Places(expected))
                    << input.label << (down ? " descending" : " ascending") << ", parts of " << minPart;
            }
        }
    }
}
