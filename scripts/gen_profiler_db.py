#!/usr/bin/env python3
"""Writes a synthetic profiler database: the SQLite file an accelerator profiler leaves for one
rank, in the raw form (before an import adds its derived columns), for benchmarks and tests.

    python3 scripts/gen_profiler_db.py --tasks 10000000 --devices 1 --streams 8 \\
        --communication-ops 100000 --seed 7 --out /tmp/profiler_10m.db

Contents, the same for the same arguments:
  TASK                    --tasks device tasks over --devices devices. Per device, the last
                          stream carries the communication tasks (--tasks-per-op per operator),
                          the others the compute kernels; rows come roughly in time order.
  COMPUTE_TASK_INFO       one row per compute kernel; its operator type is the kernel's name,
                          or with --fusion-share P, for about P percent of the kernels (picked
                          from the task id, so every other row stays the same) one of the types
                          the fusion rules look for ("Cast", "LayerNorm", "Transpose",
                          "GatherElement"), so that runs of them occur.
  COMMUNICATION_OP        --communication-ops operators, spread over the devices and in time,
  COMMUNICATION_TASK_INFO with their tasks (sharing the operator's connection id).
  VRAX_API                one runtime launch call per compute kernel (same connection id).
  PYTORCH_API             one framework operator per --kernels-per-op kernels, CONNECTION_IDS.
  KVIX_EVENTS             one marker range per --kernels-per-marker kernels, and --linked-markers
                          marker events that share a kernel's connection id (domains 0 to 3).
  HBM                     --hbm-samples bandwidth samples over the devices, 4 HBMs, read and write.
  NUMA_TITLES_NAMES,      only with --numa-levels: the host's platform metrics. Two sockets of two
  NUMA_LEVELS_HIERARCHY_  NUMA nodes each; --numa-levels levels going round the nodes and the
  NAMES, NUMA_METRICS,    metric titles (every tenth a socket-level metric); --numa-samples
  NUMA_SCALING_VALUES     samples going round the levels, one round per millisecond, values in
                          steps of 0.5 between 0 and 20; one scale maximum per level.

  TASK_PMU_INFO           --pmu-metrics counter values per compute kernel ("aicore_time", then
                          "pmu_metric_1", ...); none by default.
  STRING_IDS, NPU_INFO, HOST_INFO, META_DATA, SESSION_TIME_INFO, RANK_DEVICE_MAP and the
  enumeration tables; every other table of the profiler's schema exists, empty (the metric
  tables of the counter lanes among them).

Communication operators belong to --groups groups ("group_0", "group_1", ...), each group with
operators on every device, and the tasks of one operator go round the --planes planes.

No indexes are created: the profiler's files may come without them. Times are nanoseconds
from a fixed epoch-like start.
"""

import argparse
import os
import random
import sqlite3
import sys

START_NS = 1_700_000_000_000_000_000

NETWORK_PORT_COLUMNS = (
    "timestampNs INTEGER, deviceId INTEGER, bandwidth NUMERIC, rxPacketRate NUMERIC, rxByteRate NUMERIC, "
    "rxPackets NUMERIC, rxBytes NUMERIC, rxErrors NUMERIC, rxDropped NUMERIC, txPacketRate NUMERIC, "
    "txByteRate NUMERIC, txPackets NUMERIC, txBytes NUMERIC, txErrors NUMERIC, txDropped NUMERIC, funcId NUMERIC")

# The memory tables besides MEMORY_RECORD and NPU_MEM (written without rows here).
NPU_MODULE_MEM_COLUMNS = "moduleId INTEGER, totalReserved INTEGER, timestampNs INTEGER, deviceId INTEGER"
OP_MEMORY_COLUMNS = (
    "name INTEGER, size INTEGER, allocationTime INTEGER, releaseTime INTEGER, activeReleaseTime INTEGER, "
    "duration INTEGER, activeDuration INTEGER, allocationTotalAllocated INTEGER, allocationTotalReserved INTEGER, "
    "allocationTotalActive INTEGER, releaseTotalAllocated INTEGER, releaseTotalReserved INTEGER, "
    "releaseTotalActive INTEGER, streamPtr INTEGER, deviceId INTEGER")

