// The layer statistics and events-view handlers in process, over trace-database doubles that
// record what they were asked: request checks, the choice of database, the device, the python
// layer's second name and the python-stack lane ids.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/OverlapDbRegistry.h"
#include "database/RankResolver.h"
#include "modules/timeline/tracedb/PythonStackTracks.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/handler/QueryEventsViewHandler.h"
#include "modules/timeline/handler/SystemViewHandlers.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using Vorn::Module::OverlapDbRegistry;
using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::QueryEventsViewHandler;
using Vorn::Module::Timeline::QuerySystemViewHandler;
using Vorn::Module::Timeline::QuerySystemViewTraceHandler;
using Vorn::Module::Timeline::ResolvePythonStackTrack;
using Vorn::Module::Timeline::TextPythonStackPrefix;
using Vorn::Test::ScopedTraceDatabase;
using namespace Vorn::Protocol;

// Sends requests through the handlers' HandleRequest and checks the one response that reaches the
// recording session, with no database file behind it. A test registers a double under a file id
// and keeps the DoubleState it shares with that double, so it can set the answers beforehand and
// read afterwards which layers, devices and thread ids were asked for. The layer statistics tests
// run twice, once per twin handler, and reduce both response types to one Outcome. The database
// manager, the overlap registry and the trace time are process-wide, so the fixtures reset those
// they use around each test.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// What a double was asked, and how it answers. A layer listed in `failingLayers` fails; one
// in `layersWithRows` answers one row.
struct DoubleState {
    // Guards the recorded lists while a query runs. The tests read and change the state without
    // it, which holds because they do so before HandleRequest is called or after it has returned.
    std::mutex mutex;
    std::vector<std::string> layers;
    std::vector<std::string> deviceIds;
    std::vector<EventsViewParams> eventQueries;
    std::vector<std::string> failingLayers;
    std::vector<std::string> layersWithRows;
    bool eventsOk = true;
};

bool Contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The database manager creates and owns the double, so a test has no pointer to it. What the test
// holds instead is the shared state, which also outlives the double when its registration is
// dropped.
class SystemViewDouble : public Vorn::Module::Timeline::VirtualTraceDatabase {
public:
    explicit SystemViewDouble(std::shared_ptr<DoubleState> shared)
        : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), state(std::move(shared))
    {
    }

    // The lambda holds a reference to the state, so however many connections a pool opens, they
    // all write to the same record and the test need not know which one answered.
    static DataBaseManager::TracePool::Factory Factory(std::shared_ptr<DoubleState> state)
    {
        return [state] { return std::make_unique<SystemViewDouble>(state); };
    }

    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        // The path is noted but no file is opened, so the "/doubles/..." paths need not exist.
        SetDbPath(path);
        return true;
    }

    bool QuerySystemViewData(const SystemViewParams& params, SystemViewResponse& out, uint64_t /* offset */) override
    {
        // Recording comes before the failure is decided, so a layer that fails still shows up
        // among the layers asked. The retry cases depend on that to see a failed "Python" query
        // followed by "Ferrow".
        if (!Record(params)) {
            return false;
        }
        if (Contains(state->layersWithRows, params.layer)) {
            out.systemViewDetails.push_back({params.layer, 100.0, 5.0, 1, 5.0, 5.0, 5.0});
            out.count = 1;
        }
        return true;
    }

    bool QuerySystemViewTraceData(const SystemViewParams& params, SystemViewTraceResponse& out,
                                  uint64_t /* offset */) override
    {
        if (!Record(params)) {
            return false;
        }
        if (Contains(state->layersWithRows, params.layer)) {
            out.systemViewDetails.push_back({params.layer, 0, 5.0});
            out.count = 1;
        }
        return true;
    }

    bool QueryEventsViewData(const EventsViewParams& params, EventsViewResponse& body, uint64_t /* min */) override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->eventQueries.push_back(params);
        // The count is set even when the query is told to fail. The value 7 matches no number of
        // rows here; it is a marker that a test looks for in the response to see that the body
        // came through unchanged.
        body.count = 7;
        return state->eventsOk;
    }

