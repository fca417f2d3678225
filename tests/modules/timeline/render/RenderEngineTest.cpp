// Thread traces of the render engine over imported-trace databases, through the data engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/BaseModule.h"
#include "modules/timeline/render/RenderEngine.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/RecordingSession.h"

namespace RenderTest {
namespace {

using Vorn::Protocol::TraceSliceItem;
using Vorn::Protocol::UnitThreadTracesBody;
using Vorn::Protocol::UnitThreadTracesParams;

// Sends thread-trace queries through the render engine over a small trace database and checks the
// depth groups, lane names and python flag that come back. Lane fills the parameters, and Traces
// adds the track id and this minimum and returns a fresh body. LANES holds absolute times, while
// windows and results are offsets from the minimum, so a slice at 10000 comes back at 9000. Python
// flags sit in a shared cache that outlasts a single query. The last test runs a failing query
// through a module and its handler to see what the client receives.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Every track below is a thread of pid "100"; times are absolute.
//   5 ("500"): 30 "top" [10000, 10100] depth 0, cname "c0"; 31 "deep" [10010, 10050] depth 3
//   6 ("600"): the sync names in three letter cases, 100 ns apart from 10000, depth 0
//   7 ("7"):   python-function slice 40 [10000, 10100]
//   8 ("800"): 50 ends before it starts, 51 starts before the minimum, 52 [10000, 10010]
const char* LANES = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (5, '500', '100', 'Five', 5), (6, '600', '100', 'Six', 6), (7, '7', '100', 'Seven', 7),
    (8, '800', '100', 'Eight', 8);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, cname, end_time) VALUES
    (30, 10000, 100, 'top', 0, 5, 'cpu_op', 'c0', 10100),
    (31, 10010, 40, 'deep', 3, 5, 'cpu_op', NULL, 10050),
    (60, 10000, 10, 'SET_FLAG', 0, 6, 'cpu_op', NULL, 10010),
    (61, 10100, 10, 'WAIT_FLAG', 0, 6, 'cpu_op', NULL, 10110),
    (62, 10200, 10, 'set_event', 0, 6, 'cpu_op', NULL, 10210),
    (63, 10300, 10, 'wait_event', 0, 6, 'cpu_op', NULL, 10310),
    (64, 10400, 10, 'Set_Flag', 0, 6, 'cpu_op', NULL, 10410),
    (65, 10500, 10, 'WAIT_flag', 0, 6, 'cpu_op', NULL, 10510),
    (66, 10600, 10, 'Wait_Event', 0, 6, 'cpu_op', NULL, 10610),
    (40, 10000, 100, 'step', 0, 7, 'python_function', NULL, 10100),
    (50, 10500, 0, 'backwards', 0, 8, 'cpu_op', NULL, 10200),
    (51, 500, 10000, 'early', 1, 8, 'cpu_op', NULL, 10500),
    (52, 10000, 10, 'fine', 0, 8, 'cpu_op', NULL, 10010);
)";

// Walks the groups from depth 0 upwards and keeps the order inside each, so comparing with an
// expected list checks order as well as membership. Empty groups leave no trace.
std::vector<std::string> NamesOf(const UnitThreadTracesBody& body)
{
    std::vector<std::string> names;
    for (const auto& group : body.data) {
        for (const TraceSliceItem& item : group) {
            names.push_back(item.name);
        }
    }
    return names;
}

class RenderEngineTest : public LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(LANES));
        // The same imported-trace repository answers under three meta types, so the lane
        // naming of each can be seen.
        const auto text = std::make_shared<TextRepository>();
        // Keys 27, 5 and 4 let TEXT, PYTORCH_API and VRAX_API lanes reach the same rows, so a
        // difference between their answers comes from the engine and not from the data.
        engine.SetDataEngine(EngineOver({{27, text}, {5, text}, {4, text}}));
    }

    // A lane of the fixture's file over the window [start, end] (offset times).
    static UnitThreadTracesParams Lane(const std::string& threadId, uint64_t start = 0, uint64_t end = 20000,
                                       const std::string& metaType = "TEXT")
    {
        // The default window 0..20000 means 1000..21000 in absolute time. The thread id is the
        // text from the thread row and has to be paired by hand with the track id given to Traces:
        // "500" with 5, "800" with 8.
        UnitThreadTracesParams params;
        params.cardId = EngineTest::LANE;
        params.processId = "100";
        params.threadId = threadId;
        params.metaType = metaType;
        params.startTime = static_cast<int64_t>(start);
        params.endTime = static_cast<int64_t>(end);
        return params;
    }

    UnitThreadTracesBody Traces(const UnitThreadTracesParams& params, uint64_t trackId)
    {
        UnitThreadTracesBody body;
        engine.QueryThreadTraces(params, body, MIN_TIMESTAMP, trackId);
        return body;
    }

    RenderEngine engine;
};

