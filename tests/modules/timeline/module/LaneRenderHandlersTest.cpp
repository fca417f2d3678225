// "unit/threadTraces" and "unit/threadDetail" in-process over a registered imported trace, rendered by the real
// render engine; a recording engine shows the lane each render was asked for.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/TimelineErrorTable.h"
#include "modules/timeline/handler/QueryThreadDetailHandler.h"
#include "modules/timeline/handler/QueryThreadTracesHandler.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::UnitThreadTracesBody;
using Vorn::Protocol::UnitThreadTracesParams;
using Vorn::Protocol::UnitThreadTracesRequest;
using Vorn::Protocol::UnitThreadTracesResponse;
using Vorn::Test::Call;
using Vorn::Test::LogCapture;

// SetUp makes this the minimum of the trace, and windows and slice starts are counted from it:
// slice 30 at 10000 is answered as 9000, and the default window 0 to 20000 reaches 21000 in
// absolute time, past the last slice end, 10310.
constexpr uint64_t MIN_TIMESTAMP = 1000;
// Serves in two roles: cast to a signed value it gives the largest window bound, and as a case's
// minimum it tells the loop to leave the time manager reset.
constexpr uint64_t MAX_U64 = std::numeric_limits<uint64_t>::max();

// Threads of pid "100"; times are absolute.
//   5 ("500"): 30 [10000, 10100] d0, 31 [10010, 10050] d1, 32 [10020, 10030] d2
//   6 ("600"): 60 [10000, 10050] d0, 61 SET_FLAG and 62 WAIT_FLAG d0, 63 [10005, 10006] d1
//   7 ("7"):   python-function slice 40 [10000, 10100]
const char* LANES = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (5, '500', '100', 'Five', 5), (6, '600', '100', 'Six', 6), (7, '7', '100', 'Seven', 7);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, cname, end_time) VALUES
    (30, 10000, 100, 'top', 0, 5, 'cpu_op', NULL, 10100),
    (31, 10010, 40, 'mid', 1, 5, 'cpu_op', NULL, 10050),
    (32, 10020, 10, 'low', 2, 5, 'cpu_op', NULL, 10030),
    (60, 10000, 50, 'first', 0, 6, 'cpu_op', NULL, 10050),
    (61, 10200, 10, 'SET_FLAG', 0, 6, 'cpu_op', NULL, 10210),
    (62, 10300, 10, 'WAIT_FLAG', 0, 6, 'cpu_op', NULL, 10310),
    (63, 10005, 1, 'inner', 1, 6, 'cpu_op', NULL, 10006),
    (40, 10000, 100, 'step', 0, 7, 'python_function', NULL, 10100);
)";

// The real engine, recording the lane and track of every render.
class RecordingRenderEngine : public RenderEngine {
public:
    // Holds a copy of the parameters as the engine got them, after the handler's own changes, so a
    // test can compare the lane asked for with the lane rendered.
    struct Render {
        UnitThreadTracesParams lane;
        uint64_t trackId = 0;
    };

    // Records first and then lets the real engine do the work, so the answer is a true render and
    // a call is on record even if it finds no slices.
    void QueryThreadTraces(const UnitThreadTracesParams& params, UnitThreadTracesBody& result,
                           uint64_t minTimestamp, uint64_t trackId) override
    {
        renders.push_back({params, trackId});
        RenderEngine::QueryThreadTraces(params, result, minTimestamp, trackId);
    }
    // Works like the lane render above: the call is recorded before the engine looks for the
    // slice, so an id that matches nothing still leaves an entry.
    void QueryThreadDetail(const Vorn::Protocol::ThreadDetailParams& params,
                           Vorn::Protocol::UnitThreadDetailResponse& detail, uint64_t trackId) override
    {
        details.push_back({params, trackId});
        RenderEngine::QueryThreadDetail(params, detail, trackId);
    }