private:
    bool Record(const SystemViewParams& params)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->layers.push_back(params.layer);
        state->deviceIds.push_back(params.deviceId);
        // A layer is made to fail by name, so with "Python" listed the first query fails while a
        // retry under "Ferrow" can still succeed on the same double.
        return !Contains(state->failingLayers, params.layer);
    }

    std::shared_ptr<DoubleState> state;
};

// What one system-view answer came to, whichever of the twins sent it.
struct Outcome {
    // The handler's return value and the flag in the response are kept apart, so a test can catch
    // a handler that returns false but sends a success. A code of 0 stands for a response without
    // an error.
    bool returned = false;
    bool result = false;
    int32_t code = 0;
    size_t rows = 0;
};

// The parameter picks the twin: false runs the statistics handler, true the trace handler. Both
// must meet the same expectations, so a rule changed in one of them alone fails half of the runs.
class SystemViewHandlers : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The state is cleared before the test as well as after it, so leftovers from another
        // suite in the same process cannot decide which database a request finds.
        DataBaseManager::Instance().ClearAllDatabases();
        OverlapDbRegistry::Instance().Clear();
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 20000);
    }

    void TearDown() override
    {
        // The scoped registrations in `registered` are still alive here. They are fixture members
        // and are destroyed after TearDown, when the manager has already been cleared.
        OverlapDbRegistry::Instance().Clear();
        DataBaseManager::Instance().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    // A double under `fileId`, the rank of device `deviceId` (none when empty).
    std::shared_ptr<DoubleState> Register(const std::string& fileId, const std::string& deviceId = "3")
    {
        auto state = std::make_shared<DoubleState>();
        // The path follows from the file id, so "b" is reachable as "/doubles/b.db". Tests write
        // that path out by hand in dbPath, and changing the pattern here would turn those requests
        // into unknown paths.
        registered.push_back(
            std::make_unique<ScopedTraceDatabase>(fileId, "/doubles/" + fileId + ".db", SystemViewDouble::Factory(state)));
        if (!deviceId.empty()) {
            Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath("/doubles/" + fileId + ".db"),
                                                                   Vorn::Module::RankId(fileId), deviceId);
        }
        return state;
    }

    static std::unique_ptr<SystemViewRequest> Request(const std::string& rank, const std::string& layer)
    {
        // The defaults form a request that passes the checks: first page, ten rows, a plain
        // column. A test then spoils one field, so a refusal can be traced to that field.
        auto request = std::make_unique<SystemViewRequest>();
        request->params.rankId = rank;
        request->params.layer = layer;
        request->params.current = 1;
        request->params.pageSize = 10;
        request->params.orderBy = "name";
        request->params.order = "descend";
        return request;
    }

    // Runs the statistics handler, or its trace twin when the test parameter is true.
    Outcome Run(std::unique_ptr<SystemViewRequest> typed)
    {
        // HandleRequest takes a reference to a base-class pointer, which a unique_ptr to the
        // derived type cannot bind to, so ownership moves into a base pointer first.
        std::unique_ptr<Vorn::Protocol::Request> request = std::move(typed);
        Outcome outcome;
        if (GetParam()) {
            QuerySystemViewTraceHandler handler;
            outcome.returned = handler.HandleRequest(request);
        } else {
            QuerySystemViewHandler handler;
            outcome.returned = handler.HandleRequest(request);
        }
        // ASSERT_EQ needs a function returning void, so the check is an EXPECT and the early
        // return below keeps back() from being called on an empty list.
        EXPECT_EQ(scope.session->responses.size(), 1u);
        if (scope.session->responses.empty()) {
            return outcome;
        }
        // The response is taken out and the list emptied, because a test may call Run several
        // times and the size check above expects exactly one response each time.
        const auto response = std::move(scope.session->responses.back());
        scope.session->responses.clear();
        outcome.result = response->result;
        outcome.code = response->error ? response->error->code : 0;
        // The pointer cast gives null for the trace response and so selects the other branch.
        // There the cast is to a reference, which throws std::bad_cast if the handler sent some
        // third type.
        if (const auto* stats = dynamic_cast<const SystemViewResponse*>(response.get())) {
            outcome.rows = stats->systemViewDetails.size();
        } else {
            outcome.rows = dynamic_cast<const SystemViewTraceResponse&>(*response).systemViewDetails.size();
        }
        return outcome;
    }

    std::vector<std::unique_ptr<ScopedTraceDatabase>> registered;
    Vorn::Test::SessionScope scope;
};