TEST_F(RenderEngineTest, SlicesAreGroupedByDepthWithEmptyGroupsBetween)
{
    const UnitThreadTracesBody body = Traces(Lane("500"), 5);
    // The deepest slice has depth 3, which gives groups 0 to 3 and a depth count of 3 + 1 = 4. A
    // wrong size stops the test before the lines below index into the groups.
    ASSERT_EQ(body.data.size(), 4U);
    EXPECT_TRUE(body.data[1].empty());
    EXPECT_TRUE(body.data[2].empty());
    EXPECT_EQ(body.currentMaxDepth, 4U);
    EXPECT_EQ(body.maxDepth, 4U);
    EXPECT_FALSE(body.havePythonFunction);
    ASSERT_EQ(body.data[0].size(), 1U);
    ASSERT_EQ(body.data[3].size(), 1U);

    const TraceSliceItem& top = body.data[0][0];
    EXPECT_EQ(top.id, "30");
    EXPECT_EQ(top.name, "top");
    EXPECT_EQ(top.cname, "c0");
    EXPECT_EQ(top.startTime, 9000U);
    EXPECT_EQ(top.endTime, 9100U);
    EXPECT_EQ(top.duration, 100U);
    EXPECT_EQ(top.depth, 0);
    EXPECT_EQ(top.threadId, "500");
    EXPECT_EQ(body.data[3][0].id, "31");
    EXPECT_EQ(body.data[3][0].depth, 3);
}

TEST_F(RenderEngineTest, HidingFlagEventsDropsExactlyTheFourSyncNames)
{
    UnitThreadTracesParams params = Lane("600", 9000, 9900);  // 900 ns: nothing is thinned
    EXPECT_EQ(NamesOf(Traces(params, 6)), (std::vector<std::string>{"SET_FLAG", "WAIT_FLAG", "set_event",
                                                                    "wait_event", "Set_Flag", "WAIT_flag",
                                                                    "Wait_Event"}));
    // The match is case-sensitive: SET_FLAG goes, Set_Flag stays. The other parameters are
    // unchanged, so the four missing names are due to this switch.
    params.isHideFlagEvents = true;
    EXPECT_EQ(NamesOf(Traces(params, 6)), (std::vector<std::string>{"Set_Flag", "WAIT_flag", "Wait_Event"}));
}

TEST_F(RenderEngineTest, PythonStackLanesAreNamedByTheirTraceKind)
{
    struct Case {
        const char* metaType;
        const char* threadId;
    };
    // TEXT builds its lane name from a 7, which is both the thread id and the track id here,
    // PYTORCH_API builds it from process id 100, and VRAX_API keeps the plain 7 without a prefix.
    const Case cases[] = {
        {"TEXT", "python_stack:text:7"},
        {"PYTORCH_API", "python_stack:100"},
        {"VRAX_API", "7"},
    };
    for (const Case& c : cases) {
        UnitThreadTracesParams params = Lane("7", 0, 20000, c.metaType);
        params.isPythonStack = true;
        const UnitThreadTracesBody body = Traces(params, 7);
        ASSERT_EQ(body.data.size(), 1U) << c.metaType;
        ASSERT_EQ(body.data[0].size(), 1U) << c.metaType;
        EXPECT_EQ(body.data[0][0].id, "40");
        EXPECT_EQ(body.data[0][0].threadId, c.threadId);
        EXPECT_TRUE(body.havePythonFunction);
    }
    // The plain lane of the same thread leaves the python-function slice out.
    const UnitThreadTracesBody plain = Traces(Lane("7"), 7);
    // No slice is left, so the current depth count is 0. The python flag is still true because it
    // describes the track and not the slices returned.
    EXPECT_TRUE(plain.data.empty());
    EXPECT_EQ(plain.currentMaxDepth, 0U);
    EXPECT_TRUE(plain.havePythonFunction);
}