    struct Detail {
        Vorn::Protocol::ThreadDetailParams params;
        uint64_t trackId = 0;
    };
    // Entries stand in call order and pile up until a test clears them; tests index them by
    // position, so an extra render in a handler shifts or breaks those checks.
    std::vector<Render> renders;
    std::vector<Detail> details;
};

// Keeps the order of the row, so comparing its result checks the sorting as well as which slices
// are there.
std::vector<std::string> IdsOf(const std::vector<Vorn::Protocol::TraceSliceItem>& row)
{
    std::vector<std::string> ids;
    for (const auto& item : row) {
        ids.push_back(item.id);
    }
    return ids;
}

// Puts the handler over an imported trace with a known minimum time and a recording engine. The
// detail tests derive from it and reuse the same trace and engine.
class QueryThreadTracesHandlerTest : public RenderTest::LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        // The time manager is one instance for the whole process, so a range left by an earlier
        // test has to go before this fixture sets its own.
        Vorn::Module::TraceTimeManager::Instance().Reset();
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 1000000);
        // The track ids written in LANES (5, 6 and 7) are the ones the tests later expect the
        // handlers to find by card, process and thread.
        OpenTrace(TraceSample(LANES));
        const auto text = std::make_shared<TextRepository>();
        engine->SetDataEngine(RenderTest::EngineOver({{27, text}, {5, text}, {4, text}, {3, text}}));
        // Handler and fixture share one engine object, which is how the tests can read what the
        // handler asked of it. Resetting the handler's pointer leaves the fixture's own pointer
        // intact.
        handler.renderEngine = engine;
    }
    void TearDown() override
    {
        // Clears the shared range again, so that tests outside this fixture do not inherit its
        // minimum.
        Vorn::Module::TraceTimeManager::Instance().Reset();
        LaneFixture::TearDown();
    }

    // Builds a request for one lane of process "100". The bounds are signed here but the handler
    // treats them as unsigned, so -1 acts as the largest 64-bit value.
    static std::unique_ptr<UnitThreadTracesRequest> Request(const std::string& threadId, int64_t start = 0,
                                                            int64_t end = 20000)
    {
        auto request = std::make_unique<UnitThreadTracesRequest>();
        request->params.cardId = EngineTest::LANE;
        request->params.processId = "100";
        request->params.threadId = threadId;
        request->params.metaType = "TEXT";
        request->params.startTime = start;
        request->params.endTime = end;
        return request;
    }

    // Takes the request over, so each call needs a new one; tests that ask twice build it twice.
    Vorn::Test::HandlerAnswer<UnitThreadTracesResponse> Ask(std::unique_ptr<UnitThreadTracesRequest> request)
    {
        return Call<UnitThreadTracesResponse>(handler, std::move(request));
    }

    std::shared_ptr<RecordingRenderEngine> engine = std::make_shared<RecordingRenderEngine>();
    QueryThreadTracesHandler handler;
};

TEST_F(QueryThreadTracesHandlerTest, OneLaneGivesItsRowsByDepthRelativeToTheMinimum)
{
    const auto answer = Ask(Request("500"));
    ASSERT_TRUE(answer.Succeeded());
    const auto& body = *answer.response;
    ASSERT_EQ(body.data.size(), 3U);
    // maxDepth counts the rows and is not the deepest index: depths 0, 1 and 2 give 3.
    EXPECT_EQ(body.maxDepth, 3U);
    EXPECT_EQ(body.data[0].front().id, "30");
    // 10000 less the minimum of 1000.
    EXPECT_EQ(body.data[0].front().startTime, 9000U);
    EXPECT_EQ(body.data[2].front().id, "32");
    ASSERT_EQ(engine->renders.size(), 1U);
    EXPECT_EQ(engine->renders[0].trackId, 5U);  // the track the import registered
    // The request leaves this flag alone; the handler turns the filter on for an ordinary lane.
    EXPECT_TRUE(engine->renders[0].lane.isFilterPythonFunction);
}

