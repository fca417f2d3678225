// The system-view overall repository of imported traces over a registered imported trace
// (the fixture of TextOverallFixture.h): overlap categories, computing events in both
// metric forms, the communication breakdown and the operations of one group.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "modules/timeline/systemview/SystemViewOverallTextRepo.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/timeline/systemview/TextOverallFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::CpuCubeOperator;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::OverallDetailRow;
using Vorn::Module::Timeline::OverallKernelEvent;
using Vorn::Module::Timeline::OverallMetricsContext;
using Vorn::Module::Timeline::SystemViewOverallTextRepo;
using Vorn::Module::Timeline::VirtualTraceDatabase;
using Vorn::Protocol::SystemViewOverallParams;
using Vorn::Protocol::SystemViewStatItem;
using Vorn::Protocol::TraceSliceItem;

// Each test registers a small trace file through Open, builds a request with Params and hands the
// repository the database handle it got back. The repository reads by the rank's device and a time
// window, and fills either plain rows or an OverallMetricsContext that the service can classify
// afterwards. Registration changes process-wide singletons, so the tests depend on TearDown to put
// them back. Request times count from the trace minimum of 1000, while kernel, flow and operator
// times in the context are absolute.
class SystemViewOverallTextRepoTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The fixture lets go of its own handle before the manager clears its databases, so no
        // reference from here outlives the registration. The time manager is reset because
        // RegisterTrace left the minimum 1000 in it, which would shift the windows of a later
        // test.
        database.reset();
        DataBaseManager::Instance().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    // Replaces the current trace. RegisterTrace writes the file and sets device 2 and the time
    // range, so the handle can only be looked up by rank after it.
    void Open(const std::string& kernelSql, const std::string& name = "trace.db")
    {
        database.reset();
        OverallTextTest::RegisterTrace(folder, kernelSql, name);
        database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId(OverallTextTest::RANK));
        ASSERT_TRUE(database);
    }

    // Both bounds are nanoseconds relative to the minimum timestamp: 1150 means absolute 2150.
    // Equal bounds, as in the defaults, select the whole trace and not an empty window.
    static SystemViewOverallParams Params(int64_t start = 0, int64_t end = 0)
    {
        SystemViewOverallParams params;
        params.rankId = OverallTextTest::RANK;
        params.deviceId = "2";
        params.startTime = start;
        params.endTime = end;
        return params;
    }

    // Looks up by name because kernels without a launch share the flow start 0, which leaves their
    // order among themselves open. The pointer refers into context.kernelEvents, so it is valid
    // only until that vector is changed; an unknown name gives nullptr.
    static const OverallKernelEvent* Kernel(const OverallMetricsContext& context, const std::string& name)
    {
        const auto found = std::find_if(context.kernelEvents.begin(), context.kernelEvents.end(),
                                        [&name](const OverallKernelEvent& kernel) { return kernel.opName == name; });
        return found == context.kernelEvents.end() ? nullptr : &*found;
    }

    // Members are destroyed in reverse order, so the directory declared first outlives the
    // database handle.
    Vorn::Test::TempDir folder{"pendrask-overall-text"};
    std::shared_ptr<VirtualTraceDatabase> database;
    SystemViewOverallTextRepo repo;
};

