#pragma once
// The JSON trace of one rank of a mixture-of-experts job, from which a cluster import derives
// the "profiling" heat map: two passes, a dense prefill layer, then a prefill layer with one
// expert call whose kernel lasts `kernelUs` microseconds.

#include <string>

#include "tests/support/JsonTraceText.h"

namespace Vorn::Test {

inline std::string MoeTrace(double kernelUs)
{
    JsonTraceText trace;
    trace.Process(1, "VRAX").Thread(1, 1, "host");
    trace.Process(2, "Zorbel Hardware").Thread(2, 5, "Stream 5");
    for (int pass = 0; pass < 2; ++pass) {
        const double at = 100.0 + 100.0 * pass;
        trace.Slice(1, 1, "Prefill_layer::Execute", at, 5)
            .Slice(1, 1, "Prefill_layer::Execute", at + 10, 5)
            .Slice(1, 1, "brqnnGroupedMatmulV4", at + 20, 5)
            .Slice(1, 1, "LmHead::Execute", at + 30, 5);
        trace.Slice(2, 5, "brqnnGroupedMatmulV4_GroupedMatmul_GroupedMatmul", at + 22, kernelUs);
    }
    return trace.Text();
}

}  // namespace Vorn::Test
