// The whole overall computation over a profiler file whose rows test every tie the reads
// settle: equal kernel starts sharing one launch, zero-length kernels, a communication task
// launched at the start of a kernel and overlapping others, a connection with two connection
// ids, two launch candidates of one id, cube metrics summed over three rows, NULL metrics,
// and wait flags on two planes. The expected trees and kernel lists are those the statements
// over temporary tables gave for the same file, with and without a window.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/systemview/CommunicationDetailRows.h"
#include "modules/timeline/systemview/DbComputingReads.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::OverallKernelEvent;
using Vorn::Module::Timeline::OverallMetricsContext;
using Vorn::Module::Timeline::SystemViewOverallDbRepo;
using Vorn::Module::Timeline::TimelineCaches;
using Vorn::Protocol::SystemViewOverallParams;
using Vorn::Protocol::SystemViewStatItem;
namespace Service = Vorn::Module::Timeline::SystemViewOverallService;

constexpr uint64_t MIN_TIMESTAMP = 1000;

// Device 0 kernels (absolute ns): MatMulV2 3000-3500 and a zero-length Add_1 at 3000 (one
// launch key); Conv2D 3200-3300; a zero-length MatMulV2 at 3400 whose connection id has two
// host operators starting together (the larger thread wins); Add_1 3600-3700 on a connection
// with two ids (the larger id with an operator wins); Add_1 3100-3150 starting with the
// communication task 3100-3900, which has a launch of its own; Add_1 3050 with three metric
// rows, 3060 with a NULL metric, 3070 with none. Device 1: MatMulV2 3800.
const char* ROWS = R"SQL(
CREATE TABLE connectionCats (connectionId INTEGER, cat TEXT);
INSERT INTO ENUM_API_TYPE (id, name) VALUES (50001, 'op');
INSERT INTO STRING_IDS (id, value) VALUES (1, 'aic_mac_time'), (2, 'aic_total_time'), (3, 'aiv_vec_time'),
    (10, 'MatMulV2'), (11, 'MatMul'), (12, 'Add_1'), (13, 'Add'), (14, 'Conv2D'), (15, 'Conv'),
    (20, 'aten::matmul'), (21, 'aten::conv2d'), (22, 'aten::add'),
    (30, 'Notify_Wait'), (31, 'RDMASend'), (32, 'trellop_allReduce_'), (35, '7'), (36, '9');
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name) VALUES
    (2000, 2600, 7, 50001, 1, 20), (2100, 2200, 7, 50001, 2, 21), (2050, 2150, 9, 50001, 3, 22),
    (2050, 2150, 8, 50001, 3, 20), (2300, 2400, 7, 50001, 4, 22), (2000, 2010, 7, 50001, 5, 22),
    (2700, 2800, 12, 50001, 9, 22);
INSERT INTO CONNECTION_IDS (id, connectionId) VALUES (1, 100), (2, 101), (3, 104), (6, 102), (4, 102), (5, 103),
    (9, 500);
INSERT INTO connectionCats (connectionId, cat) VALUES (100, 'async_npu'), (101, 'async_npu'), (100, 'async_npu'),
    (102, 'async_npu'), (103, 'async_npu'), (104, 'async_npu'), (500, 'fwdbwd');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId) VALUES
    (3000, 3500, 0, 100, 1), (3000, 3000, 0, 999, 2), (3200, 3300, 0, 101, 3), (3400, 3400, 0, 104, 4),
    (3600, 3700, 0, 102, 5), (3100, 3900, 0, 103, 6), (3100, 3150, 0, 999, 7), (3800, 3900, 1, 100, 8),
    (3050, 3060, 0, 999, 9), (3060, 3070, 0, 999, 10), (3070, 3080, 0, 999, 11),
    (4000, 4100, 0, 0, 20), (4100, 4200, 0, 0, 21), (4200, 4300, 0, 0, 22), (4300, 4400, 0, 0, 23),
    (4000, 4100, 0, 0, 24), (4000, 4500, 0, 0, 25);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES
    (10, 1, 11), (12, 2, 13), (14, 3, 15), (10, 4, 11), (12, 5, 13), (12, 7, 13), (10, 8, 11), (12, 9, 13),
    (12, 10, 13), (12, 11, 13);
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value) VALUES
    (1, 1, 2), (1, 2, 3), (2, 2, 0.0), (3, 1, 1.5), (3, 2, 1), (4, 1, 0.25), (5, 2, 1), (7, 1, 1), (8, 1, 9),
    (9, 1, 0.1), (9, 2, 0.2), (9, 1, 0.3), (10, 1, NULL);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId) VALUES
    (32, 3100, 3900, 103, 35, 1), (32, 4000, 4400, 0, 35, 2), (32, 4000, 4500, 0, 36, 3);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, planeId, groupName, opId) VALUES
    (6, 30, 0, 35, 1), (20, 30, 0, 35, 2), (21, 31, 0, 35, 2), (22, 31, 0, 35, 2), (23, 30, 0, 35, 2),
    (24, 30, 1, 35, 2), (25, 30, 0, 36, 3);
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES
    (0, 0, 3000, 3700), (0, 1, 3100, 3700), (0, 2, 3700, 3900), (0, 2, 4000, 4400), (0, 3, 3900, 4000),
    (0, 3, 4400, 5000);
)SQL";

