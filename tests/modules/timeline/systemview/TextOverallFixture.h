#pragma once
// An imported trace of device 2 (every pid below has 2 in its low five bits, but 35 and 3,
// which are device 3) for the system-view overall over imported traces, registered as rank
// "text-rank" with the minimum timestamp 1000:
//
//   Overlap Analysis (pid 34): Computing 1000-2500, 3000-4000 (2.5 us); Communication
//     2000-3000 (never listed); Communication(Not Overlapped) 2500-3000, 5000-5500 (1 us);
//     Free 4000-5000, 5500-6000 (1.5 us). Device 3's overlap process (pid 3): Computing only.
//   COMMUNICATION (pid 66): "Group 1 Communication" (track 20) with trellop_allReduce_1 2400-2800,
//     trellop_Broadcast_2 3200-3600 (inside computing), trellop_allGather_3 5100-5300; "Plane 0"
//     (track 21): Notify_Wait, RDMASend, RDMASend, Notify_Wait from 2500 in 100 ns steps.
//   TRELL (pid 98): "Group 7 Communication" (track 25) with trellop_send_7 5000-5100.
//   TRELL of device 3 (pid 35): "Group 9 Communication" (track 30) with other_op.
//   Host (pid 130): track 1 cpu_op aten::matmul 1100-1300, aten::Conv2d 1400-1600,
//     Linear 1700-1800, aten::add 1800-1900; track 2 (the backward track) aten::conv2d
//     1500-1700. Device stream track 5 (pid 162).
//   async_npu flows (start -> end): 1150 t1 -> 2000, 1450 t1 -> 2200, 1550 t2 -> 2400,
//     1750 t1 -> 2600, 1750 t1 -> 3300; flow "5" has two starts, flow "6" no end.
//     fwdbwd: 1000 t1 -> 1500 t2.
//   kernel_detail (vector-time form):
//     MatMul_1 MatMul 2000 0.5us aicore "1.5"        <- aten::matmul   Matmul/Cube
//     Conv_fwd Add 2200 0.25us aicore "0"            <- aten::Conv2d   Conv/Forward/Vector
//     Conv_bwd Add 2400 0.25us aicore "12.5abc"      <- aten::conv2d   Conv/Backward/Cube
//     Cast_late Cast 2601 0.1us aicore "N/A"         (one ns after a flow end: no launch)
//     matmul_small MatMul 2800 0.2us aicore ""       Matmul/Cube
//     Lin_kernel Cast 3300 0.1us aicore "0"          <- Linear (only with a rule naming it)
//     two rows without vector time, one of device 3: never delivered.

#include <string>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace OverallTextTest {

inline constexpr const char* RANK = "text-rank";
inline constexpr uint64_t MIN_TIMESTAMP = 1000;

inline constexpr const char* TRACE_ROWS = R"SQL(
INSERT INTO process (pid, process_name, label, process_sort_index) VALUES
    ('34', 'Overlap Analysis', '', 0), ('66', 'COMMUNICATION', '', 1), ('98', 'TRELL', '', 2),
    ('130', 'python', '', 3), ('162', 'Zorbel Hardware', '', 4), ('35', 'TRELL', '', 5),
    ('3', 'Overlap Analysis', '', 6);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (1, '1', '130', 'MainThread', 0), (2, '2', '130', 'Backward', 1), (5, '5', '162', 'Stream 5', 0),
    (10, '10', '34', 'Computing', 0), (11, '11', '34', 'Communication', 1),
    (12, '12', '34', 'Communication(Not Overlapped)', 2), (13, '13', '34', 'Free', 3),
    (14, '14', '3', 'Computing', 0),
    (20, '0', '66', 'Group 1 Communication', 0), (21, '1', '66', 'Plane 0', 1),
    (25, '7', '98', 'Group 7 Communication', 2), (30, '9', '35', 'Group 9 Communication', 0);
INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (1000, 1500, 'Computing', 0, 10, NULL, 2500), (3000, 1000, 'Computing', 0, 10, NULL, 4000),
    (2000, 1000, 'Communication', 0, 11, NULL, 3000),
    (2500, 500, 'Communication(Not Overlapped)', 0, 12, NULL, 3000),
    (5000, 500, 'Communication(Not Overlapped)', 0, 12, NULL, 5500),
    (4000, 1000, 'Free', 0, 13, NULL, 5000), (5500, 500, 'Free', 0, 13, NULL, 6000),
    (1000, 8000, 'Computing', 0, 14, NULL, 9000),
    (2400, 400, 'trellop_allReduce_1', 0, 20, NULL, 2800), (3200, 400, 'trellop_Broadcast_2', 0, 20, NULL, 3600),
    (5100, 200, 'trellop_allGather_3', 0, 20, NULL, 5300),
    (2500, 100, 'Notify_Wait', 0, 21, NULL, 2600), (2600, 100, 'RDMASend', 0, 21, NULL, 2700),
    (2700, 100, 'RDMASend', 0, 21, NULL, 2800), (2800, 100, 'Notify_Wait', 0, 21, NULL, 2900),
    (5000, 100, 'trellop_send_7', 0, 25, NULL, 5100), (2000, 100, 'other_op', 0, 30, NULL, 2100),
    (1100, 200, 'aten::matmul', 1, 1, 'cpu_op', 1300), (1400, 200, 'aten::Conv2d', 1, 1, 'cpu_op', 1600),
    (1700, 100, 'Linear', 1, 1, 'cpu_op', 1800), (1800, 100, 'aten::add', 1, 1, 'cpu_op', 1900),
    (1500, 200, 'aten::conv2d', 1, 2, 'cpu_op', 1700);
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES
    ('1', 'launch', 'async_npu', 1, 1150, 's'), ('1', 'launch', 'async_npu', 5, 2000, 'f'),
    ('2', 'launch', 'async_npu', 1, 1450, 's'), ('2', 'launch', 'async_npu', 5, 2200, 'f'),
    ('3', 'launch', 'async_npu', 2, 1550, 's'), ('3', 'launch', 'async_npu', 5, 2400, 'f'),
    ('4', 'launch', 'async_npu', 1, 1750, 's'), ('4', 'launch', 'async_npu', 5, 2600, 'f'),
    ('5', 'launch', 'async_npu', 1, 1150, 's'), ('5', 'launch', 'async_npu', 1, 1160, 's'),
    ('5', 'launch', 'async_npu', 5, 2800, 'f'),
    ('6', 'launch', 'async_npu', 1, 1700, 's'),
    ('8', 'launch', 'async_npu', 1, 1750, 's'), ('8', 'launch', 'async_npu', 5, 3300, 'f'),
    ('9', 'fwdbwd', 'fwdbwd', 1, 1000, 's'), ('9', 'fwdbwd', 'fwdbwd', 2, 1500, 'f');
DROP TABLE kernel_detail;
)SQL";

inline constexpr const char* VECTOR_KERNELS = R"SQL(
CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, name TEXT, op_type TEXT,
    start_time INTEGER, duration REAL, aicore_time_us_ TEXT, aiv_vec_time_us_ TEXT, mac_time_us_ TEXT);
INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, aiv_vec_time_us_,
    mac_time_us_) VALUES
    ('2', 'MatMul_1', 'MatMul', 2000, 0.5, '1.5', '0.1', 'N/A'),
    ('2', 'Conv_fwd', 'Add', 2200, 0.25, '0', '0.2', 'N/A'),
    ('2', 'Conv_bwd', 'Add', 2400, 0.25, '12.5abc', '0.1', 'N/A'),
    ('2', 'Cast_late', 'Cast', 2601, 0.1, 'N/A', '0.1', 'N/A'),
    ('2', 'matmul_small', 'MatMul', 2800, 0.2, '', '0.3', 'N/A'),
    ('2', 'Lin_kernel', 'Cast', 3300, 0.1, '0', '0.1', 'N/A'),
    ('2', 'NoVector', 'MatMul', 3000, 1, '1', 'N/A', '1'),
    ('2', 'EmptyVector', 'MatMul', 3100, 1, '1', '', '1'),
    ('3', 'OtherDevice', 'MatMul', 2000, 1, '1', '0.1', '1');
)SQL";

// The older form: MAC time instead of vector time.
inline constexpr const char* MAC_KERNELS = R"SQL(
CREATE TABLE kernel_detail (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId TEXT, name TEXT, op_type TEXT,
    start_time INTEGER, duration REAL, aicore_time_us_ TEXT, mac_time_us_ TEXT);
INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, mac_time_us_) VALUES
    ('2', 'M1', 'MatMul', 2000, 0.5, '1', '2.5'), ('2', 'M2', 'MatMul', 2100, 0.5, '1', 'N/A'),
    ('2', 'M3', 'MatMul', 2200, 0.5, '1', '');
)SQL";

// Writes the trace with `kernelSql` (or no kernel table) and registers it as RANK on device
// 2, as an import does. Returns the database path.
inline std::string RegisterTrace(const Vorn::Test::TempDir& folder, const std::string& kernelSql,
                                 const std::string& name = "trace.db")
{
    const std::string path = (folder.Path() / name).string();
    Vorn::Test::TraceDbBuilder().Schema().Sql(TRACE_ROWS).Sql(kernelSql).Build(path);
    TraceImportTest::ImportOwner::Register(RANK, path);
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId(RANK), "2");
    Vorn::Module::TraceTimeManager::Instance().Reset();
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 20000);
    return path;
}

}  // namespace OverallTextTest
