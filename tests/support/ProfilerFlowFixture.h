#pragma once
// Rows for the flow and pipeline queries of a profiler database, added over
// ProfilerDbBuilder's SampleRows() (device 0, host thread 7, process 42):
//
//   Vorn::Test::ProfilerFlowFixture::Sample().Build(path);            // every piece below but the triple
//   builder.Schema().SampleRows().Sql(ProfilerFlowFixture::ForwardBackwardTripleRows());
//
// Connection ids and row ids of the pieces (the sample's own: TASK rows 1-3, KVIX_EVENTS row 1,
// COMMUNICATION_OP op 1, VRAX_API 100 and 101, PYTORCH_API rows 1-3, CONNECTION_IDS 1-3):
//   MarkerTaskRows            connection 500: marker KVIX_EVENTS row 2 (domain 3, "marker_step",
//                             3000-3900), task TASK row 4 (stream 7, device 0, 3100-3300, no compute
//                             info), runtime call VRAX_API 500 (3050-3090)
//   SecondDeviceOperatorRows  connection 600: operator op 2 ("allReduce_101_0_1", 5000-5400),
//                             TASK rows 5 (5000-5400) and 6 (5100-5400) on device 1, stream 4; VRAX_API 600
//                             (4900-4950)
//   ForwardBackwardRows       "op" calls (type 50001, "aten::linear", thread 7) in pairs of flows
//                             700-703, as two micro-batches of two operators, backward in reverse:
//                               flow 700: 10000-10100 -> 15200-15300   flow 701: 10200-10300 -> 15000-15100
//                               flow 702: 11000-11100 -> 16200-16300   flow 703: 11200-11300 -> 16000-16100
//                             (PYTORCH_API rows 4-11, CONNECTION_IDS ids 20-27)
//   ForwardBackwardTripleRows flow 710 of three "op" calls (20000-20100, 21000-21100, 22000-22100;
//                             ids 30-32) and flow 720 of one (ids 40)
//   StepTaskInfoRows          the table StepTaskInfo (name, startNs, endNs, type): ("step_1", 1000,
//                             1900, 1), ("step_1", 2000, 3000, 0), ("step_2", 4000, 3900, -2)
//   PointToPointRows          operators op 3 "trellop_send_1" (7000-7200, connection 800), op 4
//                             "trellop_receive_2" (7300-7500, 801), op 5 "trellop_batchsendrecv_3"
//                             (7600-7900, 802), op 6 without a name string (8000-8100, 803); tasks
//                             TASK rows 7-9 starting with ops 3-5 (device 0, process 42) and row 10
//                             (connection 800, 7050); COMMUNICATION_TASK_INFO: op 3 a MemcpyAsync
//                             (4096 bytes, SDMA, PEER) and a Reduce_Inline (1000, RDMA, ROCE), op 4 a
//                             Reduce_Inline (size -5, SDMA, ON_CHIP), "allReduce_101_0_1" a MemcpyAsync
//                             (op 1 is no "trellop" operator), op 5 none
// Each piece adds the names it uses (INSERT OR IGNORE, so pieces combine freely): 101
// "marker_step", 102 "trellop_send_1", 103 "trellop_receive_2", 104 "trellop_batchsendrecv_3",
// 105 "MemcpyAsync", 106 "Reduce_Inline", 107 "aten::linear".

#include <string>

#include "tests/support/ProfilerDbBuilder.h"

namespace Vorn::Test {

class ProfilerFlowFixture {
public:
    ProfilerFlowFixture() = delete;

    static std::string MarkerTaskRows();
    static std::string SecondDeviceOperatorRows();
    static std::string ForwardBackwardRows();
    static std::string ForwardBackwardTripleRows();
    static std::string StepTaskInfoRows();
    static std::string PointToPointRows();

    // Schema, SampleRows and every piece but ForwardBackwardTripleRows.
    static ProfilerDbBuilder Sample(const ProfilerDbBuilder::SchemaOptions& options = {});
};

}  // namespace Vorn::Test