std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

// One line per node, depth first: path, id, level, time, ratio, count, average, extremes.
void Lines(const SystemViewStatItem& node, const std::string& parent, std::vector<std::string>& lines)
{
    const std::string path = parent.empty() ? node.name : parent + "/" + node.name;
    lines.push_back(path + " #" + node.id + " L" + std::to_string(node.level) + " t=" + Number(node.totalTime) +
                    " r=" + Number(node.ratio) + " n=" + std::to_string(node.nums) + " avg=" + Number(node.avg) +
                    " max=" + Number(node.max) + " min=" + Number(node.min));
    for (const SystemViewStatItem& child : node.children) {
        Lines(child, path, lines);
    }
}

// The kernels as the computation left them, in their order.
std::vector<std::string> KernelLines(const OverallMetricsContext& context)
{
    std::vector<std::string> lines;
    for (const OverallKernelEvent& kernel : context.kernelEvents) {
        std::string path;
        for (const std::string& name : kernel.categoryPath) {
            path += "/" + name;
        }
        lines.push_back(kernel.opName + "/" + kernel.opType + "@" + std::to_string(kernel.startTime) + " " +
                        Number(kernel.duration) + "us cube " + Number(kernel.cubeTime) + " flow " +
                        std::to_string(kernel.flowStartTime) + "/" + std::to_string(kernel.flowStartTrackId) +
                        " host '" + kernel.hostOpName + "'" + (kernel.isBackward ? " backward " : " ") + path);
    }
    return lines;
}

class OverallDbRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 100000);
        Build("rank.db", "");
    }

    // The file of ROWS with `extra` statements run after them, opened as the trace "road".
    void Build(const std::string& name, const std::string& extra)
    {
        trace.reset();
        TimelineCaches::Instance().ClearAll();
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        options.withOverlapAnalysis = true;
        const std::string path = (folder.Path() / name).string();
        Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(ROWS).Sql(extra).Build(path);
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>("road", path, DataType::DB);
    }

    void TearDown() override
    {
        trace.reset();
        TraceTimeManager::Instance().Reset();
        TimelineCaches::Instance().ClearAll();
    }

    // The overall as the request computes it: tree lines, then kernel lines.
    // With `beside`, the communication breakdown is read on a second connection meanwhile.
    std::vector<std::string> Compute(uint64_t start, uint64_t end, bool beside = false)
    {
        auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId("road"));
        EXPECT_TRUE(database);
        SystemViewOverallParams params;
        params.deviceId = "0";
        params.startTime = start;
        params.endTime = end;
        params.customClassificationRules = {{"Adds", {"add"}, true}};
        OverallMetricsContext context;
        std::vector<SystemViewStatItem> data;
        context.e2eTime = Service::BuildOverlapNodes(context, repo, params, database, data);
        if (beside) {
            const auto second = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId("road"));
            EXPECT_TRUE(second);
            Service::ComputeOverallTree(context, repo, params, database, second, data);
        } else {
            EXPECT_TRUE(repo.QueryComputingEvents(params, context, database));
            Service::QueryComputingData(context, params.customClassificationRules);
            Service::SummarizeMetrics(context, data);
            repo.QueryCommunicationOverall(params, context, data, database);
        }
        std::vector<std::string> lines;
        for (const SystemViewStatItem& node : data) {
            Lines(node, "", lines);
        }
        for (std::string& line : KernelLines(context)) {
            lines.push_back(std::move(line));
        }
        return lines;
    }

    SystemViewOverallDbRepo repo;
    Vorn::Test::TempDir folder{"pendrask-overall-road"};
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
};

