/*
 * Collects SQL text for a small profiler database and writes it to a file in one go. Schema()
 * stores the options and appends the CREATE statements, SampleRows() appends matching rows, and
 * Sql() and NumaTables() append more; the text runs in the order of the calls. Schema() therefore
 * comes first: SampleRows() and Build() read the options it stored, and the rows need its tables.
 * Build() adds the column drops that some options ask for and hands everything to
 * WriteSqlDatabase(). The table definitions and their sample rows sit together in one static list,
 * so that a change to a column can be carried into its INSERT at once.
 */
#include "tests/support/ProfilerDbBuilder.h"

#include <stdexcept>

#include "tests/support/SqlFixture.h"

namespace Vorn::Test {

namespace {

// One table of the fixed part of the schema. `columns` has no surrounding parentheses, because
// Schema() may append one more column before it closes the list.
struct ProfilerTable {
    std::string name;
    std::string columns;      // the column list of CREATE TABLE
    // Each INSERT names its columns, so a row still fits when Schema() has appended "timestampNs";
    // the new column is NULL until SampleRows() updates it.
    std::string sampleRows;   // INSERT statements of SampleRows(), may be empty
};

// Goes into a single-quoted SQL literal in the META_DATA row, so the JSON must stay free of single
// quotes; one would end the literal early. It is wrapped in std::string there because two plain C
// strings can't be joined with +.
const char* SAMPLE_PARALLEL_GROUPS =
    R"({"10": {"group_name": "tp", "global_ranks": ["0", "1"]}, "11": {"group_name": "dp", "global_ranks": ["0", "2"]}})";

// The four host-core tables of threading analysis; the description table's name is the
// caller's (the profiler writes two spellings).
struct HostCoreTable {
    std::string name;
    std::string columns;
    // Inserted without a column list, so the values must match `columns` in number and order.
    std::string sampleValues;  // the VALUES list of SampleRows()
};

// Builds the list anew on each call, since one of the names depends on the argument. Schema() and
// SampleRows() must pass the same name, which they do by reading it from `hostCoreDescTable`.
std::vector<HostCoreTable> HostCoreTables(const std::string& descriptionTable)
{
    // The sample rows link up: the metric (1, 1, 400, 55.5) belongs to thread row 1 and
    // description row 1, so it reads as 55.5 % usage of thread 'main' at 400, and that thread's
    // process_id 1 is 'python' with pid 42. The global_tid holds the pid above the lower 32 bits
    // and the tid in them: 42 * 4294967296 + 7 = 180388626439. Change pid or tid and this number
    // has to change too.
    return {
        {"HOST_CORE_PROCESS", "id INTEGER, pid INTEGER, name TEXT, start_ts INTEGER, end_ts INTEGER",
         "(1, 42, 'python', 300, 8000), (2, 43, 'worker', 200, 7000)"},
        {"HOST_CORE_THREAD",
         "id INTEGER, tid INTEGER, pid INTEGER, name TEXT, process_id INTEGER, global_tid INTEGER, start_ts INTEGER, "
         "end_ts INTEGER",
         "(1, 7, 42, 'main', 1, 180388626439, 300, 8000)"},
        {descriptionTable, "id INTEGER, name TEXT, unit TEXT", "(1, 'usage', '%')"},
        {"HOST_CORE_METRIC", "tid_id INTEGER, desc_id INTEGER, ts INTEGER, value NUMERIC", "(1, 1, 400, 55.5)"},
    };
}

// The columns the import adds to the profiler's tables, left out by the raw schema.
const std::vector<std::pair<std::string, std::string>>& ImportAddedColumns()
{
    // Pairs of table and column that Build() drops for the raw schema. Each pair must name a
    // column that ProfilerTables() creates, because dropping a missing column is an SQL error, and
    // it can't be a primary key, which SQLite refuses to drop. A table with several such columns
    // has one entry for each.
    static const std::vector<std::pair<std::string, std::string>> columns{
        {"TASK", "depth"},          {"VRAX_API", "depth"},         {"PYTORCH_API", "depth"},
        {"PYTORCH_API", "type"},    {"KVIX_EVENTS", "depth"},      {"DPU_TASK", "depth"},
        {"COMPUTE_TASK_INFO", "waitNs"}, {"COMPUTE_TASK_INFO", "gridDim"}, {"COMPUTE_TASK_INFO", "blockDim"},
        {"COMMUNICATION_OP", "waitNs"},  {"COMMUNICATION_OP", "deviceId"},  {"COMMUNICATION_OP", "opConnectionId"},
    };
    return columns;
}

// The columns of the NIC and RoCE port tables.
std::string NetworkPortColumns()
{
    // NIC and ROCE take the same list, so a column added here appears in both tables.
    return "timestampNs INTEGER, deviceId INTEGER, bandwidth NUMERIC, rxPacketRate NUMERIC, rxByteRate NUMERIC, "
           "rxPackets NUMERIC, rxBytes NUMERIC, rxErrors NUMERIC, rxDropped NUMERIC, txPacketRate NUMERIC, "
           "txByteRate NUMERIC, txPackets NUMERIC, txBytes NUMERIC, txErrors NUMERIC, txDropped NUMERIC, "
           "funcId NUMERIC";
}

// "timestampNs" is appended to the two tables that may lack it, by Schema().
const std::vector<ProfilerTable>& ProfilerTables()
{
    // Numbers in the sample rows refer to other sample rows, so they change together. Names are
    // mostly ids of STRING_IDS: kernel 1 has name 1 'Add_VectorKernel', task type 7 'KERNEL_AIVEC'
    // and input shapes 10 '8,16'. A host call leads to its task by connection: the 'aten::add'
    // call (1000 to 5000) has connectionId 1, CONNECTION_IDS maps 1 to 100, and 100 is both the
    // VRAX_API launch (2000 to 2500) and the TASK row 1 (2600 to 2900). Ids 2 and 3, 'Enqueue' and
    // 'Dequeue', both map to 200, which pairs them.
    static const std::vector<ProfilerTable> tables{
        {"STRING_IDS", "id INTEGER PRIMARY KEY, value TEXT",
         "INSERT INTO STRING_IDS(id, value) VALUES (1, 'Add_VectorKernel'), (2, 'Enqueue'), (3, 'Dequeue'), "
         "(4, 'allReduce_101_0_1'), (5, 'group_0'), (6, 'RING'), (7, 'KERNEL_AIVEC'), (8, 'ND'), "
         "(9, 'FLOAT16'), (10, '8,16'), (11, 'LaunchKernel'), (12, 'aten::add'), "
         "(13, 'train.py(12): step'), (14, 'forward'), (15, 'aicore_time'), (16, 'Memcpy'), "
         "(17, 'Notify_Wait'), (18, 'aten::mul');"},
        {"ENUM_API_TYPE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_API_TYPE(id, name) VALUES (5000, 'runtime'), (5500, 'node'), (50001, 'op'), "
         "(50002, 'queue'), (50003, 'trace'), (50004, 'marker');"},
        {"ENUM_TRELL_DATA_TYPE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_TRELL_DATA_TYPE(id, name) VALUES (0, 'INT8'), (1, 'INT16'), (2, 'INT32'), "
         "(3, 'FP16'), (4, 'FP32');"},
        {"ENUM_TRELL_LINK_TYPE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_TRELL_LINK_TYPE(id, name) VALUES (0, 'ON_CHIP'), (1, 'PEER'), (2, 'PCIE'), "
         "(3, 'ROCE');"},
        {"ENUM_TRELL_RDMA_TYPE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_TRELL_RDMA_TYPE(id, name) VALUES (0, 'RDMA_SEND_NOTIFY'), (1, 'RDMA_SEND_PAYLOAD');"},
        {"ENUM_TRELL_TRANSPORT_TYPE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_TRELL_TRANSPORT_TYPE(id, name) VALUES (0, 'SDMA'), (1, 'RDMA'), (2, 'LOCAL');"},
        {"ENUM_KVIX_EVENT_TYPE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_KVIX_EVENT_TYPE(id, name) VALUES (0, 'marker'), (1, 'push/pop'), (2, 'start/end'), "
         "(3, 'marker_ex');"},
        {"HOST_INFO", "hostUid TEXT, hostName TEXT",
         "INSERT INTO HOST_INFO(hostUid, hostName) VALUES ('1234567890', 'host-a');"},
        {"NPU_INFO", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO NPU_INFO(id, name) VALUES (0, 'NPU 0'), (1, 'NPU 1');"},
        {"PYTORCH_API",
         "startNs TEXT, endNs TEXT, globalTid INTEGER, type INTEGER, connectionId INTEGER, name INTEGER, "
         "sequenceNumber INTEGER, fwdThreadId INTEGER, inputDtypes INTEGER, inputShapes INTEGER, "
         "callchainId INTEGER, depth INTEGER",
         "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, sequenceNumber, fwdThreadId, "
         "inputDtypes, inputShapes, callchainId, depth) VALUES "
         "(1000, 5000, 7, 50001, 1, 12, 10, 7, 9, 10, 1, 0), "
         "(1200, 1800, 7, 50002, 2, 2, NULL, NULL, NULL, NULL, NULL, 1), "
         "(6000, 6500, 8, 50002, 3, 3, NULL, NULL, NULL, NULL, NULL, 0);"},
        {"PYTORCH_CALLCHAINS", "id INTEGER, stack INTEGER, stackDepth INTEGER",
         "INSERT INTO PYTORCH_CALLCHAINS(id, stack, stackDepth) VALUES (1, 14, 1), (1, 13, 0);"},
        {"CONNECTION_IDS", "id INTEGER, connectionId INTEGER",
         "INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (1, 100), (2, 200), (3, 200);"},
        {"VRAX_API",
         "startNs INTEGER, endNs INTEGER, type INTEGER, globalTid INTEGER, connectionId INTEGER PRIMARY KEY, "
         "name INTEGER, depth INTEGER",
         "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES "
         "(2000, 2500, 5000, 7, 100, 11, 1), (3000, 3400, 5000, 7, 101, 11, 1);"},
        {"TASK",
         "startNs INTEGER, endNs INTEGER, deviceId INTEGER, connectionId INTEGER, globalTaskId INTEGER, "
         "globalPid INTEGER, taskType INTEGER, contextId INTEGER, streamId INTEGER, taskId INTEGER, "
         "modelId INTEGER, depth INTEGER",
         "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
         "streamId, taskId, modelId, depth) VALUES "
         "(2600, 2900, 0, 100, 1, 42, 7, 0, 2, 11, 0, 0), "
         "(3500, 3800, 0, 101, 2, 42, 7, 0, 2, 12, 0, 0), "
         "(4000, 4600, 0, 300, 3, 42, 17, 0, 3, 13, 0, 0);"},
        {"COMPUTE_TASK_INFO",
         "name INTEGER, globalTaskId INTEGER PRIMARY KEY, blockNum INTEGER, mixBlockDim INTEGER, taskType INTEGER, "
         "opType INTEGER, inputFormats INTEGER, inputDataTypes INTEGER, inputShapes INTEGER, outputFormats INTEGER, "
         "outputDataTypes INTEGER, outputShapes INTEGER, attrInfo INTEGER, waitNs INTEGER, gridDim INTEGER, "
         "blockDim INTEGER",
         "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType, inputFormats, "
         "inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo, waitNs, gridDim, "
         "blockDim) VALUES "
         "(1, 1, 8, 0, 7, 1, 8, 9, 10, 8, 9, 10, 0, 100, 8, 8), "
         "(18, 2, 8, 0, 7, 18, 8, 9, 10, 8, 9, 10, 0, 0, 8, 8);"},
        {"TASK_PMU_INFO", "globalTaskId INTEGER, name INTEGER, value NUMERIC",
         "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) VALUES (1, 15, 0.75), (2, 15, 0.5);"},
        {"COMMUNICATION_OP",
         "opName INTEGER, startNs INTEGER, endNs INTEGER, connectionId INTEGER, groupName INTEGER, "
         "opId INTEGER PRIMARY KEY, deviceId INTEGER, relay INTEGER, retry INTEGER, dataType INTEGER, "
         "algType INTEGER, count NUMERIC, opType INTEGER, waitNs INTEGER, opConnectionId TEXT",
         "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, retry, "
         "dataType, algType, count, opType, waitNs, opConnectionId) VALUES "
         "(4, 4000, 4600, 300, 5, 1, 0, 0, 0, 3, 6, 1024, 0, 0, '300');"},
        {"COMMUNICATION_TASK_INFO",
         "name INTEGER, globalTaskId INTEGER, taskType INTEGER, planeId INTEGER, groupName INTEGER, "
         "notifyId INTEGER, rdmaType INTEGER, srcRank INTEGER, dstRank INTEGER, transportType INTEGER, "
         "size INTEGER, dataType INTEGER, linkType INTEGER, opId INTEGER, bandwidth NUMERIC",
         "INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, notifyId, rdmaType, "
         "srcRank, dstRank, transportType, size, dataType, linkType, opId, bandwidth) VALUES "
         "(17, 3, 0, 0, 5, 1, 0, 0, 1, 0, 2048, 3, 1, 1, 12.5);"},
        {"GC_RECORD", "startNs INTEGER, endNs INTEGER, globalTid INTEGER",
         "INSERT INTO GC_RECORD(startNs, endNs, globalTid) VALUES (7000, 7300, 7);"},
        {"KVIX_EVENTS",
         "startNs INTEGER, endNs INTEGER, eventType INTEGER, rangeId INTEGER, category INTEGER, message INTEGER, "
         "globalTid INTEGER, endGlobalTid INTEGER, domainId INTEGER, connectionId INTEGER, depth INTEGER",
         "INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, "
         "domainId, connectionId, depth) VALUES (900, 6600, 2, 1, 0, 14, 7, 7, 0, 400, 0);"},
        {"CCU", "deviceId INTEGER, globalTaskId INTEGER, name INTEGER, startNs INTEGER, endNs INTEGER, args INTEGER",
         ""},
        {"DPU_TASK",
         "dpuDeviceId INTEGER, globalTid INTEGER, startNs INTEGER, endNs INTEGER, globalTaskId INTEGER, "
         "streamId INTEGER, taskId INTEGER, opName INTEGER, args INTEGER, depth INTEGER",
         ""},
        {"MEMCPY_INFO", "globalTaskId NUMERIC, size NUMERIC, memcpyOperation NUMERIC", ""},
        {"OSRT_API", "name INTEGER, globalTid NUMERIC, startNs INTEGER, endNs INTEGER", ""},
        {"COMMUNICATION_SCHEDULE_TASK_INFO",
         "name INTEGER, globalTaskId INTEGER PRIMARY KEY, taskType INTEGER, opType INTEGER", ""},
        {"META_DATA", "name TEXT PRIMARY KEY, value TEXT",
         "INSERT INTO META_DATA(name, value) VALUES ('SCHEMA_VERSION', '1.0.2'), ('RANK_LABEL', 'rank-a'), "
         "('parallel_group_info', '" + std::string(SAMPLE_PARALLEL_GROUPS) + "');"},
        {"SESSION_TIME_INFO", "startTimeNs INTEGER, endTimeNs INTEGER",
         "INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (500, 9000);"},
        {"RANK_DEVICE_MAP", "rankId INTEGER, deviceId INTEGER",
         "INSERT INTO RANK_DEVICE_MAP(rankId, deviceId) VALUES (0, 0), (1, -1);"},
        {"MEMORY_RECORD",
         "component INTEGER, timestamp INTEGER, totalAllocated INTEGER, totalReserved INTEGER, totalActive INTEGER, "
         "streamPtr INTEGER, deviceId INTEGER",
         "INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, totalReserved, totalActive, streamPtr, "
         "deviceId) VALUES (16, 2700, 1024, 2048, 512, 1, 0);"},
        {"NPU_MODULE_MEM", "moduleId INTEGER, totalReserved INTEGER, timestampNs INTEGER, deviceId INTEGER",
         "INSERT INTO NPU_MODULE_MEM(moduleId, totalReserved, timestampNs, deviceId) VALUES "
         "(0, 209715200, 2800, 0), (1, 1048576, 2900, 0);"},
        {"ENUM_MODULE", "id INTEGER PRIMARY KEY, name TEXT",
         "INSERT INTO ENUM_MODULE(id, name) VALUES (0, 'STRO'), (1, 'RUNTIME');"},
        {"OP_MEMORY",
         "name INTEGER, size INTEGER, allocationTime INTEGER, releaseTime INTEGER, activeReleaseTime INTEGER, "
         "duration INTEGER, activeDuration INTEGER, allocationTotalAllocated INTEGER, allocationTotalReserved INTEGER, "
         "allocationTotalActive INTEGER, releaseTotalAllocated INTEGER, releaseTotalReserved INTEGER, "
         "releaseTotalActive INTEGER, streamPtr INTEGER, deviceId INTEGER",
         "INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, activeReleaseTime, duration, activeDuration, "
         "allocationTotalAllocated, allocationTotalReserved, allocationTotalActive, releaseTotalAllocated, "
         "releaseTotalReserved, releaseTotalActive, streamPtr, deviceId) VALUES "
         "(12, 2048, 2600, 2900, 2800, 300, 200, 1048576, 2097152, 524288, 1048576, 2097152, 524288, 1, 0);"},
        {"StepTraceTime", "deviceId INTEGER, stepId INTEGER, startNs INTEGER, endNs INTEGER",
         "INSERT INTO StepTraceTime(deviceId, stepId, startNs, endNs) VALUES (0, 1, 1000, 5000), (0, 2, 5000, 9000);"},
        {"ENUM_MEMCPY_OPERATION", "id INTEGER PRIMARY KEY, name TEXT", ""},
        // Metric tables: sampled values by timestampNs; the device tables also by deviceId.
        {"CPU_USAGE", "timestampNs INTEGER, cpuId INTEGER, usage NUMERIC", ""},
        {"CPU_FREQ", "timestampNs INTEGER, cpuId INTEGER, freq NUMERIC", ""},
        {"HOST_DISK_USAGE", "timestampNs INTEGER, usage NUMERIC", ""},
        {"HOST_MEM_USAGE", "timestampNs INTEGER, usage NUMERIC", ""},
        {"HOST_NETWORK_USAGE", "timestampNs INTEGER, usage NUMERIC", ""},
        {"AICORE_FREQ", "timestampNs INTEGER, deviceId INTEGER, freq NUMERIC, dieId INTEGER", ""},
        {"ACC_PMU",
         "timestampNs INTEGER, deviceId INTEGER, accId INTEGER, readBwLevel NUMERIC, writeBwLevel NUMERIC, "
         "readOstLevel NUMERIC, writeOstLevel NUMERIC",
         ""},
        {"DDR", "timestampNs INTEGER, deviceId INTEGER, read NUMERIC, write NUMERIC", ""},
        {"SOC_BANDWIDTH_LEVEL", "timestampNs INTEGER, deviceId INTEGER, l2BufferBwLevel NUMERIC, mataBwLevel NUMERIC",
         ""},
        {"NPU_MEM", "timestampNs INTEGER, deviceId INTEGER, type INTEGER, ddr NUMERIC, hbm NUMERIC", ""},
        {"HBM", "timestampNs INTEGER, deviceId INTEGER, hbmId INTEGER, type INTEGER, bandwidth NUMERIC", ""},
        {"LLC",
         "timestampNs INTEGER, deviceId INTEGER, llcId INTEGER, mode INTEGER, hitRate NUMERIC, throughput NUMERIC", ""},
        {"SAMPLE_PMU_TIMELINE",
         "timestampNs INTEGER, deviceId INTEGER, coreType INTEGER, coreId INTEGER, freq NUMERIC, usage NUMERIC, "
         "totalCycle NUMERIC",
         ""},
        {"NIC", NetworkPortColumns(), ""},
        {"ROCE", NetworkPortColumns(), ""},
        {"NETDEV_STATS",
         "timestampNs INTEGER, deviceId INTEGER, roceTxPkt NUMERIC, roceRxPkt NUMERIC, roceTxErrPkt NUMERIC, "
         "roceRxErrPkt NUMERIC, roceTxCnpPkt NUMERIC, roceRxCnpPkt NUMERIC, roceNewPktRty NUMERIC, nicTxByte NUMERIC, "
         "nicTxBandwidth NUMERIC, nicRxByte NUMERIC, nicRxBandwidth NUMERIC, macTxPfcPkt NUMERIC, macRxPfcPkt NUMERIC, "
         "macTxByte NUMERIC, macTxBandwidth NUMERIC, macRxByte NUMERIC, macRxBandwidth NUMERIC, macTxBadByte NUMERIC, "
         "macRxBadByte NUMERIC",
         ""},
        {"PCIE",
         "timestampNs INTEGER, deviceId INTEGER, txPostMin NUMERIC, txPostMax NUMERIC, txPostAvg NUMERIC, "
         "rxPostMin NUMERIC, rxPostMax NUMERIC, rxPostAvg NUMERIC, txNonpostMin NUMERIC, txNonpostMax NUMERIC, "
         "txNonpostAvg NUMERIC, rxNonpostMin NUMERIC, rxNonpostMax NUMERIC, rxNonpostAvg NUMERIC, txCplMin NUMERIC, "
         "txCplMax NUMERIC, txCplAvg NUMERIC, rxCplMin NUMERIC, rxCplMax NUMERIC, rxCplAvg NUMERIC, "
         "txNonpostLatencyMin NUMERIC, txNonpostLatencyMax NUMERIC, txNonpostLatencyAvg NUMERIC",
         ""},
        {"PLOVEX", "timestampNs INTEGER, deviceId INTEGER, txThroughput NUMERIC, rxThroughput NUMERIC", ""},
        {"QOS", "timestampNs INTEGER, deviceId INTEGER, eventName INTEGER, bandwidth NUMERIC, dieId INTEGER", ""},
        {"SIO",
         "timestampNs INTEGER, deviceId INTEGER, name INTEGER, rxDat NUMERIC, txDat NUMERIC, rxReq NUMERIC, "
         "txReq NUMERIC, rxRsp NUMERIC, txRsp NUMERIC, rxSnp NUMERIC, txSnp NUMERIC",
         ""},
        {"UB", "timestampNs INTEGER, deviceId INTEGER, portId INTEGER, rxUdmaBind NUMERIC, txUdmaBind NUMERIC", ""},
    };
    // The list is built on the first call and lives until the program ends, so callers may keep
    // references into it.
    return tables;
}

// The sample timestamps of the rows of the tables that may lack "timestampNs".
const char* TIMESTAMP_SAMPLE_ROWS =
    "UPDATE TASK_PMU_INFO SET timestampNs = CASE globalTaskId WHEN 1 THEN 2700 ELSE 3600 END;";
// Takes the place of the two NPU_INFO rows. No other table needs a variant, since the remaining
// sample rows use device 0, apart from the -1 in RANK_DEVICE_MAP.
const char* SINGLE_DEVICE_ROWS = "INSERT INTO NPU_INFO(id, name) VALUES (0, 'NPU 0');";
// 4000 is the start of TASK row 3, the task this communication row describes. There is no WHERE,
// so it sets the time of every row in the table at that point; rows that a test adds later through
// Sql() bring their own.
const char* COMMUNICATION_TIMESTAMP_SAMPLE_ROWS = "UPDATE COMMUNICATION_TASK_INFO SET timestampNs = 4000;";

// Decides which tables get the extra column in Schema(). SampleRows() checks the same two names
// itself to fill the column, so a third table needs a change in both places; otherwise its sample
// times stay NULL.
bool HasTimestampColumn(const std::string& table)
{
    return table == "TASK_PMU_INFO" || table == "COMMUNICATION_TASK_INFO";
}

}  // namespace

const std::vector<std::string>& ProfilerDbBuilder::TableNames()
{
    // Filled once from ProfilerTables(), in creation order. The host-core tables, OVERLAP_ANALYSIS
    // and the NUMA tables are not among these names, as they are created apart from that list.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const ProfilerTable& table : ProfilerTables()) {
            all.push_back(table.name);
        }
        return all;
    }();
    return names;
}

