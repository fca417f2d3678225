// The imported-trace repository's flow points and searches, its answers through the data
// engine, and one shared instance under several threads.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/engine/DataEngine.h"
#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/repository/TextRepository.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/timeline/engine/TextRepositoryTestSupport.h"
#include "tests/support/LogCapture.h"

namespace EngineTest {
namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

using TextRepositoryFlowTest = TextRepositoryFixture;
using TextRepositorySearchTest = TextRepositoryFixture;

// Builds an expected point from the three values that tell the test rows apart. All other fields
// keep their defaults, so a test whose query fills more must set them on the returned point.
FlowPoint Point(const std::string& flowId, const std::string& type, uint64_t timestamp)
{
    FlowPoint point;
    point.flowId = flowId;
    point.type = type;
    point.timestamp = timestamp;
    return point;
}

// Category "c": points on tracks 2 and 1 around the offset 1000, stored out of order.
const char* FLOW_ROWS = R"(
INSERT INTO flow (id, flow_id, name, cat, track_id, timestamp, type) VALUES
    (10, 'p', 'n', 'c', 2, 999, 's'),
    (11, 'q', 'n', 'c', 2, 1000, 's'),
    (12, 'r', 'n', 'c', 1, 3000, 'f'),
    (13, 'q', 'n', 'c', 1, 2000, 'f'),
    (14, 'x', 'n', 'other', 1, 2500, 's');
)";

// Four rows have category "c" and three come back. Track 1 is listed first although its points are
// later: 2000 and 3000 become 1000 and 2000, then track 2's 1000 becomes 0. The point at 999 lies
// before the offset, and 999 - 1000 would wrap round to a huge value in uint64_t.
TEST_F(TextRepositoryFlowTest, CategoryPointsComeByTrackThenTimeInOffsetTime)
{
    OpenTrace(TraceSample(FLOW_ROWS));
    TextRepository repository;
    FlowQuery query = Flows(0, 0, 0, 1000);  // neither track nor window counts
    query.cat = "c";
    std::vector<FlowPoint> out;
    repository.QueryFlowPoint(query, out);

    // Points expected from the category query carry their id, track and needDepth, and their time
    // is already reduced by the offset of 1000.
    const auto relative = [](uint64_t id, const std::string& flowId, uint64_t track, const std::string& type,
                             uint64_t timestamp) {
        FlowPoint point = Point(flowId, type, timestamp);
        point.id = id;
        point.trackId = track;
        point.needDepth = true;
        return point;
    };
    EXPECT_EQ(out, (std::vector<FlowPoint>{relative(13, "q", 1, "f", 1000), relative(12, "r", 1, "f", 2000),
                                           relative(11, "q", 2, "s", 0)}));  // the point at 999 is dropped

    // Cleared so that the emptiness check speaks for the second query alone.
    out.clear();
    query.cat = "none";
    repository.QueryFlowPoint(query, out);
    EXPECT_TRUE(out.empty());
}