std::vector<std::string> WholeFileLines()
{
    return {
        "Computing Time #0 L1 t=0.69999999999999996 r=35 n=8 avg=0.089999999999999997 max=0.5 min=0",
        "Computing Time/Matmul #7 L2 t=0.75 r=37.5 n=6 avg=0.13 max=0.5 min=0",
        "Computing Time/Matmul/Cube #8 L3 t=0.75 r=37.5 n=5 avg=0.14999999999999999 max=0.5 min=0",
        "Computing Time/Matmul/Vector #9 L3 t=0 r=0 n=1 avg=0 max=0 min=0",
        "Computing Time/Other Cube #4 L2 t=0.01 r=0.5 n=1 avg=0.01 max=0.01 min=0.01",
        "Computing Time/Other Vector #5 L2 t=0.01 r=0.5 n=1 avg=0.01 max=0.01 min=0.01",
        "Computing Time/Other Vector/No Trans #6 L3 t=0.01 r=0.5 n=1 avg=0.01 max=0.01 min=0.01",
        "Communication(Not Overlapped) Time #1 L1 t=0.59999999999999998 r=30 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 0 Communication #10 L2 t=0.59999999999999998 r=30 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 0 Communication/Wait Time #11 L3 t=0.10000000000000001 r=5 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 0 Communication/Transmit Time #12 L3 t=0.5 r=25 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 1 Communication #13 L2 t=0.40000000000000002 r=20 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 1 Communication/Wait Time #14 L3 t=0.40000000000000002 r=20 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 1 Communication/Transmit Time #15 L3 t=0 r=0 n=0 avg=0 max=0 min=0",
        "Free Time #2 L1 t=0.69999999999999996 r=35 n=0 avg=0 max=0 min=0",
        "E2E Time #3 L1 t=2 r=100 n=0 avg=0 max=0 min=0",
        "Add_1/Add@3050 0.01us cube 0.60000000000000009 flow 0/0 host '' /Other Cube",
        "Add_1/Add@3060 0.01us cube 0 flow 0/0 host '' /Other Vector/No Trans",
        "MatMulV2/MatMul@3000 0.5us cube 5 flow 2000/7 host 'aten::matmul' /Matmul/Cube",
        "Add_1/Add@3000 0us cube 0 flow 2000/7 host 'aten::matmul' /Matmul/Vector",
        "Add_1/Add@3100 0.050000000000000003us cube 1 flow 2000/7 host 'aten::matmul' /Matmul/Cube",
        "MatMulV2/MatMul@3400 0us cube 0.25 flow 2050/9 host 'aten::add' /Matmul/Cube",
        "Conv2D/Conv@3200 0.10000000000000001us cube 2.5 flow 2100/7 host 'aten::matmul' /Matmul/Cube",
        "Add_1/Add@3600 0.10000000000000001us cube 1 flow 2300/7 host 'aten::matmul' /Matmul/Cube",
    };
}

