// The profiler-database overall repository on small profiler files: kernels, host operators,
// launch flows and the backward thread; the cube metric forms; the temporary tables; the
// STRING_IDS name cache; the operations of one communication group.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/import/trace/TimelineCaches.h"
#include "modules/timeline/systemview/SystemViewOverallDbRepo.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::CpuCubeOperator;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::OverallDetailRow;
using Vorn::Module::Timeline::OverallKernelEvent;
using Vorn::Module::Timeline::OverallMetricsContext;
using Vorn::Module::Timeline::SystemViewOverallDbRepo;
using Vorn::Module::Timeline::TimelineCaches;
using Vorn::Module::Timeline::VirtualTraceDatabase;
using Vorn::Protocol::SystemViewOverallParams;
using Vorn::Protocol::SystemViewStatItem;
using Vorn::Protocol::TraceSliceItem;
namespace Service = Vorn::Module::Timeline::SystemViewOverallService;

constexpr uint64_t MIN_TIMESTAMP = 1000;

// Device 0 kernels (absolute ns): MatMulV2 3000-3500 launched by aten::matmul (2000, thread 7);
// Add_1 3001-3101 without launch; Cast_2 3200-3300 launched by ATen::Conv2d (2100, thread 7);
// Add_1 3400-3450 without PMU metrics; Add_1 3800-3900 with a 'mac_time' metric only.
// Device 1: MatMulV2 3600-3700. Cube metrics: task 1 aic_mac 2 + aic_total 3 (+ mac_time 100),
// task 2 aic_total 0, task 3 aic_mac 1.5. 'fwdbwd' flows end on threads 12 (5000) and 11 (6000).
// Communication on device 0: groups '7' (ops 1 and 2) and '9' (op 3); group '3' on device 1.
const char* ROWS = R"SQL(
CREATE TABLE connectionCats (connectionId INTEGER, cat TEXT);
INSERT INTO ENUM_API_TYPE (id, name) VALUES (50001, 'op'), (50002, 'queue');
INSERT INTO STRING_IDS (id, value) VALUES
    (1, 'aic_mac_time'), (2, 'aic_total_time'),
    (10, 'MatMulV2'), (11, 'MatMul'), (12, 'Add_1'), (13, 'Add'), (14, 'Cast_2'), (15, 'Cast'),
    (20, 'aten::matmul'), (21, 'ATen::Conv2d'), (22, 'aten::con'), (23, 'Linear'), (24, 'aten::add'),
    (30, 'Notify_Wait'), (31, 'RDMASend'), (32, 'trellop_allReduce_'), (33, 'trellop_broadcast_'),
    (35, '7'), (36, '9'), (37, '3');
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name) VALUES
    (2000, 2600, 7, 50001, 1, 20), (2100, 2200, 7, 50001, 2, 21), (2300, 2400, 7, 50001, 3, 22),
    (2500, 2550, 8, 50001, 4, 23), (2700, 2800, 7, 50001, 5, 24), (2050, 2060, 7, 50002, 6, 23),
    (2900, 2950, 9, 50001, 7, 99), (6000, 6100, 11, 50001, 8, 24), (5000, 5100, 12, 50001, 9, 24);
INSERT INTO CONNECTION_IDS (id, connectionId) VALUES (1, 100), (2, 101), (8, 500), (9, 500);
INSERT INTO connectionCats (connectionId, cat) VALUES (100, 'async_npu'), (101, 'async_npu'), (500, 'fwdbwd');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId) VALUES
    (3000, 3500, 0, 100, 1), (3001, 3101, 0, 999, 2), (3200, 3300, 0, 101, 3), (3400, 3450, 0, 100, 4),
    (3600, 3700, 1, 100, 5), (3800, 3900, 0, 999, 6),
    (4000, 4100, 0, 0, 20), (5000, 5100, 0, 0, 21), (6000, 6100, 0, 0, 22), (7000, 7100, 1, 0, 23);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES
    (10, 1, 11), (12, 2, 13), (14, 3, 15), (12, 4, 13), (10, 5, 11), (12, 6, 13);
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value) VALUES
    (1, 1, 2.0), (1, 2, 3.0), (1, 4, 100.0), (2, 2, 0.0), (3, 1, 1.5), (5, 1, 9.0), (6, 4, 7.0);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId) VALUES
    (32, 4000, 4500, 0, 35, 1), (33, 5000, 5500, 0, 35, 2), (32, 6000, 6500, 0, 36, 3), (32, 7000, 7500, 0, 37, 4);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, planeId, groupName, opId) VALUES
    (20, 30, 0, 35, 1), (21, 31, 0, 35, 2), (22, 30, 0, 36, 3), (23, 30, 0, 37, 4);
)SQL";

