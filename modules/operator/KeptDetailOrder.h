#pragma once
// The order of a detail query worked out in memory from one narrow scan of the device's kernels,
// so that the first page needs no sort of whole rows: values compare as SQLite orders them
// (NULL, then numbers, then texts byte by byte, then blobs) and the sorts keep the order of
// equal keys as SQLite's sorter does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "common/SqliteSortValue.h"

namespace Vorn::Module::Summary {

using Vorn::Module::CompareSortValues;
using Vorn::Module::ReadSortValue;
using Vorn::Module::SortTexts;
using Vorn::Module::SortValue;

// One kernel of the scan: its id, what the top-K cut sorts by, the requested order's key and
// whether the filters keep it.
struct DetailScanRow {
    int64_t id = 0;
    SortValue duration;
    SortValue key;
    bool kept = true;
};

// The ids in page order: longest first (ties by id), cut to `topK` when it is not negative,
// then the rows the filters drop taken out and, `byKey`, a stable sort by the key.
struct DetailOrder {
    int64_t topK = -1;
    bool byKey = false;
    bool ascending = true;
    // The fewest rows per part when a sort runs in parts side by side (up to four), merged after.
    size_t minPartRows = 100000;
};
std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const SortTexts& texts, const DetailOrder& order);

// Sorts `items` in up to four parts side by side, then merges them: stable merges of stable
// parts give the order of one stable sort, and a total order comes out the same either way.
// Parts hold at least `minPartRows` items each.
template <typename Item, typename Less>
void SortInParts(std::vector<Item>& items, const Less& less, bool stable, size_t minPartRows)
{
    constexpr size_t MAX_SORT_PARTS = 4;
    const size_t parts = std::min(MAX_SORT_PARTS, items.size() / std::max<size_t>(minPartRows, 1));
    const auto sortRange = [&items, &less, stable](size_t from, size_t to) {
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = items.begin() + static_cast<std::ptrdiff_t>(to);
        if (stable) {
            std::stable_sort(first, last, less);
        } else {
            std::sort(first, last, less);
        }
    };
    if (parts < 2) {
        sortRange(0, items.size());
        return;
    }
    std::vector<size_t> bounds;
    for (size_t part = 0; part <= parts; ++part) {
        bounds.push_back(items.size() * part / parts);
    }
    std::vector<std::future<void>> others;
    for (size_t part = 1; part < parts; ++part) {
        // Without a thread to spare the part is sorted here.
        try {
            others.push_back(std::async(std::launch::async, sortRange, bounds[part], bounds[part + 1]));
        } catch (const std::system_error&) {
            sortRange(bounds[part], bounds[part + 1]);
        }
    }
    sortRange(bounds[0], bounds[1]);
    for (auto& other : others) {
        other.get();
    }
    // Neighbouring sorted runs merged pairwise, the earlier run's equal items first.
    for (size_t width = 1; width < parts; width *= 2) {
        for (size_t part = 0; part + width < parts; part += 2 * width) {
            const auto at = [&items, &bounds](size_t index) {
                return items.begin() + static_cast<std::ptrdiff_t>(bounds[index]);
            };
            std::inplace_merge(at(part), at(part + width), at(std::min(part + 2 * width, parts)), less);
        }
    }
}

}  // namespace Vorn::Module::Summary