// Absolute 3050 to 4150: the kernels before 3050 end inside it; launches count only for tasks
// starting in it; the communication rows before 4150 are grouped, the later ones still count
// as predecessors.
std::vector<std::string> WindowLines()
{
    return {
        "Computing Time #0 L1 t=0.69999999999999996 r=50 n=7 avg=0.10000000000000001 max=0.5 min=0",
        "Computing Time/Conv #9 L2 t=0.10000000000000001 r=7.1399999999999997 n=1 avg=0.10000000000000001 max=0.10000000000000001 min=0.10000000000000001",
        "Computing Time/Conv/Forward #10 L3 t=0.10000000000000001 r=7.1399999999999997 n=1 avg=0.10000000000000001 max=0.10000000000000001 min=0.10000000000000001",
        "Computing Time/Conv/Forward/Cube #11 L4 t=0.10000000000000001 r=7.1399999999999997 n=1 avg=0.10000000000000001 max=0.10000000000000001 min=0.10000000000000001",
        "Computing Time/Matmul #4 L2 t=0.5 r=35.710000000000001 n=2 avg=0.25 max=0.5 min=0",
        "Computing Time/Matmul/Cube #5 L3 t=0.5 r=35.710000000000001 n=2 avg=0.25 max=0.5 min=0",
        "Computing Time/Other Cube #6 L2 t=0.16 r=11.43 n=3 avg=0.050000000000000003 max=0.10000000000000001 min=0.01",
        "Computing Time/Other Vector #7 L2 t=0.01 r=0.70999999999999996 n=1 avg=0.01 max=0.01 min=0.01",
        "Computing Time/Other Vector/No Trans #8 L3 t=0.01 r=0.70999999999999996 n=1 avg=0.01 max=0.01 min=0.01",
        "Communication(Not Overlapped) Time #1 L1 t=0.59999999999999998 r=42.859999999999999 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 0 Communication #12 L2 t=0.59999999999999998 r=42.859999999999999 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 0 Communication/Wait Time #13 L3 t=0.10000000000000001 r=7.1399999999999997 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 0 Communication/Transmit Time #14 L3 t=0.5 r=35.710000000000001 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 1 Communication #15 L2 t=0.40000000000000002 r=28.57 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 1 Communication/Wait Time #16 L3 t=0.40000000000000002 r=28.57 n=0 avg=0 max=0 min=0",
        "Communication(Not Overlapped) Time/Group 1 Communication/Transmit Time #17 L3 t=0 r=0 n=0 avg=0 max=0 min=0",
        "Free Time #2 L1 t=0.10000000000000001 r=7.1399999999999997 n=0 avg=0 max=0 min=0",
        "E2E Time #3 L1 t=1.3999999999999999 r=100 n=0 avg=0 max=0 min=0",
        "MatMulV2/MatMul@3000 0.5us cube 5 flow 0/0 host '' /Matmul/Cube",
        "Add_1/Add@3050 0.01us cube 0.60000000000000009 flow 0/0 host '' /Other Cube",
        "Add_1/Add@3060 0.01us cube 0 flow 0/0 host '' /Other Vector/No Trans",
        "Add_1/Add@3100 0.050000000000000003us cube 1 flow 2000/7 host '' /Other Cube",
        "MatMulV2/MatMul@3400 0us cube 0.25 flow 2050/9 host '' /Matmul/Cube",
        "Conv2D/Conv@3200 0.10000000000000001us cube 2.5 flow 2100/7 host '' /Conv/Forward/Cube",
        "Add_1/Add@3600 0.10000000000000001us cube 1 flow 2300/7 host '' /Other Cube",
    };
}

TEST_F(OverallDbRoadTest, WholeFileGivesTheSameTreeAndKernels)
{
    EXPECT_EQ(Compute(0, 0), WholeFileLines());
}

TEST_F(OverallDbRoadTest, WindowGivesTheSameTreeAndKernels)
{
    EXPECT_EQ(Compute(2050, 3150), WindowLines());
}

// The reads split over connections of their own: every split puts rowid boundaries between
// the three metric rows of task 9, between the tasks sharing a start, and between a task and
// the later one whose launch overwrites its own; the communication breakdown read meanwhile
// on another connection takes its node ids behind the computing ones. The answers must not
// move.
TEST_F(OverallDbRoadTest, ReadsSplitOverConnectionsGiveTheSameAnswers)
{
    for (const size_t shares : {0, 1, 2, 3, 5, 8, 40}) {
        for (const bool beside : {false, true}) {
            SCOPED_TRACE("shares " + std::to_string(shares) + (beside ? ", breakdown beside" : ""));
            repo.SetReadShares(shares);
            EXPECT_EQ(Compute(0, 0, beside), WholeFileLines());
            EXPECT_EQ(Compute(2050, 3150, beside), WindowLines());
        }
    }
}

