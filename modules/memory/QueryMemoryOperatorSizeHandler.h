#pragma once
// "Memory/view/operatorSize": the smallest and largest operator block of a rank in KB, the
// bounds of the operator view's size filter, rounded outwards (1.25 .. 10.5 -> 1 .. 11). In
// compare mode the bounds of a compare size minus a baseline size: 2..8 against 1..5 -> -3..7.

#include "modules/memory/MemoryRequestHandler.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

class QueryMemoryOperatorSizeHandler : public MemoryRequestHandler {
public:
    QueryMemoryOperatorSizeHandler();
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

private:
    bool QueryCompareSizes(Protocol::MemoryOperatorSizeRequest& params, VirtualMemoryDataBase& database,
                           Protocol::MemoryOperatorSizeResponse& response) const;
};

}  // namespace Vorn::Module::Memory
