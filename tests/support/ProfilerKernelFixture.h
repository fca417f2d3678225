#pragma once
// Profiler databases for the kernel-details page, the communication kernel lookup and the
// advice queries, built with ProfilerDbBuilder (schema only, then these rows). Times are
// nanoseconds; the tests take TIME_OFFSET as the minimum timestamp.
//
// KernelDatabase(): host "host-k" + "uid1", session 500-9500, devices 0 and 1 (or 0 alone).
//   compute kernels (TASK rowid = global task id; block count blockNum / blockDim):
//     1 "MatMul_1"    AI_CORE  MatMul  2000-5000  dev 0  task 101  32 / 2   wait 0     8,16 FLOAT16 ND
//     2 "Cast_1"      AI_CPU   Cast    6000-6020  dev 0  task 102   1 / 64  wait 1000  1,8 INT64 NCHW -> FLOAT
//     3 "Add_1"       MIX_AIV  Add     7000-7500  dev 0  task 103  16 / 16  wait 500   8,16 FLOAT ND
//     4 "MatMul_0"    AI_CORE  MatMul   500-900   dev 0  task 104   8 / 8   (starts before the offset)
//     5 "MatMul_dev1" AI_CORE  MatMul  3000-4000  dev 1  task 105  32 / 2
//   communication operators (ROWID = opId), each with one task of the same connection:
//     1 "allReduce__12_1" group_a 4000-4800 wait 200, task 201 on dev 0 (TASK rowid 6)
//     2 "broadcast__7_2"  group_a 8000-8300 wait 0,   task 202 on dev 0 (TASK rowid 7)
//     3 "allReduce__12_1" group_b 4000-4800 wait 200, task 201 on dev 1 (TASK rowid 8)
//     4 "send_9"          group_b 9000-9100 no wait,  task 204 on dev 1 (TASK rowid 9)
//   Group names are the string ids 151 (group_a) and 152 (group_b).
//
// AdvisorDatabase(): devices 0 and 1. Every group below has exactly one item that overlaps
// [TIME_OFFSET, TIME_OFFSET + 1].
//   AI CPU tasks of device 0 (process 40, stream 3; ids 1-8) and device 1 (id 9):
//     1 Pad FLOAT->FLOAT 20 ns at 1000      2 Pad FLOAT->FLOAT 19 ns      3 Unique FLOAT 19 ns
//     4 Cast INT64->INT64 19 ns             5 Cast FLOAT->FLOAT 19 ns     6 Pad INT64->INT64 19 ns
//     7 Where INT64->INT64 19 ns            8 Cast INT64 30 ns on AI_CORE 9 Pad 25 ns on device 1
//   fusion run (device 0, process 50, stream 4, ids from 101): 25 "Relu" at 1000 + 100 i
//     (10 ns each), then Cast, LayerNorm, Cast, LayerNorm, Cast at 4000, 4100, ... 4400
//   operator-library tasks (AI_CORE, op type MatMul, stream 6, ids from 201):
//     "brqnnMatMul" 20 times: 12 on device 0 (process 60) and 8 on device 1 (process 61),
//         at 1000 + 200 i, 100 ns each
//     "brqnnAdd" 19 times: 10 on device 0, 9 on device 1, at 5000 + 200 i
//     "BRQNNConv" 20 times on device 0 at 8000 + 200 i
//   framework calls (PYTORCH_API):
//     thread 7: "aten::add" 1000-1100, "aten::mul" 1010-1020 (inside it), "npu::fast" 1100-1150
//     thread 8: "aten::relu" 2000-2100, "npu::fused" 2050-2080 (inside it)
//     thread 9: "Adam.step" 1000-1300, "SGD.step" 3000-3200 (depth 1), "torch.step" 3500-3600
//   runtime calls (VRAX_API, ENUM_API_TYPE 5000 "runtime"): 19 "vraxopbrqopCompileAndExecute"
//     of type 5000 at 1000 + 100 i (10 ns, thread 7); the same name of an unlisted type 9999;
//     "xBrqopCompileAndExecute" and "brqopCompileAndExecuteLater" of type 5000

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/ProfilerDbBuilder.h"

namespace Vorn::Test::ProfilerKernelFixture {

inline constexpr uint64_t TIME_OFFSET = 1000;
inline constexpr const char* HOST = "host-kuid1";

// NPU_INFO rows for the given device ids.
std::string Devices(std::initializer_list<int> ids);

std::string KernelRows();
// The framework calls go to PYTORCH_API, which a schema may leave out.
std::string AdvisorRows(bool withFrameworkCalls = true);

// One computing kernel of ComputingKernelRows: its type, core, start and duration (ns).
struct ComputingKernel {
    std::string type;
    std::string core;
    int64_t startNs = 0;
    int64_t durationNs = 0;
    int device = 0;
};

// TASK and COMPUTE_TASK_INFO rows (with their strings) of the kernels, named "k<i>" after
// their place in the list; ids start at 1. Needs the schema, not KernelRows().
std::string ComputingKernelRows(const std::vector<ComputingKernel>& kernels);

// Copy tasks of device 0 (TASK rowid = global task id 1001-1007, task type "MEMCPY_ASYNC",
// string id 900); ENUM_MEMCPY_OPERATION 1 "HtoD", 2 "DtoH" (3 is not listed):
//   1001 stream 10 HtoD 1 B 2000-2100   1002 stream 10 HtoD 1 B 2200-2400
//   1003 stream 10 HtoD 2 B 2500-2600   1004 stream 10 DtoH 4 B 3000-3300
//   1005 stream 9  DtoH 1 B 4000-4050   1006 stream 9  DtoH 2 B 4100-4200
//   1007 stream 9  operation 3 (no name), 8 B, 5000 with its end at 4900
// Needs the schema.
std::string MemcpyRows();

// The schema (with `options`), the rows and the devices.
ProfilerDbBuilder KernelDatabase(const ProfilerDbBuilder::SchemaOptions& options = {},
                                 std::initializer_list<int> devices = {0, 1});
ProfilerDbBuilder AdvisorDatabase(const ProfilerDbBuilder::SchemaOptions& options = {});

}  // namespace Vorn::Test::ProfilerKernelFixture
