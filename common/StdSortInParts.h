#pragma once
// The order one std::sort leaves, equal items included, reached on several threads: for sorts
// whose equal items must land where the standard library's unstable sort puts them (an order
// kept from a road that sorted so), where a stable or tie-broken sort would move them.
//
// The library's sort is an introsort: it partitions around a median of three, goes on into both
// sides with one less depth, heap-sorts a side that runs out of depth, and ends with one
// insertion sort over everything. No item crosses a partition's cut afterwards, so that last
// insertion sort is one insertion sort within each side. Each side is thus sorted on its own:
// the first partitions are made here on the caller's thread, the sides below them side by side,
// each with the depth it has in the one sort. Where the library is not the one this follows,
// the items are sorted by std::sort itself.
//
//   StdSortInParts(keys.data(), keys.data() + keys.size(), byKey);   // == std::sort(..., byKey)

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "common/WorkerThreads.h"

namespace Vorn::Module {

inline constexpr size_t STD_SORT_PART_ITEMS = 16384;  // below this a side is sorted on one thread
inline constexpr size_t MAX_STD_SORT_PARTS = 8;

namespace StdSortSteps {

// The library's size below which a side is left to the last insertion sort.
inline constexpr std::ptrdiff_t SMALL = 16;

template <typename It, typename Less>
void MoveMedianToFirst(It result, It a, It b, It c, const Less& less)
{
    if (less(*a, *b)) {
        if (less(*b, *c)) {
            std::iter_swap(result, b);
        } else if (less(*a, *c)) {
            std::iter_swap(result, c);
        } else {
            std::iter_swap(result, a);
        }
    } else if (less(*a, *c)) {
        std::iter_swap(result, a);
    } else if (less(*b, *c)) {
        std::iter_swap(result, c);
    } else {
        std::iter_swap(result, b);
    }
}

// Partitions [first, last) around the median of three moved to its front; the cut.
template <typename It, typename Less>
It Partition(It first, It last, const Less& less)
{
    const It mid = first + (last - first) / 2;
    MoveMedianToFirst(first, first + 1, mid, last - 1, less);
    const It pivot = first;
    It left = first + 1;
    It right = last;
    while (true) {
        while (less(*left, *pivot)) {
            ++left;
        }
        --right;
        while (less(*pivot, *right)) {
            --right;
        }
        if (!(left < right)) {
            return left;
        }
        std::iter_swap(left, right);
        ++left;
    }
}

// The partitions of one side down to SMALL items, with `depth` partitions left before a heap sort.
template <typename It, typename Less>
void PartitionDown(It first, It last, std::ptrdiff_t depth, const Less& less)
{
    while (last - first > SMALL) {
        if (depth == 0) {
            std::make_heap(first, last, less);
            std::sort_heap(first, last, less);
            return;
        }
        --depth;
        const It cut = Partition(first, last, less);
        PartitionDown(cut, last, depth, less);
        last = cut;
    }
}

// The library's last insertion sort, over one side.
template <typename It, typename Less>
void InsertionSort(It first, It last, const Less& less)
{
    if (first == last) {
        return;
    }
    for (It next = first + 1; next != last; ++next) {
        auto value = std::move(*next);
        It at = next;
        while (at != first && less(value, *(at - 1))) {
            *at = std::move(*(at - 1));
            --at;
        }
        *at = std::move(value);
    }
}

template <typename It>
struct Side {
    It first;
    It last;
    std::ptrdiff_t depth;
};

}  // namespace StdSortSteps

template <typename It, typename Less>
void StdSortInParts(It first, It last, const Less& less, size_t minPartItems = STD_SORT_PART_ITEMS,
                    size_t maxParts = MAX_STD_SORT_PARTS)
{
    using namespace StdSortSteps;
#if defined(__GLIBCXX__)
    const auto count = static_cast<size_t>(last - first);
    const size_t parts = WorkerThreadCount(maxParts);
    if (parts < 2 || count < 2 * std::max<size_t>(minPartItems, 1)) {
        std::sort(first, last, less);
        return;
    }
    // The library's depth: twice the floor of the count's logarithm.
    std::vector<Side<It>> sides{{first, last, 2 * static_cast<std::ptrdiff_t>(std::bit_width(count) - 1)}};
    // The largest side cut in two until there are a few sides a part, or none is worth cutting.
    while (sides.size() < 4 * parts) {
        const auto largest = std::max_element(sides.begin(), sides.end(), [](const auto& a, const auto& b) {
            return a.last - a.first < b.last - b.first;
        });
        const Side<It> side = *largest;
        if (static_cast<size_t>(side.last - side.first) < minPartItems || side.depth == 0) {
            break;
        }
        const It cut = Partition(side.first, side.last, less);
        *largest = {side.first, cut, side.depth - 1};
        sides.push_back({cut, side.last, side.depth - 1});
    }
    ForEachIndex(sides.size(), parts, [&sides, &less](size_t at) {
        const Side<It>& side = sides[at];
        PartitionDown(side.first, side.last, side.depth, less);
        InsertionSort(side.first, side.last, less);
    });
#else
    (void)minPartItems;
    (void)maxParts;
    std::sort(first, last, less);
#endif
}

}  // namespace Vorn::Module
