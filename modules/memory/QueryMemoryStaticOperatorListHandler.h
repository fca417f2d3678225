#pragma once
// "Memory/view/staticOpMemoryList": one page of a graph's static operators, filtered by name,
// size (stored KB) and node range in the database. In compare mode both sides are paired by
// name in arrival order (the rank's second row of a name faces a placeholder when the
// baseline has one), and the handler filters (exact-case name on the difference, size in
// MB, node range on both sides), sorts and pages the pairs.

#include <vector>

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryStaticOperatorListHandler : public MemoryRequestHandler {
public:
    QueryMemoryStaticOperatorListHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // ---- Visible for testing ----
    static std::vector<Protocol::MemoryStaticOperatorComparison> MergeOperators(
        const std::vector<Protocol::MemoryStaticOperator>& compare,
        const std::vector<Protocol::MemoryStaticOperator>& baseline);
    static Protocol::MemoryStaticOperatorComparison CompareOperator(const Protocol::MemoryStaticOperator& compare,
                                                                    const Protocol::MemoryStaticOperator& baseline);
    static bool MatchesFilters(const Protocol::StaticOperatorListParams& params,
                               const Protocol::MemoryStaticOperatorComparison& row);
    static void FilterSortAndPage(const Protocol::StaticOperatorListParams& params,
                                  std::vector<Protocol::MemoryStaticOperatorComparison>& rows,
                                  Protocol::MemoryStaticOperatorListCompResponse& response);
};

}  // namespace Vorn::Module::Memory
