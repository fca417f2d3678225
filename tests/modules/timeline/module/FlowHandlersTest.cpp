// "unit/flows", "flow/categoryList" and "flow/categoryEvents" in-process over the sample
// imported trace (one "async_npu" flow from slice 2 on thread "100" to slice 3 on thread "21").

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DatabaseException.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/handler/QueryFlowCategoryEventsHandler.h"
#include "modules/timeline/handler/QueryFlowCategoryListHandler.h"
#include "modules/timeline/handler/QueryFlowsBySliceInfoHandler.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::FlowCategoryEventsRequest;
using Vorn::Protocol::FlowCategoryEventsResponse;
using Vorn::Protocol::FlowCategoryListRequest;
using Vorn::Protocol::FlowCategoryListResponse;
using Vorn::Protocol::UnitFlowsRequest;
using Vorn::Protocol::UnitFlowsResponse;
using Vorn::Test::Call;
using Vorn::Test::LogCapture;

// Drives three timeline request handlers directly and checks what they answer. A static helper of
// the fixture builds a request, Call passes it to a handler, and the test reads the error code,
// the response and often the captured log. SetUp has to prepare the state the handlers share
// before any call: the time range of the TraceTimeManager singleton, the opened sample trace and a
// render engine for the category events handler. Failures are provoked through bad parameters, an
// unknown rank, a database double that throws and a missing render engine.
constexpr uint64_t MIN_TIMESTAMP = 1000;
// The cast gives -1. Compared as signed numbers, 0 > -1 would trip the check for a start after the
// end, but the tests below expect the message about an invalid end, so the value has to be judged
// as the largest unsigned 64-bit number.
const auto MAX_END = static_cast<int64_t>(std::numeric_limits<uint64_t>::max());

// Throws from the flow query, as a failing statement does.
class ThrowingFlowsDouble : public VirtualTraceDatabase {
public:
    ThrowingFlowsDouble() : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()) {}
    // Records the path and reports success without touching the disk, so the path given to the
    // double need not exist and the first failure comes from the query itself.
    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        SetDbPath(path);
        return true;
    }
    bool QueryUnitFlows(const Vorn::Protocol::UnitFlowsParams& /* params */,
                        std::vector<Vorn::Protocol::UnitFlowGroup>& /* categories */, uint64_t /* offset */,
                        uint64_t /* trackId */) override
    {
        // The text of the exception matters: the test looks for "statement refused" in the line
        // the handler logs.
        throw Vorn::Module::DatabaseException("statement refused");
    }
};

class FlowHandlersTest : public RenderTest::LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        // The time manager is one instance for the whole process, so a range left by an earlier
        // test would still be there. It is cleared here before the known range is set, and again
        // in TearDown for the tests that follow.
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 1000000);
        OpenTrace(TraceSample());
        auto dataEngine = std::make_shared<DataEngine>();
        // The engine is wired from the inside out: the factory goes into the data engine, which
        // goes into the render engine.
        dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        engine->SetDataEngine(dataEngine);
        // Of the three handlers, this one alone is given the render engine. Without it a valid
        // request ends in QUERY_FLOW_EVENTS_FAILED, as the last test shows.
        events.renderEngine = engine;
    }
    void TearDown() override
    {
        Vorn::Module::TraceTimeManager::Instance().Reset();
        LaneFixture::TearDown();
    }

    // The defaults fit the source end of the sample flow, so a test names only what it varies. The
    // pid stays "100" even when another tid is passed.
    static std::unique_ptr<UnitFlowsRequest> Flows(const std::string& id, const std::string& tid = "100",
                                                   int64_t start = 0, int64_t end = 10000)
    {
        auto request = std::make_unique<UnitFlowsRequest>();
        request->params.rankId = EngineTest::LANE;
        request->params.pid = "100";
        request->params.tid = tid;
        request->params.id = id;
        request->params.metaType = "TEXT";
        request->params.startTime = start;
        request->params.endTime = end;
        return request;
    }

    static std::unique_ptr<FlowCategoryListRequest> Categories(const std::string& rankId = EngineTest::LANE)
    {
        auto request = std::make_unique<FlowCategoryListRequest>();
        request->params.rankId = rankId;
        return request;
    }

    // By default the lock range is 0 to 0, which the handler accepts along with a valid window.
    static std::unique_ptr<FlowCategoryEventsRequest> Events(int64_t start = 0, int64_t end = 10000,
                                                             int64_t lockStart = 0, int64_t lockEnd = 0)
    {
        auto request = std::make_unique<FlowCategoryEventsRequest>();
        request->params.rankId = EngineTest::LANE;
        request->params.category = "async_npu";
        request->params.startTime = start;
        request->params.endTime = end;
        request->params.lockStartTime = lockStart;
        request->params.lockEndTime = lockEnd;
        return request;
    }

    std::shared_ptr<RenderEngine> engine = std::make_shared<RenderEngine>();
    QueryFlowsBySliceInfoHandler flows;
    QueryFlowCategoryListHandler categories;
    QueryFlowCategoryEventsHandler events;
};

