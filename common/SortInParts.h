#pragma once
// A sort of many items in parts side by side, then merged pairwise (the merges of one round side
// by side as well), for sorts of 10^5 items and more where one thread is too slow. The result is
// that of one std::stable_sort with the same order: equal items keep their order. With a total
// order (no two items equal: `distinct`) it is the one sorted order however the parts are cut and
// sorted, so the parts take the faster unstable sort.
//
//   SortInParts(rows, [](const Row& a, const Row& b) { return a.key < b.key; });

#include <algorithm>
#include <cstddef>
#include <future>
#include <system_error>
#include <vector>

namespace Vorn::Module {

inline constexpr size_t SORT_PART_ITEMS = 100000;  // the fewest items a part is cut to
inline constexpr size_t MAX_SORT_PARTS = 8;

template <typename Item, typename Less>
void SortInParts(std::vector<Item>& items, const Less& less, bool distinct = false)
{
    const auto sortRange = [&less, distinct](auto first, auto last) {
        if (distinct) {
            std::sort(first, last, less);
        } else {
            std::stable_sort(first, last, less);
        }
    };
    const size_t parts = std::min(MAX_SORT_PARTS, items.size() / SORT_PART_ITEMS);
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
    // Runs every job of `jobs` (indexes 0..count-1), all but the first on threads of their own;
    // a job without a thread to spare runs here.
    const auto sideBySide = [](size_t count, const auto& job) {
        std::vector<std::future<void>> others;
        for (size_t i = 1; i < count; ++i) {
            try {
                others.push_back(std::async(std::launch::async, job, i));
            } catch (const std::system_error&) {
                job(i);
            }
        }
        if (count > 0) {
            job(0);
        }
        for (auto& other : others) {
            other.get();
        }
    };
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