TEST_F(SystemViewOverallTextRepoTest, OverlapCategoriesOfTheDeviceWithoutOverlappedCommunication)
{
    Open(OverallTextTest::VECTOR_KERNELS);
    struct Case {
        std::string deviceId;
        int64_t start;
        int64_t end;
        std::vector<std::string> names;
        std::vector<double> durations;
    };
    // For device 2, Computing is 1500 + 1000 ns = 2.5 us, Free is 1000 + 500 ns = 1.5 us and the
    // not overlapped part is 500 + 500 ns = 1.0 us. The window 7 to 7 gives the same as 0 to 0. A
    // device id is read by its leading number, so " 3 devices" selects device 3 with its single 8
    // us slice, and an id without a number yields no rows.
    const std::vector<Case> cases = {
        {"2", 0, 0, {"Communication(Not Overlapped)", "Computing", "Free"}, {1.0, 2.5, 1.5}},
        {"2", 7, 7, {"Communication(Not Overlapped)", "Computing", "Free"}, {1.0, 2.5, 1.5}},
        // Absolute 4000-4400: the slices touching it count whole.
        {"2", 3000, 3400, {"Computing", "Free"}, {1.0, 1.0}},
        {" 3 devices", 0, 0, {"Computing"}, {8.0}},
        {"no number", 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        auto params = Params(c.start, c.end);
        params.deviceId = c.deviceId;
        const auto rows = repo.QueryOverlapAnalysis(params, database);
        std::vector<std::string> names;
        std::vector<double> durations;
        for (const auto& row : rows) {
            ASSERT_EQ(row.categoryPath.size(), 1U);
            names.push_back(row.categoryPath.front());
            durations.push_back(row.duration);
        }
        EXPECT_EQ(names, c.names) << c.deviceId << " " << c.start;
        // The durations are whole multiples of half a microsecond, which a double holds exactly,
        // so comparing them without a tolerance works.
        EXPECT_EQ(durations, c.durations) << c.deviceId << " " << c.start;
    }
}

TEST_F(SystemViewOverallTextRepoTest, ComputingEventsTieKernelsToCompleteLaunchFlows)
{
    Open(OverallTextTest::VECTOR_KERNELS);
    auto params = Params();
    // "LIN" and "linear" both fit the operator Linear, as case does not count here. The first rule
    // in the list wins, so the expected rule index is 0.
    params.customClassificationRules = {{"Mine", {"", "LIN"}, true}, {"Late", {"linear"}, true}};
    OverallMetricsContext context;
    context.e2eTime = 7.0;  // left alone
    ASSERT_TRUE(repo.QueryComputingEvents(params, context, database));
    EXPECT_FALSE(database->UsesMacTime());
    EXPECT_EQ(context.e2eTime, 7.0);
    // The fwdbwd flow runs from track 1 to track 2, and the track where it ends is taken as the
    // backward one.
    EXPECT_EQ(context.backwardTrackId, 2U);

    // aten::add matches nothing and is dropped; Linear matches the first rule naming it.
    struct Op {
        std::string name;
        bool builtin;
        uint64_t rule;
        uint64_t track;
        uint64_t start;
        uint64_t end;
    };
    // The order is by start time across tracks: the track 2 operator at 1500 stands between two of
    // track 1. Both spellings of conv2d count as built in.
    const std::vector<Op> ops = {{"aten::matmul", true, 0, 1, 1100, 1300},
                                 {"aten::Conv2d", true, 0, 1, 1400, 1600},
                                 {"aten::conv2d", true, 0, 2, 1500, 1700},
                                 {"Linear", false, 0, 1, 1700, 1800}};
    ASSERT_EQ(context.cpuCubeOperators.size(), ops.size());
    for (size_t index = 0; index < ops.size(); ++index) {
        const CpuCubeOperator& op = context.cpuCubeOperators[index];
        EXPECT_EQ(op.name, ops[index].name);
        EXPECT_TRUE(op.isCubeOperator);
        EXPECT_EQ(op.isBuiltinCube, ops[index].builtin) << op.name;
        EXPECT_EQ(op.ruleIndex, ops[index].rule) << op.name;
        EXPECT_EQ(op.trackId, ops[index].track) << op.name;
        EXPECT_EQ(op.start, ops[index].start) << op.name;
        EXPECT_EQ(op.end, ops[index].end) << op.name;
    }

    struct Expected {
        std::string name;
        uint64_t flowStart;
        uint64_t flowTrack;
        double aicore;
    };
    // One ns after a flow end, or behind a flow with two starts: no launch.
    const std::vector<Expected> kernels = {{"MatMul_1", 1150, 1, 1.5},  {"Conv_fwd", 1450, 1, 0.0},
                                           {"Conv_bwd", 1550, 2, 12.5}, {"Cast_late", 0, 0, 0.0},
                                           {"matmul_small", 0, 0, 0.0}, {"Lin_kernel", 1750, 1, 0.0}};
    ASSERT_EQ(context.kernelEvents.size(), kernels.size());
    for (const Expected& expected : kernels) {
        const auto* kernel = Kernel(context, expected.name);
        ASSERT_NE(kernel, nullptr) << expected.name;
        EXPECT_EQ(kernel->flowStartTime, expected.flowStart) << expected.name;
        EXPECT_EQ(kernel->flowStartTrackId, expected.flowTrack) << expected.name;
        EXPECT_DOUBLE_EQ(kernel->aicoreTime, expected.aicore) << expected.name;
        EXPECT_EQ(kernel->macTime, 0.0) << expected.name;
        // The repository leaves the category open; it is filled only by the service call further
        // down.
        EXPECT_TRUE(kernel->categoryPath.empty());
    }
    // Kernels without a launch carry flow start 0 and therefore come first.
    EXPECT_TRUE(std::is_sorted(context.kernelEvents.begin(), context.kernelEvents.end(),
                               [](const OverallKernelEvent& a, const OverallKernelEvent& b) {
                                   return a.flowStartTime < b.flowStartTime;
                               }));
    const auto* first = Kernel(context, "MatMul_1");
    EXPECT_EQ(first->opType, "MatMul");
    EXPECT_EQ(first->startTime, 2000U);
    EXPECT_DOUBLE_EQ(first->duration, 0.5);

    // The service then finds each kernel's operator and category.
    Vorn::Module::Timeline::SystemViewOverallService::QueryComputingData(context, params.customClassificationRules);
    using Path = std::vector<std::string>;
    // Each path follows from the operator running on the flow's track at the flow's start. The
    // time 1550 lies inside both aten::Conv2d on track 1 and aten::conv2d on track 2, so only the
    // track makes Conv_bwd a backward kernel. Its aicore time 12.5 puts it under Cube, while
    // Conv_fwd with 0 falls under Vector.
    EXPECT_EQ(Kernel(context, "MatMul_1")->categoryPath, (Path{"Matmul", "Cube"}));
    EXPECT_EQ(Kernel(context, "Conv_fwd")->categoryPath, (Path{"Conv", "Forward", "Vector"}));
    EXPECT_EQ(Kernel(context, "Conv_bwd")->categoryPath, (Path{"Conv", "Backward", "Cube"}));
    EXPECT_TRUE(Kernel(context, "Conv_bwd")->isBackward);
    EXPECT_EQ(Kernel(context, "Lin_kernel")->hostOpName, "Linear");
    EXPECT_EQ(Kernel(context, "Lin_kernel")->categoryPath.front(), "Mine");
}

TEST_F(SystemViewOverallTextRepoTest, WindowLimitsFlowsOperatorsAndKernels)
{
    Open(OverallTextTest::VECTOR_KERNELS);
    // Absolute 2150-2300: MatMul_1 still runs, but its flow ended at 2000.
    OverallMetricsContext context;
    ASSERT_TRUE(repo.QueryComputingEvents(Params(1150, 1300), context, database));
    std::vector<std::string> kernels;
    for (const auto& kernel : context.kernelEvents) {
        kernels.push_back(kernel.opName + "@" + std::to_string(kernel.flowStartTime));
    }
    // A flow is placed by its end, not its start: Conv_fwd keeps its launch at 1450, well before
    // the window, because the flow ends at 2200. MatMul_1 lasts from 2000 to 2500 and is still
    // delivered, but without a launch. Conv_bwd starts at 2400 and is outside.
    EXPECT_EQ(kernels, (std::vector<std::string>{"MatMul_1@0", "Conv_fwd@1450"}));
    EXPECT_TRUE(context.cpuCubeOperators.empty());

    // Absolute 1400-1600: the operators touching it.
    ASSERT_TRUE(repo.QueryComputingEvents(Params(400, 600), context, database));
    std::vector<std::string> ops;
    for (const auto& op : context.cpuCubeOperators) {
        ops.push_back(op.name);
    }
    // aten::conv2d runs until 1700 and still counts, as touching the window is enough.
    // aten::matmul ended at 1300 and Linear starts at 1700, so both stay out.
    EXPECT_EQ(ops, (std::vector<std::string>{"aten::Conv2d", "aten::conv2d"}));
}

TEST_F(SystemViewOverallTextRepoTest, MacTimeFormIsKeptForTheDatabase)
{
    Open(OverallTextTest::MAC_KERNELS);
    OverallMetricsContext context;
    ASSERT_TRUE(repo.QueryComputingEvents(Params(), context, database));
    // The form found in the columns is remembered on the database object, not in the repository.
    // This table has no vector time column, so MAC time decides which kernels count, and M2 with
    // "N/A" is left out.
    EXPECT_TRUE(database->UsesMacTime());
    ASSERT_EQ(context.kernelEvents.size(), 1U);
    EXPECT_EQ(context.kernelEvents[0].opName, "M1");
    EXPECT_DOUBLE_EQ(context.kernelEvents[0].macTime, 2.5);
    EXPECT_DOUBLE_EQ(context.kernelEvents[0].aicoreTime, 1.0);
    // Checking the columns a second time must give the same answer and leave the remembered form
    // as it was.
    EXPECT_TRUE(SystemViewOverallTextRepo::CheckKeyColumns(*database));
    EXPECT_TRUE(database->UsesMacTime());
}

TEST_F(SystemViewOverallTextRepoTest, MissingKernelDataLeavesTheContextAlone)
{
    struct Case {
        std::string kernelSql;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"", "Missing key table while querying computing data in system view overall."},
        {"CREATE TABLE kernel_detail (deviceId TEXT, name TEXT, aicore_time_us_ TEXT);",
         "Missing key columns while querying computing data in system view overall."},
    };
    int file = 0;
    for (const Case& c : cases) {
        // Each case gets a file name of its own, trace1.db and then trace2.db, so no case builds
        // on the tables of the one before.
        Open(c.kernelSql, "trace" + std::to_string(++file) + ".db");
        // Capturing starts after Open, so messages logged while registering the trace cannot
        // satisfy the check.
        Vorn::Test::LogCapture log;
        OverallMetricsContext context;
        // The context is filled with recognisable values first, so that a query which cleared or
        // overwrote it before giving up would show.
        context.kernelEvents.resize(1);
        context.backwardTrackId = 9;
        // Missing kernel data is not an error for the caller: the query logs a warning and still
        // returns true.
        EXPECT_TRUE(repo.QueryComputingEvents(Params(), context, database));
        EXPECT_EQ(context.kernelEvents.size(), 1U);
        EXPECT_TRUE(context.cpuCubeOperators.empty());
        EXPECT_EQ(context.backwardTrackId, 9U);
        EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
        database.reset();
        DataBaseManager::Instance().ClearAllDatabases();
    }
}

