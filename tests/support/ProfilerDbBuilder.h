#pragma once
// A small profiler database (the SQLite file the accelerator's profiler writes for one rank),
// built from SQL in code:
//
//   Vorn::Test::ProfilerDbBuilder().Schema().SampleRows()
//       .Sql("INSERT INTO TASK(startNs, endNs) VALUES (10, 20);")
//       .Build(folder / "profiler_0.db");
//
// Schema() creates the profiler's tables with the profiler's column lists; rows that test a
// special case are best added with Sql() in the test itself. Tables whose rows the mapped
// tables read by `rowid` (TASK, PYTORCH_API, KVIX_EVENTS, GC_RECORD, TASK_PMU_INFO,
// COMMUNICATION_TASK_INFO) have no INTEGER PRIMARY KEY, as in the profiler's own files
// (SQLite would name a selected rowid after such a key). PYTORCH_API declares startNs and
// endNs as TEXT, so its times are integers stored as text.
//
// SampleRows() adds one consistent rank (device 0, host thread 7, process 42):
//   STRING_IDS      1 "Add_VectorKernel"  2 "Enqueue"  3 "Dequeue"  4 "allReduce_101_0_1"
//                   5 "group_0"  6 "RING"  7 "KERNEL_AIVEC"  8 "ND"  9 "FLOAT16"  10 "8,16"
//                   11 "LaunchKernel"  12 "aten::add"  13 "train.py(12): step"  14 "forward"
//                   15 "aicore_time"  16 "Memcpy"  17 "Notify_Wait"  18 "aten::mul"
//   ENUM_API_TYPE   5000 runtime, 5500 node, 50001 op, 50002 queue, 50003 trace, 50004 marker
//   ENUM_TRELL_*    data 0 INT8 1 INT16 2 INT32 3 FP16 4 FP32; link 0 ON_CHIP 1 PEER 2 PCIE 3 ROCE;
//                   rdma 0 RDMA_SEND_NOTIFY 1 RDMA_SEND_PAYLOAD; transport 0 SDMA 1 RDMA 2 LOCAL
//   ENUM_KVIX_EVENT_TYPE  0 marker, 1 push/pop, 2 start/end, 3 marker_ex
//   HOST_INFO       ("1234567890", "host-a");  NPU_INFO  (0, "NPU 0"), (1, "NPU 1")
//   PYTORCH_API     rowid 1: aten::add 1000-5000, connection 1, call chain 1, depth 0
//                   rowid 2: Enqueue 1200-1800, connection 2, depth 1
//                   rowid 3: Dequeue 6000-6500 on thread 8, connection 3, depth 0
//   PYTORCH_CALLCHAINS  chain 1: frame 13 at depth 0, frame 14 at depth 1
//   CONNECTION_IDS  1 -> 100, 2 -> 200, 3 -> 200
//   VRAX_API        connection 100: LaunchKernel 2000-2500; connection 101: 3000-3400 (depth 1)
//   TASK            rowid 1: 2600-2900 connection 100, global task 1, stream 2, task 11
//                   rowid 2: 3500-3800 connection 101, global task 2, stream 2, task 12
//                   rowid 3: 4000-4600 connection 300, global task 3, stream 3, task 13 (communication)
//   COMPUTE_TASK_INFO   global tasks 1 and 2 (name 1 and 18), block dim 8, wait 100 and 0
//   TASK_PMU_INFO   aicore_time of task 1 (0.75 at 2700) and task 2 (0.5 at 3600)
//   COMMUNICATION_OP    op 1: allReduce 4000-4600 in group_0, connection 300, FP16, count 1024
//   COMMUNICATION_TASK_INFO  global task 3 of op 1: Notify_Wait rank 0 -> 1, 2048 bytes, 12.5 GB/s, at 4000
//   GC_RECORD       7000-7300 on thread 7;  KVIX_EVENTS  rowid 1: "forward" start/end 900-6600, connection 400
//   META_DATA       SCHEMA_VERSION "1.0.2", RANK_LABEL "rank-a", parallel_group_info: group "10" tp of
//                   ranks 0 and 1, group "11" dp of ranks 0 and 2
//   SESSION_TIME_INFO  500-9000;  RANK_DEVICE_MAP  rank 0 -> device 0, rank 1 -> device -1
//   MEMORY_RECORD   device 0 at 2700;  StepTraceTime  device 0, steps 1 (1000-5000) and 2 (5000-9000)
//   NPU_MODULE_MEM  device 0: module 0 ("STRO" in ENUM_MODULE) 200 MiB at 2800, module 1 ("RUNTIME") 1 MiB
//                   at 2900;  OP_MEMORY  rowid 1: "aten::add" 2048 bytes on device 0, 2600-2900 (active
//                   to 2800), totals 1, 2 and 0.5 MiB, stream 1;  NPU_MEM  no rows (a counter lane)
//   ENUM_MEMCPY_OPERATION and the metric tables of the counter lanes (CPU_USAGE ... UB) exist
//                   without rows
//   host-core tables (only with SchemaOptions::hostCoreDescTable): processes 42 (row 1,
//                   300-8000) and 43 (row 2, 200-7000), thread 7 of row 1 (global tid pid 42 tid
//                   7), one "usage" metric sample; metrics point at threads (tid_id) and
//                   descriptions (desc_id) by row id

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Vorn::Test {

class ProfilerDbBuilder {
public:
    struct SchemaOptions {
        // TASK_PMU_INFO and COMMUNICATION_TASK_INFO have the column "timestampNs" (older
        // profiler versions do not write it).
        bool withTimestampNs = true;
        // Tables left out of the schema (their sample rows are left out too).
        std::set<std::string> omittedTables;
        // NPU_INFO lists device 0 only.
        bool singleDevice = false;
        // The profiler's file as written, before an import adds its columns: no depth columns,
        // no PYTORCH_API.type, COMPUTE_TASK_INFO.waitNs/gridDim/blockDim or
        // COMMUNICATION_OP.waitNs/deviceId/opConnectionId (dropped when Build runs, so rows
        // given with Sql() may still name them).
        bool raw = false;
        // Non-empty: also the host-core tables of threading analysis, with this name for the
        // metric-description table ("HOST_CORE_METIRC_DESC" or "HOST_CORE_METRIC_DESC").
        std::string hostCoreDescTable;
        // Also "OVERLAP_ANALYSIS" (deviceId, type, startNs, endNs; no rows), which an import
        // derives or the profiler ships; not among TableNames().
        bool withOverlapAnalysis = false;
        // COMPUTE_TASK_INFO names its block count "blockDim" only, as some profiler versions
        // write it ("blockNum" is dropped when Build runs).
        bool blockDimOnly = false;
    };

    // Every table Schema() can create, in creation order.
    static const std::vector<std::string>& TableNames();
    // The tables NumaTables() creates, in creation order.
    static const std::vector<std::string>& NumaTableNames();

    // Every table, with "timestampNs".
    ProfilerDbBuilder& Schema();
    ProfilerDbBuilder& Schema(const SchemaOptions& options);
    // Needs Schema() first.
    ProfilerDbBuilder& SampleRows();
    // The four tables of the host's platform (NUMA) metrics, without rows; the level table's
    // level id is its rowid. Tables named in `omitted` are left out.
    ProfilerDbBuilder& NumaTables(const std::set<std::string>& omitted = {});
    // Any further statements, run in the order given.
    ProfilerDbBuilder& Sql(const std::string& statements);

    // Writes a new database file; throws std::runtime_error when a statement fails.
    void Build(const std::string& path) const;
    void Build(const std::filesystem::path& path) const { Build(path.string()); }

    const std::string& GetSql() const { return sql; }

private:
    std::string sql;
    std::set<std::string> omittedTables;
    bool withTimestampNs = true;
    bool singleDevice = false;
    bool raw = false;
    std::string hostCoreDescTable;
    bool withOverlapAnalysis = false;
    bool blockDimOnly = false;
};

// Platform tables of one NUMA level with one metric, for imports that also read the platform.
inline constexpr const char* NUMA_PLATFORM_SQL =
    "CREATE TABLE NUMA_TITLES_NAMES(unique_id INTEGER, name TEXT, description TEXT, measurement_unit TEXT, "
    "summary_flag INTEGER);"
    "CREATE TABLE NUMA_LEVELS_HIERARCHY_NAMES(title0_id INTEGER, title1_id INTEGER, title2_id INTEGER);"
    "CREATE TABLE NUMA_METRICS(ts INTEGER, levels_id INTEGER, value REAL);"
    "CREATE TABLE NUMA_SCALING_VALUES(level_id INTEGER, max_value REAL);"
    "INSERT INTO NUMA_TITLES_NAMES VALUES (10,'Socket 0','bandwidth','GB/s',0);"
    "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES VALUES (10,0,0);"
    "INSERT INTO NUMA_METRICS VALUES (600, 1, 2.5);"
    "INSERT INTO NUMA_SCALING_VALUES VALUES (1, 10.0);";

}  // namespace Vorn::Test
