#pragma once
// The sample rank of ProfilerDbBuilder grown by everything the lane tree of a rank shows:
//
//   Vorn::Test::ProfilerLaneFixture::Sample().Build(path);          // lanes of every kind
//   Vorn::Test::ProfilerLaneFixture::Sample(withHostCore).Sql(ProfilerLaneFixture::HostCoreRows(descTable))
//
// Global thread ids hold the pid in their upper 32 bits: 7 is pid 0 tid 7, 180388626440 is
// pid 42 tid 8, 8589934601 is pid 2 tid 9. LaneRows() adds to ProfilerDbBuilder's SampleRows():
//   STRING_IDS   19 "default", 20 "comm_domain" (marker domains), 21 "1234" (a group named by
//                digits), 22 "read", 23 "write", 24 "hit"
//   VRAX_API     an "op" (50001) call on thread 7 (connection 102), besides its runtime calls
//   PYTORCH_API  a python-stack row (type 50003) on thread 7 at depth 2
//   OSRT_API     thread 7 and thread 180388626440
//   KVIX_EVENTS  markers of thread 7 in domain 19 (connection 100, task 1) and 20 (connection
//                101, task 2)
//   TASK         rowid 4: stream 2, connection 102, model 5, no marker; rowid 5: stream 3,
//                connection 301 (operator 2); rowid 6: stream 4, connection 400 (the sample's
//                marker of domain 0, which has no name)
//   COMMUNICATION_OP         operator 2 of group 21 on device 0
//   COMMUNICATION_TASK_INFO  operator 1 also on plane 1, operator 2 on plane 1
//   CCU          two rows of device 0
//   DPU_TASK     thread 7 on DPU device 0 (streams 1, 2) and 1 (stream 1); thread 8589934601
//                (known to no host table) on DPU device 0 stream 3
//   HBM          device 0: hbm 0 read, hbm 1 write; device 1: hbm 2 read
//   LLC          device 0: llc 0 hit
//   AICORE_FREQ  device 0: dies 0 and 1
//   UB           device 0: port 1
//   CPU_USAGE    cpus 0 and 1;  HOST_MEM_USAGE one sample
// HostCoreRows() (needs SchemaOptions::hostCoreDescTable) adds thread row 2 (tid 8 of pid 42,
// global tid 180388626440, a host lane's), the four thread-state descriptions (rows 2-5) and
// the two LLC ones (6 "LLC_Hits", 7 " llc cache misses "), and samples:
//   thread row 1: one complete 10 ms bucket at 1000 (3 + 2 + 0 + 1 = 6)
//   thread row 2: complete buckets at 2000 (4) and 20002000 (8); LLC samples at 2000 and 2600

#include <string>

#include "tests/support/ProfilerDbBuilder.h"

namespace Vorn::Test {

class ProfilerLaneFixture {
public:
    ProfilerLaneFixture() = delete;

    // Schema(options), SampleRows() and LaneRows().
    static ProfilerDbBuilder Sample(const ProfilerDbBuilder::SchemaOptions& options = {});
    static std::string LaneRows();
    // `descriptionTable`: the name SchemaOptions::hostCoreDescTable gave.
    static std::string HostCoreRows(const std::string& descriptionTable);
};

}  // namespace Vorn::Test