constexpr const char* AIV_MARKER = "INSERT INTO STRING_IDS (id, value) VALUES (3, 'aiv_vec_time');";
constexpr const char* MAC_MARKER = "INSERT INTO STRING_IDS (id, value) VALUES (4, 'mac_time');";

// What the tests compare of a kernel.
struct KernelView {
    std::string opName;
    std::string opType;
    uint64_t startTime = 0;
    double duration = 0.0;
    double cubeTime = 0.0;
    uint64_t flowStartTime = 0;
    uint64_t flowStartTrackId = 0;

    bool operator==(const KernelView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KernelView& kernel)
{
    return out << kernel.opName << "/" << kernel.opType << "@" << kernel.startTime << " " << kernel.duration
               << "us cube " << kernel.cubeTime << " flow " << kernel.flowStartTime << "/" << kernel.flowStartTrackId;
}

// Kernels without a launch come first in any order: sort those by start for comparing.
std::vector<KernelView> Kernels(const OverallMetricsContext& context)
{
    std::vector<KernelView> views;
    for (const OverallKernelEvent& kernel : context.kernelEvents) {
        views.push_back({kernel.opName, kernel.opType, kernel.startTime, kernel.duration, kernel.cubeTime,
                         kernel.flowStartTime, kernel.flowStartTrackId});
    }
    EXPECT_TRUE(std::is_sorted(views.begin(), views.end(), [](const KernelView& left, const KernelView& right) {
        return left.flowStartTime < right.flowStartTime;
    }));
    std::stable_sort(views.begin(), views.end(), [](const KernelView& left, const KernelView& right) {
        return left.flowStartTime != right.flowStartTime ? left.flowStartTime < right.flowStartTime
                                                         : left.startTime < right.startTime;
    });
    return views;
}

struct OperatorView {
    std::string name;
    bool isBuiltinCube = false;
    uint64_t ruleIndex = 0;
    uint64_t trackId = 0;
    uint64_t start = 0;
    uint64_t end = 0;

    bool operator==(const OperatorView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OperatorView& op)
{
    return out << op.name << (op.isBuiltinCube ? " built-in" : " rule ") << op.ruleIndex << " thread " << op.trackId
               << " " << op.start << "-" << op.end;
}

std::vector<OperatorView> Operators(const OverallMetricsContext& context)
{
    std::vector<OperatorView> views;
    for (const CpuCubeOperator& op : context.cpuCubeOperators) {
        EXPECT_TRUE(op.isCubeOperator);
        views.push_back({op.name, op.isBuiltinCube, op.isBuiltinCube ? 0 : op.ruleIndex, op.trackId, op.start,
                         op.end});
    }
    return views;
}

class SystemViewOverallDbRepoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 100000);
        TimelineCaches::Instance().ClearAll();
    }

    void TearDown() override
    {
        traces.clear();
        TraceTimeManager::Instance().Reset();
        TimelineCaches::Instance().ClearAll();
    }

    // A new profiler file with the rows above (unless a table is left out or `withRows` is
    // false) and `extraSql`; a connection to it.
    std::shared_ptr<VirtualTraceDatabase> Open(const std::string& extraSql,
                                               const Vorn::Test::ProfilerDbBuilder::SchemaOptions& options = {},
                                               bool withRows = true)
    {
        const std::string name = "rank" + std::to_string(traces.size());
        path = (folder.Path() / (name + ".db")).string();
        const bool rows = withRows && options.omittedTables.empty();
        Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(rows ? ROWS : "").Sql(extraSql).Build(path);
        traces.push_back(std::make_unique<Vorn::Test::ScopedTraceDatabase>(name, path, DataType::DB));
        auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(name));
        EXPECT_TRUE(database);
        return database;
    }

    void RunSql(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    static SystemViewOverallParams Params(uint64_t start = 0, uint64_t end = 0)
    {
        SystemViewOverallParams params;
        params.deviceId = "0";
        params.startTime = start;
        params.endTime = end;
        return params;
    }

    SystemViewOverallDbRepo repo;
    Vorn::Test::TempDir folder{"pendrask-overall-db-repo"};
    std::vector<std::unique_ptr<Vorn::Test::ScopedTraceDatabase>> traces;
    std::string path;
};

