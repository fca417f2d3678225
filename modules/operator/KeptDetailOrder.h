#pragma once
// The order of a detail query worked out in memory from one narrow scan of the device's kernels,
// so that the first page needs no sort of whole rows: values compare as SQLite orders them
// (NULL, then numbers, then texts byte by byte, then blobs) and the sorts keep the order of
// equal keys as SQLite's sorter does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/SortInParts.h"
#include "common/SqliteSortValue.h"
#include "database/sqlite/QueryPlan.h"

namespace Vorn::Module::Summary {

using Vorn::Module::CompareSortValues;
using Vorn::Module::ReadSortValue;
using Vorn::Module::SortInParts;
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

// The ids in page order: longest first (ties by id) unless not `longestFirst`, cut to `topK`
// when it is not negative, then the rows the filters drop taken out and, `byKey`, a stable sort
// by the key.
struct DetailOrder {
    int64_t topK = -1;
    bool byKey = false;
    bool ascending = true;
    bool longestFirst = true;
    // The fewest rows per part when a sort runs in parts side by side (up to four), merged after.
    size_t minPartRows = 100000;
};
std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const SortTexts& texts, const DetailOrder& order);

// values[at] becomes values[sourceOf(at)] for every place, in place, one cycle of the
// permutation after another: a reordered copy would hold every value twice at 10^6 kernels.
template <typename Value, typename SourceOf>
void PermuteInPlace(std::vector<Value>& values, const SourceOf& sourceOf)
{
    std::vector<bool> placed(values.size(), false);
    for (size_t start = 0; start < values.size(); ++start) {
        if (placed[start]) {
            continue;
        }
        // Place `at` takes the value at sourceOf(at), whose own place is filled next.
        Value first = std::move(values[start]);
        size_t at = start;
        while (static_cast<size_t>(sourceOf(at)) != start) {
            const size_t from = static_cast<size_t>(sourceOf(at));
            values[at] = std::move(values[from]);
            placed[at] = true;
            at = from;
        }
        values[at] = std::move(first);
        placed[at] = true;
    }
}

// Whether the page statement's plan puts its rows as `order` does, its inner order by duration
// then its own order on top; `longestFirst` cleared where SQLite flattened the inner statement
// into its order (it drops the inner order then: ties come as the rows are read). False where the
// plan cannot be told so (a sort of some terms alone, a sort read as nothing known, a subquery
// whose order its own order drops): the statement answers then.
//
//   CO-ROUTINE subquery { ... sort }, sort    byKey: longest first, then the key
//   flattened: the loops, sort (or none)      byKey: the key alone, ties as read
//   CO-ROUTINE subquery { ... sort }, none    refused: the order is not told
bool FollowPlanSorts(const QueryPlan& plan, DetailOrder& order);

// The detail orders sort in up to this many parts side by side (common/SortInParts.h).
inline constexpr size_t MAX_DETAIL_SORT_PARTS = 4;

}  // namespace Vorn::Module::Summary
