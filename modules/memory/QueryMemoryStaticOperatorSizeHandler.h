#pragma once
// "Memory/view/staticOpMemorySize": the smallest and largest stored size (KB) of a graph's
// static operators, rounded outwards (0.4 .. 1023.6 -> 0 .. 1024); in compare mode the
// bounds of a compare size minus a baseline size. A profiler database has none (3119).

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryStaticOperatorSizeHandler : public MemoryRequestHandler {
public:
    QueryMemoryStaticOperatorSizeHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

private:
    bool QueryCompareSizes(Protocol::MemoryStaticOperatorSizeRequest& params, VirtualMemoryDataBase& database,
                           Protocol::MemoryStaticOperatorSizeResponse& response) const;
};

}  // namespace Vorn::Module::Memory