// The offset is added to the window, giving [1100, 1200] in stored time. Both ends count: 1100 and
// 1200 are returned, 1099 and 1201 are not. The result keeps the stored times, unlike the category
// query, which subtracts the offset.
TEST_F(TextRepositoryFlowTest, RangePointsAreEveryPointOfTheTrackInsideTheClosedWindow)
{
    // Track 1 at offset 1000, window [100, 200]: flow "a" has both ends on the track, "b"
    // three points, "c" lies outside, "d" is inside but on track 2.
    OpenTrace(TraceSample(R"(
INSERT INTO flow (flow_id, name, cat, track_id, timestamp, type) VALUES
    ('a', 'n', 'c', 1, 1100, 's'), ('a', 'n', 'c', 1, 1200, 'f'),
    ('b', 'n', 'c', 1, 1120, 's'), ('b', 'n', 'c', 1, 1130, 't'), ('b', 'n', 'c', 1, 1140, 'f'),
    ('c', 'n', 'c', 1, 1099, 's'), ('c', 'n', 'c', 1, 1201, 'f'),
    ('d', 'n', 'c', 2, 1150, 's'),
    ('e', 'n', 'c', 1, 9223372036854775807, 's');
)"));
    TextRepository repository;
    // The comparison does not depend on the order in which the query returns its rows. Sorting by
    // time alone is enough because no two points expected from one query share a timestamp.
    const auto sorted = [](std::vector<FlowPoint> points) {
        std::sort(points.begin(), points.end(),
                  [](const FlowPoint& a, const FlowPoint& b) { return a.timestamp < b.timestamp; });
        return points;
    };
    std::vector<FlowPoint> out;
    repository.QueryFlowPointByRange(Flows(1, 100, 200, 1000), out);
    EXPECT_EQ(sorted(out), (std::vector<FlowPoint>{Point("a", "s", 1100), Point("b", "s", 1120), Point("b", "t", 1130),
                                                   Point("b", "f", 1140), Point("a", "f", 1200)}));

    out.clear();
    // The start becomes 201 + 1000 = 1201, which just takes in the end of flow "c". The end cannot
    // hold the offset as well, so it has to stop at the largest value: a wrapped sum would be 999,
    // below the start, and would lose every point. Flow "7" at 1500 comes from the sample data,
    // not from the rows above.
    repository.QueryFlowPointByRange(Flows(1, 201, std::numeric_limits<uint64_t>::max(), 1000), out);
    EXPECT_EQ(sorted(out), (std::vector<FlowPoint>{Point("c", "f", 1201), Point("7", "s", 1500),
                                                   Point("e", "s", 9223372036854775807U)}));  // saturated end
}

// The two flows interleave across tracks, and the result follows time rather than track: 1000 on
// track 2, 1500 and 2000 on track 1, then 2600 on track 2. The offset of 1000 is not subtracted
// here.
TEST_F(TextRepositoryFlowTest, FlowIdPointsSpanEveryTrackInAbsoluteTime)
{
    OpenTrace(TraceSample(FLOW_ROWS));
    TextRepository repository;
    FlowQuery query = Flows(3, 0, 0, 1000);  // track 3 holds no point: it only picks the file
    // An id without any point, such as "missing", adds nothing and does not disturb the others.
    query.flowIds = {"q", "7", "missing"};
    std::vector<FlowPoint> out;
    repository.QueryFlowPointByFlowId(query, out);

    // This query also returns the name, category and track of a point, so the expected points set
    // them on top of the three basic values.
    const auto full = [](const std::string& flowId, const std::string& name, const std::string& cat, uint64_t track,
                         const std::string& type, uint64_t timestamp) {
        FlowPoint point = Point(flowId, type, timestamp);
        point.name = name;
        point.cat = cat;
        point.trackId = track;
        return point;
    };
    EXPECT_EQ(out, (std::vector<FlowPoint>{full("q", "n", "c", 2, "s", 1000),
                                           full("7", "async_npu", "async_npu", 1, "s", 1500),
                                           full("q", "n", "c", 1, "f", 2000),
                                           full("7", "async_npu", "async_npu", 2, "f", 2600)}));

    out.clear();
    // An empty id list asks for no flows; it must not be read as "no filter" and return every
    // point.
    query.flowIds.clear();
    repository.QueryFlowPointByFlowId(query, out);
    EXPECT_TRUE(out.empty());
}

// A slice covers a time point when the point lies between its start and end, both included. "Add"
// runs from 2600 to 2900, so 2600 and 2900 match while 2599 and 2901 do not. The name must match
// in case too, which is why "add" fails at 2700, inside the slice.
TEST_F(TextRepositorySearchTest, ATimePointFindsTheCoveringSliceWithTheTracksKeys)
{
    // Slice 50 lies on track 9, which no thread row registers.
    OpenTrace(TraceSample(R"(
INSERT INTO slice (id, timestamp, duration, end_time, depth, track_id, cat, name) VALUES
    (50, 7000, 100, 7100, 3, 9, 'kernel', 'Lonely');
)"));
    TextRepository repository;
    struct Case {
        std::string name;
        uint64_t timePoint;
        bool found;
    };
    const std::vector<Case> cases{
        {"Add", 2600, true}, {"Add", 2900, true}, {"Add", 2750, true},
        {"Add", 2599, false}, {"Add", 2901, false}, {"add", 2700, false},
    };
    for (const Case& testCase : cases) {
        SliceQuery query;
        query.rankId = Vorn::Module::RankId(LANE);
        query.name = testCase.name;
        query.timePoint = testCase.timePoint;
        // The record starts with a marked name. On a miss it must come back equal to this copy,
        // and on a hit the mark must still be there, since the search does not write the name.
        CompeteSlice untouched;
        untouched.name = "kept";
        CompeteSlice out = untouched;
        // A new capture for each case keeps the messages apart: a miss logs exactly one, a hit
        // logs none.
        LogCapture log;
        EXPECT_EQ(repository.FindSliceByTimepointAndName(query, out), testCase.found) << testCase.timePoint;
        if (!testCase.found) {
            EXPECT_EQ(out, untouched);
            EXPECT_EQ(log.Messages(),
                      std::vector<std::string>{"Failed to query text slice by time point in text scene!"});
            continue;
        }
        CompeteSlice expected;
        expected.id = 3;
        expected.startTime = 2600;
        expected.duration = 300;
        expected.endTime = 2900;
        expected.trackId = 2;
        expected.name = "kept";  // never written
        expected.processId = "200";
        expected.threadId = "21";
        expected.fileId = LANE;
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(log.Messages().empty());
    }

    // The slice is found even though no thread row gives its track a process or thread. Both keys
    // are then written as empty strings, so the "old" process id from before the call does not
    // survive beside the new slice's data.
    SliceQuery query;
    query.rankId = Vorn::Module::RankId(LANE);
    query.name = "Lonely";
    query.timePoint = 7050;
    CompeteSlice out;
    out.processId = "old";
    ASSERT_TRUE(repository.FindSliceByTimepointAndName(query, out));
    EXPECT_EQ(out.id, 50U);
    EXPECT_EQ(out.depth, 3U);
    EXPECT_EQ(out.trackId, 9U);
    EXPECT_EQ(out.processId, "");
    EXPECT_EQ(out.threadId, "");
}

// Processes 300 (an apostrophe in its name, label "NPU", thread 5) and 400 (no thread).
const char* NAME_LIST_ROWS = R"(
INSERT INTO process (pid, process_name, label, process_sort_index) VALUES
    ('300', 'it''s proc', 'NPU', 2), ('400', 'idle', '', 3);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (5, '50', '300', 'T', 0);
INSERT INTO slice (id, timestamp, duration, end_time, depth, track_id, cat, name, args) VALUES
    (60, 4000, 50, 4050, 2, 5, 'kernel', 'it''s slice', '{"a":1}'),
    (61, 500, 10, 510, 0, 5, 'kernel', 'Add', NULL);
)";

// The (name, start) pairs of the results, in result order.
std::vector<std::pair<std::string, uint64_t>> NamesAndStarts(const std::vector<CompeteSlice>& slices)
{
    // Name and start time are enough to tell the rows apart, because "Add" occurs twice, at 500
    // and at 2600.
    std::vector<std::pair<std::string, uint64_t>> pairs;
    for (const CompeteSlice& slice : slices) {
        pairs.emplace_back(slice.name, slice.startTime);
    }
    return pairs;
}

// The search first picks the threads whose process passes the name, label and exclusion filters,
// then looks for the named slices on them. The result tells whether any thread was left, not
// whether a slice was found: "no names" gives true with an empty list, while "idle", a process
// without threads, gives false. Found slices come in order of start time, so the "Add" at 500
// leads although its row is inserted last.
TEST_F(TextRepositorySearchTest, NameListsFilterProcessesThenWindowTheSlices)
{
    OpenTrace(TraceSample(NAME_LIST_ROWS));
    TextRepository repository;
    using Found = std::vector<std::pair<std::string, uint64_t>>;
    struct Case {
        const char* label;
        NameListQuery query;
        bool result;
        Found found;
    };
    const std::vector<std::string> names{"aten::add", "Add", "Mul", "it's slice", "forward"};
    // A start at the largest value with an end of 0 stands for no window: slices from 500 to 4000
    // are all returned with this pair.
    const uint64_t noStart = std::numeric_limits<uint64_t>::max();
    // With a real window a slice must lie wholly inside it. From 1000 to 3000, "forward" starts in
    // time but ends at 5000 and is dropped; from 1001 to 5000 its end fits but its start at 1000
    // does not. Equal bounds behave differently: no slice here could lie inside [1600, 1600], yet
    // both python3 slices, which span 1600, come back. The process filters combine, so "python3"
    // with the label "NPU" leaves nothing.
    const std::vector<Case> cases{
        {"every process", {LANE, "", names, 27, noStart, 0, {}, ""}, true,
         Found{{"Add", 500}, {"forward", 1000}, {"aten::add", 1500}, {"Add", 2600}, {"Mul", 3500},
               {"it's slice", 4000}}},
        {"by name", {LANE, "python3", names, 27, noStart, 0, {}, ""}, true,
         Found{{"forward", 1000}, {"aten::add", 1500}}},
        {"by label", {LANE, "", names, 27, noStart, 0, {}, "NPU"}, true,
         Found{{"Add", 500}, {"Add", 2600}, {"Mul", 3500}, {"it's slice", 4000}}},
        {"excluded", {LANE, "", names, 27, noStart, 0, {"python3", "it's proc"}, ""}, true,
         Found{{"Add", 2600}, {"Mul", 3500}}},
        {"all three", {LANE, "it's proc", names, 27, noStart, 0, {"python3"}, "NPU"}, true,
         Found{{"Add", 500}, {"it's slice", 4000}}},
        {"label mismatch", {LANE, "python3", names, 27, noStart, 0, {}, "NPU"}, false, Found{}},
        {"no process", {LANE, "nope", names, 27, noStart, 0, {}, ""}, false, Found{}},
        {"no thread", {LANE, "idle", names, 27, noStart, 0, {}, ""}, false, Found{}},
        {"no names", {LANE, "", {}, 27, noStart, 0, {}, ""}, true, Found{}},
        {"window", {LANE, "", names, 27, 1000, 3000, {}, ""}, true,
         Found{{"aten::add", 1500}, {"Add", 2600}}},  // forward ends at 5000, Mul starts after 3000
        {"window cuts", {LANE, "", names, 27, 1001, 5000, {}, ""}, true,
         Found{{"aten::add", 1500}, {"Add", 2600}, {"Mul", 3500}, {"it's slice", 4000}}},
        {"equal bounds", {LANE, "python3", names, 27, 1600, 1600, {}, ""}, true,
         Found{{"forward", 1000}, {"aten::add", 1500}}},
        {"other file", {"rank-9", "", names, 27, noStart, 0, {}, ""}, false, Found{}},
    };
    for (const Case& testCase : cases) {
        std::vector<CompeteSlice> out;
        EXPECT_EQ(repository.FindSliceByNameList(testCase.query, out), testCase.result) << testCase.label;
        EXPECT_EQ(NamesAndStarts(out), testCase.found) << testCase.label;
        // The search does not report slice ids. The rows have ids such as 60 and 61, yet the field
        // keeps 0.
        for (const CompeteSlice& slice : out) {
            EXPECT_EQ(slice.id, 0U) << testCase.label;
        }
    }

    // Checks a whole record, where the table compares only names and starts. The window fields
    // keep their defaults, which do not hide the slice at 4000. The arguments, depth, track and
    // duration are filled in; the id is not.
    NameListQuery query;
    query.fileId = LANE;
    query.processName = "it's proc";
    query.names = {"it's slice"};
    std::vector<CompeteSlice> out;
    ASSERT_TRUE(repository.FindSliceByNameList(query, out));
    CompeteSlice expected;
    expected.startTime = 4000;
    expected.duration = 50;
    expected.endTime = 4050;
    expected.trackId = 5;
    expected.depth = 2;
    expected.name = "it's slice";
    expected.args = R"({"a":1})";
    EXPECT_EQ(out, std::vector<CompeteSlice>{expected});
}

// Long lists must act as one list. The 950 filler entries match nothing, and the entries that
// matter stand behind them, so code that used only the first 900 would miss these. The apostrophe
// in every filler would end an SQL string literal early if it were pasted in unescaped.
TEST_F(TextRepositorySearchTest, NameAndExclusionListsBeyondNineHundredKeepTheirApostrophes)
{
    OpenTrace(TraceSample(NAME_LIST_ROWS));
    TextRepository repository;
    std::vector<std::string> names;
    std::vector<std::string> excluded;
    for (int i = 0; i < 950; ++i) {
        names.push_back("n'" + std::to_string(i));
        excluded.push_back("p'" + std::to_string(i));
    }
    // Listed in the opposite order to their start times: the result must still give "Mul" at 3500
    // before "it's slice" at 4000, however the names are split up.
    names.push_back("it's slice");
    names.push_back("Mul");

    NameListQuery query;
    query.fileId = LANE;
    query.names = names;
    std::vector<CompeteSlice> out;
    EXPECT_TRUE(repository.FindSliceByNameList(query, out));
    EXPECT_EQ(NamesAndStarts(out),
              (std::vector<std::pair<std::string, uint64_t>>{{"Mul", 3500}, {"it's slice", 4000}}));

    // The exclusion is entry 951 of its list. It removes process 300 and with it "it's slice",
    // which leaves "Mul".
    excluded.push_back("it's proc");
    query.excludedProcessNames = excluded;
    out.clear();
    EXPECT_TRUE(repository.FindSliceByNameList(query, out));
    EXPECT_EQ(NamesAndStarts(out), (std::vector<std::pair<std::string, uint64_t>>{{"Mul", 3500}}));

    // With these three names added no process is left, so the search reports false, not true with
    // an empty list.
    excluded.push_back("python3");
    excluded.push_back("Device Hardware");
    excluded.push_back("idle");
    query.excludedProcessNames = excluded;
    out.clear();
    EXPECT_FALSE(repository.FindSliceByNameList(query, out));  // every process excluded
    EXPECT_TRUE(out.empty());
}

// "CPU" processes beside the sample's: a worker (500), the two left out by name (600, 800),
// one without a name (700); one without a label (900); a thread of no process (track 25) and
// a slice of no thread (track 99).
const char* RL_CHECK_ROWS = R"(
INSERT INTO process (pid, process_name, label, process_sort_index) VALUES
    ('500', 'worker', 'CPU', 4), ('600', 'Python', 'CPU', 5), ('700', NULL, 'CPU', 6),
    ('800', 'VRAX', 'CPU', 7), ('900', 'unlabelled', NULL, 8);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (20, '1', '500', 'w', 0), (21, '2', '600', 'p', 0), (22, '3', '700', 'n', 0), (23, '4', '800', 'v', 0),
    (24, '5', '900', 'u', 0), (25, '6', '999', 'o', 0);
INSERT INTO slice (id, timestamp, duration, end_time, depth, track_id, cat, name, args) VALUES
    (70, 900, 0, 900, 0, 20, NULL, 'train', NULL), (71, 100, 9, 109, 0, 21, 'c', 'rollout', '{}'),
    (72, 100, 9, 109, 0, 22, 'c', 'reward', NULL), (73, 100, 9, 109, 0, 23, 'c', 'update', NULL),
    (74, 100, 9, 109, 0, 24, 'c', 'ref', NULL), (75, 100, 9, 109, 0, 25, 'c', 'orphan', NULL),
    (76, 100, 9, 109, 0, 99, 'c', 'lost', NULL), (77, 5, 1, 6, 1, 20, 'c', 'it''s', NULL);
)";

