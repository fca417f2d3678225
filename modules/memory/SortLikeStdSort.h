#pragma once
// A sort that leaves every item where this toolchain's std::sort leaves it, equal items
// included, with the two sides of each large split sorted on threads of their own. The compare
// pages of the operator memory view have always been sorted with std::sort, so the order of
// equal differences is the one users have seen; a stable sort would move them.
//
// It takes the same steps as std::sort: split at the median of the first, middle and last item
// while more than 16 items are left and the depth allows (twice the floor of log2 of the count),
// a heap sort below that depth, and one insertion sort over the small runs left at the end.
// Items never cross a split in that insertion sort (every item left of a split is not greater
// than every item right of it), so each part can take it on its own. A test checks the result
// against std::sort on inputs full of ties.
//
//   SortLikeStdSort(items.data(), items.data() + items.size(), less);

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/WorkerThreads.h"

namespace Vorn::Module::Memory {

namespace SortLikeStdSortDetail {

inline constexpr ptrdiff_t SMALL_RUN = 16;  // std::sort leaves runs this short to the insertion sort

// Moves the median of *a, *b and *c to *result, as std::sort picks its pivot.
template <typename Item, typename Less>
void MoveMedianToFirst(Item* result, Item* a, Item* b, Item* c, const Less& less)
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

// Splits [first, last) around the median pivot; items left of the returned cut are not greater
// than the pivot, items from it on not less.
template <typename Item, typename Less>
Item* SplitAtPivot(Item* first, Item* last, const Less& less)
{
    MoveMedianToFirst(first, first + 1, first + (last - first) / 2, last - 1, less);
    Item* const pivot = first;
    Item* left = first + 1;
    Item* right = last;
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

// The splits of [first, last) down to small runs, with `depth` splits allowed.
template <typename Item, typename Less>
void SplitDown(Item* first, Item* last, size_t depth, const Less& less)
{
    while (last - first > SMALL_RUN) {
        if (depth == 0) {
            std::partial_sort(first, last, last, less);
            return;
        }
        --depth;
        Item* const cut = SplitAtPivot(first, last, less);
        SplitDown(cut, last, depth, less);
        last = cut;
    }
}

template <typename Item, typename Less>
void InsertionSort(Item* first, Item* last, const Less& less)
{
    for (Item* next = first + (first == last ? 0 : 1); next < last; ++next) {
        Item item = std::move(*next);
        Item* at = next;
        for (; at != first && less(item, *(at - 1)); --at) {
            *at = std::move(*(at - 1));
        }
        *at = std::move(item);
    }
}

}  // namespace SortLikeStdSortDetail

// Below `minPart` items a part is split no further on its own thread.
inline constexpr size_t SORT_LIKE_STD_MIN_PART = 32768;

template <typename Item, typename Less>
void SortLikeStdSort(Item* first, Item* last, const Less& less, size_t minPart = SORT_LIKE_STD_MIN_PART)
{
    using namespace SortLikeStdSortDetail;
    if (first == last) {
        return;
    }
    struct Part {
        Item* first;
        Item* last;
        size_t depth;  // the splits still allowed
    };
    const auto count = static_cast<size_t>(last - first);
    std::vector<Part> pending{{first, last, 2 * (static_cast<size_t>(std::bit_width(count)) - 1)}};
    std::vector<Part> parts;
    // The large parts split a level at a time, each level's splits side by side.
    while (!pending.empty()) {
        std::vector<Part> next(2 * pending.size());
        std::vector<char> split(pending.size(), 0);
        ForEachIndex(pending.size(), WorkerThreadCount(), [&](size_t index) {
            const Part part = pending[index];
            if (static_cast<size_t>(part.last - part.first) <= std::max<size_t>(minPart, SMALL_RUN) ||
                part.depth == 0) {
                return;
            }
            Item* const cut = SplitAtPivot(part.first, part.last, less);
            next[2 * index] = {part.first, cut, part.depth - 1};
            next[2 * index + 1] = {cut, part.last, part.depth - 1};
            split[index] = 1;
        });
        std::vector<Part> later;
        for (size_t index = 0; index < pending.size(); ++index) {
            if (split[index] == 0) {
                parts.push_back(pending[index]);
            } else {
                later.push_back(next[2 * index]);
                later.push_back(next[2 * index + 1]);
            }
        }
        pending = std::move(later);
    }
    ForEachIndex(parts.size(), WorkerThreadCount(), [&](size_t index) {
        const Part& part = parts[index];
        SplitDown(part.first, part.last, part.depth, less);
        InsertionSort(part.first, part.last, less);
    });
}

}  // namespace Vorn::Module::Memory
