#pragma once
// The same kernel end-to-end chains as a profiler database and as an imported trace.
// Python thread 7, dequeue and VRAX thread 8, device stream 2; times in ns.
//
//   "<built-in method step>" 1000-9000 on thread 7, two API calls under it:
//     aten::add 1100-1900 > Enqueue 1200-1300 ~> Dequeue 2000-2900 >
//       vraxopbrqopCompileAndExecute (20) 2100-2800 > launch (21) 2200-2300 -> AddKernel 2600-2700
//                                                   > launch (22) 2400-2500 -> AddKernel 2750-2850
//     aten::mul 3100-3900 > Enqueue 3200-3300 ~> Dequeue 4000-4900 >
//       vraxopbrqopCompileAndExecute (40) 4100-4800 > launch (41) 4200-4300 -> MulKernel 4500-4600
//   "<built-in method relu>" 10000-14000: aten::relu > Enqueue ~> Dequeue > brqop call (60),
//     no launch: "fallback"
//   "<built-in method sub>" 15000-19000: aten::sub > Enqueue 15100-15600 ~> Dequeue 15200-16900
//     (starts before the enqueue ends: "non-monotonic") > brqop call (80) > launch (81) -> SubKernel
//   "<built-in method mm>" 19500-19990: aten::mm > Enqueue ~> Dequeue 20000-20950 >
//     brqnnMatMul (90) 20100-20900 > launch (91) 20200-20300 -> brqnnMatMul_k 20400-20600
//
// ">" encloses, "~>" is the "async_task_queue" flow (same connection id), "->" the
// "HostToDevice" flow. The profiler flavour keeps the Python operators' connection ids NULL and
// maps the first enqueue's stored 1001 through CONNECTION_IDS to 10.

#include <string>

#include "tests/support/JsonTraceText.h"

namespace Vorn::Test::KernelE2EFixture {

// Rows for ProfilerDbBuilder().Schema(); no SampleRows().
std::string ProfilerRows();
// Rows for TraceDbBuilder().Schema(): processes "Python", "VRAX" and "Zorbel Hardware",
// and flow points of "async_task_queue" and "HostToDevice".
std::string TraceRows();
// The same as a JSON trace to import: processes "Python" (pid 1), "VRAX" (pid 2) and "Zorbel
// Hardware" (pid 32, device 0) and the flows of both categories; more events may be added.
JsonTraceText JsonTrace();

}  // namespace Vorn::Test::KernelE2EFixture