ProfilerDbBuilder& ProfilerDbBuilder::Schema()
{
    return Schema(SchemaOptions());
}

ProfilerDbBuilder& ProfilerDbBuilder::Schema(const SchemaOptions& options)
{
    // The options are kept in members because SampleRows() and Build() need them after this call.
    // The CREATE statements are appended to `sql`, so a builder takes one Schema() call: a second
    // would create the same tables again, which SQLite rejects.
    omittedTables = options.omittedTables;
    withTimestampNs = options.withTimestampNs;
    singleDevice = options.singleDevice;
    raw = options.raw;
    hostCoreDescTable = options.hostCoreDescTable;
    withOverlapAnalysis = options.withOverlapAnalysis;
    blockDimOnly = options.blockDimOnly;
    for (const ProfilerTable& table : ProfilerTables()) {
        if (omittedTables.count(table.name) != 0) {
            continue;
        }
        // The statement stays open until the closing text below, so the optional column lands
        // last: "CREATE TABLE TASK_PMU_INFO (globalTaskId INTEGER, name INTEGER, value NUMERIC,
        // timestampNs INTEGER);".
        sql += "CREATE TABLE " + table.name + " (" + table.columns;
        if (withTimestampNs && HasTimestampColumn(table.name)) {
            sql += ", timestampNs INTEGER";
        }
        sql += ");\n";
    }
    // An empty description name means none of the four host-core tables, not just a missing
    // description table. With a name given, single tables can still be left out through
    // `omittedTables`.
    if (!hostCoreDescTable.empty()) {
        for (const HostCoreTable& table : HostCoreTables(hostCoreDescTable)) {
            if (omittedTables.count(table.name) == 0) {
                sql += "CREATE TABLE " + table.name + " (" + table.columns + ");\n";
            }
        }
    }
    // Created without rows, and SampleRows() adds none; a test that wants overlaps inserts them
    // through Sql(). Only this flag governs the table, as `omittedTables` is not consulted here.
    if (withOverlapAnalysis) {
        sql += "CREATE TABLE OVERLAP_ANALYSIS (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId INTEGER, type INTEGER, "
               "startNs INTEGER, endNs INTEGER);\n";
    }
    return *this;
}

