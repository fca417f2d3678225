#pragma once
// The compare mode's pairing, filter and order on whole rows, the oracle the kept pairs' pages
// are checked against: the rows paired by name, then the shown pairs sorted on their
// differences with the column's comparator when an order is given (std::sort, as the handler
// once did).
//
//   auto expected = Vorn::Test::MatchOperators(compare, baseline);
//   Vorn::Test::FilterSortComparisons(params, expected);

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modules/memory/OperatorMemoryService.h"
#include "modules/memory/OperatorPairing.h"
#include "modules/memory/QueryMemoryOperatorHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Test {

// The rows of both sides paired by name, names in byte order, rows in read order within a
// name; a side short of rows of a name is paired with the placeholder row. The rows move into
// the pairs.
inline std::vector<Protocol::MemoryOperatorComparison> MatchOperators(std::vector<Protocol::MemoryOperator> compare,
                                                                      std::vector<Protocol::MemoryOperator> baseline)
{
    using Module::Memory::QueryMemoryOperatorHandler;
    using Row = Protocol::MemoryOperator;
    std::map<std::string, std::vector<Row*>> compareGroups;
    std::map<std::string, std::vector<Row*>> baselineGroups;
    std::set<std::string> names;
    for (Row& row : compare) {
        compareGroups[row.name].push_back(&row);
        names.insert(row.name);
    }
    for (Row& row : baseline) {
        baselineGroups[row.name].push_back(&row);
        names.insert(row.name);
    }
    std::vector<Protocol::MemoryOperatorComparison> result;
    result.reserve(std::max(compare.size(), baseline.size()));
    const auto pair = [&result](Row&& left, Row&& right) {
        Row diff = QueryMemoryOperatorHandler::ComputeOperatorDiff(left, right);
        result.push_back({std::move(left), std::move(right), std::move(diff)});
    };
    for (const std::string& name : names) {
        std::vector<Row*>& left = compareGroups[name];
        std::vector<Row*>& right = baselineGroups[name];
        const size_t shared = std::min(left.size(), right.size());
        for (size_t i = 0; i < shared; ++i) {
            pair(std::move(*left[i]), std::move(*right[i]));
        }
        for (size_t i = shared; i < left.size(); ++i) {
            pair(std::move(*left[i]), Module::Memory::PlaceholderOperator());
        }
        for (size_t i = shared; i < right.size(); ++i) {
            pair(Module::Memory::PlaceholderOperator(), std::move(*right[i]));
        }
    }
    return result;
}

inline void FilterSortComparisons(const Protocol::MemoryOperatorParams& params,
                                  std::vector<Protocol::MemoryOperatorComparison>& rows)
{
    using Module::Memory::QueryMemoryOperatorHandler;
    std::erase_if(rows, [&params](const Protocol::MemoryOperatorComparison& row) {
        return !QueryMemoryOperatorHandler::IsComparisonShown(params, row);
    });
    if (!params.orderBy.empty()) {
        const Module::Memory::MemoryOperatorComparator less =
            Module::Memory::OperatorMemoryService::GetComparatorByColumn(params.orderBy, params.order);
        std::sort(rows.begin(), rows.end(),
                  [&less](const Protocol::MemoryOperatorComparison& left,
                          const Protocol::MemoryOperatorComparison& right) { return less(left.diff, right.diff); });
    }
}

}  // namespace Vorn::Test