TEST_F(RenderEngineTest, HavePythonFunctionReadsTheFlagOfTheTrackKey)
{
    RepoSliceCache& cache = RepoSliceCache::Instance();
    struct Case {
        const char* dbPath;
        const char* key;
        int32_t flag;
        bool expected;
    };
    const Case cases[] = {
        {"", "0@12", RepoSliceCache::HAS_PYTHON_FUNCTION, true},
        {"", "0@12", RepoSliceCache::NO_PYTHON_FUNCTION, false},
        {"/data/rank0.db", "/data/rank0.db@12", RepoSliceCache::HAS_PYTHON_FUNCTION, true},
        {"/data/rank0.db", "0@12", RepoSliceCache::HAS_PYTHON_FUNCTION, false},  // the path is the prefix
    };
    for (const Case& c : cases) {
        // Without this, the flag that the third row stores under /data/rank0.db@12 would still be
        // there for the fourth row, which looks up that same key and has to get false.
        cache.Clear();
        cache.SetPythonFunctionFlag(c.key, c.flag);
        UnitThreadTracesParams params = Lane("12");
        // The key starts with the card id when the database path is empty and with the path
        // otherwise, followed by @ and the track id. LANES has no track 12, so the flag has to
        // come from the cache.
        params.cardId = "0";
        params.dbPath = c.dbPath;
        EXPECT_EQ(Traces(params, 12).havePythonFunction, c.expected) << c.key << " " << c.dbPath;
    }
}

TEST_F(RenderEngineTest, SlicesEndingBeforeTheyStartOrBeforeTheMinimumAreNeverEmitted)
{
    // 900 ns: all three slices overlap the window and reach the compete query.
    const UnitThreadTracesBody body = Traces(Lane("800", 9000, 9900), 8);
    // Slice 50 runs from 10500 back to 10200, and slice 51 starts at 500, where the offset 500 -
    // 1000 would fall below zero. That leaves slice 52.
    EXPECT_EQ(NamesOf(body), std::vector<std::string>{"fine"});
    EXPECT_EQ(body.currentMaxDepth, 1U);
    // The current depth counts emitted slices, here depth 0, so 0 + 1 = 1. This one still includes
    // the dropped slice 51 at depth 1, so 1 + 1 = 2.
    EXPECT_EQ(body.maxDepth, 2U);
}

TEST_F(RenderEngineTest, AnUnknownMetaTypeNameThrowsBeforeAnythingIsRead)
{
    UnitThreadTracesBody body;
    body.maxDepth = 77;
    EXPECT_THROW(engine.QueryThreadTraces(Lane("500", 0, 20000, "text"), body, MIN_TIMESTAMP, 5),
                 std::invalid_argument);
    EXPECT_EQ(body.maxDepth, 77U);
    // An answer of 0 under the key of track 5 shows that the rejected call stored no python flag.
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag("node10@5"), 0);
}

// A handler that draws a lane whose meta-type name has no meta type.
class LaneHandler : public Vorn::Module::ModuleRequestHandler {
public:
    explicit LaneHandler(RenderEngine& renderEngine) : engine(renderEngine) { command = "unit/lane"; }
    bool HandleRequest(std::unique_ptr<Vorn::Protocol::Request>&) override
    {
        UnitThreadTracesParams params;
        params.metaType = "NO_SUCH_TYPE";
        UnitThreadTracesBody body;
        // The query throws here, so the return below is not reached. The handler lets the
        // exception out, and turning it into a response is left to the framework.
        engine.QueryThreadTraces(params, body, 0, 1);
        return true;
    }
    RenderEngine& engine;
};

class LaneModule : public Vorn::Module::BaseModule {
public:
    explicit LaneModule(RenderEngine& engine)
    {
        moduleName = "unit";
        auto handler = std::make_unique<LaneHandler>(engine);
        // Set before the handler is handed over, since the pointer is empty after the move.
        // Running in place also means the response is recorded by the time OnRequest returns.
        handler->isAsync = false;  // runs on the calling thread
        AddHandler(std::move(handler));
    }
    void RegisterHandlers() override {}
};

TEST_F(RenderEngineTest, TheFrameworkAnswersAnUnknownMetaTypeAsAFailedRequest)
{
    Vorn::Test::SessionScope client;
    LaneModule module(engine);
    auto request = std::make_unique<Vorn::Protocol::Request>("unit/lane");
    request->moduleName = "unit";
    request->id = 41;
    module.OnRequest(std::move(request));
    ASSERT_EQ(client.session->responses.size(), 1U);
    EXPECT_EQ(client.session->responses[0]->requestId, 41);
    EXPECT_FALSE(client.session->responses[0]->result);
}

}  // namespace
}  // namespace RenderTest