ProfilerDbBuilder& ProfilerDbBuilder::SampleRows()
{
    for (const ProfilerTable& table : ProfilerTables()) {
        // An omitted table was never created, so an INSERT into it would fail. Tables with empty
        // sample rows exist but stay empty, such as CCU or the metric tables.
        if (omittedTables.count(table.name) != 0 || table.sampleRows.empty()) {
            continue;
        }
        // With `singleDevice`, only the NPU_INFO rows are exchanged: the table then holds 'NPU 0'
        // alone instead of 'NPU 0' and 'NPU 1'.
        sql += (singleDevice && table.name == "NPU_INFO") ? SINGLE_DEVICE_ROWS : table.sampleRows;
        sql += "\n";
        // The UPDATE has to follow the INSERT, or it would find no rows. The times fall inside the
        // tasks they belong to: task 1 gets 2700 (it runs from 2600 to 2900) and task 2 gets 3600
        // (3500 to 3800). An omitted table never gets this far, because of the `continue` above.
        if (withTimestampNs && table.name == "TASK_PMU_INFO") {
            sql += std::string(TIMESTAMP_SAMPLE_ROWS) + "\n";
        }
        if (withTimestampNs && table.name == "COMMUNICATION_TASK_INFO") {
            sql += std::string(COMMUNICATION_TIMESTAMP_SAMPLE_ROWS) + "\n";
        }
    }
    // Repeats the two conditions of Schema(), so rows go just to the host-core tables that were
    // created.
    if (!hostCoreDescTable.empty()) {
        for (const HostCoreTable& table : HostCoreTables(hostCoreDescTable)) {
            if (omittedTables.count(table.name) == 0) {
                sql += "INSERT INTO " + table.name + " VALUES " + table.sampleValues + ";\n";
            }
        }
    }
    return *this;
}

