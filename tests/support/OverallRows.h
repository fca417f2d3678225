#pragma once
// Rows for a database written by scripts/gen_profiler_db.py that give "systemView/overall" a
// tree of every kind of node.

namespace Vorn::Test {

// What the generator leaves out and the overall reads: after the last task, a gap (free time),
// a communication operator with its task alone (not overlapped), and a kernel; the 'op' type of every host
// operator (the import adds the column empty), the cube metrics of every kernel with the
// 'aiv_vec_time' marker, matrix-multiply names for a third of the host operators, and
// communication task types (one in three a 'Notify_Wait', the others 'RDMASend').
inline constexpr const char* OVERALL_ROWS = R"SQL(
CREATE TEMP TABLE lastTask AS SELECT max(endNs) AS endNs FROM TASK;
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId)
    SELECT (SELECT endNs FROM lastTask) + 1000, (SELECT endNs FROM lastTask) + 3000, deviceId, connectionId, 990001,
        globalPid, taskType, contextId, streamId, taskId, modelId
    FROM TASK WHERE globalTaskId = (SELECT min(globalTaskId) FROM COMMUNICATION_TASK_INFO);
INSERT INTO COMMUNICATION_OP SELECT opName, (SELECT endNs FROM lastTask) + 1000, (SELECT endNs FROM lastTask) + 3000,
    connectionId, groupName, 990001, relay, retry, dataType, algType, count, opType
    FROM COMMUNICATION_OP WHERE opId = (SELECT min(opId) FROM COMMUNICATION_OP);
INSERT INTO COMMUNICATION_TASK_INFO SELECT name, 990001, taskType, planeId, groupName, notifyId, rdmaType, srcRank,
    dstRank, transportType, size, dataType, linkType, 990001, bandwidth, timestampNs
    FROM COMMUNICATION_TASK_INFO WHERE globalTaskId = (SELECT min(globalTaskId) FROM COMMUNICATION_TASK_INFO);
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId)
    SELECT (SELECT endNs FROM lastTask) + 5000, (SELECT endNs FROM lastTask) + 6000, deviceId, connectionId, 990002,
        globalPid, taskType, contextId, streamId, taskId, modelId
    FROM TASK WHERE globalTaskId = (SELECT min(globalTaskId) FROM COMPUTE_TASK_INFO);
INSERT INTO COMPUTE_TASK_INFO SELECT name, 990002, blockNum, mixBlockDim, taskType, opType, inputFormats,
    inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo FROM COMPUTE_TASK_INFO WHERE globalTaskId = (SELECT min(globalTaskId) FROM COMPUTE_TASK_INFO);
ALTER TABLE PYTORCH_API ADD COLUMN type INTEGER;
UPDATE PYTORCH_API SET type = 50001;
INSERT INTO STRING_IDS (id, value) VALUES (900001, 'aiv_vec_time'), (900002, 'aic_mac_time'),
    (900003, 'aic_total_time'), (900004, 'aten::matmul'), (900005, 'RDMASend');
UPDATE PYTORCH_API SET name = 900004 WHERE rowid % 3 = 0;
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value) SELECT globalTaskId, 900002, (globalTaskId % 4) * 0.5
    FROM COMPUTE_TASK_INFO;
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value) SELECT globalTaskId, 900003, 1.0 FROM COMPUTE_TASK_INFO;
UPDATE COMMUNICATION_TASK_INFO SET taskType = CASE globalTaskId % 3
    WHEN 0 THEN (SELECT id FROM STRING_IDS WHERE value = 'Notify_Wait') ELSE 900005 END;
)SQL";

}  // namespace Vorn::Test
