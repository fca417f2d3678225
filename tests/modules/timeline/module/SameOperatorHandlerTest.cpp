// "query/all/same/operators/duration": the python-stack rewriting of the lanes, and paging
// in-process over a registered imported trace.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/QueryThreadsSameOperatorHandler.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::ProcessThreadFilter;
using Vorn::Protocol::UnitThreadsOperatorsParams;
using Vorn::Protocol::UnitThreadsOperatorsRequest;
using Vorn::Protocol::UnitThreadsOperatorsResponse;
using Vorn::Test::Call;
using Vorn::Test::LogCapture;

constexpr uint64_t MIN_TIMESTAMP = 1000;

// Sets just the two fields the normalization cases vary; the rest keep their defaults.
UnitThreadsOperatorsParams Block(std::vector<ProcessThreadFilter> processes, std::vector<std::string> metaTypes)
{
    UnitThreadsOperatorsParams params;
    params.processes = std::move(processes);
    params.metaTypeList = std::move(metaTypes);
    return params;
}

// Covers both lane prefixes. "python_stack:text:7" becomes thread "7", while "python_stack:100"
// becomes the fixed "pytorch". With both forms present, the third case expects PYTORCH_API as the
// meta type.
TEST(NormalizeSameOperatorParams, PythonStackLanesAreRewritten)
{
    struct Case {
        std::set<std::string> tids;
        std::vector<std::string> metaTypes;
        std::set<std::string> expectedTids;
        std::vector<std::string> expectedMetaTypes;
        bool pythonStack;
    };
    // The thread ids are sets, so "python_stack:100" and "python_stack:200" collapse into one
    // "pytorch". The meta types are a list replaced in place, so the first case ends with "TEXT"
    // twice. In the last case the meta type is a different one, and lanes, list and flag stay as
    // they were.
    const std::vector<Case> cases = {
        {{"python_stack:text:7", "python_stack:text:9"}, {"PYTORCH_API_PYTHON_STACK", "TEXT"}, {"7", "9"},
         {"TEXT", "TEXT"}, true},
        {{"python_stack:100", "python_stack:200"}, {"PYTORCH_API_PYTHON_STACK"}, {"pytorch"}, {"PYTORCH_API"}, true},
        {{"python_stack:text:7", "python_stack:100"}, {"PYTORCH_API_PYTHON_STACK"}, {"7", "pytorch"},
         {"PYTORCH_API"}, true},
        {{"5"}, {"PYTORCH_API_PYTHON_STACK"}, {"5"}, {"TEXT"}, true},
        {{"python_stack:", "python_stack:text:"}, {"VRAX_API"}, {"python_stack:", "python_stack:text:"},
         {"VRAX_API"}, false},
    };
    for (const auto& test : cases) {
        auto params = Block({{"1", test.tids}}, test.metaTypes);
        NormalizeSameOperatorParams(params);
        // front() and the dereferenced begin() need one process and at least one thread id per
        // case.
        EXPECT_EQ(params.processes.front().tidList, test.expectedTids) << *test.tids.begin();
        EXPECT_EQ(params.metaTypeList, test.expectedMetaTypes) << *test.tids.begin();
        EXPECT_EQ(params.isPythonStack, test.pythonStack) << *test.tids.begin();
    }
    // An empty meta type list falls back to "TEXT".
    EXPECT_EQ(ResolveSameOperatorMetaType(Block({}, {})), "TEXT");
}

// "work" five times on two threads of pid "100", durations 10..50 (absolute times).
const char* OPERATORS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (5, '500', '100', 'Five', 5), (6, '600', '100', 'Six', 6);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, cname, end_time) VALUES
    (30, 10000, 10, 'work', 0, 5, 'cpu_op', NULL, 10010),
    (31, 10100, 40, 'work', 0, 5, 'cpu_op', NULL, 10140),
    (60, 10200, 30, 'work', 0, 6, 'cpu_op', NULL, 10230),
    (61, 10300, 50, 'work', 0, 6, 'cpu_op', NULL, 10350),
    (62, 10400, 20, 'work', 1, 6, 'cpu_op', NULL, 10420),
    (63, 10500, 99, 'rest', 0, 6, 'cpu_op', NULL, 10599);
)";