TEST_P(SystemViewHandlers, RefusedRequestsTouchNoDatabase)
{
    const auto state = Register("rank-a");
    struct Case {
        const char* what;
        std::string layer;
        int64_t pageSize;
        int64_t current;
        std::string orderBy;
    };
    // Each row breaks one rule and leaves the rest valid. "Ferrow" is refused when a client asks
    // for it, although the handler itself uses that name for its second query on the python layer.
    const std::vector<Case> cases = {
        {"unknown layer", "Kernels", 10, 1, "name"},
        {"the python layer's second name", "Ferrow", 10, 1, "name"},
        {"empty page", "Python", 0, 1, "name"},
        {"page above the limit", "Python", 1001, 1, "name"},
        {"page zero", "Python", 10, 0, "name"},
    };
    for (const Case& c : cases) {
        auto request = Request("rank-a", c.layer);
        request->params.pageSize = c.pageSize;
        request->params.current = c.current;
        request->params.orderBy = c.orderBy;
        const Outcome outcome = Run(std::move(request));
        EXPECT_FALSE(outcome.returned) << c.what;
        EXPECT_FALSE(outcome.result) << c.what;
        EXPECT_EQ(outcome.code, 1101) << c.what;
    }
    // A window that ends before it starts, 500 to 100, is refused with the same 1101 as the bad
    // pages.
    auto backwards = Request("rank-a", "VRAX");
    backwards->params.startTime = 500;
    backwards->params.endTime = 100;
    EXPECT_EQ(Run(std::move(backwards)).code, 1101);
    // This check has to stand before the last request, which is accepted and therefore does reach
    // the database.
    EXPECT_TRUE(state->layers.empty());

    auto wholeTrace = Request("rank-a", "VRAX");
    wholeTrace->params.startTime = 0;
    wholeTrace->params.endTime = 0;
    EXPECT_TRUE(Run(std::move(wholeTrace)).result) << "equal ends mean no window";
}

TEST_P(SystemViewHandlers, ConnectionIsThePathThenTheRankAndTheDeviceIsTheRanks)
{
    const auto rank = Register("rank-a", "3");
    const auto byPath = Register("b", "5");

    auto withPath = Request("rank-a", "VRAX");
    // Two databases could answer here. The one behind dbPath gets the query, yet with device "3"
    // of rank-a and not "5", which was registered for b.
    withPath->params.dbPath = "/doubles/b.db";
    EXPECT_TRUE(Run(std::move(withPath)).result);
    EXPECT_EQ(byPath->layers, std::vector<std::string>{"VRAX"});
    EXPECT_EQ(byPath->deviceIds, std::vector<std::string>{"3"}) << "the device follows the rank, not the path";
    EXPECT_TRUE(rank->layers.empty());

    // A path that leads to no database falls back to the rank's own connection. The events view
    // differs: there an unknown path is refused with 3001.
    auto unknownPath = Request("rank-a", "TRELL");
    unknownPath->params.dbPath = "/doubles/none.db";
    EXPECT_TRUE(Run(std::move(unknownPath)).result);
    EXPECT_EQ(rank->layers, std::vector<std::string>{"TRELL"});

    // With neither a path nor a known rank there is nothing to fall back on, and the answer is
    // 3001.
    const Outcome nowhere = Run(Request("rank-z", "TRELL"));
    EXPECT_FALSE(nowhere.returned);
    EXPECT_EQ(nowhere.code, 3001);
}

