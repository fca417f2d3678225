#pragma once
// "Memory/leaks/traces": the Python-trace slices of one thread, compressed when the request
// allows it and there are more than maxTraceCount of them. Once the dump's parse has finished,
// the slices answered are kept, so a repeat is neither read nor compressed again; a new import
// or a reset (a new import generation) drops them.

#include <cstdint>
#include <string>

#include "common/KeptRows.h"
#include "modules/leaks/LodrinRequestHandler.h"
#include "protocol/LeakRecords.h"

namespace Vorn::Module::Lodrin {

class QueryLodrinPythonTraceHandler : public LodrinRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    uint64_t maxTraceCount = 20000;
    int32_t trimMode = 1;

private:
    static constexpr uint64_t KEPT_THREADS = 8;
    KeptResults<PythonTraceResult> keptTraces{KEPT_THREADS, [](const PythonTraceResult& result) {
                                                  uint64_t bytes = result.traces.capacity() * sizeof(PythonTraceSlice);
                                                  for (const PythonTraceSlice& slice : result.traces) {
                                                      bytes += slice.func.capacity();
                                                  }
                                                  return bytes;
                                              }};
};

}  // namespace Vorn::Module::Lodrin
