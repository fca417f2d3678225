#include "modules/operator/KeptDetailOrder.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace Vorn::Module::Summary {

namespace {

constexpr size_t MAX_SORT_PARTS = 4;

// Sorts `items` in up to four parts side by side, then merges them: stable merges of stable
// parts give the order of one stable sort, and a total order comes out the same either way.
template <typename Item, typename Less>
void SortInParts(std::vector<Item>& items, const Less& less, bool stable, size_t minPartRows)
{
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

bool IsReal(const SortValue& value)
{
    return value.kind == SortValue::NUMBER && !value.isInteger;
}

// Puts the rows in the order of their sorted compact keys, each row moved once.
template <typename Key>
void MoveIntoKeyOrder(std::vector<DetailScanRow>& rows, const std::vector<Key>& keys)
{
    std::vector<DetailScanRow> sorted;
    sorted.reserve(rows.size());
    for (const Key& key : keys) {
        sorted.push_back(std::move(rows[key.at]));
    }
    rows.swap(sorted);
}

// Longest first, equal durations by id. Rounded durations are reals (or NULL where a time is
// missing): when every one is, the rows sort by compact keys of plain doubles, which order as
// the values do, and are moved into place once.
void SortLongestFirst(std::vector<DetailScanRow>& rows, const SortTexts& texts, size_t minPartRows)
{
    if (!std::all_of(rows.begin(), rows.end(), [](const DetailScanRow& row) { return IsReal(row.duration); })) {
        const auto longer = [&texts](const DetailScanRow& a, const DetailScanRow& b) {
            const int byDuration = CompareSortValues(a.duration, b.duration, texts);
            return byDuration != 0 ? byDuration > 0 : a.id < b.id;
        };
        SortInParts(rows, longer, false, minPartRows);
        return;
    }
    struct CompactKey {
        double duration;
        int64_t id;
        size_t at;
    };
    std::vector<CompactKey> keys;
    keys.reserve(rows.size());
    for (size_t at = 0; at < rows.size(); ++at) {
        keys.push_back({rows[at].duration.real, rows[at].id, at});
    }
    const auto longer = [](const CompactKey& a, const CompactKey& b) {
        return a.duration != b.duration ? a.duration > b.duration : a.id < b.id;
    };
    SortInParts(keys, longer, false, minPartRows);
    MoveIntoKeyOrder(rows, keys);
}

// A stable sort by the key; keys that are all reals or all integers sort as compact keys of
// plain numbers, which order as the values do.
void SortByKey(std::vector<DetailScanRow>& rows, const SortTexts& texts, bool ascending, size_t minPartRows)
{
    const auto allOf = [&rows](bool integers) {
        return std::all_of(rows.begin(), rows.end(), [integers](const DetailScanRow& row) {
            return row.key.kind == SortValue::NUMBER && row.key.isInteger == integers;
        });
    };
    const bool reals = allOf(false);
    if (!reals && !allOf(true)) {
        const auto before = [&texts, ascending](const DetailScanRow& a, const DetailScanRow& b) {
            const int byKey = CompareSortValues(a.key, b.key, texts);
            return ascending ? byKey < 0 : byKey > 0;
        };
        SortInParts(rows, before, true, minPartRows);
        return;
    }
    struct CompactKey {
        double real;
        int64_t integer;
        size_t at;
    };
    std::vector<CompactKey> keys;
    keys.reserve(rows.size());
    for (size_t at = 0; at < rows.size(); ++at) {
        keys.push_back({rows[at].key.real, rows[at].key.integer, at});
    }
    const auto before = [reals, ascending](const CompactKey& a, const CompactKey& b) {
        if (reals) {
            return ascending ? a.real < b.real : a.real > b.real;
        }
        return ascending ? a.integer < b.integer : a.integer > b.integer;
    };
    SortInParts(keys, before, true, minPartRows);
    MoveIntoKeyOrder(rows, keys);
}

}  // namespace

std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const SortTexts& texts, const DetailOrder& order)
{
    SortLongestFirst(rows, texts, order.minPartRows);
    if (order.topK >= 0 && static_cast<uint64_t>(order.topK) < rows.size()) {
        rows.resize(static_cast<size_t>(order.topK));
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const DetailScanRow& row) { return !row.kept; }),
               rows.end());
    if (order.byKey) {
        SortByKey(rows, texts, order.ascending, order.minPartRows);
    }
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const DetailScanRow& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

}  // namespace Vorn::Module::Summary
