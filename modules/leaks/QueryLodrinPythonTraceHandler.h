#pragma once
// "Memory/leaks/traces": the Python-trace slices of one thread, compressed when the request
// allows it and there are more than maxTraceCount of them.

#include <cstdint>

#include "modules/leaks/LodrinRequestHandler.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinPythonTraceHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    uint64_t maxTraceCount = 20000;
    int32_t trimMode = 1;
};

}  // namespace Vorn::Module::Lodrin
