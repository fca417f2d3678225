// "systemView/overall/more/details" in process: kernels and communication operations of
// one line of the overall table over an imported trace (TextOverallFixture.h) and over a
// profiler database, sorted and paged, and the refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/timeline/handler/QueryOverallMoreDetailsHandler.h"
#include "modules/timeline/systemview/SystemViewOverallService.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/modules/timeline/systemview/TextOverallFixture.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::OverallDetailRow;
using Vorn::Module::Timeline::QueryOverallMoreDetailsHandler;
using namespace Vorn::Protocol;

// Sends requests for one line of the overall table through a real handler and compares what the
// recording session received. Details builds a request with first-page defaults, a test adjusts
// its parameters, and Handle runs it and returns the single response, which Rows flattens to
// strings for comparison. The first fixture works on an imported trace; the second reuses the same
// helpers and puts a profiler database behind them in SetUp. Both go through process-wide
// managers, so a data source has to be registered before the first request and is cleared again
// after each test.
constexpr const char* COMPUTING = "Computing Time";
constexpr const char* NOT_OVERLAPPED = "Communication(Not Overlapped) Time";
constexpr const char* ALL_COMMUNICATION = "Communication Time";

class OverallMoreDetailsHandlerTest : public ::testing::Test {
protected:
    // Databases and trace times live in singletons that outlast the fixture, so a rank or a
    // minimum timestamp left here would leak into the next test. This runs before the fixture's
    // members are destroyed, so the databases are cleared while the temporary folder still exists.
    void TearDown() override
    {
        DataBaseManager::Instance().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    // Sorting and paging get values that suit the short tables: ascending by start time, page 1 of
    // 10 rows. The time window keeps the defaults of the request type, and tests that need a
    // window or another order overwrite the parameters afterwards.
    static std::unique_ptr<SystemViewOverallMoreDetailsRequest> Details(const std::string& rank,
                                                                        std::vector<std::string> categories,
                                                                        const std::string& name = "")
    {
        auto request = std::make_unique<SystemViewOverallMoreDetailsRequest>();
        request->params.rankId = rank;
        request->params.categoryList = std::move(categories);
        request->params.name = name;
        request->params.orderBy = "startTime";
        request->params.order = "ascend";
        request->params.current = 1;
        request->params.pageSize = 10;
        return request;
    }

    // Takes over the request and returns a reference into the member last, so the result is valid
    // only until the next call of Handle. Read a response completely, or copy from it, before
    // sending another request.
    const UnitThreadsOperatorsResponse& Handle(std::unique_ptr<SystemViewOverallMoreDetailsRequest> typed)
    {
        // The handler takes the base pointer type by reference, so ownership moves into a named
        // base pointer first.
        std::unique_ptr<Request> request = std::move(typed);
        QueryOverallMoreDetailsHandler handler;
        const bool handled = handler.HandleRequest(request);
        EXPECT_EQ(scope.session->responses.size(), 1U);
        last = std::move(scope.session->responses.back());
        // Emptying the session lets the next call expect exactly one response again; the tests
        // below call Handle many times on one session.
        scope.session->responses.clear();
        // A refusal must come back as this response type too. The cast to a reference throws
        // std::bad_cast for any other type, which fails the test.
        const auto& response = dynamic_cast<const UnitThreadsOperatorsResponse&>(*last);
        // The handler's return value and the result flag in the response have to agree, for
        // answers and refusals alike.
        EXPECT_EQ(handled, response.result);
        return response;
    }

    // Gives 0 when the response carries no error, so comparing with a non-zero code also fails if
    // the request was answered.
    static int32_t ErrorCode(const Response& response) { return response.error ? response.error->code : 0; }

    // name@timestamp+duration of each row.
    static std::vector<std::string> Rows(const UnitThreadsOperatorsResponse& response)
    {
        std::vector<std::string> rows;
        for (const auto& row : response.sameOperatorsDetails) {
            rows.push_back(row.name + "@" + std::to_string(row.timestamp) + "+" + std::to_string(row.duration));
        }
        return rows;
    }

    Vorn::Test::TempDir folder{"pendrask-overall-details"};
    Vorn::Test::SessionScope scope;
    // Owns the response behind the reference that Handle returns.
    std::unique_ptr<Response> last;
};

TEST_F(OverallMoreDetailsHandlerTest, ImportedTraceListsKernelsAndOperations)
{
    OverallTextTest::RegisterTrace(folder, OverallTextTest::VECTOR_KERNELS);
    struct Case {
        std::vector<std::string> categories;
        std::string name;
        std::vector<std::string> rows;
    };
    // Kernel names match without regard to letter case: "SMALL" finds matmul_small. A kernel
    // category that matches nothing, such as Flash Attention, is still answered, with no rows. For
    // operations, a prefix such as "dp:" before the group name is accepted, and the filter "all"
    // keeps allReduce and allGather but drops Broadcast. Broadcast appears under "Communication
    // Time" but not under the not-overlapped line, which is how the two categories are told apart.
    const std::vector<Case> cases = {
        {{COMPUTING, "Matmul"}, "", {"MatMul_1@1000+500", "matmul_small@1800+200"}},
        {{COMPUTING, "Matmul", "Cube"}, "SMALL", {"matmul_small@1800+200"}},
        {{COMPUTING, "Conv", "Backward"}, "", {"Conv_bwd@1400+250"}},
        {{COMPUTING, "Flash Attention"}, "", {}},
        {{NOT_OVERLAPPED, "Group 1 Communication"}, "", {"trellop_allReduce_1@1400+400", "trellop_allGather_3@4100+200"}},
        {{ALL_COMMUNICATION, "dp:Group 1 Communication"},
         "",
         {"trellop_allReduce_1@1400+400", "trellop_Broadcast_2@2200+400", "trellop_allGather_3@4100+200"}},
        {{ALL_COMMUNICATION, "Group 1 Communication"}, "all", {"trellop_allReduce_1@1400+400", "trellop_allGather_3@4100+200"}},
    };
    for (const Case& c : cases) {
        const auto& response = Handle(Details(OverallTextTest::RANK, c.categories, c.name));
        // Stops at the first refused case, since comparing its rows would say little; the error
        // code goes into the message.
        ASSERT_TRUE(response.result) << c.categories[0] << " " << c.categories[1] << " " << ErrorCode(response);
        EXPECT_EQ(Rows(response), c.rows) << c.categories[1];
        // The count equals the number of listed rows here because each case fits on one page of
        // 10.
        EXPECT_EQ(response.count, c.rows.size());
        EXPECT_EQ(response.rankId, OverallTextTest::RANK);
        EXPECT_EQ(response.pageSize, 10U);
        EXPECT_EQ(response.currentPage, 1U);
    }
}

TEST_F(OverallMoreDetailsHandlerTest, Refusals)
{
    OverallTextTest::RegisterTrace(folder, OverallTextTest::VECTOR_KERNELS);
    struct Case {
        std::string rank;
        std::vector<std::string> categories;
        std::string name;
        int32_t code;
        // An empty text means that the log is not checked for this case.
        std::string log;
    };
    // The first category has to match exactly: a trailing space after "Computing Time" or a bare
    // "Communication" is refused with 9110. A list with one category gives 1101 instead, and an
    // unknown rank gives 3001. An unknown group and a name filter without a match both end in
    // 9110, unlike a kernel category without a match, which gets an empty answer.
    const std::vector<Case> cases = {
        {"nobody", {COMPUTING, "Matmul"}, "", 3001, ""},
        {OverallTextTest::RANK, {COMPUTING}, "", 1101, ""},
        {OverallTextTest::RANK, {"Computing Time ", "Matmul"}, "", 9110, ""},
        {OverallTextTest::RANK, {"Communication", "Group 1 Communication"}, "", 9110, ""},
        {OverallTextTest::RANK, {ALL_COMMUNICATION, "Group 9 Communication"}, "", 9110,
         "Failed to Query Communication Ops Time Data due to illegal group name."},
        // The filter is case-sensitive on imported traces: no operation, no answer.
        {OverallTextTest::RANK, {ALL_COMMUNICATION, "Group 1 Communication"}, "ALLREDUCE", 9110, ""},
    };
    for (const Case& c : cases) {
        // Each case has its own capture, so a message logged for an earlier case cannot satisfy a
        // later one.
        Vorn::Test::LogCapture log;
        const auto& response = Handle(Details(c.rank, c.categories, c.name));
        EXPECT_FALSE(response.result) << c.categories[0];
        EXPECT_EQ(ErrorCode(response), c.code) << c.categories[0];
        EXPECT_TRUE(response.sameOperatorsDetails.empty());
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.log;
        }
    }