TEST_F(FlowHandlersTest, TheSourceSliceGivesOneCategoryWithItsFlow)
{
    const auto answer = Call<UnitFlowsResponse>(flows, Flows("2"));
    ASSERT_TRUE(answer.Succeeded());
    // The size is asserted before front() is called, since front() on an empty vector is undefined
    // behaviour.
    ASSERT_EQ(answer.response->unitAllFlows.size(), 1U);
    const auto& group = answer.response->unitAllFlows.front();
    EXPECT_EQ(group.cat, "async_npu");
    ASSERT_EQ(group.flows.size(), 1U);
    EXPECT_EQ(group.flows.front().from.tid, "100");
    EXPECT_EQ(group.flows.front().to.tid, "21");

    // A slice without flows is no failure.
    const auto none = Call<UnitFlowsResponse>(flows, Flows("4", "26"));
    EXPECT_TRUE(none.Succeeded());
    EXPECT_TRUE(none.response->unitAllFlows.empty());
}

TEST_F(FlowHandlersTest, FlowsRefuseBadWindowsAndUnknownRanksAndReportDatabaseErrors)
{
    {
        // The inner block ends this capture before the one for the throwing database begins.
        LogCapture log;
        EXPECT_EQ(Call<UnitFlowsResponse>(flows, Flows("2", "100", 5, 4)).ErrorCode(), REQUEST_PARAMS_ERROR);
        EXPECT_TRUE(log.Contains("unit flows start time is bigger than end time"));
        EXPECT_EQ(Call<UnitFlowsResponse>(flows, Flows("2", "100", 0, MAX_END)).ErrorCode(), REQUEST_PARAMS_ERROR);
        EXPECT_TRUE(log.Contains("unit flows end time is invalid"));
    }
    auto unknown = Flows("2");
    // The rank is changed while the test still owns the request; the move into Call then gives it
    // away.
    unknown->params.rankId = "no-such-rank";
    EXPECT_EQ(Call<UnitFlowsResponse>(flows, std::move(unknown)).ErrorCode(), CONNECT_DATABASE_FAILED);

    // Makes the double reachable under the rank "throwing" for the rest of this test, so the
    // request gets past the connection step and fails in the query.
    const Vorn::Test::ScopedTraceDatabase throwing("throwing", "/double/throwing.db",
                                                   [] { return std::make_unique<ThrowingFlowsDouble>(); });
    // The tid carries a prefix. The log is expected to show the bare thread, 12, and isPythonStack
    // as true, so the handler has to take "python_stack:text:12" apart before it queries.
    auto failing = Flows("2", "python_stack:text:12");
    failing->params.rankId = "throwing";
    LogCapture log;
    EXPECT_EQ(Call<UnitFlowsResponse>(flows, std::move(failing)).ErrorCode(), QUERY_UNIT_FLOWS_FAILED);
    EXPECT_TRUE(log.Contains("Query flows by slice info Fail, statement refused"));
    // The fragment stops before the value of trackId, which the test does not fix.
    EXPECT_TRUE(log.Contains(", tid: 12, sliceId: 2, trackId: "));
    EXPECT_TRUE(log.Contains(", isPythonStack: true"));
}