TEST_F(SystemViewOverallDbRepoTest, ReadsKernelsOperatorsFlowsAndTheBackwardThread)
{
    auto database = Open(std::string(AIV_MARKER) + MAC_MARKER);
    auto params = Params();
    // The empty keyword is skipped, "LIN" is lowered; of two matching rules the earlier counts.
    params.customClassificationRules = {{"Norm", {"norm"}, true}, {"Lin", {"", "LIN"}, true}, {"Linear", {"linear"}, false}};
    OverallMetricsContext context;
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(repo.QueryComputingEvents(params, context, database));

    // 'aiv_vec_time' present: aic_mac_time and aic_total_time are summed, mac_time is not.
    // Task 4 has no metric, task 5 runs on device 1, task 6 has mac_time only: all left out.
    // Add_1 starts 1 ns after a launch ends: it has no launch.
    const std::vector<KernelView> expected{
        {"Add_1", "Add", 3001, 0.1, 0.0, 0, 0},
        {"MatMulV2", "MatMul", 3000, 0.5, 5.0, 2000, 7},
        {"Cast_2", "Cast", 3200, 0.1, 1.5, 2100, 7},
    };
    EXPECT_EQ(Kernels(context), expected);
    EXPECT_FALSE(database->UsesMacTime());

    // Operators of type 'op' that pass a built-in test or a rule, by start. "aten::con" is
    // shorter than the convolution prefix; name id 99 is not in STRING_IDS.
    const std::vector<OperatorView> operators{
        {"aten::matmul", true, 0, 7, 2000, 2600},
        {"ATen::Conv2d", true, 0, 7, 2100, 2200},
        {"Linear", false, 1, 8, 2500, 2550},
    };
    EXPECT_EQ(Operators(context), operators);
    EXPECT_TRUE(log.Contains("Get empty python api when query cpu cube operators for system view overall. name: 99"));
    // The host operator of the last 'fwdbwd' flow.
    EXPECT_EQ(context.backwardTrackId, 11U);
}

TEST_F(SystemViewOverallDbRepoTest, KernelsReadFillTheComputingCategories)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withOverlapAnalysis = true;
    auto database = Open(std::string(AIV_MARKER) +
                             "INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES"
                             "    (0, 0, 3000, 5000), (0, 2, 5000, 6000), (0, 3, 6000, 7000);",
                         options);
    const auto params = Params();
    OverallMetricsContext context;
    std::vector<SystemViewStatItem> data;
    context.e2eTime = Service::BuildOverlapNodes(context, repo, params, database, data);
    ASSERT_TRUE(repo.QueryComputingEvents(params, context, database));
    Service::QueryComputingData(context, params.customClassificationRules);
    Service::SummarizeMetrics(context, data);
    ASSERT_FALSE(data.empty());
    std::vector<std::pair<std::string, double>> children;
    for (const SystemViewStatItem& child : data[0].children) {
        children.emplace_back(child.name, child.totalTime);
    }
    // MatMulV2 and Cast_2 were launched inside aten::matmul; Add_1 had no launch; the kernels
    // explain 0.7 of the 2 us of computing.
    const std::vector<std::pair<std::string, double>> expected{{"Matmul", 0.6}, {"Other Vector", 0.1}, {"Other", 1.3}};
    EXPECT_EQ(children, expected);
}

