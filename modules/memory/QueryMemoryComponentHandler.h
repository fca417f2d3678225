#pragma once
// "Memory/view/component": the components whose reserved memory peaks at 100 MB or more,
// each with its peak and the time it was first reached, one page of them. In compare mode
// the rank's and the baseline's components are matched by name (byte order) and every row
// holds both records and their difference; a one-sided component faces a placeholder
// ("", "NA", 0).

#include <vector>

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryComponentHandler : public MemoryRequestHandler {
public:
    QueryMemoryComponentHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // ---- Visible for testing ----
    static std::vector<Protocol::MemoryComponentComparison> MergeComponents(
        const std::vector<Protocol::MemoryComponent>& compare, const std::vector<Protocol::MemoryComponent>& baseline);
    static Protocol::MemoryComponentComparison CompareComponent(const Protocol::MemoryComponent& compare,
                                                                const Protocol::MemoryComponent& baseline);
    // Sorts on the differences, pages (the total stays the merged count) and adds the
    // columns with "Source" after "Component".
    void FillCompareResponse(const Protocol::MemoryComponentParams& params,
                             std::vector<Protocol::MemoryComponentComparison>& rows,
                             Protocol::MemoryComponentComparisonResponse& response) const;

private:
    bool QueryCompareComponents(Protocol::MemoryComponentParams& params, VirtualMemoryDataBase& database,
                                std::vector<Protocol::MemoryComponent>& compare,
                                std::vector<Protocol::MemoryComponent>& baseline) const;

    std::vector<Protocol::MemoryColumnAttr> columns;
};

}  // namespace Vorn::Module::Memory