TEST_F(QueryThreadTracesHandlerTest, HidingFlagEventsDropsTheFlagSlices)
{
    auto request = Request("600");
    request->params.isHideFlagEvents = true;
    const auto answer = Ask(std::move(request));
    ASSERT_TRUE(answer.Succeeded());
    ASSERT_FALSE(answer.response->data.empty());
    EXPECT_EQ(IdsOf(answer.response->data[0]), (std::vector<std::string>{"60"}));
    // Asked without the flag after the hidden answer, the same lane has its flag slices back, so
    // hiding must not alter what later requests of the lane see.
    EXPECT_EQ(IdsOf(Ask(Request("600")).response->data[0]), (std::vector<std::string>{"60", "61", "62"}));
}

TEST_F(QueryThreadTracesHandlerTest, ThreadListMergesLanesSortedByStartEndAndId)
{
    // The single thread id stays empty; the list alone names the lanes, and each listed thread is
    // rendered once, in list order.
    auto request = Request("");
    request->params.threadIdList = {"500", "600"};
    const auto answer = Ask(std::move(request));
    ASSERT_TRUE(answer.Succeeded());
    const auto& body = *answer.response;
    ASSERT_EQ(body.data.size(), 3U);
    // 60 and 30 start together; 60 ends first.
    EXPECT_EQ(IdsOf(body.data[0]), (std::vector<std::string>{"60", "30", "61", "62"}));
    // Slice 63 starts at 10005 and slice 31 at 10010, so the later thread in the list comes first:
    // rows are sorted after merging, not just appended.
    EXPECT_EQ(IdsOf(body.data[1]), (std::vector<std::string>{"63", "31"}));
    EXPECT_EQ(IdsOf(body.data[2]), (std::vector<std::string>{"32"}));
    // The deeper of the two lanes decides: 3 rows and 2 rows give 3, not 5.
    EXPECT_EQ(body.maxDepth, 3U);
    EXPECT_EQ(body.currentMaxDepth, 3U);
    EXPECT_FALSE(body.havePythonFunction);
    ASSERT_EQ(engine->renders.size(), 2U);
    EXPECT_EQ(engine->renders[1].lane.threadId, "600");
    EXPECT_EQ(engine->renders[1].trackId, 6U);
}

TEST_F(QueryThreadTracesHandlerTest, PythonStackLanesAreDrawnFromTheirSourceLane)
{
    struct Case {
        std::string threadId;
        std::string processId;
        std::string renderedThread;
        std::string renderedMetaType;
        bool pythonStack;
        bool filter;
    };
    // In the first case the part after "python_stack:text:" is the source thread, read as TEXT. In
    // the second, an id without "text:" is drawn from the thread "pytorch" as PYTORCH_API. The
    // last two have nothing after their prefix, so they stay ordinary lanes under their full id,
    // with the filter on.
    const std::vector<Case> cases = {
        {"python_stack:text:7", "100", "7", "TEXT", true, false},
        {"python_stack:12345", "12345", "pytorch", "PYTORCH_API", true, false},
        {"python_stack:", "100", "python_stack:", "TEXT", false, true},
        {"python_stack:text:", "100", "python_stack:text:", "TEXT", false, true},
    };
    for (const auto& test : cases) {
        // Each case must see just its own render, because the checks below read entry 0 and expect
        // a count of one.
        engine->renders.clear();
        LogCapture log;
        auto request = Request(test.threadId);
        request->params.processId = test.processId;
        // Sends the opposite of the value expected at the engine, so the check on the filter
        // passes only if the handler sets it itself.
        request->params.isFilterPythonFunction = !test.filter;  // never read
        ASSERT_TRUE(Ask(std::move(request)).Succeeded()) << test.threadId;
        ASSERT_EQ(engine->renders.size(), 1U);
        const auto& render = engine->renders[0];
        EXPECT_EQ(render.lane.threadId, test.renderedThread) << test.threadId;
        EXPECT_EQ(render.lane.metaType, test.renderedMetaType) << test.threadId;
        EXPECT_EQ(render.lane.isPythonStack, test.pythonStack) << test.threadId;
        EXPECT_EQ(render.lane.isFilterPythonFunction, test.filter) << test.threadId;
        // The track is looked up under the rewritten thread, not the requested id. Some of these
        // threads are not in LANES, so the check relies on the same key giving the same id each
        // time.
        EXPECT_EQ(render.trackId,
                  TrackInfoManager::Instance().GetTrackId(EngineTest::LANE, test.processId, test.renderedThread));
        EXPECT_TRUE(log.Contains(", tid: " + test.renderedThread + ", trackId: ")) << test.threadId;
    }
    // The text-trace python stack renders the python-function slices of thread 7.
    const auto answer = Ask(Request("python_stack:text:7"));
    // Slice 40 is a python function, which the filter of an ordinary lane would drop; it shows
    // here because a stack lane is rendered with the filter off.
    ASSERT_FALSE(answer.response->data.empty());
    EXPECT_EQ(IdsOf(answer.response->data[0]), (std::vector<std::string>{"40"}));
}