TEST_P(SystemViewHandlers, RankWithoutDeviceIsRefusedBeforeAnyQuery)
{
    // The empty device id skips the rank mapping, while the connection itself exists. That
    // separates 2001, no device, from 3001, no database.
    const auto state = Register("rank-a", "");
    const Outcome outcome = Run(Request("rank-a", "CCU"));
    EXPECT_FALSE(outcome.returned);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.code, 2001);
    EXPECT_TRUE(state->layers.empty());
}

TEST_P(SystemViewHandlers, OverlapLayerReadsTheRanksOverlapDatabaseWhenOneIsRegistered)
{
    const auto rank = Register("rank-a");
    const auto byPath = Register("b");
    // Run consumes the request it is given, so a fresh one is built for each call. It names a path
    // as well as a rank, so that three databases compete once the overlap database exists.
    auto request = [] {
        auto made = Request("rank-a", "Overlap Analysis");
        made->params.dbPath = "/doubles/b.db";
        return made;
    };
    EXPECT_TRUE(Run(request()).result);
    EXPECT_EQ(byPath->layers.size(), 1u) << "no overlap database yet: the path answers";

    // An empty id would mean that no overlap database was made. The test stops then, since the
    // path would answer again and the checks below would fail for a misleading reason.
    const std::string overlapId = OverlapDbRegistry::Instance().CreateOverlapDb("rank-a", "3", {});
    ASSERT_FALSE(overlapId.empty());
    // The outcome is not compared, as the answer comes from a real overlap database. The proof is
    // indirect: the path's double stays at one query and the rank's double at none.
    Run(request());
    EXPECT_EQ(byPath->layers.size(), 1u) << "the overlap database answers";
    EXPECT_TRUE(rank->layers.empty());
}

TEST_P(SystemViewHandlers, EmptyPythonLayerIsAskedOnceMoreUnderItsSecondName)
{
    struct Case {
        const char* what;
        std::string layer;
        std::vector<std::string> layersWithRows;
        std::vector<std::string> failingLayers;
        std::vector<std::string> asked;
        bool returned;
        bool result;
        int32_t code;
        size_t rows;
    };
    // The list of asked layers fixes both the number and the order of queries. In "first fails,
    // retry succeeds" the double records "Python" and fails, then records "Ferrow" and gives one
    // row, so the client sees success with code 0 and no trace of the first failure. CCU without
    // rows is asked once, which shows that the retry belongs to the python layer.
    const std::vector<Case> cases = {
        {"python rows", "Python", {"Python"}, {}, {"Python"}, true, true, 0, 1},
        {"second name has rows", "Python", {"Ferrow"}, {}, {"Python", "Ferrow"}, true, true, 0, 1},
        {"no rows under either", "Python", {}, {}, {"Python", "Ferrow"}, true, true, 0, 0},
        {"first fails, retry succeeds", "Python", {"Ferrow"}, {"Python"}, {"Python", "Ferrow"}, true, true, 0, 1},
        {"both fail", "Python", {}, {"Python", "Ferrow"}, {"Python", "Ferrow"}, false, false, 9111, 0},
        {"another layer fails", "COMMUNICATION", {}, {"COMMUNICATION"}, {"COMMUNICATION"}, false, false, 9111, 0},
        {"another layer without rows", "CCU", {}, {}, {"CCU"}, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        // The previous case's registration has to go before the same file id is registered again.
        // Register also returns a fresh state, so no layers carry over from one case to the next.
        registered.clear();
        const auto state = Register("rank-a");
        state->layersWithRows = c.layersWithRows;
        state->failingLayers = c.failingLayers;
        const Outcome outcome = Run(Request("rank-a", c.layer));
        EXPECT_EQ(state->layers, c.asked) << c.what;
        EXPECT_EQ(outcome.returned, c.returned) << c.what;
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_EQ(outcome.rows, c.rows) << c.what;
    }
}

// Bool() yields false and true, and the lambda turns them into readable suffixes. GoogleTest
// accepts letters and digits there and needs the names to be distinct.
INSTANTIATE_TEST_SUITE_P(StatisticsAndTrace, SystemViewHandlers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Trace") : std::string("Statistics");
                         });