TEST_F(FlowHandlersTest, CategoriesWaitForTheConnectionCategoryUnit)
{
    // Opening the trace is not enough: until the status value is set below, the handler answers
    // that the categories are not finished, not with an empty list.
    EXPECT_EQ(Call<FlowCategoryListResponse>(categories, Categories()).ErrorCode(), FLOW_CATEGORY_NOT_FINISHED);
    {
        auto database = GetTraceDatabase(Vorn::Module::RankId(EngineTest::LANE));
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->SetStatusValue("CONNECTION_CATEGORY", "FINISH"));
    }
    const auto answer = Call<FlowCategoryListResponse>(categories, Categories());
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->category, (std::vector<std::string>{"async_npu"}));

    LogCapture log;
    EXPECT_EQ(Call<FlowCategoryListResponse>(categories, Categories("no-such-rank")).ErrorCode(),
              CONNECT_DATABASE_FAILED);
    EXPECT_TRUE(log.Contains("Query flow category list failed to get connection. "));
}

TEST_F(FlowHandlersTest, CategoryEventsGiveTheBriefEndPoints)
{
    const auto answer = Call<FlowCategoryEventsResponse>(events, Events());
    ASSERT_TRUE(answer.Succeeded());
    // Checked first because the next line dereferences the front element.
    ASSERT_EQ(answer.response->flowDetailList.size(), 1U);
    const auto& flow = *answer.response->flowDetailList.front();
    EXPECT_EQ(flow.from.tid, "100");
    EXPECT_EQ(flow.to.tid, "21");
    // 500 lies below the minimum of 1000 set in SetUp, so it cannot be an absolute time within
    // that range.
    EXPECT_EQ(flow.from.timestamp, 500U);
}

TEST_F(FlowHandlersTest, CategoryEventsCheckTheWindowBeforeTheLockRange)
{
    struct Case {
        int64_t start;
        int64_t end;
        int64_t lockStart;
        int64_t lockEnd;
        std::string failure;  // empty: accepted
    };
    // The first two rows break the window and the lock range (9 > 1) at once, yet expect the
    // window's message, which pins the order of the checks. The next two have a valid window, so
    // the lock messages appear. The last shows that a window of zero length, 7 to 7, is accepted.
    const std::vector<Case> cases = {
        {5, 4, 9, 1, "flow category events start time is bigger than end time"},
        {0, MAX_END, 9, 1, "flow category events end time is invalid"},
        {0, 10, 9, 1, "flow category events lock start time is bigger than lock end time"},
        {0, 10, 0, MAX_END, "flow category events lock end time is invalid"},
        {7, 7, 0, 0, ""},
    };
    for (const auto& test : cases) {
        // A new capture for each row keeps a message logged for an earlier row from satisfying
        // this one.
        LogCapture log;
        const auto answer =
            Call<FlowCategoryEventsResponse>(events, Events(test.start, test.end, test.lockStart, test.lockEnd));
        EXPECT_EQ(answer.ErrorCode(), test.failure.empty() ? 0 : REQUEST_PARAMS_ERROR) << test.failure;
        if (!test.failure.empty()) {
            EXPECT_TRUE(log.Contains(test.failure)) << test.failure;
        }
    }
    // Drops the handler's reference only; the fixture still holds the engine. The default request
    // that succeeds in the test above now fails at rendering.
    events.renderEngine.reset();
    LogCapture log;
    EXPECT_EQ(Call<FlowCategoryEventsResponse>(events, Events()).ErrorCode(), QUERY_FLOW_EVENTS_FAILED);
    EXPECT_TRUE(log.Contains("Query flow events Failed to render."));
}

}  // namespace