TEST_F(QueryThreadTracesHandlerTest, BadWindowsAndUnknownCardsAreRefused)
{
    struct Case {
        int64_t start;
        int64_t end;
        uint64_t minimum;
        int32_t code;
        std::string log;
    };
    // The cast gives -1, which turns back into the largest unsigned value once the handler
    // compares it.
    const auto maxEnd = static_cast<int64_t>(MAX_U64);
    // A start after the end is refused, while an empty window such as 7 to 7 is accepted. An end
    // is also refused when adding the minimum would overflow: the largest value plus 1000 does,
    // and so does 1 plus the largest minimum, which wraps to 0.
    const std::vector<Case> cases = {
        {5, 4, MIN_TIMESTAMP, REQUEST_PARAMS_ERROR, "unit thread traces start time is bigger than end time"},
        {0, maxEnd, MIN_TIMESTAMP, REQUEST_PARAMS_ERROR, "unit thread traces end time is invalid"},
        {maxEnd, 4, MIN_TIMESTAMP, REQUEST_PARAMS_ERROR, "unit thread traces start time is bigger than end time"},
        {7, 7, MIN_TIMESTAMP, 0, ""},
        // Nothing imported: the minimum is the largest value, every end above 0 overflows.
        {0, 1, MAX_U64, REQUEST_PARAMS_ERROR, "unit thread traces end time is invalid"},
    };
    for (const auto& test : cases) {
        auto& times = Vorn::Module::TraceTimeManager::Instance();
        // Starts each case from the state with nothing imported; the case whose minimum is MAX_U64
        // stays in it.
        times.Reset();
        if (test.minimum != MAX_U64) {
            times.UpdateMinMax(test.minimum, test.minimum + 10);
        }
        LogCapture log;
        const auto answer = Ask(Request("500", test.start, test.end));
        EXPECT_EQ(answer.Succeeded(), test.code == 0) << test.start << ".." << test.end;
        EXPECT_EQ(answer.ErrorCode(), test.code) << test.start << ".." << test.end;
        if (!test.log.empty()) {
            EXPECT_TRUE(log.Contains(test.log)) << test.log;
        }
    }
    // The last case left no minimum, and then the window itself would be refused. With one set
    // again, 0 to 20000 is valid and the unknown card is the reason for the error.
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, MIN_TIMESTAMP + 10);
    auto unknown = Request("500");
    unknown->params.cardId = "no-such-card";
    EXPECT_EQ(Ask(std::move(unknown)).ErrorCode(), CONNECT_DATABASE_FAILED);
}

