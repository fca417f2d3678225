#pragma once
// "Memory/view/operator": one page of a rank's operator memory blocks. Outside compare mode
// the memory database filters, orders and pages; in compare mode the handler reads both
// whole tables, pairs the rows by name and filters, sorts and pages the pairs on their
// difference:
//
//   compare A, A, B   baseline A, C   ->   (A, A) (A, -) (B, -) (-, C)
//   where "-" is the placeholder: no name, "NA" times, zeros.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryOperatorHandler : public MemoryRequestHandler {
public:
    QueryMemoryOperatorHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // ---- Visible for testing ----

    // The rows of both sides paired by name, names in byte order.
    static std::vector<Protocol::MemoryOperatorComparison> MatchOperators(
        const std::vector<Protocol::MemoryOperator>& compare, const std::vector<Protocol::MemoryOperator>& baseline);
    // compare - baseline: figures rounded to three decimals, times as texts with three.
    static Protocol::MemoryOperator ComputeOperatorDiff(const Protocol::MemoryOperator& compare,
                                                        const Protocol::MemoryOperator& baseline);
    // The name, size and time-window conditions of compare mode.
    static bool IsComparisonShown(const Protocol::MemoryOperatorParams& params,
                                  const Protocol::MemoryOperatorComparison& row);
    // The shown rows, sorted on their differences when an order is given, then one page.
    static void FilterSortPage(const Protocol::MemoryOperatorParams& params,
                               std::vector<Protocol::MemoryOperatorComparison>& rows,
                               Protocol::MemoryOperatorComparisonResponse& response);

private:
    bool QueryOperators(Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database,
                        Protocol::MemoryOperatorComparisonResponse& response) const;
    bool QueryCompareOperators(Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database,
                               std::vector<Protocol::MemoryOperator>& compare,
                               std::vector<Protocol::MemoryOperator>& baseline) const;
};

// The comparison rows' page: `pageSize` rows (10 for none) from page `currentPage` (the first
// for none). A page that starts past the end holds nothing; `total` is then 0 when
// `zeroTotalPastEnd`, else the row count.
template <typename Row>
std::vector<Row> PageOfRows(std::vector<Row>& rows, int64_t pageSize, int64_t currentPage, bool zeroTotalPastEnd,
                            int64_t& total)
{
    constexpr int64_t DEFAULT_PAGE_SIZE = 10;
    const int64_t size = pageSize > 0 ? pageSize : DEFAULT_PAGE_SIZE;
    const int64_t first = currentPage > 0 ? size * (currentPage - 1) : 0;
    const auto count = static_cast<int64_t>(rows.size());
    if (first != 0 && first >= count) {
        total = zeroTotalPastEnd ? 0 : count;
        return {};
    }
    total = count;
    const int64_t last = std::min(count, first + size);
    return std::vector<Row>(std::make_move_iterator(rows.begin() + first),
                            std::make_move_iterator(rows.begin() + last));
}

// a - b as text with three decimals; a placeholder's "NA" counts as 0.
std::string SubtractTimes(const std::string& first, const std::string& second);

}  // namespace Vorn::Module::Memory