const std::vector<std::string>& ProfilerDbBuilder::NumaTableNames()
{
    // The order matters: NumaTables() pairs these names with its column lists by position.
    static const std::vector<std::string> names = {"NUMA_TITLES_NAMES", "NUMA_LEVELS_HIERARCHY_NAMES", "NUMA_METRICS",
                                                   "NUMA_SCALING_VALUES"};
    return names;
}

// Uses its own `omitted` set and neither reads nor changes the options of Schema(), so it works
// with or without the profiler tables. The tables come without rows.
ProfilerDbBuilder& ProfilerDbBuilder::NumaTables(const std::set<std::string>& omitted)
{
    static const std::vector<std::string> columns = {
        "unique_id INTEGER, name TEXT, description TEXT, measurement_unit TEXT, summary_flag INTEGER",
        "title0_id INTEGER, title1_id INTEGER, title2_id INTEGER",
        "ts INTEGER, levels_id INTEGER, value REAL",
        "level_id INTEGER, max_value REAL",
    };
    // Entry i of `columns` belongs to entry i of NumaTableNames(), so NUMA_METRICS, at index 2,
    // gets "ts, levels_id, value". A new table is added at the same position in both lists.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (omitted.count(NumaTableNames()[i]) == 0) {
            sql += "CREATE TABLE " + NumaTableNames()[i] + " (" + columns[i] + ");\n";
        }
    }
    return *this;
}