// Asks the same question in three ways and expects one answer: the full detail query, judged by
// whether it returns anything; the render engine's quick check; and the database call beneath,
// given the label and the exclusions directly. A change to the filters of one path has to be made
// in the others too, or the cases here drift apart.
TEST_F(TextRepositorySearchTest, TheRlCheckAnswersAsTheCpuProcessNameListDoes)
{
    OpenTrace(TraceSample(RL_CHECK_ROWS));
    // The detail query goes through the data engine, which gets its repositories from the factory,
    // so both must be connected before the first question.
    const auto dataEngine = std::make_shared<DataEngine>();
    dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
    RenderEngine engine;
    engine.SetDataEngine(dataEngine);
    // The database is fetched as its text type because the labelled-process check is called on it
    // directly. The assertion stops the test before a null pointer is used.
    const auto text = std::dynamic_pointer_cast<TextTraceDatabase>(
        Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId(LANE)));
    ASSERT_TRUE(text);
    // "train" counts although its duration is 0 and its category is NULL. The third case gathers
    // the near misses, one reason for each name: "Train" differs in case, "rollout" and "update"
    // run in the two excluded processes, "reward" in a process without a name, "ref" in one
    // without a label, "orphan" on a thread without a process and "lost" on a track without a
    // thread. An empty list finds nothing.
    const struct {
        std::vector<std::string> names;
        bool found;
    } cases[]{
        {{"train"}, true},
        {{"nothing", "it's"}, true},
        {{"Train", "rollout", "reward", "update", "ref", "orphan", "lost"}, false},
        {{"forward", "Add", "Mul"}, false},  // the sample's processes are not "CPU" ones
        {{}, false},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(c.names);
        const bool slow = !engine.QueryKvixRlDetail(LANE, RenderEngine::TEXT_QUERY_KIND, c.names,
                                                    std::numeric_limits<uint64_t>::max(), 0)
                               .empty();
        EXPECT_EQ(slow, c.found) << label;
        EXPECT_EQ(engine.HasKvixRlSlice(LANE, RenderEngine::TEXT_QUERY_KIND, c.names), c.found) << label;
        // The optional separates an answer of false from no answer at all: an empty optional would
        // not equal one that holds false.
        EXPECT_EQ(text->HasNamedSliceOnLabelledProcesses(c.names, "CPU", {"Python", "VRAX"}),
                  std::optional<bool>(c.found))
            << label;
    }
    // Without the exclusions the "Python" process counts; a label matches exactly.
    EXPECT_EQ(text->HasNamedSliceOnLabelledProcesses({"rollout"}, "CPU", {}), std::optional<bool>(true));
    EXPECT_EQ(text->HasNamedSliceOnLabelledProcesses({"train"}, "cpu", {}), std::optional<bool>(false));
    // Before the data engine is set there is nothing to ask, as for the slow road.
    EXPECT_FALSE(RenderEngine().HasKvixRlSlice(LANE, RenderEngine::TEXT_QUERY_KIND, {"train"}));
}