// Files the split reads must answer as the reads on the request's connection do, whether
// they take the split road or find they cannot: host operators whose text starts sort apart
// from their numbers, a NULL start, equal operators on the thread a kernel's launch starts
// from, NULL names, a blob start, a second 'op' type, empty tables.
TEST_F(OverallDbRoadTest, SplitReadsAnswerAsOneConnectionOnOddFiles)
{
    const std::vector<std::pair<std::string, std::string>> files{
        {"text starts and repeated operators",
         "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name) VALUES "
         "(2050, 2150, 9, 50001, 7, 21), (999, 3000, 7, 50001, 6, 20), (10000, 10001, 7, 50001, 6, 21), "
         "(2050, 2150, 8, 50001, 3, 20), (2050, 2150, 8, 50001, 3, 21), (NULL, 2150, 7, 50001, 1, 20), "
         "(2000, '2600', 7, 50001, 1, 21), (2050, 2150, 9, 50001, 8, 20);"},
        {"NULL names",
         "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name) VALUES "
         "(2000, 2600, 7, 50001, 1, NULL); UPDATE COMPUTE_TASK_INFO SET name = NULL WHERE globalTaskId = 3; "
         "UPDATE COMPUTE_TASK_INFO SET opType = NULL WHERE globalTaskId = 5;"},
        {"a blob start", "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name) VALUES "
                         "(x'00', 2600, 7, 50001, 1, 20);"},
        {"a second 'op' type", "INSERT INTO ENUM_API_TYPE (id, name) VALUES (60001, 'op'); UPDATE PYTORCH_API SET "
                               "type = 60001 WHERE globalTid = 9;"},
        {"no host operators", "DELETE FROM PYTORCH_API;"},
        {"no cube metrics", "DELETE FROM TASK_PMU_INFO;"},
        {"no tasks", "DELETE FROM TASK;"},
    };
    for (size_t file = 0; file < files.size(); ++file) {
        SCOPED_TRACE(files[file].first);
        Build("odd" + std::to_string(file) + ".db", files[file].second);
        repo.SetReadShares(0);
        const std::vector<std::string> whole = Compute(0, 0);
        const std::vector<std::string> window = Compute(2050, 3150, true);
        for (const size_t shares : {1, 2, 3, 8}) {
            SCOPED_TRACE("shares " + std::to_string(shares));
            repo.SetReadShares(shares);
            EXPECT_EQ(Compute(0, 0), whole);
            EXPECT_EQ(Compute(2050, 3150, true), window);
        }
    }
}

// The communication detail statement as it was before the device's tasks were read once: the
// same union, with TASK scanned again for the device's operators.
std::string TwoScanDetailSql(bool oldSchema, bool windowed)
{
    const std::string join =
        oldSchema ? " JOIN (SELECT groupName, row_number() OVER (ORDER BY groupName ASC) - 1 as row_num FROM "
                    "COMMUNICATION_OP GROUP BY groupName) grp ON op.groupName = grp.groupName "
                  : " JOIN (SELECT groupName FROM COMMUNICATION_OP GROUP BY groupName) grp ON op.groupName = "
                    "grp.groupName JOIN STRING_IDS strGroup ON op.groupName = strGroup.id ";
    const std::string threadName =
        oldSchema ? "'Group ' || row_num || ' Communication'" : "'Group ' || strGroup.value || ' Communication'";
    return std::string("SELECT name, start_time - ?1 as startTime, duration, end_time - ?1 as endTime, groupName, "
                       "planeId as plane, thread_name as threadName, type, ") +
           (windowed ? "(end_time - ?1 >= ?3 AND start_time - ?1 <= ?4)" : "1") +
           " as inWindow FROM (SELECT str1.value as name, task.startNs as start_time, task.endNs - task.startNs as "
           "duration, task.endNs as end_time, groupName, planeId, 'Plane ' || planeId as thread_name, 0 as type "
           "FROM TASK task CROSS JOIN COMMUNICATION_TASK_INFO info ON info.globalTaskId = task.globalTaskId JOIN "
           "STRING_IDS str1 ON info.taskType = str1.id WHERE task.deviceId = ?2 UNION SELECT str2.value as name, "
           "startNs as start_time, endNs - startNs as duration, endNs as end_time, op.groupName, -1 as planeId, " +
           threadName + " as thread_name, 1 as type FROM COMMUNICATION_OP op JOIN STRING_IDS str2 ON op.opName = "
           "str2.id " + join +
           " WHERE op.opId IN (SELECT dcti.opId FROM TASK dtask CROSS JOIN COMMUNICATION_TASK_INFO dcti ON "
           "dcti.globalTaskId = dtask.globalTaskId WHERE dtask.deviceId = ?2)) ORDER BY groupName, planeId, startTime";
}

