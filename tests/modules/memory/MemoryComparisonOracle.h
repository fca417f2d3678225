#pragma once
// The compare mode's filter and order on whole rows, the oracle the kept pairs' pages are
// checked against: the shown rows, sorted on their differences with the column's comparator
// when an order is given (std::sort, as the handler once did).
//
//   auto expected = QueryMemoryOperatorHandler::MatchOperators(compare, baseline);
//   Vorn::Test::FilterSortComparisons(params, expected);

#include <algorithm>
#include <vector>

#include "modules/memory/OperatorMemoryService.h"
#include "modules/memory/QueryMemoryOperatorHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Test {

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