// ---- python-stack lane ids ----

TEST(PythonStackTracks, LaneIdsBecomeTheThreadAndKindTheDatabasesKnow)
{
    const std::string textPrefix = TextPythonStackPrefix();
    EXPECT_EQ(textPrefix, "python_stack:text:");
    // Comparing addresses shows that both calls return a reference to one string object and do not
    // build it anew.
    EXPECT_EQ(&TextPythonStackPrefix(), &TextPythonStackPrefix()) << "built once";
    struct Case {
        std::string id;
        bool rewritten;
        std::string resultId;
        std::string resultKind;
    };
    // The imported-trace prefix begins with the profiler prefix, so the order of matching matters:
    // "python_stack:text:4242" must give thread "4242" and not "pytorch". The bare
    // "python_stack:text:" must not slip through to the shorter prefix either, where "text:" would
    // look like an id. A profiler lane loses its number and becomes "pytorch" whatever follows the
    // prefix. The prefix counts at the start alone, as the "x_" case shows.
    const std::vector<Case> cases = {
        {textPrefix + "4242", true, "4242", "TEXT"},
        {"python_stack:4242", true, "pytorch", "PYTORCH_API"},
        {textPrefix, false, textPrefix, "HOST"},
        {"python_stack:", false, "python_stack:", "HOST"},
        {"4242", false, "4242", "HOST"},
        {"", false, "", "HOST"},
        {"x_python_stack:1", false, "x_python_stack:1", "HOST"},
    };
    for (const Case& c : cases) {
        // Both arguments are changed in place, so each case works on copies. An id that is not
        // rewritten must leave the kind at "HOST" too.
        std::string id = c.id;
        std::string kind = "HOST";
        EXPECT_EQ(ResolvePythonStackTrack(id, kind), c.rewritten) << c.id;
        EXPECT_EQ(id, c.resultId) << c.id;
        EXPECT_EQ(kind, c.resultKind) << c.id;
    }
}

// ---- "unit/eventView" ----

class EventsViewHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataBaseManager::Instance().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 20000);
        state = std::make_shared<DoubleState>();
        rank = std::make_unique<ScopedTraceDatabase>("rank-a", "/doubles/rank-a.db", SystemViewDouble::Factory(state));
    }

    void TearDown() override
    {
        // The scoped registration ends before the manager is cleared, while its entry is still
        // there to be removed.
        rank.reset();
        DataBaseManager::Instance().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    static std::unique_ptr<EventsViewRequest> Request(const std::string& tid, std::vector<std::string> threads = {})
    {
        // No device is registered for this rank in the fixture, and the requests still succeed, so
        // the events view does not share the device check of the layer statistics.
        auto request = std::make_unique<EventsViewRequest>();
        request->params.rankId = "rank-a";
        request->params.pid = "100";
        request->params.tid = tid;
        request->params.metaType = "HOST";
        request->params.threadIdList = std::move(threads);
        request->params.currentPage = 1;
        request->params.pageSize = 10;
        return request;
    }

    // Runs the handler; returns what it returned and keeps the response in `last`.
    bool Run(std::unique_ptr<EventsViewRequest> typed)
    {
        std::unique_ptr<Vorn::Protocol::Request> request = std::move(typed);
        QueryEventsViewHandler handler;
        const bool returned = handler.HandleRequest(request);
        EXPECT_EQ(scope.session->responses.size(), 1u);
        // The response moves into `last`, where it stays readable until the next Run replaces it.
        last = std::move(scope.session->responses.back());
        scope.session->responses.clear();
        return returned;
    }

    // Gives 0 both before the first response and for a response without an error, so a refusal
    // test must expect a specific non-zero code.
    int32_t LastCode() const { return last && last->error ? last->error->code : 0; }

    std::shared_ptr<DoubleState> state;
    std::unique_ptr<ScopedTraceDatabase> rank;
    Vorn::Test::SessionScope scope;
    std::unique_ptr<Response> last;
};