TEST_F(SystemViewOverallDbRepoTest, WindowNarrowsKernelsLaunchesAndOperators)
{
    auto database = Open(AIV_MARKER);
    // Absolute 2580 to 3150: MatMulV2 and the first Add_1 overlap it, Cast_2 starts after it;
    // only aten::matmul ends inside it.
    OverallMetricsContext context;
    ASSERT_TRUE(repo.QueryComputingEvents(Params(1580, 2150), context, database));
    const std::vector<KernelView> expected{
        {"Add_1", "Add", 3001, 0.1, 0.0, 0, 0},
        {"MatMulV2", "MatMul", 3000, 0.5, 5.0, 2000, 7},
    };
    EXPECT_EQ(Kernels(context), expected);
    ASSERT_EQ(context.cpuCubeOperators.size(), 1U);
    EXPECT_EQ(context.cpuCubeOperators[0].name, "aten::matmul");

    // A launch counts only when its task starts inside the window.
    ASSERT_TRUE(repo.QueryComputingEvents(Params(2050, 2500), context, database));
    ASSERT_FALSE(context.kernelEvents.empty());
    for (const auto& kernel : context.kernelEvents) {
        EXPECT_EQ(kernel.flowStartTime, kernel.opName == "Cast_2" ? 2100U : 0U) << kernel.opName;
    }
}

TEST_F(SystemViewOverallDbRepoTest, MacTimeAloneSwitchesTheCubeMetricsForGood)
{
    auto database = Open(MAC_MARKER);
    OverallMetricsContext context;
    ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
    EXPECT_TRUE(database->UsesMacTime());
    // mac_time and aic_total_time: task 3 (aic_mac_time only) drops out, task 6 comes in.
    const std::vector<KernelView> expected{
        {"Add_1", "Add", 3001, 0.1, 0.0, 0, 0},
        {"Add_1", "Add", 3800, 0.1, 7.0, 0, 0},
        {"MatMulV2", "MatMul", 3000, 0.5, 103.0, 2000, 7},
    };
    EXPECT_EQ(Kernels(context), expected);

    // The newer marker arriving later does not switch back on the same connection.
    RunSql(AIV_MARKER);
    ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
    EXPECT_TRUE(database->UsesMacTime());
    EXPECT_EQ(Kernels(context), expected);
}