// The detail rows of `sql` for device `device`, one line each, in their order, with their flags.
std::vector<std::string> DetailRowLines(const std::string& sql, int32_t device, uint64_t start, uint64_t end)
{
    auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId("road"));
    EXPECT_TRUE(database);
    SystemViewOverallParams params;
    params.startTime = start;
    params.endTime = end;
    std::vector<Vorn::Module::Timeline::TraceSql::GroupedRow> rows;
    EXPECT_TRUE(Vorn::Module::Timeline::ReadCommunicationDetailRowsInOrder(*database, sql, device, params, rows));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        lines.push_back(row.key + " " + row.slice.threadId + " " + row.slice.name + "@" +
                        std::to_string(row.slice.startTime) + "-" + std::to_string(row.slice.endTime) + " d" +
                        std::to_string(row.slice.duration) + " type " + std::to_string(row.type) + " flag " +
                        std::to_string(row.flag));
    }
    return lines;
}

// The device's communication tasks read once give the rows, order and wait flags the two
// scans gave, on files whose runs hold ties of start, identical tasks, NULL planes, groups
// and names, operators of another device and no communication at all.
TEST_F(OverallDbRoadTest, CommunicationRowsFromOneScanMatchTheTwoScanStatement)
{
    const std::vector<std::pair<std::string, std::string>> files{
        {"the road file", ""},
        {"ties of start, identical tasks, NULLs",
         "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId) VALUES "
         "(4100, 4150, 0, 0, 40), (4100, 4120, 0, 0, 41), (4100, 4150, 0, 0, 42), (4100, 4150, 0, 0, 43), "
         "(4050, 4060, 0, 0, 44), (4070, 4080, 0, 0, 45), (4080, 4090, 0, 0, 46), (4090, 4095, 1, 0, 47), "
         "(4500, 4600, 1, 0, 48);"
         "INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, planeId, groupName, opId) VALUES "
         "(40, 31, 0, 35, 2), (41, 30, 0, 35, 2), (42, 30, 0, 35, 2), (43, 30, 0, 35, 2), (44, 30, NULL, 35, 2), "
         "(45, 31, 1, NULL, 2), (46, NULL, 1, 35, 2), (47, 30, 1, 36, 3), (48, 31, 0, 37, 4);"
         "INSERT INTO STRING_IDS (id, value) VALUES (37, '11');"
         "INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId) VALUES "
         "(32, 4500, 4600, 0, 37, 4), (NULL, 4000, 4400, 0, 35, 5);"},
        {"no communication tasks", "DELETE FROM COMMUNICATION_TASK_INFO;"},
        {"no tasks", "DELETE FROM TASK;"},
    };
    for (size_t file = 0; file < files.size(); ++file) {
        SCOPED_TRACE(files[file].first);
        Build("comm" + std::to_string(file) + ".db", files[file].second);
        for (const bool oldSchema : {false, true}) {
            for (const bool windowed : {false, true}) {
                SCOPED_TRACE(std::string(oldSchema ? "old schema" : "schema") + (windowed ? ", window" : ""));
                const uint64_t start = windowed ? 3050 : 0;
                const uint64_t end = windowed ? 3150 : 0;
                for (const int32_t device : {0, 1}) {
                    const std::vector<std::string> expected =
                        DetailRowLines(TwoScanDetailSql(oldSchema, windowed), device, start, end);
                    EXPECT_EQ(DetailRowLines(SystemViewOverallDbRepo::CommunicationDetailSql(oldSchema, windowed),
                                             device, start, end),
                              expected);
                    if (file == 1 && device == 0 && !windowed) {
                        EXPECT_GE(expected.size(), 14U);
                    }
                }
            }
        }
    }
}