    // A window without not-overlapped communication: only "Communication Time" still answers.
    auto windowed = Details(OverallTextTest::RANK, {NOT_OVERLAPPED, "Group 1 Communication"});
    // The window is exactly the span of trellop_Broadcast_2, 2200 to 2200 + 400 = 2600. The other
    // two operations of the group lie outside it: allReduce ends at 1800 and allGather starts at
    // 4100.
    windowed->params.startTime = 2200;
    windowed->params.endTime = 2600;
    Vorn::Test::LogCapture log;
    EXPECT_EQ(ErrorCode(Handle(std::move(windowed))), 9110);
    EXPECT_TRUE(log.Contains("Failed to query Communication Overall Metrics due to incorrect not overlapped data."));
    // The request was moved away by the call above, so it is built anew, with the same window but
    // the other category.
    windowed = Details(OverallTextTest::RANK, {ALL_COMMUNICATION, "Group 1 Communication"});
    windowed->params.startTime = 2200;
    windowed->params.endTime = 2600;
    EXPECT_EQ(Rows(Handle(std::move(windowed))), (std::vector<std::string>{"trellop_Broadcast_2@2200+400"}));

    auto badWindow = Details(OverallTextTest::RANK, {COMPUTING, "Matmul"});
    // A window that starts after it ends is refused with 1101, the same code as for a category
    // list that is too short.
    badWindow->params.startTime = 20;
    badWindow->params.endTime = 10;
    EXPECT_EQ(ErrorCode(Handle(std::move(badWindow))), 1101);