# The metric tables of the counter lanes: samples by timestampNs, the device tables also by deviceId.
METRIC_TABLES = [
    ("CPU_USAGE", "timestampNs INTEGER, cpuId INTEGER, usage NUMERIC"),
    ("CPU_FREQ", "timestampNs INTEGER, cpuId INTEGER, freq NUMERIC"),
    ("HOST_DISK_USAGE", "timestampNs INTEGER, usage NUMERIC"),
    ("HOST_MEM_USAGE", "timestampNs INTEGER, usage NUMERIC"),
    ("HOST_NETWORK_USAGE", "timestampNs INTEGER, usage NUMERIC"),
    ("AICORE_FREQ", "timestampNs INTEGER, deviceId INTEGER, freq NUMERIC, dieId INTEGER"),
    ("ACC_PMU",
     "timestampNs INTEGER, deviceId INTEGER, accId INTEGER, readBwLevel NUMERIC, writeBwLevel NUMERIC, "
     "readOstLevel NUMERIC, writeOstLevel NUMERIC"),
    ("DDR", "timestampNs INTEGER, deviceId INTEGER, read NUMERIC, write NUMERIC"),
    ("SOC_BANDWIDTH_LEVEL", "timestampNs INTEGER, deviceId INTEGER, l2BufferBwLevel NUMERIC, mataBwLevel NUMERIC"),
    ("NPU_MEM", "timestampNs INTEGER, deviceId INTEGER, type INTEGER, ddr NUMERIC, hbm NUMERIC"),
    ("HBM", "timestampNs INTEGER, deviceId INTEGER, hbmId INTEGER, type INTEGER, bandwidth NUMERIC"),
    ("LLC", "timestampNs INTEGER, deviceId INTEGER, llcId INTEGER, mode INTEGER, hitRate NUMERIC, throughput NUMERIC"),
    ("SAMPLE_PMU_TIMELINE",
     "timestampNs INTEGER, deviceId INTEGER, coreType INTEGER, coreId INTEGER, freq NUMERIC, usage NUMERIC, "
     "totalCycle NUMERIC"),
    ("NIC", NETWORK_PORT_COLUMNS),
    ("ROCE", NETWORK_PORT_COLUMNS),
    ("NETDEV_STATS",
     "timestampNs INTEGER, deviceId INTEGER, roceTxPkt NUMERIC, roceRxPkt NUMERIC, roceTxErrPkt NUMERIC, "
     "roceRxErrPkt NUMERIC, roceTxCnpPkt NUMERIC, roceRxCnpPkt NUMERIC, roceNewPktRty NUMERIC, nicTxByte NUMERIC, "
     "nicTxBandwidth NUMERIC, nicRxByte NUMERIC, nicRxBandwidth NUMERIC, macTxPfcPkt NUMERIC, macRxPfcPkt NUMERIC, "
     "macTxByte NUMERIC, macTxBandwidth NUMERIC, macRxByte NUMERIC, macRxBandwidth NUMERIC, macTxBadByte NUMERIC, "
     "macRxBadByte NUMERIC"),
    ("PCIE",
     "timestampNs INTEGER, deviceId INTEGER, txPostMin NUMERIC, txPostMax NUMERIC, txPostAvg NUMERIC, "
     "rxPostMin NUMERIC, rxPostMax NUMERIC, rxPostAvg NUMERIC, txNonpostMin NUMERIC, txNonpostMax NUMERIC, "
     "txNonpostAvg NUMERIC, rxNonpostMin NUMERIC, rxNonpostMax NUMERIC, rxNonpostAvg NUMERIC, txCplMin NUMERIC, "
     "txCplMax NUMERIC, txCplAvg NUMERIC, rxCplMin NUMERIC, rxCplMax NUMERIC, rxCplAvg NUMERIC, "
     "txNonpostLatencyMin NUMERIC, txNonpostLatencyMax NUMERIC, txNonpostLatencyAvg NUMERIC"),
    ("PLOVEX", "timestampNs INTEGER, deviceId INTEGER, txThroughput NUMERIC, rxThroughput NUMERIC"),
    ("QOS", "timestampNs INTEGER, deviceId INTEGER, eventName INTEGER, bandwidth NUMERIC, dieId INTEGER"),
    ("SIO",
     "timestampNs INTEGER, deviceId INTEGER, name INTEGER, rxDat NUMERIC, txDat NUMERIC, rxReq NUMERIC, "
     "txReq NUMERIC, rxRsp NUMERIC, txRsp NUMERIC, rxSnp NUMERIC, txSnp NUMERIC"),
    ("UB", "timestampNs INTEGER, deviceId INTEGER, portId INTEGER, rxUdmaBind NUMERIC, txUdmaBind NUMERIC"),
]
HBMS = 4
MARKER_DOMAINS = 4