ProfilerDbBuilder& ProfilerDbBuilder::Sql(const std::string& statements)
{
    // The newline parts the text but doesn't end a statement, so the caller writes the closing
    // semicolon; without it the next appended text would run into this one. Statements see what
    // was appended before them: after SampleRows() they can update or delete sample rows, before
    // it they find empty tables.
    sql += statements + "\n";
    return *this;
}

void ProfilerDbBuilder::Build(const std::string& path) const
{
    // Works on a copy, so the drops below don't pile up in `sql` and the same builder can write
    // several files.
    std::string statements = sql;
    // The drops come after all gathered statements, because the sample rows name these columns,
    // for example "depth" in TASK. Leaving the columns out of CREATE TABLE would make those
    // INSERTs fail. Sql() text may use them too, even though the finished file lacks them.
    if (raw) {
        for (const auto& [table, column] : ImportAddedColumns()) {
            // A table that was left out has no column to drop, and ALTER TABLE on it would be an
            // error.
            if (omittedTables.count(table) == 0) {
                statements += "ALTER TABLE " + table + " DROP COLUMN " + column + ";\n";
            }
        }
    }
    // Drops "blockNum" at the end for the same reason: the sample INSERT gives it a value, here 8
    // for both kernels, the same as "blockDim".
    if (blockDimOnly && omittedTables.count("COMPUTE_TASK_INFO") == 0) {
        statements += "ALTER TABLE COMPUTE_TASK_INFO DROP COLUMN blockNum;\n";
    }
    // The first step that touches a file. The other methods only gather text, so a mistake in any
    // statement comes to light here and not at the call that added it.
    WriteSqlDatabase(path, statements);
}

}  // namespace Vorn::Test