class SameOperatorHandlerTest : public EngineTest::TextRepositoryFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the time bounds are set and
        // reset while it is in place. The bounds are in place before the trace is opened.
        TextRepositoryFixture::SetUp();
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 1000000);
        OpenTrace(TraceSample(OPERATORS));
    }
    void TearDown() override
    {
        Vorn::Module::TraceTimeManager::Instance().Reset();
        TextRepositoryFixture::TearDown();
    }

    // Asks for "work" on both threads, longest first. The window 0 to 20000 covers the sample
    // slices, which lie between 10000 and 10599, whether it is read as absolute or shifted by the
    // minimum of 1000. Depths 0 to 5 take in slice 62, which sits at depth 1.
    static std::unique_ptr<UnitThreadsOperatorsRequest> Page(int64_t current, int64_t pageSize)
    {
        auto request = std::make_unique<UnitThreadsOperatorsRequest>();
        auto& params = request->params;
        params.rankId = EngineTest::LANE;
        params.processes = {{"100", {"500", "600"}}};
        params.metaTypeList = {"TEXT"};
        params.startTime = 0;
        params.endTime = 20000;
        params.name = "work";
        params.orderBy = "duration";
        params.order = "descend";
        params.current = current;
        params.pageSize = pageSize;
        params.startDepth = "0";
        params.endDepth = "5";
        return request;
    }

    QueryThreadsSameOperatorHandler handler;
};

// Keeps the response order, so comparing the result with a vector checks the sorting as well as
// the content.
std::vector<uint64_t> DurationsOf(const UnitThreadsOperatorsResponse& response)
{
    std::vector<uint64_t> durations;
    for (const auto& item : response.sameOperatorsDetails) {
        durations.push_back(item.duration);
    }
    return durations;
}

TEST_F(SameOperatorHandlerTest, PagesThroughOneNameOnTwoThreadsByDescendingDuration)
{
    const auto first = Call<UnitThreadsOperatorsResponse>(handler, Page(1, 3));
    ASSERT_TRUE(first.Succeeded());
    // The count is the total over both threads, not the page size of 3. The "rest" slice lasts 99
    // and would head the list if the name were not applied.
    EXPECT_EQ(first.response->count, 5U);
    EXPECT_EQ(DurationsOf(*first.response), (std::vector<uint64_t>{50, 40, 30}));
    // Pages count from 1: page 2 of size 3 skips 50, 40 and 30 and holds the remaining two.
    const auto second = Call<UnitThreadsOperatorsResponse>(handler, Page(2, 3));
    ASSERT_TRUE(second.Succeeded());
    EXPECT_EQ(DurationsOf(*second.response), (std::vector<uint64_t>{20, 10}));
}

TEST_F(SameOperatorHandlerTest, BadParametersAndUnknownRanksAreRefused)
{
    auto blank = Page(1, 3);
    // A column name followed by a direction is refused as a parameter error; the direction has its
    // own field, order.
    blank->params.orderBy = "duration desc";
    // One capture serves both refusals, which works because the two checks look for different
    // texts.
    LogCapture log;
    EXPECT_EQ(Call<UnitThreadsOperatorsResponse>(handler, std::move(blank)).ErrorCode(), REQUEST_PARAMS_ERROR);
    EXPECT_TRUE(log.Contains("orderBy in unit threads operators"));

    auto unknown = Page(1, 3);
    // The other parameters stay valid, so the request gets past the parameter check and fails on
    // the connection, with a different error code.
    unknown->params.rankId = "no-such-rank";
    EXPECT_EQ(Call<UnitThreadsOperatorsResponse>(handler, std::move(unknown)).ErrorCode(), CONNECT_DATABASE_FAILED);
    EXPECT_TRUE(log.Contains("Query threads same operator failed to get connection."));
}

}  // namespace
