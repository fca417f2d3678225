#include "tests/support/ProfilerLaneFixture.h"

namespace Vorn::Test {

ProfilerDbBuilder ProfilerLaneFixture::Sample(const ProfilerDbBuilder::SchemaOptions& options)
{
    ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows().Sql(LaneRows());
    return builder;
}

std::string ProfilerLaneFixture::LaneRows()
{
    return "INSERT INTO STRING_IDS(id, value) VALUES (19, 'default'), (20, 'comm_domain'), (21, '1234'), "
           "(22, 'read'), (23, 'write'), (24, 'hit');\n"
           "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES "
           "(4000, 4100, 50001, 7, 102, 11, 0);\n"
           "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
           "(1000, 1100, 7, 50003, NULL, 13, 0), (1010, 1090, 7, 50003, NULL, 14, 2);\n"
           "INSERT INTO OSRT_API(name, globalTid, startNs, endNs) VALUES (2, 7, 1500, 1600), "
           "(3, 180388626440, 1700, 1800);\n"
           "INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, "
           "domainId, connectionId, depth) VALUES (2600, 2900, 0, 2, 0, 14, 7, 7, 19, 100, 0), "
           "(3500, 3800, 0, 3, 0, 14, 7, 7, 20, 101, 0);\n"
           "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
           "streamId, taskId, modelId, depth) VALUES (4100, 4300, 0, 102, 4, 42, 7, 0, 2, 14, 5, 0), "
           "(4700, 4900, 0, 301, 5, 42, 17, 0, 3, 15, 0, 0), (5000, 5100, 0, 400, 6, 42, 7, 0, 4, 16, 0, 0);\n"
           "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, "
           "retry, dataType, algType, count, opType, waitNs, opConnectionId) VALUES "
           "(4, 4700, 4900, 301, 21, 2, 0, 0, 0, 3, 6, 512, 0, 0, '301');\n"
           "INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, opId) VALUES "
           "(17, 3, 0, 1, 5, 1), (17, 5, 0, 1, 21, 2);\n"
           "INSERT INTO CCU(deviceId, globalTaskId, name, startNs, endNs, args) VALUES (0, 7, 16, 5200, 5300, NULL), "
           "(0, 8, 16, 5400, 5500, NULL);\n"
           "INSERT INTO DPU_TASK(dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, taskId, opName, "
           "args, depth) VALUES (0, 7, 5600, 5700, 9, 1, 1, 16, NULL, 0), (0, 7, 5700, 5800, 10, 2, 2, 16, NULL, 1), "
           "(1, 7, 5800, 5900, 11, 1, 3, 16, NULL, 0), (0, 8589934601, 5900, 6000, 12, 3, 4, 16, NULL, 0);\n"
           "INSERT INTO HBM(timestampNs, deviceId, hbmId, type, bandwidth) VALUES (1000, 0, 0, 22, 10), "
           "(1000, 0, 1, 23, 20), (1000, 1, 2, 22, 30);\n"
           "INSERT INTO LLC(timestampNs, deviceId, llcId, mode, hitRate, throughput) VALUES (1000, 0, 0, 24, 0.5, 100);\n"
           "INSERT INTO AICORE_FREQ(timestampNs, deviceId, freq, dieId) VALUES (1000, 0, 1800, 0), (1000, 0, 1700, 1);\n"
           "INSERT INTO UB(timestampNs, deviceId, portId, rxUdmaBind, txUdmaBind) VALUES (1000, 0, 1, 5, 6);\n"
           "INSERT INTO CPU_USAGE(timestampNs, cpuId, usage) VALUES (1000, 0, 12.5), (1000, 1, 40);\n"
           "INSERT INTO HOST_MEM_USAGE(timestampNs, usage) VALUES (1000, 60);";
}

std::string ProfilerLaneFixture::HostCoreRows(const std::string& descriptionTable)
{
    return "INSERT INTO HOST_CORE_THREAD(id, tid, pid, name, process_id, global_tid, start_ts, end_ts) VALUES "
           "(2, 8, 42, 'worker-8', 1, 180388626440, 300, 8000);\n"
           "INSERT INTO " + descriptionTable + "(id, name, unit) VALUES (2, 'Active Time', 'ns'), "
           "(3, 'Wait Time', 'ns'), (4, 'Preemption Time', 'ns'), (5, 'Unknown Time', 'ns'), (6, 'LLC_Hits', ''), "
           "(7, ' llc cache misses ', '');\n"
           "INSERT INTO HOST_CORE_METRIC(tid_id, desc_id, ts, value) VALUES "
           "(1, 2, 1000, 3), (1, 3, 1000, 2), (1, 4, 1000, 0), (1, 5, 1000, 1), "
           "(2, 2, 2000, 1), (2, 3, 2000, 1), (2, 4, 2000, 1), (2, 5, 2000, 1), "
           "(2, 2, 20002000, 2), (2, 3, 20002000, 2), (2, 4, 20002000, 2), (2, 5, 20002000, 2), "
           "(2, 6, 2000, 10), (2, 7, 2000, 1), (2, 6, 2600, 12), (2, 7, 2600, 2);";
}

}  // namespace Vorn::Test