    // Registers the same rank again from a second file, this time with no kernel rows. Computing
    // time is then refused, whereas a trace that has kernels answers an unmatched category with an
    // empty list.
    DataBaseManager::Instance().ClearAllDatabases();
    OverallTextTest::RegisterTrace(folder, "", "no-kernels.db");
    EXPECT_EQ(ErrorCode(Handle(Details(OverallTextTest::RANK, {COMPUTING, "Matmul"}))), 9110);
}

TEST_F(OverallMoreDetailsHandlerTest, RowsAreSortedAndPaged)
{
    std::string kernels = OverallTextTest::VECTOR_KERNELS;
    std::string operations;
    // 25 Matmul kernels and 25 operations of group 7, each longer than the one before.
    for (int index = 0; index < 25; ++index) {
        // Start and duration both grow with the index, so either sort key puts the generated rows
        // in index order: mm24 starts at 12400 and lasts 25, mm0 starts at 10000 and lasts 1.
        const std::string start = std::to_string(10000 + index * 100);
        const std::string duration = std::to_string(index + 1);
        kernels += "INSERT INTO kernel_detail (deviceId, name, op_type, start_time, duration, aicore_time_us_, "
                   "aiv_vec_time_us_) VALUES ('2', 'mm" + std::to_string(index) + "', 'MatMul', " + start + ", " +
                   duration + ", '1', '1');";
        // The end time is left to SQL as a sum, for example 12400 + 25 for op24.
        operations += "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES (" + start +
                      ", " + duration + ", 'op" + std::to_string(index) + "', 0, 25, " + start + " + " + duration +
                      ");";
    }
    OverallTextTest::RegisterTrace(folder, kernels + operations);

    struct Case {
        std::vector<std::string> categories;
        std::string orderBy;
        std::string order;
        uint32_t page;
        std::vector<std::string> first;  // names of the page, up to three
        size_t size;
    };
    const std::string group = "Group 7 Communication";
    // The spelling of the order matters: "ascend" and "Ascend" sort upwards, while "ASCEND" and
    // "asc" give the same order as "descend". Page 3 skips 20 rows. The two kernels of the fixture
    // start before mm0, so that page begins at mm18 and holds 27 - 20 = 7 rows; one earlier
    // operation makes it begin at op19 with 26 - 20 = 6 rows. Page 4 lies past the end and is
    // answered with no rows rather than refused.
    const std::vector<Case> cases = {
        {{COMPUTING, "Matmul"}, "startTime", "descend", 1, {"mm24", "mm23", "mm22"}, 10},
        {{COMPUTING, "Matmul"}, "duration", "Ascend", 1, {"matmul_small", "MatMul_1", "mm0"}, 10},
        {{COMPUTING, "Matmul"}, "duration", "ASCEND", 1, {"mm24", "mm23", "mm22"}, 10},
        {{COMPUTING, "Matmul"}, "duration", "asc", 1, {"mm24", "mm23", "mm22"}, 10},
        {{COMPUTING, "Matmul"}, "startTime", "ascend", 3, {"mm18", "mm19", "mm20"}, 7},
        {{COMPUTING, "Matmul"}, "startTime", "ascend", 4, {}, 0},
        {{ALL_COMMUNICATION, group}, "startTime", "ascend", 3, {"op19", "op20", "op21"}, 6},
        {{ALL_COMMUNICATION, group}, "duration", "descend", 1, {"trellop_send_7", "op24", "op23"}, 10},
        {{ALL_COMMUNICATION, group}, "startTime", "ascend", 4, {}, 0},
    };
    for (const Case& c : cases) {
        auto request = Details(OverallTextTest::RANK, c.categories);
        request->params.orderBy = c.orderBy;
        request->params.order = c.order;
        request->params.current = c.page;
        const auto& response = Handle(std::move(request));
        ASSERT_TRUE(response.result) << c.categories[0];
        // 25 + 2 kernels; 25 + 1 operations.
        EXPECT_EQ(response.count, c.categories[0] == COMPUTING ? 27U : 26U);
        // The requested page number is returned as it was sent, even when that page is empty.
        EXPECT_EQ(response.currentPage, c.page);
        // Has to stop the test on a mismatch, because the loop below indexes the rows by position.
        ASSERT_EQ(response.sameOperatorsDetails.size(), c.size) << c.orderBy << " " << c.order << " " << c.page;
        for (size_t index = 0; index < c.first.size(); ++index) {
            EXPECT_EQ(response.sameOperatorsDetails[index].name, c.first[index])
                << c.orderBy << " " << c.order << " " << c.page;
        }
    }
}

