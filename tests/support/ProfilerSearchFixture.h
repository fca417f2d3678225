#pragma once
// A profiler database for the slice-name search: a slice in every slice table, on devices 1
// and 2, and names that differ only in case, hold "%" or "_", or sit on no slice.
//
//   Vorn::Test::ProfilerSearchFixture::Builder().Build(path);
//
// Every start time is distinct (6 digits, so that PYTORCH_API's text times compare like the
// numbers they are); times run from 110000, the time offset the tests pass is 100000.
//
//   STRING_IDS  1 "MatMul"  2 "matmul"  3 "MATMUL_v2"  4 "Add_Relu"  5 "AddXRelu"  6 "load 100%"
//               7 "Notify_Wait"  8 "Memcpy"  9 "trellop_allReduce"  10 "ccu_gather"  11 "dpu_copy"
//               12 "LaunchKernel"  13 "range marker"  14 "aten::matmul"  15 "train.py(3): step"
//               16 "read"  17 "orphan_name" (no slice)  18 "SchedTask"  19 "" (empty)
//               20 "BulkKernel"  21 "group_a" (a group name, no slice)
//   TASK rowid (device, stream; name):
//     1 (1, 2; compute MatMul)   2 (1, 2; compute Add_Relu)   3 (1, 3; schedule SchedTask)
//     4 (1, 3; type Memcpy, connection 500 = the marker "range marker")
//     5 (1, 4; type Memcpy, communication task Notify_Wait of group 21 plane 0, op 7)
//     6 (1, 2; compute AddXRelu, ends 100 ns before it starts)
//     7 (2, 2; compute matmul)   8 (2, 2; type Memcpy)
//     9 (2, 4; type Memcpy, communication task Notify_Wait of group 21 plane 1, op 12)
//     10 (2, 2; compute MATMUL_v2)
//     11..74 (1, 5; type BulkKernel): 64 tasks from 200000, 1000 ns apart
//   COMMUNICATION_OP  opId (rowid) 7 trellop_allReduce group 21 device 1;  12 the same on device 2
//   CCU         rowid 1 ccu_gather device 1;  rowid 2 device 2
//   DPU_TASK    rowid 1 dpu_copy of lane "DPU_9_0" stream 1;  rowid 2 without dpuDeviceId
//   VRAX_API    connection (rowid) 100 LaunchKernel, 101 "load 100%"; thread 7, type 5000
//   KVIX_EVENTS rowid 1 "range marker", thread 7, domain 0, connection 500
//   PYTORCH_API rowid 1 aten::matmul (type 50001, thread 7);  2 train.py(3): step (type 50003,
//               thread 7);  3 MatMul (type NULL, thread 8)
//   OSRT_API    rowid 1 read;  rowid 2 the empty name; thread 7
//   NPU_INFO    1, 2 (only 1 with singleDevice);  HOST_INFO ("1234567890", "host-a")

#include <cstdint>

#include "tests/support/ProfilerDbBuilder.h"

namespace Vorn::Test {

class ProfilerSearchFixture {
public:
    static constexpr uint64_t TIME_OFFSET = 100000;
    static constexpr int BULK_TASKS = 64;

    // The profiler schema with the rows above.
    static ProfilerDbBuilder Builder(bool singleDevice = false);
};

}  // namespace Vorn::Test
