#pragma once
// The working state of one system-view overall (or more-details) computation: created per
// request by the caller, handed by reference to the repository and the computation, dropped
// at the end of the request.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/timeline/kernel/ComputingKernel.h"
#include "modules/timeline/sql/StatTreeNumbers.h"

namespace Vorn::Module::Timeline {

// A host operator that can launch cube work.
struct CpuCubeOperator {
    std::string name;             // as stored
    bool isCubeOperator = false;  // always true inside a list: only such operators are kept
    bool isBuiltinCube = false;   // a built-in test matched; else a custom rule did
    uint64_t ruleIndex = 0;       // the first matching custom rule (when not built-in)
    uint64_t trackId = 0;         // host thread
    uint64_t start = 0;           // ns, absolute
    uint64_t end = 0;
};

// The ratio base and node ids come from StatTreeNumbers, which the shared trace queries take.
struct OverallMetricsContext : StatTreeNumbers {
    std::vector<CpuCubeOperator> cpuCubeOperators;  // by start, then end
    std::vector<OverallKernelEvent> kernelEvents;   // by flowStartTime
    uint64_t backwardTrackId = 0;                   // host thread where backward flows end; 0 when none
    std::vector<OverallKernelEvent> overlapRows;
    bool succeeded = false;     // outcome of the more-details path
    uint32_t maxSummaryDepth = 5;
    int32_t nsPerUs = 1000;
};

// Another name of the same record.
using SystemViewOverallContext = OverallMetricsContext;

}  // namespace Vorn::Module::Timeline