// Device 0 of a profiler database: not-overlapped communication 3000-4000 and one operation
// of group 5 ('7'); two kernels with PMU metrics: MatMulV2 (MatMul, 5000-6000) and AddKernel
// (Add, 6000-6500, no cube time). The minimum timestamp is 500.
const char* PROFILER_ROWS = R"SQL(
CREATE TABLE connectionCats (connectionId INTEGER, cat TEXT);
INSERT INTO STRING_IDS (id, value) VALUES (20, 'aiv_vec_time'), (21, 'aic_mac_time'), (22, 'MatMulV2'),
    (23, 'MatMul'), (24, 'AddKernel'), (25, 'Add');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, streamId) VALUES
    (5000, 6000, 0, 7, 20, 42, 3, 6), (6000, 6500, 0, 8, 21, 42, 3, 6);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES (22, 20, 23), (24, 21, 25);
INSERT INTO TASK_PMU_INFO (globalTaskId, name, value) VALUES (20, 21, 1.5), (21, 21, 0), (21, 20, 0.4);
INSERT INTO STRING_IDS (id, value) VALUES (1, 'Notify_Wait'), (2, 'RDMASend'), (3, 'trellop_allReduce_'), (5, '7');
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES
    (0, 0, 1000, 3000), (0, 2, 3000, 4000), (0, 3, 4000, 5000), (1, 0, 1000, 9000);
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, streamId) VALUES
    (3000, 3300, 0, 1, 10, 42, 1, 5), (3300, 3600, 0, 1, 11, 42, 2, 5);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, deviceId) VALUES
    (3, 3000, 4000, 1, 5, 1, 0);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, planeId, groupName, opId) VALUES
    (10, 1, 0, 5, 1), (11, 2, 0, 5, 1);
)SQL";

// Inherits the request helpers and the cleanup, so the tests below differ from those above in
// their data source and expected values, not in how they send requests.
class OverallMoreDetailsProfilerTest : public OverallMoreDetailsHandlerTest {
protected:
    void SetUp() override
    {
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        // The rows inserted below include OVERLAP_ANALYSIS, so the schema has to be built with
        // that table.
        options.withOverlapAnalysis = true;
        const auto path = (folder.Path() / "PROF_1" / "device_0" / "rank.db").string();
        // The nested directories must exist before SQLite can create the database file in them.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(PROFILER_ROWS).Build(path);
        // Two ranks share one database file. The device ids set next tell them apart: RANK reads
        // device 0 and DEVICE_ONE reads device 1.
        TraceImportTest::ImportOwner::RegisterProfiler({RANK, DEVICE_ONE}, path);
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId(RANK),
                                                               "0");
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path),
                                                               Vorn::Module::RankId(DEVICE_ONE), "1");
        TraceTimeManager::Instance().Reset();
        // The minimum of 500 is subtracted from the stored times in the answers, so a kernel
        // stored at 5000 is expected at 4500.
        TraceTimeManager::Instance().UpdateMinMax(500, 9000);
    }

    static constexpr const char* RANK = "profiler-rank";
    static constexpr const char* DEVICE_ONE = "profiler-rank-1";
};