// SQLite's round((end - start) / 1000.0, 2) of a duration, from `database`.
double SqliteRound(sqlite3* database, int64_t durationNs)
{
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(database, "select round(?1 / 1000.0, 2)", -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_int64(statement, 1, durationNs);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const double rounded = sqlite3_column_double(statement, 0);
    sqlite3_finalize(statement);
    return rounded;
}

std::string Bits(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return Number(value) + " (" + std::to_string(bits) + ")";
}

// Kernel durations rounded by the task pass itself keep SQLite's every bit: halves (which
// SQLite rounds up), their neighbours, every size up to 10^13 ns.
TEST(KernelDurationRounding, GivesWhatSqliteRoundGives)
{
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &database), SQLITE_OK);
    std::vector<int64_t> durations;
    for (int64_t ns = 0; ns <= 3000; ++ns) {
        durations.push_back(ns);
    }
    for (int64_t power = 10; power <= 1000000000000; power *= 10) {
        for (const int64_t near : {-6, -5, -4, 4, 5, 6}) {
            durations.push_back(power * 10 + near);
        }
    }
    std::mt19937_64 random(7);
    for (int draw = 0; draw < 20000; ++draw) {
        const int64_t ns = static_cast<int64_t>(random() % 10000000000000ULL);
        durations.push_back(ns);
        durations.push_back(ns - ns % 10 + 5);
    }
    for (const int64_t ns : durations) {
        ASSERT_EQ(Bits(Vorn::Module::Timeline::DbComputing::SqliteRoundedMicroseconds(ns)),
                  Bits(SqliteRound(database, ns)))
            << ns << " ns";
    }
    sqlite3_close(database);
}

// The task pass's kernel durations against the statement's round() on durations it must
// leave to SQLite: negative, past 10^13 ns, REAL and text ends, a NULL end.
TEST_F(OverallDbRoadTest, TaskPassDurationsAreTheStatementsOnOddTimes)
{
    Build("durations.db",
          "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId) VALUES "
          "(5000, 4990, 0, 0, 60), (5000, 10000000005000, 0, 0, 61), (5000, 99999999999995000, 0, 0, 62), "
          "(5000, 5000.5, 0, 0, 63), (5000, 'abc', 0, 0, 64), (5000, NULL, 0, 0, 65), (5000, 5015, 0, 0, 66), "
          "(5000.25, 5015, 0, 0, 67), (5000, 9999999999995, 0, 0, 68);"
          "INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES (12, 60, 13), (12, 61, 13), "
          "(12, 62, 13), (12, 63, 13), (12, 64, 13), (12, 65, 13), (12, 66, 13), (12, 67, 13), (12, 68, 13);");
    auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId("road"));
    ASSERT_TRUE(database);
    std::vector<Vorn::Module::Timeline::DbComputing::TaskRow> rows;
    ASSERT_TRUE(Vorn::Module::Timeline::DbComputing::ReadTaskRows(*database, {0, std::nullopt}, std::nullopt, rows));
    std::vector<std::string> durations;
    for (const auto& row : rows) {
        if (row.kernel) {
            durations.push_back(Bits(row.duration));
        }
    }
    auto statement = database->CreatePreparedStatement(
        "select round((t.endNs - t.startNs)/1000.0, 2) from TASK t join COMPUTE_TASK_INFO cti on cti.globalTaskId = "
        "t.globalTaskId where t.deviceId = 0 order by t.rowid");
    ASSERT_TRUE(statement);
    auto expected = statement->ExecuteQuery();
    ASSERT_TRUE(expected);
    std::vector<std::string> statementDurations;
    while (expected->Next()) {
        statementDurations.push_back(Bits(expected->GetDoubleAt(0)));
    }
    EXPECT_EQ(durations, statementDurations);
    EXPECT_EQ(durations.size(), 18U);
}

TEST(CommunicationWaitFlag, TwoSendsOrAWaitAfterTwoSendsMakeAWaitTransmit)
{
    using Vorn::Module::Timeline::WaitFlag;
    struct Case {
        const char* name;
        std::vector<std::string> before;
        uint64_t flag;
    };
    const std::vector<Case> cases{
        {"Notify_Wait", {}, 1},
        {"Notify_Wait", {"RDMASend", "RDMASend"}, 0},
        {"Notify_Wait", {"RDMASend", "Notify_Wait"}, 1},
        {"Notify_Wait", {"Memcpy", "Notify_Wait", "RDMASend", "RDMASend"}, 0},
        {"Notify_Wait", {"Memcpy", "Notify_Wait", "RDMASend"}, 1},
        {"RDMASend", {}, 0},
        {"notify_wait", {}, 0},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(WaitFlag(item.name, item.before), item.flag) << item.name << " after " << item.before.size();
    }
}

}  // namespace