TEST_F(SystemViewOverallDbRepoTest, WithoutKeyDataTheContextStaysUntouched)
{
    struct Case {
        const char* label;
        std::string extraSql;
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        const char* warning;
    };
    Vorn::Test::ProfilerDbBuilder::SchemaOptions noPmuTable;
    noPmuTable.omittedTables = {"TASK_PMU_INFO"};
    const std::vector<Case> cases{
        {"no marker", "", {}, "Missing key columns while querying computing data in system view overall."},
        {"no PMU table", "", noPmuTable,
         "Missing key table while querying computing data in system view overall. Can't find TASK_PMU_INFO"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        auto database = Open(item.extraSql, item.options);
        OverallMetricsContext context;
        context.backwardTrackId = 5;
        context.kernelEvents.resize(1);
        Vorn::Test::LogCapture log;
        EXPECT_TRUE(repo.QueryComputingEvents(Params(), context, database));
        EXPECT_TRUE(log.Contains(item.warning));
        EXPECT_EQ(context.kernelEvents.size(), 1U);
        EXPECT_EQ(context.backwardTrackId, 5U);
    }
}

TEST_F(SystemViewOverallDbRepoTest, EachCallSeesNewRowsAndLeavesTheFilesOwnTablesAlone)
{
    // A table of the file itself that happens to carry a temporary table's name.
    auto database = Open(std::string(AIV_MARKER) + "CREATE TABLE tmpPmu (globalTaskId INTEGER, cubeTime REAL);"
                                                   "INSERT INTO tmpPmu VALUES (4, 1.0);");
    OverallMetricsContext context;
    ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
    EXPECT_EQ(context.kernelEvents.size(), 3U);

    // New metrics, a new launch connection and no 'fwdbwd' flow: the second call sees them all.
    RunSql("INSERT INTO TASK_PMU_INFO (globalTaskId, name, value) VALUES (4, 2, 0.25);"
           "INSERT INTO connectionCats VALUES (999, 'async_npu');"
           "INSERT INTO CONNECTION_IDS VALUES (7, 999);"
           "DELETE FROM connectionCats WHERE cat = 'fwdbwd';");
    context.backwardTrackId = 0;
    ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
    const auto kernels = Kernels(context);
    // Task 4 came in with its metric; Add_1 at 3001 is now launched from thread 9 at 2900.
    const std::vector<KernelView> expected{
        {"MatMulV2", "MatMul", 3000, 0.5, 5.0, 2000, 7},
        {"Add_1", "Add", 3400, 0.05, 0.25, 2000, 7},
        {"Cast_2", "Cast", 3200, 0.1, 1.5, 2100, 7},
        {"Add_1", "Add", 3001, 0.1, 0.0, 2900, 9},
    };
    EXPECT_EQ(kernels, expected);
    EXPECT_EQ(context.backwardTrackId, 0U);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM main.tmpPmu", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST_F(SystemViewOverallDbRepoTest, NamesAreReadOnceUntilTheOverallResultsAreEmptied)
{
    auto database = Open(AIV_MARKER);
    EXPECT_EQ(repo.GetStringsCacheValue(*database, "10"), "MatMulV2");
    RunSql("UPDATE STRING_IDS SET value = 'MatMulV3' WHERE id = 10;");
    EXPECT_EQ(repo.GetStringsCacheValue(*database, "10"), "MatMulV2");
    {
        Vorn::Test::LogCapture log;
        EXPECT_EQ(repo.GetStringsCacheValue(*database, "98"), "");
        EXPECT_TRUE(log.Contains("Get strings cache value. Failed to get db string value by key."));
    }
    // A parser reset empties the overall results and, with them, the names.
    TimelineCaches::Instance().ClearAll();
    EXPECT_EQ(repo.GetStringsCacheValue(*database, "10"), "MatMulV3");
}

TEST_F(SystemViewOverallDbRepoTest, AnEmptyNameReadIsNotKept)
{
    auto database = Open("", {}, false);
    EXPECT_EQ(repo.GetStringsCacheValue(*database, "1"), "");
    RunSql("INSERT INTO STRING_IDS VALUES (1, 'late');");
    EXPECT_EQ(repo.GetStringsCacheValue(*database, "1"), "late");
}

TEST_F(SystemViewOverallDbRepoTest, OperationsOfOneCommunicationGroup)
{
    struct Case {
        const char* label;
        const char* schemaVersion;  // empty: the file has no version row
        std::string groupEntry;
        std::string nameFilter;
        uint64_t start = 0;
        uint64_t end = 0;
        std::vector<TraceSliceItem> intervals;
        bool found = true;
        std::vector<std::pair<std::string, uint64_t>> rows;  // name, start after the minimum
    };
    TraceSliceItem interval;
    interval.startTime = 4100;
    interval.endTime = 4200;
    interval.duration = 100;
    const std::vector<Case> cases{
        {"numbered", "", "Group 0 Communication", "", 0, 0, {}, true,
         {{"trellop_allReduce_", 3000}, {"trellop_broadcast_", 4000}}},
        {"prefix before a colon", "", "Communication:Group 1 Communication", "", 0, 0, {}, true,
         {{"trellop_allReduce_", 5000}}},
        {"two colons take the middle", "", "a:Group 0 Communication:b", "", 0, 0, {}, true,
         {{"trellop_allReduce_", 3000}, {"trellop_broadcast_", 4000}}},
        // Group '3' has tasks on device 1 only.
        {"numbered among the device's groups", "", "Group 2 Communication", "", 0, 0, {}, false, {}},
        {"named", "1.0.2", "Group 7 Communication", "", 0, 0, {}, true,
         {{"trellop_allReduce_", 3000}, {"trellop_broadcast_", 4000}}},
        {"name filter", "1.0.2", "Group 7 Communication", "broad", 0, 0, {}, true, {{"trellop_broadcast_", 4000}}},
        {"window", "1.0.2", "Group 7 Communication", "", 3600, 4200, {}, true, {{"trellop_broadcast_", 4000}}},
        {"not-overlapped intervals", "1.0.2", "Group 7 Communication", "", 0, 0, {interval}, true,
         {{"trellop_broadcast_", 4000}}},
        {"other device's group", "1.0.2", "Group 3 Communication", "", 0, 0, {}, false, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        const std::string version = std::string(item.schemaVersion).empty()
                                        ? ""
                                        : std::string("INSERT INTO META_DATA VALUES ('SCHEMA_VERSION', '") +
                                              item.schemaVersion + "');";
        auto database = Open(version);
        auto params = Params(item.start, item.end);
        params.categoryList = {"Communication(Not Overlapped) Time", item.groupEntry};
        params.name = item.nameFilter;
        std::vector<OverallDetailRow> rows;
        Vorn::Test::LogCapture log;
        EXPECT_EQ(repo.QueryCommunicationOpsByGroup(params, MIN_TIMESTAMP, item.intervals, rows, database), item.found);
        std::vector<std::pair<std::string, uint64_t>> got;
        for (const auto& row : rows) {
            EXPECT_EQ(row.duration, 500U);
            got.emplace_back(row.name, row.timestamp);
        }
        EXPECT_EQ(got, item.rows);
        if (!item.found) {
            EXPECT_TRUE(log.Contains("Group Name doesn't exist for Query Communication Ops Time Data By Group Name: " +
                                     item.groupEntry));
        }
    }
}

TEST_F(SystemViewOverallDbRepoTest, GroupTimesCountOnlyTheDevicesOwnOperators)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withOverlapAnalysis = true;
    // Group '7' runs at the same time on both devices (op 5 on device 1, 4100-4500); group '3'
    // runs on device 1 only. Device 0 has 0.5 us of not-overlapped communication, all of it in
    // its own group '7' operator: with device 1's operator counted too, the group would hold
    // 0.9 us, more than its parent.
    auto database = Open(
        "INSERT INTO META_DATA VALUES ('SCHEMA_VERSION', '1.0.2');"
        "INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES"
        "    (0, 2, 4000, 4500), (1, 2, 4000, 4500), (1, 2, 7000, 7500);"
        "INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId) VALUES"
        "    (32, 4100, 4500, 0, 35, 5);"
        "INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId) VALUES (4100, 4200, 1, 0, 24);"
        "INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, planeId, groupName, opId) VALUES"
        "    (24, 30, 0, 35, 5);",
        options);
    OverallMetricsContext context;
    context.e2eTime = 10.0;
    std::vector<SystemViewStatItem> data;
    repo.QueryCommunicationOverall(Params(), context, data, database);
    ASSERT_EQ(data.size(), 1U);
    EXPECT_DOUBLE_EQ(data[0].totalTime, 0.5);
    std::vector<std::pair<std::string, double>> groups;
    for (const SystemViewStatItem& group : data[0].children) {
        groups.emplace_back(group.name, group.totalTime);
    }
    const std::vector<std::pair<std::string, double>> expected{{"Group 7 Communication", 0.5},
                                                               {"Group 9 Communication", 0.0}};
    EXPECT_EQ(groups, expected);
}

TEST_F(SystemViewOverallDbRepoTest, GroupOperationsNeedTheirTables)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"META_DATA"};
    auto database = Open("", options);
    auto params = Params();
    params.categoryList = {"Communication(Not Overlapped) Time", "Group 0 Communication"};
    std::vector<OverallDetailRow> rows;
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(repo.QueryCommunicationOpsByGroup(params, MIN_TIMESTAMP, {}, rows, database));
    EXPECT_TRUE(log.Contains("Failed to check tables for Query Communication Ops Time Data By Group Name."));
    EXPECT_TRUE(rows.empty());
}

}  // namespace