TEST_F(OverallMoreDetailsProfilerTest, Refusals)
{
    struct Case {
        std::string rank;
        std::vector<std::string> categories;
        int32_t code;
        std::string log;
    };
    // "Free Time" is a category without details, so even two entries do not help and it is refused
    // with 9110.
    const std::vector<Case> cases = {
        {RANK, {COMPUTING}, 1101, ""},
        {RANK, {"Free Time", "x"}, 9110, ""},
        // Device 1 has no not-overlapped communication.
        {DEVICE_ONE, {NOT_OVERLAPPED, "Group 0 Communication"}, 9110,
         "Failed to query Communication Overall Metrics due to incorrect not overlapped data."},
    };
    for (const Case& c : cases) {
        Vorn::Test::LogCapture log;
        const auto& response = Handle(Details(c.rank, c.categories));
        EXPECT_EQ(ErrorCode(response), c.code) << c.categories[0];
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.log;
        }
    }
}

TEST_F(OverallMoreDetailsProfilerTest, KernelsOfOneCategory)
{
    struct Case {
        std::vector<std::string> categories;
        std::string name;
        std::vector<std::string> rows;
    };
    // MatMulV2 runs from 5000 to 6000 and is listed as 4500+1000. AddKernel has a cube time of 0
    // and a vector time of 0.4 and is found under Other Vector. The kernel filter ignores letter
    // case here as well, so "matmulv2" finds MatMulV2, and Conv gets an empty answer.
    const std::vector<Case> cases = {
        {{COMPUTING, "Matmul"}, "", {"MatMulV2@4500+1000"}},
        {{COMPUTING, "Matmul", "Cube"}, "matmulv2", {"MatMulV2@4500+1000"}},
        {{COMPUTING, "Other Vector"}, "", {"AddKernel@5500+500"}},
        {{COMPUTING, "Conv"}, "", {}},
    };
    for (const Case& c : cases) {
        const auto& response = Handle(Details(RANK, c.categories, c.name));
        ASSERT_TRUE(response.result) << ErrorCode(response);
        EXPECT_EQ(Rows(response), c.rows) << c.categories[1];
        EXPECT_EQ(response.count, c.rows.size());
    }
}

TEST_F(OverallMoreDetailsProfilerTest, OperationsOfOneGroup)
{
    struct Case {
        std::vector<std::string> categories;
        std::string name;
        std::vector<std::string> rows;
    };
    // Without a schema version the groups are numbered. Profiler connections compare LIKE with
    // letter case too, so "ALLREDUCE" finds nothing.
    const std::vector<Case> cases = {
        {{NOT_OVERLAPPED, "Group 0 Communication"}, "", {"trellop_allReduce_@2500+1000"}},
        {{ALL_COMMUNICATION, "pp:Group 0 Communication"}, "allReduce", {"trellop_allReduce_@2500+1000"}},
    };
    // Both categories reach the same operation, stored from 3000 to 4000 and shifted by 500 to
    // 2500+1000. The group is asked for by its number 0, not by its stored name '7', and the "pp:"
    // prefix is accepted.
    for (const Case& c : cases) {
        const auto& response = Handle(Details(RANK, c.categories, c.name));
        ASSERT_TRUE(response.result) << ErrorCode(response);
        EXPECT_EQ(Rows(response), c.rows);
        EXPECT_EQ(response.count, 1U);
    }
    // An unknown group and a filter without a match are both refused, so a caller never gets an
    // empty success for either of these two requests.
    EXPECT_EQ(ErrorCode(Handle(Details(RANK, {ALL_COMMUNICATION, "Group 3 Communication"}))), 9110);
    EXPECT_EQ(ErrorCode(Handle(Details(RANK, {ALL_COMMUNICATION, "Group 0 Communication"}, "ALLREDUCE"))), 9110);
}

}  // namespace
