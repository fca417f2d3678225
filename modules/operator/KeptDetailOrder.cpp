#include "modules/operator/KeptDetailOrder.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace Vorn::Module::Summary {

namespace {

bool IsReal(const SortValue& value)
{
    return value.kind == SortValue::NUMBER && !value.isInteger;
}

// Puts the rows in the order of their sorted compact keys in place.
template <typename Key>
void MoveIntoKeyOrder(std::vector<DetailScanRow>& rows, const std::vector<Key>& keys)
{
    PermuteInPlace(rows, [&keys](size_t at) { return keys[at].at; });
}

// A real duration's compact key: longest first, equal durations by id.
struct LongestKey {
    double duration;
    int64_t id;
    size_t at;
};

void SortLongestKeys(std::vector<LongestKey>& keys, size_t minPartRows)
{
    const auto longer = [](const LongestKey& a, const LongestKey& b) {
        return a.duration != b.duration ? a.duration > b.duration : a.id < b.id;
    };
    SortInParts(keys, longer, false, minPartRows, MAX_DETAIL_SORT_PARTS);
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
        SortInParts(rows, longer, false, minPartRows, MAX_DETAIL_SORT_PARTS);
        return;
    }
    std::vector<LongestKey> keys;
    keys.reserve(rows.size());
    for (size_t at = 0; at < rows.size(); ++at) {
        keys.push_back({rows[at].duration.real, rows[at].id, at});
    }
    SortLongestKeys(keys, minPartRows);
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
        SortInParts(rows, before, true, minPartRows, MAX_DETAIL_SORT_PARTS);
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
    SortInParts(keys, before, true, minPartRows, MAX_DETAIL_SORT_PARTS);
    MoveIntoKeyOrder(rows, keys);
}

}  // namespace

std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const SortTexts& texts, const DetailOrder& order)
{
    if (order.longestFirst) {
        SortLongestFirst(rows, texts, order.minPartRows);
    }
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

bool FollowPlanSorts(const QueryPlan& plan, DetailOrder& order)
{
    const std::optional<PlanSorts> sorts = plan.Sorts();
    if (!sorts || sorts->others) {
        return false;
    }
    if (!order.byKey) {
        return sorts->innerOrderBy + sorts->outerOrderBy == 1;
    }
    if (sorts->innerOrderBy == 1 && sorts->outerOrderBy == 1) {
        return true;
    }
    if (!plan.HasSubqueries() && sorts->innerOrderBy == 0 && sorts->outerOrderBy <= 1) {
        order.longestFirst = false;
        return true;
    }
    return false;
}

}  // namespace Vorn::Module::Summary
