#pragma once
// "Memory/view/staticOpMemoryGraph": the static memory of one compiled graph after each node
// index (index, size in MB, total in MB). In compare mode both sides' curves are merged by
// node index, compared as numbers (10 after 9), "NULL" where a side lacks the index:
//
//   compare 0, 2   baseline 0, 1   ->   0: c c | b b    1: NULL NULL | b b    2: c c | NULL NULL

#include <vector>

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryStaticOperatorGraphHandler : public MemoryRequestHandler {
public:
    QueryMemoryStaticOperatorGraphHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // ---- Visible for testing ----
    static void MergeLegends(const Protocol::MemoryStaticOperatorGraphResponse& compare,
                             const Protocol::MemoryStaticOperatorGraphResponse& baseline,
                             Protocol::MemoryStaticOperatorGraphResponse& merged);
    static void MergeLines(const Protocol::MemoryStaticOperatorGraphResponse& compare,
                           const Protocol::MemoryStaticOperatorGraphResponse& baseline,
                           Protocol::MemoryStaticOperatorGraphResponse& merged);
};

}  // namespace Vorn::Module::Memory
