#pragma once
// "Memory/view/operator": one page of a rank's operator memory blocks. Outside compare mode
// the memory database filters, orders and pages; in compare mode the handler reads both
// whole tables, pairs the rows by name and filters, sorts and pages the pairs on their
// difference:
//
//   compare A, A, B   baseline A, C   ->   (A, A) (A, -) (B, -) (-, C)
//   where "-" is the placeholder: no name, "NA" times, zeros.
// The shown, sorted pairs are kept under both sides' databases, their generations, the
// baseline and the filters and order, so that a later page or a repeat is a slice of them.

#include <string>
#include <vector>

#include "common/KeptRows.h"
#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryOperatorHandler : public MemoryRequestHandler {
public:
    QueryMemoryOperatorHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // ---- Visible for testing ----

    // The rows of both sides paired by name, names in byte order; the rows move into the pairs.
    static std::vector<Protocol::MemoryOperatorComparison> MatchOperators(
        std::vector<Protocol::MemoryOperator> compare, std::vector<Protocol::MemoryOperator> baseline);
    // compare - baseline: figures rounded to three decimals, times as texts with three.
    static Protocol::MemoryOperator ComputeOperatorDiff(const Protocol::MemoryOperator& compare,
                                                        const Protocol::MemoryOperator& baseline);
    // The name, size and time-window conditions of compare mode.
    static bool IsComparisonShown(const Protocol::MemoryOperatorParams& params,
                                  const Protocol::MemoryOperatorComparison& row);
    // The shown rows, sorted on their differences when an order is given.
    static void FilterSort(const Protocol::MemoryOperatorParams& params,
                           std::vector<Protocol::MemoryOperatorComparison>& rows);
    // Bytes a kept list of pairs holds.
    static uint64_t KeptBytes(const std::vector<Protocol::MemoryOperatorComparison>& rows);

private:
    bool QueryOperators(Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database,
                        Protocol::MemoryOperatorComparisonResponse& response) const;
    bool QueryCompareOperators(Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database,
                               std::vector<Protocol::MemoryOperator>& compare,
                               std::vector<Protocol::MemoryOperator>& baseline) const;
    // The key of the compare rows `params` asks for, paging aside; empty (the error set) when
    // a side cannot be opened.
    std::string CompareKey(const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database) const;

    // A few filters and orders of one comparison, within the kept results' memory budget.
    static constexpr uint64_t KEPT_COMPARISONS = 4;
    KeptRows<Protocol::MemoryOperatorComparison> keptComparisons{KEPT_COMPARISONS, &KeptBytes};
};

}  // namespace Vorn::Module::Memory