TEST_F(EventsViewHandler, PythonStackIdsAreResolvedOnACopyAndTheLastOneDecidesTheKind)
{
    const std::string text = TextPythonStackPrefix();
    struct Case {
        const char* what;
        std::string tid;
        std::vector<std::string> threads;
        std::vector<std::string> queriedThreads;
        std::string queriedKind;
    };
    // Two orders are at work. The queried ids are the list followed by the thread: thread "7" with
    // list {"8"} gives {"8", "7"}. The kind is settled the other way round, thread first and list
    // after. In "list wins over the thread" the thread alone would give PYTORCH_API, then the list
    // entry sets TEXT, although "pytorch" stands last in the query. A plain id leaves the kind as
    // it was.
    const std::vector<Case> cases = {
        {"imported-trace lane", text + "4242", {}, {"4242"}, "TEXT"},
        {"profiler lane", "python_stack:4242", {}, {"pytorch"}, "PYTORCH_API"},
        {"bare prefix kept", "python_stack:", {}, {"python_stack:"}, "HOST"},
        {"bare imported prefix kept", text, {}, {text}, "HOST"},
        {"plain thread", "7", {"8"}, {"8", "7"}, "HOST"},
        {"no thread at all", "", {}, {}, "HOST"},
        {"lane only in the list", "7", {text + "9"}, {"9", "7"}, "TEXT"},
        {"later list entry wins", "", {text + "9", "python_stack:1"}, {"9", "pytorch"}, "PYTORCH_API"},
        {"list wins over the thread", "python_stack:1", {text + "9"}, {"9", "pytorch"}, "TEXT"},
    };
    for (const Case& c : cases) {
        // The state lives for the whole test, so earlier queries are dropped to let index 0 mean
        // the query of this case.
        state->eventQueries.clear();
        auto request = Request(c.tid, c.threads);
        EXPECT_TRUE(Run(std::move(request))) << c.what;
        ASSERT_EQ(state->eventQueries.size(), 1u) << c.what;
        EXPECT_EQ(state->eventQueries[0].threadIdList, c.queriedThreads) << c.what;
        EXPECT_EQ(state->eventQueries[0].metaType, c.queriedKind) << c.what;
        // Whether the thread field is filled is compared, not its text, so the test leaves open if
        // the field holds the lane id or the resolved one.
        EXPECT_EQ(state->eventQueries[0].tid.empty(), c.tid.empty()) << c.what;
        EXPECT_TRUE(last->result) << c.what;
        EXPECT_EQ(dynamic_cast<const EventsViewResponse&>(*last).count, 7u) << c.what;
    }
}

TEST_F(EventsViewHandler, RefusalsCarryTheirCodes)
{
    auto noProcess = Request("7");
    // An empty process id is refused by the request check with 1101, before a database is looked
    // for.
    noProcess->params.pid = "";
    EXPECT_FALSE(Run(std::move(noProcess)));
    EXPECT_EQ(LastCode(), 1101);

    // A path without database is not replaced by the rank, which would resolve.
    auto unknownPath = Request("7");
    unknownPath->params.dbPath = "/doubles/none.db";
    EXPECT_FALSE(Run(std::move(unknownPath)));
    EXPECT_EQ(LastCode(), 3001);
    EXPECT_TRUE(state->eventQueries.empty());

    // Here the query itself runs and fails, which has its own code, 9102, and must also show in
    // the response flag.
    state->eventsOk = false;
    EXPECT_FALSE(Run(Request("7")));
    EXPECT_FALSE(last->result);
    EXPECT_EQ(LastCode(), 9102);
}

}  // namespace