// Sends one query of several kinds through the data engine, to show that the factory's
// repositories are reached and that the results come back through it. The finer rules of each
// query are tested on the repository itself.
TEST_F(TextRepositorySearchTest, TheFactorysRepositoriesAnswerThroughTheDataEngine)
{
    OpenTrace(TraceSample(FLOW_ROWS));
    const auto engine = std::make_shared<DataEngine>();
    engine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());

    SliceQuery query = Query(1, 0, 100000);
    query.metaType = 27;
    std::vector<SimpleSlice> slices;
    engine->QuerySimpleSlice(query, slices);
    // Track 1 of the sample also holds "forward", but python functions are left out of the simple
    // slices, so only slice 2 remains.
    EXPECT_EQ(IdsOf(slices), (std::vector<uint64_t>{2}));

    FlowQuery flows = Flows(0, 0, 0, 1000);
    flows.cat = "c";
    std::vector<FlowPoint> points;
    engine->QueryFlowPoint(flows, points);
    // Category "c" has four rows; the one at 999 lies before the offset.
    EXPECT_EQ(points.size(), 3U);

    ThreadInfoQuery threads;
    threads.fileId = LANE;
    threads.metaType = 27;
    ThreadInfoMap threadInfo;
    engine->QueryThreadInfo(threads, threadInfo);
    EXPECT_EQ(threadInfo.size(), 3U);

    SliceQuery flagged = Query(2, 0, 0);
    std::vector<CompeteSlice> flags;
    engine->QuerySliceFlag(flagged, flags);
    EXPECT_EQ(IdsOf(flags), (std::vector<uint64_t>{3}));

    SliceQuery point;
    point.metaType = 27;
    point.rankId = Vorn::Module::RankId(LANE);
    point.name = "Mul";
    // "Mul" starts at 3500, so 3600 falls inside it.
    point.timePoint = 3600;
    CompeteSlice found;
    EXPECT_TRUE(engine->FindSliceByTimepointAndName(point, found));
    EXPECT_EQ(found.id, 4U);
}

