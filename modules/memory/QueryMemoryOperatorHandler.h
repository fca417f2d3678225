#pragma once
// "Memory/view/operator": one page of a rank's operator memory blocks. Outside compare mode
// the memory database filters, orders and pages; in compare mode the handler reads both
// whole tables, pairs the rows by name and filters, sorts and pages the pairs on their
// difference:
//
//   compare A, A, B   baseline A, C   ->   (A, A) (A, -) (B, -) (-, C)
//   where "-" is the placeholder: no name, "NA" times, zeros.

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

}  // namespace Vorn::Module::Memory