# The profiler's tables in the raw form: the columns an import adds (depth, PYTORCH_API.type,
# the wait-time and dimension columns, COMMUNICATION_OP.deviceId/waitNs/opConnectionId) are
# absent. Kept equal to the raw form of the test fixture builder (a test compares them).
TABLES = [
    ("STRING_IDS", "id INTEGER PRIMARY KEY, value TEXT"),
    ("ENUM_API_TYPE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("ENUM_TRELL_DATA_TYPE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("ENUM_TRELL_LINK_TYPE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("ENUM_TRELL_RDMA_TYPE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("ENUM_TRELL_TRANSPORT_TYPE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("ENUM_KVIX_EVENT_TYPE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("HOST_INFO", "hostUid TEXT, hostName TEXT"),
    ("NPU_INFO", "id INTEGER PRIMARY KEY, name TEXT"),
    ("PYTORCH_API",
     "startNs TEXT, endNs TEXT, globalTid INTEGER, connectionId INTEGER, name INTEGER, sequenceNumber INTEGER, "
     "fwdThreadId INTEGER, inputDtypes INTEGER, inputShapes INTEGER, callchainId INTEGER"),
    ("PYTORCH_CALLCHAINS", "id INTEGER, stack INTEGER, stackDepth INTEGER"),
    ("CONNECTION_IDS", "id INTEGER, connectionId INTEGER"),
    ("VRAX_API",
     "startNs INTEGER, endNs INTEGER, type INTEGER, globalTid INTEGER, connectionId INTEGER PRIMARY KEY, "
     "name INTEGER"),
    ("TASK",
     "startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, globalTaskId INTEGER, "
     "globalPid INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER, taskId INTEGER, modelId INTEGER"),
    ("COMPUTE_TASK_INFO",
     "name INTEGER, globalTaskId INTEGER PRIMARY KEY, blockNum INTEGER, mixBlockDim INTEGER, taskType INTEGER, "
     "opType INTEGER, inputFormats INTEGER, inputDataTypes INTEGER, inputShapes INTEGER, outputFormats INTEGER, "
     "outputDataTypes INTEGER, outputShapes INTEGER, attrInfo INTEGER"),
    ("TASK_PMU_INFO", "globalTaskId INTEGER, name INTEGER, value NUMERIC, timestampNs INTEGER"),
    ("COMMUNICATION_OP",
     "opName INTEGER, startNs INTEGER, endNs INTEGER, connectionId INTEGER, groupName INTEGER, "
     "opId INTEGER PRIMARY KEY, relay INTEGER, retry INTEGER, dataType INTEGER, algType INTEGER, count NUMERIC, "
     "opType INTEGER"),
    ("COMMUNICATION_TASK_INFO",
     "name INTEGER, globalTaskId INTEGER, taskType INTEGER, planeId INTEGER, groupName INTEGER, notifyId INTEGER, "
     "rdmaType INTEGER, srcRank INTEGER, dstRank INTEGER, transportType INTEGER, size INTEGER, dataType INTEGER, "
     "linkType INTEGER, opId INTEGER, bandwidth NUMERIC, timestampNs INTEGER"),
    ("GC_RECORD", "startNs INTEGER, endNs INTEGER, globalTid INTEGER"),
    ("KVIX_EVENTS",
     "startNs INTEGER, endNs INTEGER, eventType INTEGER, rangeId INTEGER, category INTEGER, message INTEGER, "
     "globalTid INTEGER, endGlobalTid INTEGER, domainId INTEGER, connectionId INTEGER"),
    ("CCU", "deviceId INTEGER, globalTaskId INTEGER, name INTEGER, startNs INTEGER, endNs INTEGER, args INTEGER"),
    ("DPU_TASK",
     "dpuDeviceId INTEGER, globalTid INTEGER, startNs INTEGER, endNs INTEGER, globalTaskId INTEGER, "
     "streamId INTEGER, taskId INTEGER, opName INTEGER, args INTEGER"),
    ("MEMCPY_INFO", "globalTaskId NUMERIC, size NUMERIC, memcpyOperation NUMERIC"),
    ("OSRT_API", "name INTEGER, globalTid NUMERIC, startNs INTEGER, endNs INTEGER"),
    ("COMMUNICATION_SCHEDULE_TASK_INFO",
     "name INTEGER, globalTaskId INTEGER PRIMARY KEY, taskType INTEGER, opType INTEGER"),
    ("META_DATA", "name TEXT PRIMARY KEY, value TEXT"),
    ("SESSION_TIME_INFO", "startTimeNs INTEGER, endTimeNs INTEGER"),
    ("RANK_DEVICE_MAP", "rankId INTEGER, deviceId INTEGER"),
    ("MEMORY_RECORD",
     "component INTEGER, timestamp INTEGER, totalAllocated INTEGER, totalReserved INTEGER, totalActive INTEGER, "
     "streamPtr INTEGER, deviceId INTEGER"),
    ("NPU_MODULE_MEM", NPU_MODULE_MEM_COLUMNS),
    ("ENUM_MODULE", "id INTEGER PRIMARY KEY, name TEXT"),
    ("OP_MEMORY", OP_MEMORY_COLUMNS),
    ("StepTraceTime", "deviceId INTEGER, stepId INTEGER, startNs INTEGER, endNs INTEGER"),
    ("ENUM_MEMCPY_OPERATION", "id INTEGER PRIMARY KEY, name TEXT"),
] + METRIC_TABLES

# STRING_IDS: fixed names first, then kernel and operator names.
TASK_KINDS = ["KERNEL_AIVEC", "KERNEL_AICORE", "KERNEL_MIX_AIC", "Notify_Wait", "Memcpy", "EVENT_RECORD"]
FIXED_NAMES = TASK_KINDS + ["LaunchKernel", "allReduce", "allGather", "group_0", "RING", "step", "forward"]
KERNEL_NAMES = 400
OPERATOR_NAMES = 120
FUSION_TYPES = ["Cast", "LayerNorm", "Transpose", "GatherElement"]

HOST_PID = 4242
HOST_TID = 4243
RUNTIME_API_TYPE = 5000
OPERATOR_API_TYPE = 50001


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tasks", type=int, required=True, help="device tasks in TASK (10^4 .. 10^7)")
    parser.add_argument("--devices", type=int, default=1)
    parser.add_argument("--streams", type=int, default=8, help="streams per device, the last one communication")
    parser.add_argument("--communication-ops", type=int, default=None,
                        help="communication operators (default: tasks / 100)")
    parser.add_argument("--tasks-per-op", type=int, default=4, help="communication tasks per operator")
    parser.add_argument("--kernels-per-op", type=int, default=4, help="kernels per framework operator")
    parser.add_argument("--kernels-per-marker", type=int, default=1000)
    parser.add_argument("--linked-markers", type=int, default=0,
                        help="marker events sharing a kernel's connection id, spread over the kernels")
    parser.add_argument("--groups", type=int, default=1, help="communication groups")
    parser.add_argument("--planes", type=int, default=1, help="planes the tasks of an operator go round")
    parser.add_argument("--kernel-names", type=int, default=KERNEL_NAMES, help="distinct kernel names")
    parser.add_argument("--hbm-samples", type=int, default=0, help="rows of the HBM metric table")
    parser.add_argument("--numa-levels", type=int, default=0, help="platform-metric levels (0: no NUMA tables)")
    parser.add_argument("--numa-samples", type=int, default=0, help="rows of NUMA_METRICS")

    parser.add_argument("--pmu-metrics", type=int, default=0,
                        help="hardware-counter metrics per compute kernel in TASK_PMU_INFO (the first 'aicore_time')")
    parser.add_argument("--fusion-share", type=int, default=0,
                        help="percent of kernels whose operator type is a fusion rule's (0 .. 100)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True, help="the database file to write (replaced)")
    arguments = parser.parse_args(argv)
    if arguments.communication_ops is None:
        arguments.communication_ops = arguments.tasks // 100
    if arguments.tasks < 1 or arguments.devices < 1 or arguments.streams < 2:
        parser.error("need at least one task, one device and two streams")
    if arguments.tasks_per_op < 1 or arguments.kernels_per_op < 1 or arguments.kernels_per_marker < 1:
        parser.error("the per-operator and per-marker counts must be positive")
    if arguments.groups < 1 or arguments.planes < 1 or arguments.kernel_names < 1:
        parser.error("groups, planes and kernel names must be positive")
    if arguments.numa_levels < 0 or arguments.numa_samples < 0:
        parser.error("NUMA level and sample counts must not be negative")
    if arguments.numa_samples > 0 and arguments.numa_levels == 0:
        parser.error("NUMA samples need --numa-levels")
    if arguments.linked_markers < 0 or arguments.hbm_samples < 0:
        parser.error("marker and sample counts must not be negative")
    if not 0 <= arguments.fusion_share <= 100:
        parser.error("--fusion-share is a percentage")
    if arguments.communication_ops * arguments.tasks_per_op >= arguments.tasks:
        parser.error("communication tasks must leave room for compute kernels")
    return arguments


class Generator:
    """Streams the rows of one file; every random draw comes from one seeded source."""

    def __init__(self, arguments):
        self.arguments = arguments
        self.random = random.Random(arguments.seed)
        kernel_names = arguments.kernel_names
        # Names beyond the default set come last, so default files keep their ids.
        extra_names = ["group_%d" % group for group in range(1, arguments.groups)]
        if arguments.hbm_samples > 0:
            extra_names += ["read", "write"]
        self.pmu_names = ["aicore_time"] + ["pmu_metric_%d" % index for index in range(1, arguments.pmu_metrics)]
        self.pmu_names = self.pmu_names[:arguments.pmu_metrics]
        extra_names += self.pmu_names
        if arguments.fusion_share > 0:
            extra_names += FUSION_TYPES
        self.names = FIXED_NAMES + ["kernel_%d" % index for index in range(min(kernel_names, KERNEL_NAMES))] + \
            ["aten::op_%d" % index for index in range(OPERATOR_NAMES)] + \
            ["kernel_%d" % index for index in range(KERNEL_NAMES, kernel_names)] + extra_names
        self.string_id = {name: index + 1 for index, name in enumerate(self.names)}
        self.kernel_ids = [self.string_id["kernel_%d" % index] for index in range(kernel_names)]
        self.group_ids = [self.string_id["group_%d" % group] for group in range(arguments.groups)]
        self.operator_ids = [self.string_id["aten::op_%d" % index] for index in range(OPERATOR_NAMES)]
        self.pmu_ids = [self.string_id[name] for name in self.pmu_names]
        self.fusion_ids = [self.string_id[name] for name in FUSION_TYPES] if arguments.fusion_share > 0 else []
        communication_tasks = arguments.communication_ops * arguments.tasks_per_op
        self.kernels = arguments.tasks - communication_tasks
        self.end_ns = START_NS

    def device_rows(self):
        """Yields (table, row) in rough time order: kernels round-robin over the compute
        streams of every device, communication operators spread evenly among them."""
        arguments = self.arguments
        draw = self.random.random
        compute_streams = arguments.streams - 1
        devices = arguments.devices
        kernel_cursors = [[START_NS] * compute_streams for _ in range(devices)]
        communication_cursors = [START_NS] * devices
        ops_left = arguments.communication_ops
        kernels_per_gap = self.kernels / max(ops_left, 1)
        next_op_at = kernels_per_gap / 2
        global_task_id = 0
        connection_id = 0
        op_id = 0
        operator_id = 0
        linked_markers = 0
        last_kernel = self.kernels - 1
        for kernel in range(self.kernels):
            device = kernel % devices
            stream = (kernel // devices) % compute_streams
            start = kernel_cursors[device][stream] + int(200 + draw() * 4000)
            duration = int(1000 + draw() * 30000)
            end = start + duration
            kernel_cursors[device][stream] = end
            global_task_id += 1
            connection_id += 1
            name = self.kernel_ids[int(draw() * len(self.kernel_ids))]
            kind = self.string_id[TASK_KINDS[0] if draw() < 0.7 else TASK_KINDS[1]]
            launch_start = start - int(5000 + draw() * 20000)
            yield "VRAX_API", (launch_start, launch_start + int(800 + draw() * 2000), RUNTIME_API_TYPE, HOST_TID,
                               connection_id, self.string_id["LaunchKernel"])
            yield "TASK", (start, end, device, connection_id, global_task_id, HOST_PID, kind, 0, stream,
                           global_task_id & 0xFFFF, 0)
            yield "COMPUTE_TASK_INFO", (name, global_task_id, 8, 0, kind, self.op_type(global_task_id, name), 0, 0,
                                        0, 0, 0, 0, 0)
            # Counter values follow from the task id, so the random draws stay those of files without them.
            for metric, metric_id in enumerate(self.pmu_ids):
                yield "TASK_PMU_INFO", (global_task_id, metric_id, (global_task_id * (metric + 3)) % 100000, start)
            if kernel % arguments.kernels_per_op == 0:
                operator_id += 1
                yield "PYTORCH_API", (str(launch_start - 3000), str(launch_start + 30000), HOST_TID, operator_id,
                                      self.operator_ids[operator_id % OPERATOR_NAMES], operator_id, HOST_TID, 0, 0, 0)
                yield "CONNECTION_IDS", (operator_id, connection_id)
            if kernel % arguments.kernels_per_marker == 0:
                yield "KVIX_EVENTS", (launch_start - 1000, launch_start + 500000, 2, kernel, 0,
                                      self.string_id["forward"], HOST_TID, HOST_TID, 0, 4294967295)
            if arguments.linked_markers > 0 and kernel % max(1, self.kernels // arguments.linked_markers) == 0 \
                    and linked_markers < arguments.linked_markers:
                linked_markers += 1
                yield "KVIX_EVENTS", (start - 100, end + 100, 2, kernel, 0, self.string_id["step"], HOST_TID,
                                      HOST_TID, linked_markers % MARKER_DOMAINS, connection_id)
            self.end_ns = max(self.end_ns, end)
            while ops_left > 0 and (kernel + 1 >= next_op_at or kernel == last_kernel):
                ops_left -= 1
                next_op_at += kernels_per_gap
                op_id += 1
                connection_id += 1
                op_device = op_id % devices
                group = self.group_ids[((op_id - 1) // devices) % arguments.groups]
                op_start = max(communication_cursors[op_device], start) + int(draw() * 20000)
                cursor = op_start
                for task in range(arguments.tasks_per_op):
                    global_task_id += 1
                    task_end = cursor + int(500 + draw() * 8000)
                    yield "TASK", (cursor, task_end, op_device, connection_id, global_task_id, HOST_PID,
                                   self.string_id["Notify_Wait"], 0, arguments.streams - 1,
                                   global_task_id & 0xFFFF, 0)
                    yield "COMMUNICATION_TASK_INFO", (self.string_id["Notify_Wait"], global_task_id, 0,
                                                      task % arguments.planes, group, op_id, 0, 0, 1, 0, 4096, 3,
                                                      1, op_id, 12.5, cursor)
                    cursor = task_end + int(draw() * 1000)
                communication_cursors[op_device] = cursor
                self.end_ns = max(self.end_ns, cursor)
                yield "COMMUNICATION_OP", (self.string_id["allReduce"], op_start, cursor, connection_id,
                                           group, op_id, 0, 0, 3, self.string_id["RING"], 1024, 0)


    def op_type(self, global_task_id, name):
        """The kernel's name, or a fusion rule's type for --fusion-share percent of the task ids
        (a multiplicative hash of the id, so no random draw is taken)."""
        if not self.fusion_ids:
            return name
        mixed = (global_task_id * 2654435761) % 4294967296
        if (mixed >> 8) % 100 >= self.arguments.fusion_share:
            return name
        return self.fusion_ids[mixed % len(self.fusion_ids)]

    def hbm_rows(self):
        """Bandwidth samples spread evenly over the trace, round the devices, HBMs and read/write;
        drawn from a source of their own so the other tables do not depend on their count."""
        arguments = self.arguments
        draw = random.Random(arguments.seed + 1).random
        samples = arguments.hbm_samples
        span = max(1, self.end_ns - START_NS)
        kinds = [self.string_id["read"], self.string_id["write"]] if samples > 0 else []
        for index in range(samples):
            device = index % arguments.devices
            rest = index // arguments.devices
            yield (START_NS + span * index // samples, device, rest % HBMS, kinds[(rest // HBMS) % 2],
                   int(draw() * 1e9))


NUMA_TABLES = [
    ("NUMA_TITLES_NAMES", "unique_id INTEGER, name TEXT, description TEXT, measurement_unit TEXT, summary_flag INTEGER"),
    ("NUMA_LEVELS_HIERARCHY_NAMES", "title0_id INTEGER, title1_id INTEGER, title2_id INTEGER"),
    ("NUMA_METRICS", "ts INTEGER, levels_id INTEGER, value REAL"),
    ("NUMA_SCALING_VALUES", "level_id INTEGER, max_value REAL"),
]
NUMA_SOCKETS = ["Socket 0", "Socket 1"]
NUMA_NODES = ["NUMA 0", "NUMA 1", "NUMA 2", "NUMA 3"]
NUMA_METRIC_TITLES = [("DRAM Read Bandwidth", "GB/s"), ("DRAM Write Bandwidth", "GB/s"),
                      ("Cross Socket Read Bandwidth", "GOps/s"), ("Cross SCCL Read Bandwidth", "GOps/s"),
                      ("Inner Read Bandwidth", "GOps/s"), ("Total Read Bandwidth", "GOps/s"),
                      ("LLC Bandwidth", "GB/s"), ("LLC Hit Ratio", "%")]


def write_numa_tables(connection, arguments):
    """The platform metrics: title ids 1.. for the sockets, the nodes, then the metrics; node n
    belongs to socket n // 2. Samples come from a source of their own."""
    for name, columns in NUMA_TABLES:
        connection.execute("CREATE TABLE %s (%s)" % (name, columns))
    titles = [(name, "", "") for name in NUMA_SOCKETS + NUMA_NODES] + \
        [(name, unit, "platform counter " + name) for name, unit in NUMA_METRIC_TITLES]
    connection.executemany("INSERT INTO NUMA_TITLES_NAMES VALUES (?, ?, ?, ?, 0)",
                           [(index + 1, name, description, unit) for index, (name, unit, description) in
                            enumerate(titles)])
    first_metric = len(NUMA_SOCKETS) + len(NUMA_NODES) + 1
    levels = []
    for level in range(arguments.numa_levels):
        node = level % len(NUMA_NODES)
        socket = node // 2 + 1
        metric = first_metric + (level // len(NUMA_NODES)) % len(NUMA_METRIC_TITLES)
        if level % 10 == 9:
            levels.append((level + 1, socket, metric, 0))
        else:
            levels.append((level + 1, socket, len(NUMA_SOCKETS) + node + 1, metric))
    connection.executemany("INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES(rowid, title0_id, title1_id, title2_id) "
                           "VALUES (?, ?, ?, ?)", levels)
    connection.executemany("INSERT INTO NUMA_SCALING_VALUES VALUES (?, 20.0)",
                           [(level + 1,) for level in range(arguments.numa_levels)])
    draw = random.Random(arguments.seed + 2).random

    def samples():
        for index in range(arguments.numa_samples):
            level = index % arguments.numa_levels
            yield (START_NS + (index // arguments.numa_levels) * 1_000_000, level + 1, int(draw() * 41) / 2.0)

    connection.executemany("INSERT INTO NUMA_METRICS VALUES (?, ?, ?)", samples())


def create_schema(connection):
    for name, columns in TABLES:
        connection.execute("CREATE TABLE %s (%s)" % (name, columns))


def placeholders(count):
    return ",".join("?" * count)


def write_device_rows(connection, generator):
    """Inserts the streamed rows in batches, one prepared statement per table."""
    batches = {}
    batch_size = 20000
    for table, row in generator.device_rows():
        batch = batches.setdefault(table, [])
        batch.append(row)
        if len(batch) >= batch_size:
            connection.executemany("INSERT INTO %s VALUES (%s)" % (table, placeholders(len(row))), batch)
            batch.clear()
    for table, batch in batches.items():
        if batch:
            connection.executemany("INSERT INTO %s VALUES (%s)" % (table, placeholders(len(batch[0]))), batch)


def write_small_tables(connection, generator):
    arguments = generator.arguments
    connection.executemany("INSERT INTO STRING_IDS VALUES (?, ?)",
                           [(index, name) for name, index in generator.string_id.items()])
    connection.executemany("INSERT INTO ENUM_API_TYPE VALUES (?, ?)",
                           [(5000, "runtime"), (5500, "node"), (50001, "op"), (50002, "queue"), (50003, "trace"),
                            (50004, "marker")])
    connection.executemany("INSERT INTO ENUM_TRELL_DATA_TYPE VALUES (?, ?)",
                           [(0, "INT8"), (1, "INT16"), (2, "INT32"), (3, "FP16"), (4, "FP32")])
    connection.executemany("INSERT INTO ENUM_TRELL_LINK_TYPE VALUES (?, ?)",
                           [(0, "ON_CHIP"), (1, "PEER"), (2, "PCIE"), (3, "ROCE")])
    connection.executemany("INSERT INTO ENUM_TRELL_RDMA_TYPE VALUES (?, ?)",
                           [(0, "RDMA_SEND_NOTIFY"), (1, "RDMA_SEND_PAYLOAD")])
    connection.executemany("INSERT INTO ENUM_TRELL_TRANSPORT_TYPE VALUES (?, ?)",
                           [(0, "SDMA"), (1, "RDMA"), (2, "LOCAL")])
    connection.executemany("INSERT INTO ENUM_KVIX_EVENT_TYPE VALUES (?, ?)",
                           [(0, "marker"), (1, "push/pop"), (2, "start/end"), (3, "marker_ex")])
    connection.execute("INSERT INTO HOST_INFO VALUES ('1234567890', 'gen-host')")
    connection.executemany("INSERT INTO NPU_INFO VALUES (?, ?)",
                           [(device, "NPU %d" % device) for device in range(arguments.devices)])
    connection.executemany("INSERT INTO RANK_DEVICE_MAP VALUES (?, ?)",
                           [(device, device) for device in range(arguments.devices)])
    connection.executemany("INSERT INTO META_DATA VALUES (?, ?)",
                           [("SCHEMA_VERSION", "1.0.2"), ("RANK_LABEL", "generated")])
    connection.execute("INSERT INTO SESSION_TIME_INFO VALUES (?, ?)", (START_NS - 1000000, generator.end_ns + 1000000))


def generate(arguments):
    if os.path.exists(arguments.out):
        os.remove(arguments.out)
    connection = sqlite3.connect(arguments.out, isolation_level=None)
    connection.execute("PRAGMA journal_mode = OFF")
    connection.execute("PRAGMA synchronous = OFF")
    connection.execute("PRAGMA cache_size = -262144")
    connection.execute("BEGIN")
    create_schema(connection)
    generator = Generator(arguments)
    write_device_rows(connection, generator)
    write_small_tables(connection, generator)
    connection.executemany("INSERT INTO HBM VALUES (?, ?, ?, ?, ?)", generator.hbm_rows())
    if arguments.numa_levels > 0:
        write_numa_tables(connection, arguments)
    connection.execute("COMMIT")
    connection.close()


def main(argv):
    generate(parse_arguments(argv))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