// Everything one pass of every operation gives over one file.
struct AllAnswers {
    std::vector<SimpleSlice> simple;
    std::vector<CompeteSlice> compete;
    CompeteSlice detail;
    bool detailFound = false;
    std::vector<uint64_t> ids;
    std::vector<SimpleSlice> catAndRange;
    uint64_t pythonCount = 0;
    std::vector<CompeteSlice> byRange;
    ThreadInfoMap threads;
    CompeteSlice atPoint;
    std::vector<CompeteSlice> byNames;
    std::vector<FlowPoint> flows;
    std::vector<FlowPoint> flowsByRange;
    std::vector<FlowPoint> flowsById;
    std::vector<CompeteSlice> flags;

    // The defaulted comparison covers every member in turn, so a newly added answer is compared
    // without further work, provided its type has operator==. Vectors compare element by element,
    // which makes the order of the results part of the check.
    bool operator==(const AllAnswers&) const = default;
};

// One slice query is reused and changed on the way, so the order of the steps matters: the slice
// id is set before the detail query, the name and time point before the point search, and the
// track moves to 2 at the end. The function keeps no state outside its locals, so several threads
// can run it on one repository at the same time.
AllAnswers AskEverything(TextRepository& repository, const std::string& fileId)
{
    AllAnswers answers;
    SliceQuery query;
    query.trackId = 1;
    query.endTime = 10000;
    query.rankId = Vorn::Module::RankId(fileId);
    query.cat = "python_function";
    repository.QuerySimpleSlice(query, answers.simple);
    // Ids 100 and 101 exist only in "rank-b", so this list gives four slices for one file and six
    // for the other.
    repository.QueryCompeteSlice(query, {1, 2, 3, 4, 100, 101}, answers.compete);
    query.sliceId = "3";
    answers.detailFound = repository.QuerySliceDetail(query, answers.detail);
    repository.QuerySliceIds(query, answers.ids);
    repository.QuerySliceByCatAndRange(query, answers.catAndRange);
    answers.pythonCount = repository.QueryPythonFunction(query);
    repository.QueryCompeteSliceByRange(query, answers.byRange);
    repository.QueryThreadInfo(ThreadInfoQuery{fileId, 27}, answers.threads);
    query.name = "Add";
    query.timePoint = 2700;
    repository.FindSliceByTimepointAndName(query, answers.atPoint);
    NameListQuery names;
    names.fileId = fileId;
    names.names = {"Add", "Mul", "aten::add"};
    repository.FindSliceByNameList(names, answers.byNames);
    FlowQuery flows;
    flows.trackId = 1;
    flows.endTime = 10000;
    flows.fileId = fileId;
    flows.cat = "c";
    flows.flowIds = {"7", "q"};
    repository.QueryFlowPoint(flows, answers.flows);
    repository.QueryFlowPointByRange(flows, answers.flowsByRange);
    repository.QueryFlowPointByFlowId(flows, answers.flowsById);
    // The flagged slices lie on track 2: slice 3 in both files and slice 101 in "rank-b". Staying
    // on track 1 would leave this answer empty.
    query.trackId = 2;
    repository.QuerySliceFlag(query, answers.flags);
    return answers;
}