TEST_F(QueryThreadTracesHandlerTest, OverlapLaneWaitsForTheFinishedAnalysis)
{
    // A lambda, because each request is used up by the call that sends it.
    auto request = [] {
        auto made = Request("500");
        made->params.metaType = "OVERLAP_ANALYSIS";
        return made;
    };
    // No status has been stored yet, and that counts as unfinished, just like "RUNNING" below.
    const auto loading = Ask(request());
    EXPECT_FALSE(loading.Succeeded());
    EXPECT_EQ(loading.ErrorCode(), OVERLAP_NOT_FINISHED);
    // The refusal still carries a response body, since the isLoading flag travels in it beside the
    // error code.
    ASSERT_TRUE(loading.response);
    EXPECT_TRUE(loading.response->isLoading);

    auto database = GetTraceDatabase(Vorn::Module::RankId(EngineTest::LANE));
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->SetStatusValue("OVERLAP_ANALYSIS", "RUNNING"));
    EXPECT_EQ(Ask(request()).ErrorCode(), OVERLAP_NOT_FINISHED);
    // The status is stored under the same name as the lane's metaType, and of the states tried
    // here only "FINISH" lets the lane be rendered.
    ASSERT_TRUE(database->SetStatusValue("OVERLAP_ANALYSIS", "FINISH"));
    database.reset();
    const auto finished = Ask(request());
    EXPECT_TRUE(finished.Succeeded());
    EXPECT_FALSE(finished.response->isLoading);
}

TEST_F(QueryThreadTracesHandlerTest, VraxLanesWithAPathAreKeyedByThePath)
{
    // The path of the database file named after the card, so the same trace can be addressed
    // either by card or by path.
    const std::string path = (folder / (std::string(EngineTest::LANE) + ".db")).string();
    auto request = Request("500");
    request->params.metaType = "VRAX_API";
    request->params.dbPath = path;
    ASSERT_TRUE(Ask(std::move(request)).Succeeded());
    ASSERT_EQ(engine->renders.size(), 1U);
    EXPECT_EQ(engine->renders[0].trackId, TrackInfoManager::Instance().GetTrackId(path, "100", "500"));
    // Track 5 belongs to the key with the card id; getting it here would mean that the path had
    // been ignored.
    EXPECT_NE(engine->renders[0].trackId, 5U);
}

TEST_F(QueryThreadTracesHandlerTest, WithoutRenderEngineTheRequestFails)
{
    // Drops just the handler's reference. The request itself is valid, so the failure comes from
    // the absent engine and not from the parameter checks.
    handler.renderEngine.reset();
    LogCapture log;
    EXPECT_EQ(Ask(Request("500")).ErrorCode(), QUERY_THREAD_TRACES_FAILED);
    EXPECT_TRUE(log.Contains("Query thread traces Failed to render."));
}

// ---- "unit/threadDetail" ----

class ThreadDetailHandlerTest : public QueryThreadTracesHandlerTest {
protected:
    void SetUp() override
    {
        // The base goes first because it gives the shared engine its data; the detail handler then
        // uses that same engine.
        QueryThreadTracesHandlerTest::SetUp();
        detailHandler.renderEngine = engine;
    }

    // Builds a request for one slice of process "100"; the default thread "500" is the lane of
    // slices 30 to 32.
    static std::unique_ptr<Vorn::Protocol::ThreadDetailRequest> Detail(const std::string& id,
                                                                       const std::string& tid = "500")
    {
        auto request = std::make_unique<Vorn::Protocol::ThreadDetailRequest>();
        request->params.rankId = EngineTest::LANE;
        request->params.pid = "100";
        request->params.tid = tid;
        request->params.id = id;
        request->params.metaType = "TEXT";
        return request;
    }

    Vorn::Test::HandlerAnswer<Vorn::Protocol::UnitThreadDetailResponse> AskDetail(
        std::unique_ptr<Vorn::Protocol::ThreadDetailRequest> request)
    {
        return Call<Vorn::Protocol::UnitThreadDetailResponse>(detailHandler, std::move(request));
    }

    QueryThreadDetailHandler detailHandler;
};