// Reads on connections of their own see only the file's own tables: where the file lacks
// one the caller's connection stands in for (here the host operators), the answer is the one
// read on the caller's connection alone.
TEST_F(SystemViewOverallDbRepoTest, AFileWithoutATableAnswersAsOnOneConnection)
{
    auto database = Open(std::string(AIV_MARKER) + MAC_MARKER + "DROP TABLE PYTORCH_API;");
    std::vector<std::vector<KernelView>> kernels;
    std::vector<uint64_t> backward;
    for (const size_t shares : {0, 4}) {
        repo.SetReadShares(shares);
        OverallMetricsContext context;
        EXPECT_TRUE(repo.QueryComputingEvents(Params(), context, database));
        kernels.push_back(Kernels(context));
        backward.push_back(context.backwardTrackId);
        EXPECT_TRUE(context.cpuCubeOperators.empty());
    }
    EXPECT_EQ(kernels[0], kernels[1]);
    EXPECT_FALSE(kernels[0].empty());
    EXPECT_EQ(backward[0], backward[1]);
}

// Name references that are no integers (a text, a real) find no STRING_IDS id: empty names
// with a warning, on one connection and split alike; the other kernels keep theirs.
TEST_F(SystemViewOverallDbRepoTest, NameReferencesThatAreNoIntegersGiveEmptyNames)
{
    auto database = Open(std::string(AIV_MARKER) + MAC_MARKER +
                         "UPDATE COMPUTE_TASK_INFO SET name = 'abc', opType = 11.5 WHERE globalTaskId = 1;");
    for (const size_t shares : {0, 4}) {
        SCOPED_TRACE("shares " + std::to_string(shares));
        repo.SetReadShares(shares);
        OverallMetricsContext context;
        Vorn::Test::LogCapture log;
        ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
        const std::vector<KernelView> expected{
            {"Add_1", "Add", 3001, 0.1, 0.0, 0, 0},
            {"", "", 3000, 0.5, 5.0, 2000, 7},
            {"Cast_2", "Cast", 3200, 0.1, 1.5, 2100, 7},
        };
        EXPECT_EQ(Kernels(context), expected);
        EXPECT_TRUE(log.Contains("opName: abc, opType: 11.5"));
    }
}