// Answers taken on one thread serve as the reference, and eight threads then repeat the same
// questions on the same repository. Any state shared between calls, such as a result or a file
// choice kept in the object, could show up as an answer that differs from the reference.
TEST_F(TextRepositorySearchTest, OneSharedInstanceGivesTheSerialAnswersToEightThreads)
{
    OpenTrace(TraceSample(FLOW_ROWS), "rank-a");
    OpenTrace(TraceSample(R"(
INSERT INTO slice (id, timestamp, end_time, depth, track_id, cat, name, flag_id) VALUES
    (100, 1200, 1300, 2, 1, 'python_function', 'more', NULL),
    (101, 2700, 2800, 1, 2, 'kernel', 'Add', 'x');
)"), "rank-b");
    TextRepository repository;
    const AllAnswers serialA = AskEverything(repository, "rank-a");
    const AllAnswers serialB = AskEverything(repository, "rank-b");
    // The two files must give different answers, otherwise a thread that received the other file's
    // data would go unnoticed. The next two checks make sure the reference is not simply empty.
    ASSERT_NE(serialA, serialB);
    ASSERT_FALSE(serialA.flows.empty());
    ASSERT_EQ(serialB.compete.size(), 6U);

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20;
    // One counter for each thread, so the workers never write to the same element and need no
    // lock.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        // The index is captured by value because the loop changes it while the workers run. The
        // rest is captured by reference and must outlive them.
        workers.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Threads with even and odd numbers start on different files, and each changes
                // file every round: thread 0 asks a, b, a while thread 1 asks b, a, b. This mixes
                // both files on the one repository.
                const bool useA = (t + round) % 2 == 0;
                const AllAnswers answers = AskEverything(repository, useA ? "rank-a" : "rank-b");
                if (answers != (useA ? serialA : serialB)) {
                    ++mismatches[static_cast<size_t>(t)];
                }
            }
        });
    }
    // All workers must be joined before the counters are read; destroying a thread that is still
    // joinable would end the program.
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
}

}  // namespace
}  // namespace EngineTest