TEST_F(ThreadDetailHandlerTest, ASliceGivesItsTitleDurationAndRawTimes)
{
    const auto answer = AskDetail(Detail("31"));
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->title, "mid");
    EXPECT_EQ(answer.response->duration, 40U);
    // Raw times stay absolute: 10010 and not 9010, unlike the start times in a lane answer.
    EXPECT_EQ(answer.response->rawStartTime, 10010U);
    EXPECT_EQ(answer.response->rawEndTime, 10050U);
    ASSERT_EQ(engine->details.size(), 1U);
    EXPECT_EQ(engine->details[0].trackId, 5U);
}

TEST_F(ThreadDetailHandlerTest, IdsOutsideTheNamePatternAreRefused)
{
    for (const std::string id : {"1--2", "1 2", "a/b", "a\"b", "'"}) {
        LogCapture log;
        EXPECT_EQ(AskDetail(Detail(id)).ErrorCode(), REQUEST_PARAMS_ERROR) << id;
        EXPECT_TRUE(log.Contains("Query thread detail failed: Id Invalid!")) << id;
    }
    // Each bad id was turned away before the engine was called, so none of them can reach a query.
    EXPECT_TRUE(engine->details.empty());
    // An empty id is not a bad one: it passes the check, goes to the engine as it is, and the
    // request succeeds.
    EXPECT_TRUE(AskDetail(Detail("")).Succeeded());  // nothing selected: the engine finds nothing
    ASSERT_EQ(engine->details.size(), 1U);
    EXPECT_EQ(engine->details[0].params.id, "");
}

TEST_F(ThreadDetailHandlerTest, PythonStackLanesAndFileIdsChooseTheLane)
{
    // The stack id is resolved as for a lane render: slice 40 is looked up in thread "7", whose
    // track is 7.
    auto stack = Detail("40", "python_stack:text:7");
    stack->fileId = "the open project";  // no trace database: the path stays
    stack->params.dbPath = "/kept.db";
    ASSERT_TRUE(AskDetail(std::move(stack)).Succeeded());
    ASSERT_EQ(engine->details.size(), 1U);
    EXPECT_EQ(engine->details[0].params.tid, "7");
    EXPECT_EQ(engine->details[0].params.metaType, "TEXT");
    EXPECT_TRUE(engine->details[0].params.isPythonStack);
    EXPECT_EQ(engine->details[0].params.dbPath, "/kept.db");
    EXPECT_EQ(engine->details[0].trackId, 7U);

    // This file id does name an open trace database, so it takes the place of the path sent with
    // the request.
    auto named = Detail("31");
    named->fileId = EngineTest::LANE;
    named->params.dbPath = "/other.db";
    ASSERT_TRUE(AskDetail(std::move(named)).Succeeded());
    EXPECT_EQ(engine->details[1].params.dbPath, EngineTest::LANE);
}

TEST_F(ThreadDetailHandlerTest, WithoutRenderEngineTheRequestFails)
{
    detailHandler.renderEngine.reset();
    LogCapture log;
    EXPECT_EQ(AskDetail(Detail("31")).ErrorCode(), QUERY_THREAD_DETAIL_FAILED);
    EXPECT_TRUE(log.Contains("Query thread detail failed to get connection."));
}

// Needs no fixture, since the key is built from the request's parameters alone.
TEST(QueryThreadTracesRequestKey, JoinsTheLaneKeys)
{
    QueryThreadTracesHandler handler;
    UnitThreadTracesRequest request;
    request.params.cardId = "1";
    request.params.processId = "7";
    request.params.threadId = "9";
    request.params.threadIdList = {"4", "5"};
    // The parts are joined by underscores and the thread list by commas. The double underscore
    // after the card marks a part that is empty in this request.
    EXPECT_EQ(handler.GetRequestKey(request), "unit/threadTraces_1__7_9_4,5");
    request.params.threadIdList.clear();
    // An empty list leaves its separator in place, so the key ends in an underscore and differs
    // from that of a merged lane.
    EXPECT_EQ(handler.GetRequestKey(request), "unit/threadTraces_1__7_9_");
}

}  // namespace