TEST_F(SystemViewOverallTextRepoTest, CommunicationGroupsOfTheDeviceUnderTheNotOverlappedNode)
{
    Open(OverallTextTest::VECTOR_KERNELS);
    OverallMetricsContext context;
    context.e2eTime = 5.0;
    context.nextNodeId = 4;
    std::vector<SystemViewStatItem> data;
    repo.QueryCommunicationOverall(Params(), context, data, database);
    ASSERT_EQ(data.size(), 1U);
    const auto& node = data[0];
    EXPECT_EQ(node.name, "Communication(Not Overlapped) Time");
    EXPECT_DOUBLE_EQ(node.totalTime, 1.0);
    // The ratio is a percentage of the end-to-end time: 1.0 of 5.0 us is 20.
    EXPECT_DOUBLE_EQ(node.ratio, 20.0);
    EXPECT_EQ(node.id, "4");
    // Group 9 belongs to device 3.
    ASSERT_EQ(node.children.size(), 2U);
    EXPECT_EQ(node.children[0].name, "Group 1 Communication");
    EXPECT_EQ(node.children[1].name, "Group 7 Communication");
    ASSERT_EQ(node.children[0].children.size(), 2U);
    EXPECT_EQ(node.children[0].children[0].name, "Wait Time");
    EXPECT_EQ(node.children[0].children[1].name, "Transmit Time");
    // allReduce overlaps 2500-2800, allGather lies inside 5000-5500: 0.5 us outside computing.
    EXPECT_DOUBLE_EQ(node.children[0].totalTime, 0.5);
    // Ids are handed out from nextNodeId, one per node: the top node, two groups and a wait and a
    // transmit node in each make seven, so 4 moves on to 11.
    EXPECT_EQ(context.nextNodeId, 11U);

    // A second call attaches its groups again below the same node, which keeps its time.
    data[0].totalTime = 42.0;
    // The existing top node is found again and not added twice, and its time is not recalculated.
    // Its children are not matched against the present ones, so two groups become four entries.
    repo.QueryCommunicationOverall(Params(), context, data, database);
    ASSERT_EQ(data.size(), 1U);
    EXPECT_EQ(data[0].totalTime, 42.0);
    EXPECT_EQ(data[0].children.size(), 4U);

    // No not-overlapped slice in the window: nothing at all.
    std::vector<SystemViewStatItem> none;
    // The window is absolute 1100 to 1200, and the first not overlapped slice starts at 2500.
    repo.QueryCommunicationOverall(Params(100, 200), context, none, database);
    EXPECT_TRUE(none.empty());
}