// Rowids far apart (a task near the top of the rowid space, a metric row below zero): the
// shares still cover every row, and nothing is reserved for the empty space between.
TEST_F(SystemViewOverallDbRepoTest, SparseRowidsAreSplitWithoutLosingRows)
{
    auto database = Open(std::string(AIV_MARKER) + MAC_MARKER +
                         "INSERT INTO TASK (rowid, startNs, endNs, deviceId, connectionId, globalTaskId) VALUES "
                         "(4611686018427387904, 3900, 3950, 0, 999, 7);"
                         "INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES (12, 7, 13);"
                         "INSERT INTO TASK_PMU_INFO (rowid, globalTaskId, name, value) VALUES (-5, 7, 1, 4.0);");
    std::vector<std::vector<KernelView>> kernels;
    for (const size_t shares : {0, 3, 4}) {
        repo.SetReadShares(shares);
        OverallMetricsContext context;
        ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
        kernels.push_back(Kernels(context));
    }
    EXPECT_EQ(kernels[0], kernels[1]);
    EXPECT_EQ(kernels[0], kernels[2]);
    const KernelView added{"Add_1", "Add", 3900, 0.05, 4.0, 0, 0};
    EXPECT_NE(std::find(kernels[0].begin(), kernels[0].end(), added), kernels[0].end());
}
