#include "tests/support/ProfilerSearchFixture.h"

#include <string>

namespace Vorn::Test {

namespace {

const char* SEARCH_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'MatMul'), (2, 'matmul'), (3, 'MATMUL_v2'), (4, 'Add_Relu'),
    (5, 'AddXRelu'), (6, 'load 100%'), (7, 'Notify_Wait'), (8, 'Memcpy'), (9, 'trellop_allReduce'),
    (10, 'ccu_gather'), (11, 'dpu_copy'), (12, 'LaunchKernel'), (13, 'range marker'), (14, 'aten::matmul'),
    (15, 'train.py(3): step'), (16, 'read'), (17, 'orphan_name'), (18, 'SchedTask'), (19, ''), (20, 'BulkKernel'),
    (21, 'group_a');
INSERT INTO HOST_INFO (hostUid, hostName) VALUES ('1234567890', 'host-a');
INSERT INTO SESSION_TIME_INFO (startTimeNs, endTimeNs) VALUES (100000, 300000);
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth) VALUES
    (110000, 110500, 1, 4294967295, 1, 42, 8, 0, 2, 1, 0, 0),
    (111000, 111400, 1, 4294967295, 2, 42, 8, 0, 2, 2, 0, 1),
    (112000, 112300, 1, 4294967295, 3, 42, 8, 0, 3, 3, 0, 0),
    (113000, 113200, 1, 500, 4, 42, 8, 0, 3, 4, 0, 0),
    (114000, 114600, 1, 4294967295, 5, 42, 8, 0, 4, 5, 0, 0),
    (115000, 114900, 1, 4294967295, 6, 42, 8, 0, 2, 6, 0, 0),
    (116000, 116500, 2, 4294967295, 7, 42, 8, 0, 2, 7, 0, 0),
    (117000, 117300, 2, 4294967295, 8, 42, 8, 0, 2, 8, 0, 0),
    (118000, 118400, 2, 4294967295, 9, 42, 8, 0, 4, 9, 0, 0),
    (119000, 119100, 2, 4294967295, 10, 42, 8, 0, 2, 10, 0, 0);
WITH RECURSIVE bulk(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM bulk WHERE n < 63)
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth)
    SELECT 200000 + n * 1000, 200100 + n * 1001, 1, 4294967295, 100 + n, 42, 20, 0, 5, 100 + n, 0, 0 FROM bulk;
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, taskType, opType) VALUES
    (1, 1, 8, 1), (4, 2, 8, 4), (5, 6, 8, 5), (2, 7, 8, 2), (3, 10, 8, 3);
INSERT INTO COMMUNICATION_SCHEDULE_TASK_INFO (name, globalTaskId, taskType, opType) VALUES (18, 3, 8, 18);
INSERT INTO COMMUNICATION_TASK_INFO (name, globalTaskId, taskType, planeId, groupName, opId) VALUES
    (7, 5, 7, 0, 21, 7), (7, 9, 7, 1, 21, 12);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, deviceId) VALUES
    (9, 120000, 120800, 600, 21, 7, 1), (9, 121000, 121500, 601, 21, 12, 2);
INSERT INTO CCU (deviceId, globalTaskId, name, startNs, endNs) VALUES (1, 1, 10, 122000, 122200),
    (2, 7, 10, 123000, 123100);
INSERT INTO DPU_TASK (dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, taskId, opName, depth) VALUES
    (0, 9, 124000, 124300, 1, 1, 1, 11, 0), (NULL, 9, 124500, 124600, 2, 1, 2, 11, 0);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (125000, 125400, 5000, 7, 100, 12, 0), (125500, 125600, 5000, 7, 101, 6, 1);
INSERT INTO KVIX_EVENTS (startNs, endNs, eventType, message, globalTid, endGlobalTid, domainId, connectionId, depth)
    VALUES (126000, 126900, 2, 13, 7, 7, 0, 500, 0);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES
    ('127000', '127800', 7, 50001, 1, 14, 0), ('128000', '128300', 7, 50003, 2, 15, 1),
    ('129000', '129200', 8, NULL, 3, 1, 0);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (16, 7, 130000, 130050), (19, 7, 131000, 131010);
)SQL";

}  // namespace

ProfilerDbBuilder ProfilerSearchFixture::Builder(bool singleDevice)
{
    ProfilerDbBuilder builder;
    builder.Schema().Sql(SEARCH_ROWS).Sql(singleDevice
                                              ? "INSERT INTO NPU_INFO (id, name) VALUES (1, 'NPU 1');"
                                              : "INSERT INTO NPU_INFO (id, name) VALUES (1, 'NPU 1'), (2, 'NPU 2');");
    return builder;
}

}  // namespace Vorn::Test
