#pragma once
// A sort of many items in parts side by side, then merged pairwise (the merges of one round side
// by side as well), for sorts of 10^5 items and more where one thread is too slow. There are at
// most as many parts as WorkerThreadCount(maxParts) allows, one thread a part. With `stable`
// the result is that of one std::stable_sort with the same order: equal items keep their order.
// Without it the parts take the faster unstable sort, for a total order (no two items equal),
// whose one sorted order comes out however the parts are cut and sorted.
//
//   SortInParts(rows, [](const Row& a, const Row& b) { return a.key < b.key; });
//   SortInParts(keys, byKeyThenPosition, false, minPartItems, 4);   // unstable, 4 parts at most

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/WorkerThreads.h"

namespace Vorn::Module {

inline constexpr size_t SORT_PART_ITEMS = 100000;  // the fewest items a part is cut to
inline constexpr size_t MAX_SORT_PARTS = 8;

template <typename Item, typename Less>
void SortInParts(std::vector<Item>& items, const Less& less, bool stable = true,
                 size_t minPartItems = SORT_PART_ITEMS, size_t maxParts = MAX_SORT_PARTS)
{
    const auto sortRange = [&less, stable](auto first, auto last) {
        if (stable) {
            std::stable_sort(first, last, less);
        } else {
            std::sort(first, last, less);
        }
    };
    // No more parts than threads to sort them: a part beyond them only adds a round of merges.
    const size_t parts = std::min(WorkerThreadCount(maxParts), items.size() / std::max<size_t>(minPartItems, 1));
    if (parts < 2) {
        sortRange(items.begin(), items.end());
        return;
    }
    std::vector<size_t> bounds;
    for (size_t part = 0; part <= parts; ++part) {
        bounds.push_back(items.size() * part / parts);
    }
    const auto at = [&items, &bounds](size_t index) {
        return items.begin() + static_cast<std::ptrdiff_t>(bounds[index]);
    };
    // Every job on a thread of its own where the processors allow; the others on the threads there are.
    const auto sideBySide = [](size_t count, const auto& job) { ForEachIndex(count, count, job); };
    sideBySide(parts, [&](size_t part) { sortRange(at(part), at(part + 1)); });
    // Neighbouring runs merged, the earlier run's equal items first.
    for (size_t width = 1; width < parts; width *= 2) {
        std::vector<size_t> firsts;
        for (size_t part = 0; part + width < parts; part += 2 * width) {
            firsts.push_back(part);
        }
        sideBySide(firsts.size(), [&](size_t i) {
            const size_t part = firsts[i];
            std::inplace_merge(at(part), at(part + width), at(std::min(part + 2 * width, parts)), less);
        });
    }
}

}  // namespace Vorn::Module