TEST_F(SystemViewOverallTextRepoTest, OperationsOfOneGroup)
{
    Open(OverallTextTest::VECTOR_KERNELS);
    // These are the not overlapped slices 2500-3000 and 5000-5500 with the minimum 1000 taken off,
    // the same base as the timestamps of the returned rows.
    const std::vector<TraceSliceItem> notOverlapped = [] {
        TraceSliceItem first;
        first.startTime = 1500;
        first.endTime = 2000;
        TraceSliceItem second;
        second.startTime = 4000;
        second.endTime = 4500;
        return std::vector<TraceSliceItem>{first, second};
    }();
    struct Case {
        std::string group;
        std::string name;
        bool onlyNotOverlapped;
        bool ok;
        std::vector<std::string> rows;  // name@start
    };
    // The group is the second category entry and may stand between other parts separated by
    // colons, but its case must fit. The result is false when the device has no such group, as
    // with group 9 of device 3; a known group whose operations do not match the name gives true
    // and no rows. With the intervals, trellop_Broadcast_2 drops out, since its relative range
    // 2200-2600 meets neither of them, while trellop_allReduce_1 at 1400-1800 reaches into the
    // first and is returned with its own start.
    const std::vector<Case> cases = {
        {"Group 1 Communication", "", false, true,
         {"trellop_allReduce_1@1400", "trellop_Broadcast_2@2200", "trellop_allGather_3@4100"}},
        {"Group 1 Communication", "", true, true, {"trellop_allReduce_1@1400", "trellop_allGather_3@4100"}},
        {"tp:Group 1 Communication", "", false, true,
         {"trellop_allReduce_1@1400", "trellop_Broadcast_2@2200", "trellop_allGather_3@4100"}},
        {"a:Group 7 Communication:b", "", false, true, {"trellop_send_7@4000"}},
        // Case-sensitive, with the LIKE wildcards working.
        {"Group 1 Communication", "allReduce", false, true, {"trellop_allReduce_1@1400"}},
        {"Group 1 Communication", "allreduce", false, true, {}},
        {"Group 1 Communication", "trellop_%_2", false, true, {"trellop_Broadcast_2@2200"}},
        {"Group 9 Communication", "", false, false, {}},
        {"group 1 communication", "", false, false, {}},
        {"", "", false, false, {}},
    };
    for (const Case& c : cases) {
        auto params = Params();
        params.categoryList = {"Communication Time", c.group};
        params.name = c.name;
        std::vector<OverallDetailRow> rows;
        // An empty interval list switches the filter off and does not mean that nothing qualifies.
        const auto intervals = c.onlyNotOverlapped ? notOverlapped : std::vector<TraceSliceItem>{};
        EXPECT_EQ(repo.QueryCommunicationOpsByGroup(params, OverallTextTest::MIN_TIMESTAMP, intervals, rows, database),
                  c.ok)
            << c.group;
        std::vector<std::string> texts;
        for (const auto& row : rows) {
            texts.push_back(row.name + "@" + std::to_string(row.timestamp));
        }
        EXPECT_EQ(texts, c.rows) << c.group << " " << c.name;
    }
}

}  // namespace
