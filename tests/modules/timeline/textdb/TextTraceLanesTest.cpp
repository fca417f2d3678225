// Lanes of an imported rank: the summary bars of a folded process, the lookups by track,
// process, slice and flag, the lane tree with its metric lanes, and counter samples.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TraceTimeManager.h"
#include "modules/timeline/tracedb/MetricLanes.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/sql/TraceSqlSharedOps.h"
#include "tests/modules/timeline/dbtrace/DbTraceLaneSupport.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::BackgroundFills;
using Vorn::Module::Timeline::RepoSliceCache;
namespace TextLaneWindows = Vorn::Module::Timeline::TextLaneWindows;
using Vorn::Module::Timeline::FlowPoint;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Module::Timeline::UnitTrackList;
using Vorn::Protocol::TraceSummaryItem;
using Vorn::Protocol::UnitCounterParams;
using Vorn::Protocol::UnitCounterPoint;
using Vorn::Protocol::UnitThreadTracesSummaryParams;
using Vorn::Protocol::UnitTrack;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

std::vector<std::string> Spans(const std::vector<TraceSummaryItem>& spans)
{
    std::vector<std::string> texts;
    for (const auto& span : spans) {
        texts.push_back(std::to_string(span.startTime) + "+" + std::to_string(span.duration));
    }
    return texts;
}

UnitThreadTracesSummaryParams SummaryParams(const std::string& pid, int64_t start, int64_t end)
{
    UnitThreadTracesSummaryParams params;
    params.processId = pid;
    params.metaType = "TEXT";
    params.startTime = start;
    params.endTime = end;
    return params;
}

// Process "1" has two threads; slices 2 ns apart merge only with a gap of 2.
class ThreadSummaryTest : public ::testing::Test {
protected:
    // x covers 1100-1200 on thread a and y covers 1202-1300 on thread b, so joining them crosses
    // threads as well as the 2 ns gap. Process 2 has a thread but no slices.
    void SetUp() override
    {
        scenario.Add(ProcessRow("1", "main"))
            .Add(ProcessRow("2", "idle"))
            .Add(ThreadRow(1, "10", "1", "a"))
            .Add(ThreadRow(2, "11", "1", "b"))
            .Add(ThreadRow(3, "20", "2", "c"))
            .Add(SliceRow(1, 1100, 100, "x"))
            .Add(SliceRow(2, 1202, 98, "y"))
            .Add(SliceRow(1, 1500, 10, "z"));
    }

    Scenario scenario;
};

// The tolerated gap depends on the width of the window. With gap 2, x and y become one span from
// 100 to 300, written "100+200"; with gap 1 they stay apart. z starts 200 ns after y ends and is
// not joined in these cases. The inverted window still returns all three spans, so its ends do not
// cut the result.
TEST_F(ThreadSummaryTest, GapFollowsTheWindowAndSpansAreRelative)
{
    TextTraceDatabase& db = scenario.Pooled("lanes-summary");
    struct Case {
        int64_t start;
        int64_t end;
        std::vector<std::string> spans;
    };
    const std::vector<Case> cases{
        {0, 29999, {"100+100", "202+98", "500+10"}},  // gap 1
        {0, 60000, {"100+200", "500+10"}},            // gap 2
        {5, 0, {"100+100", "202+98", "500+10"}},      // a window ending before it starts: gap 1
    };
    for (const Case& c : cases) {
        std::vector<TraceSummaryItem> spans;
        EXPECT_TRUE(db.QueryThreadTracesSummary(SummaryParams("1", c.start, c.end), spans, 1000));
        EXPECT_EQ(Spans(spans), c.spans) << c.end;
    }
}

TEST_F(ThreadSummaryTest, ProcessWithoutThreadsOrSlicesAndMetricLanes)
{
    TextTraceDatabase& db = scenario.Pooled("lanes-summary-empty");
    std::vector<TraceSummaryItem> spans;
    EXPECT_TRUE(db.QueryThreadTracesSummary(SummaryParams("9", 0, 100), spans, 0));
    EXPECT_TRUE(db.QueryThreadTracesSummary(SummaryParams("2", 0, 100), spans, 0));
    EXPECT_TRUE(spans.empty());

    // A metric lane runs no statement: it answers even with the slice table gone.
    db.ExecSql("DROP TABLE slice;");
    LogCapture log;
    EXPECT_TRUE(db.QueryThreadTracesSummary(SummaryParams("__cpu_metrics__", 0, 100), spans, 0));
    // Process 1 is an ordinary process with slices, so here the meta type by itself makes the
    // request one for a metric lane.
    UnitThreadTracesSummaryParams byMetaType = SummaryParams("1", 0, 100);
    byMetaType.metaType = "NPU_METRICS";
    EXPECT_TRUE(db.QueryThreadTracesSummary(byMetaType, spans, 0));
    EXPECT_TRUE(spans.empty());
    EXPECT_TRUE(log.Messages().empty());

    EXPECT_FALSE(db.QueryThreadTracesSummary(SummaryParams("1", 0, 100), spans, 0));
    EXPECT_TRUE(log.Contains("Query thread traces summary failed to prepare sql."));
}

// Slice 7 carries the same flag as 5 and 6 but sits on track 1, so getting two slices for track 2
// shows that flag and track are both applied.
TEST(TextLookupsTest, TracksSlicesAndFlags)
{
    Scenario scenario;
    scenario.Add(ThreadRow(1, "10", "1", "a"))
        .Add(ThreadRow(2, "11", "1", "b"))
        .Add("INSERT INTO slice (id, timestamp, duration, name, depth, track_id, flag_id, end_time) VALUES "
             "(5, 10, 5, 'x', 2, 2, 'f1', 15), (6, 20, 5, 'y', NULL, 2, 'f1', 25), (7, 30, 5, 'z', 0, 1, 'f1', 35);");
    TextTraceDatabase& db = scenario.Pooled("lanes-lookups");
    EXPECT_EQ(db.QueryTrackIdsByPid("1"), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(db.QueryTrackIdsByPid("2").empty());

    FlowPoint point;
    EXPECT_TRUE(db.QuerySliceById("6", point));
    EXPECT_EQ(point.trackId, 2U);
    EXPECT_EQ(point.flowId, "f1");
    // A missing id still returns true and leaves the output as it was, so a caller has to look at
    // the point itself to notice that nothing was found.
    FlowPoint untouched;
    untouched.flowId = "keep";
    EXPECT_TRUE(db.QuerySliceById("99", untouched));
    EXPECT_EQ(untouched.flowId, "keep");

    LogCapture log;
    const auto slices = db.QuerySimpleSliceByFlagAndTrackId("f1", 2);
    ASSERT_EQ(slices.size(), 2U);
    EXPECT_EQ(slices[0].id, 5);
    EXPECT_EQ(slices[0].depth, 2U);
    EXPECT_EQ(slices[1].depth, 0U);  // NULL depth
    EXPECT_TRUE(log.Contains("simple slice array size is: 2"));
    EXPECT_TRUE(db.QuerySimpleSliceByFlagAndTrackId("f2", 2).empty());
}

// ---- The lane tree ----

// Every lane kind of an imported rank:
//   process 1 (no name) with threads MainThread (depths 0-3), three "Group ..." threads, and
//     Worker 7 holding only python-function slices (depths 0-2);
//   process 2 "worker", child of 1, label "host", whose one thread is the counter CPU Usage;
//   process 3 "Device", label "NPU": a stream thread and the counter HBM Bandwidth;
//   process 44 named "44" without threads; a thread and a counter of pid 9, which has no process.
const char* TREE_ROWS = R"SQL(
INSERT INTO process (pid, process_name, label, process_sort_index, parentPid) VALUES
    ('1', '', '', 0, NULL), ('2', 'worker', 'host', 1, '1'), ('3', 'Device', 'NPU', 2, '0'), ('44', '44', '', 3, '0');
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (10, '10', '1', 'MainThread', 0), (11, '11', '1', 'Group tp Communication', 1), (7, '7', '1', 'Worker', 2),
    (12, '12', '1', 'Group 3 Communication', 3), (13, '13', '1', 'Group Communication', 4),
    (20, '20', '2', 'CPU Usage', 0), (30, '30', '3', 'HBM Bandwidth', 1), (31, '31', '3', 'Stream 1', 0),
    (40, '40', '9', 'Lost', 0);
INSERT INTO slice (timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (100, 10, 'a', 0, 10, NULL, 110), (101, 5, 'b', 3, 10, 'cpu_op', 106),
    (100, 10, 'p', 0, 7, 'python_function', 110), (101, 5, 'q', 2, 7, 'python_function', 106),
    (200, 10, 'k', 0, 31, NULL, 210), (300, 1, 'l', 0, 40, NULL, 301);
INSERT INTO counter (name, pid, timestamp, cat, args) VALUES
    ('CPU Usage', '2', 100, 'c', '{"user": 1, "sys": 2}'), ('HBM Bandwidth', '3', 100, 'c', '{"write": 1, "read": 2}'),
    ('Orphan', '1', 100, 'c', '{"v": 1}');
)SQL";

// One lane per line, with two spaces of indent per level. The fields are lane type, process id,
// process name, thread id, thread name, meta type, depth and, for counters, the argument names.
// Depth is the deepest slice level plus one: MainThread reaches level 3 and shows 4, and a lane
// without slices shows 0. Worker shows 0 because its slices moved to the Python lane above it.
const char* TREE_TEXT = R"(process|1| (1)||||0|
  thread|1||10|MainThread|TEXT|4|
  thread|1||11|Group tp Communication|TEXT|0|
  thread|1| (1)|python_stack:text:7|Python Stack 7|PYTORCH_API_PYTHON_STACK|3|
  thread|1||7|Worker|TEXT|0|
  thread|1||12|Group 3 Communication|TEXT|0|
  thread|1||13|Group Communication|TEXT|0|
process|3|Device (3)||||0|
  thread|3||31|Stream 1|TEXT|1|
process|44|44||||0|
label|__cpu_metrics__|CPU Metrics|||CPU_METRICS|0|
  label|2|worker (2)||||0|
    counter|2|||CPU Usage|TEXT|0|sys,user
label|__npu_metrics__|NPU Metrics|||NPU_METRICS|0|
  label|3|Device (3)||||0|
    counter|3|||HBM Bandwidth|TEXT|0|read,write
)";

class UnitTreeTest : public ::testing::Test {
protected:
    // The flag is process-wide and the tree test turns it on. Clearing it here works even when an
    // assertion ends that test early.
    void TearDown() override { TraceTimeManager::Instance().SetFlag(false); }
};

// Some rows must end up nowhere: thread 40 belongs to pid 9, which has no process row, and the
// counter Orphan has no thread of its name. Process 2 is missing at the root because its one lane,
// CPU Usage, moved to the CPU group, while Device stays because Stream 1 remains in it.
TEST_F(UnitTreeTest, EveryLaneKindOfOneTrace)
{
    Scenario scenario;
    scenario.Add(TREE_ROWS);
    TextTraceDatabase& db = scenario.Pooled("lanes-tree");
    UnitTrackList lanes;
    ASSERT_TRUE(db.QueryUnitMetadata("rank0", lanes));
    // A process name gets its id appended, giving "Device (3)" and, for the empty name of process
    // 1, " (1)". Process 44 is named after its id and stays plain. Argument names are sorted, so
    // write and read are shown as "read,write".
    EXPECT_EQ(DbTraceTest::RenderLanes(lanes), TREE_TEXT);
    ASSERT_EQ(lanes.size(), 5U);
    const UnitTrack& process = *lanes[0];
    // Children follow thread_sort_index, with the Python lane placed before its thread, so index 1
    // is "Group tp", 4 is "Group 3" and 5 has no word in between. The group value is kept for tp
    // but left empty for the number 3.
    EXPECT_EQ(process.children[1]->groupNameValue, "tp");
    EXPECT_EQ(process.children[4]->groupNameValue, "");
    EXPECT_EQ(process.children[5]->groupNameValue, "");
    EXPECT_EQ(process.cardId, "rank0");
    EXPECT_EQ(process.children[0]->cardId, "rank0");
    EXPECT_EQ(lanes[3]->children[0]->label, "host");  // the copy keeps the lane's fields
    EXPECT_EQ(lanes[3]->children[0]->parentPid, "1");

    // With the flag set, names come without the id: process 1 has an empty name and Device loses
    // its " (3)". The roots and their order stay the same.
    TraceTimeManager::Instance().SetFlag(true);
    UnitTrackList simulation;
    ASSERT_TRUE(db.QueryUnitMetadata("rank0", simulation));
    EXPECT_EQ(DbTraceTest::RootNames(simulation),
              (std::vector<std::string>{"", "Device", "44", "CPU Metrics", "NPU Metrics"}));
}

// Names come back sorted, and a repeated key is kept twice. A leading byte order mark is skipped,
// and empty text gives an empty result without a message. The check for no messages has to stay
// ahead of the failing inputs, which share the same capture.
TEST_F(UnitTreeTest, CounterArgsThatAreNotAnObject)
{
    LogCapture log;
    EXPECT_EQ(TextTraceDatabase::GetCounterDataType("{\"b\": 1, \"a\": 2, \"a\": 3}"),
              (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(TextTraceDatabase::GetCounterDataType("\xEF\xBB\xBF{\"z\": 1}"), std::vector<std::string>{"z"});
    EXPECT_TRUE(TextTraceDatabase::GetCounterDataType("").empty());
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_TRUE(TextTraceDatabase::GetCounterDataType("{\"a\": ").empty());
    EXPECT_TRUE(log.Contains("Get counter data type. Parse failed: "));
    // The unfinished text is six characters long, counting the trailing space, so offset 6 is its
    // end: the parser ran out of input while expecting a value.
    EXPECT_TRUE(log.Contains(" at offset 6"));
    EXPECT_TRUE(TextTraceDatabase::GetCounterDataType("[1]").empty());
    EXPECT_TRUE(log.Contains("Get counter data type. Parse json is not object: [1]"));
}

TEST_F(UnitTreeTest, EmptyDatabaseGivesNoLanes)
{
    Scenario scenario;
    TextTraceDatabase& db = scenario.Pooled("lanes-tree-empty");
    UnitTrackList lanes;
    EXPECT_TRUE(db.QueryUnitMetadata("rank0", lanes));
    EXPECT_TRUE(lanes.empty());
}

// ---- Metric lanes ----

std::unique_ptr<UnitTrack> Lane(const std::string& type, const std::string& processId, const std::string& label,
                                const std::string& threadName = "")
{
    auto lane = std::make_unique<UnitTrack>();
    lane->type = type;
    lane->processId = processId;
    lane->label = label;
    lane->threadName = threadName;
    return lane;
}

// The label of the enclosing lane decides first, whatever its case: "HoSt" makes HBM Bandwidth a
// CPU metric, and "nPu" turns CPU Usage into an NPU one. Without a label the counter's name
// decides, and in "npu cpu usage" npu outweighs cpu. "cpu_freq" and "usage of cpu" both fail, so
// containing cpu is not enough. With an empty thread name the process name is used.
TEST(MetricLanesTest, CounterNamesAndLabelsChooseTheLane)
{
    struct Case {
        std::string label;
        std::string threadName;
        std::string processName;
        bool cpu;
    };
    const std::vector<Case> cases{
        {"HoSt", "HBM Bandwidth", "", true},   {"Cpu", "npu", "", true},        {"nPu", "CPU Usage", "", false},
        {"", "npu cpu usage", "", false},      {"", "cpu_usage", "", true},     {"", "cpu_freq", "", false},
        {"", "Disk Usage", "", true},          {"", "host mem usage", "", true}, {"", "", "CPU Usage", true},
        {"", "Network Usage ddr", "", false},  {"", "usage of cpu", "", false},
    };
    for (const Case& c : cases) {
        auto lane = Lane("process", "1", c.label);
        auto counter = Lane("counter", "1", "", c.threadName);
        counter->processName = c.processName;
        EXPECT_EQ(Vorn::Module::Timeline::IsCpuMetricCounter(*counter, *lane), c.cpu) << c.label << c.threadName;
    }
    // Either the reserved process id or a metrics meta type is enough, whatever the other argument
    // holds.
    EXPECT_TRUE(Vorn::Module::Timeline::IsMetricsLane("__npu_metrics__", "anything"));
    EXPECT_TRUE(Vorn::Module::Timeline::IsMetricsLane("1", "CPU_METRICS"));
    EXPECT_FALSE(Vorn::Module::Timeline::IsMetricsLane("1", "TEXT"));
}

// Each counter moves under a label copy of its direct parent, so a goes under 2 and b under 1.
// Processes 1 and 2 are then left without children and disappear from the list, while thread 3
// stays.
TEST(MetricLanesTest, NestedCountersAndListsWithoutCounters)
{
    // process 1 { process 2 { counter a }, counter b } : the deeper copy comes first.
    UnitTrackList lanes;
    lanes.push_back(Lane("process", "1", ""));
    lanes[0]->children.push_back(Lane("process", "2", ""));
    lanes[0]->children[0]->children.push_back(Lane("counter", "2", "", "cpu a usage"));
    lanes[0]->children.push_back(Lane("counter", "1", "", "cpu b usage"));
    // A null entry must not break the grouping, and it leaves no line in the rendered result.
    lanes.push_back(nullptr);
    lanes.push_back(Lane("thread", "3", ""));
    Vorn::Module::Timeline::GroupMetricCounters("r", lanes);
    EXPECT_EQ(DbTraceTest::RenderLanes(lanes), "thread|3|||||0|\n"
                                               "label|__cpu_metrics__|CPU Metrics|||CPU_METRICS|0|\n"
                                               "  label|2|||||0|\n"
                                               "    counter|2|||cpu a usage||0|\n"
                                               "  label|1|||||0|\n"
                                               "    counter|1|||cpu b usage||0|\n");

    UnitTrackList noCounters;
    noCounters.push_back(Lane("process", "1", ""));
    noCounters[0]->children.push_back(Lane("thread", "1", ""));
    Vorn::Module::Timeline::GroupMetricCounters("r", noCounters);
    EXPECT_EQ(DbTraceTest::RenderLanes(noCounters), "process|1|||||0|\n  thread|1|||||0|\n");
}

// ---- Counter samples ----

UnitCounterParams CounterParams(int64_t start, int64_t end)
{
    // The window is relative to the minimum timestamp, which the query receives separately. Tests
    // overwrite the process or the name where they need another lane.
    UnitCounterParams params;
    params.pid = "1";
    params.threadName = "load";
    params.startTime = start;
    params.endTime = end;
    return params;
}

std::vector<std::string> Points(const std::vector<UnitCounterPoint>& points)
{
    std::vector<std::string> texts;
    for (const auto& point : points) {
        texts.push_back(std::to_string(point.timestamp) + ":" + point.value);
    }
    return texts;
}

// 1001 and 1003 bring new values, while 1002 and 1004 repeat them and are left out. 1005 repeats B
// too, yet it is returned as the last sample. The rows named other and those of process 2 must not
// appear.
TEST(TextCounterTest, ChangePointsAndTheLastSample)
{
    Scenario scenario;
    scenario.Add(CounterRow("1", "load", 1001, "A"))
        .Add(CounterRow("1", "load", 1002, "A"))
        .Add(CounterRow("1", "load", 1003, "B"))
        .Add(CounterRow("1", "load", 1004, "B"))
        .Add(CounterRow("1", "load", 1005, "B"))
        .Add(CounterRow("1", "other", 1003, "C"))
        .Add(CounterRow("2", "load", 1003, "D"))
        .Add(CounterRow("1", "single", 1007, "S"))
        .Add(CounterRow("1", "blank", 1007, ""));
    TextTraceDatabase& db = scenario.Pooled("lanes-counter");
    std::vector<UnitCounterPoint> points;
    ASSERT_TRUE(db.QueryUnitCounter(CounterParams(0, 100), 1000, points));
    EXPECT_EQ(Points(points), (std::vector<std::string>{"1:A", "3:B", "5:B"}));

    points.clear();
    // The window is judged by itself: 2:A is its first sample and so a change point, although A
    // began at 1. 3:B is both the last change and the last sample, and therefore appears twice.
    ASSERT_TRUE(db.QueryUnitCounter(CounterParams(2, 3), 1000, points));
    EXPECT_EQ(Points(points), (std::vector<std::string>{"2:A", "3:B", "3:B"}));

    UnitCounterParams single = CounterParams(0, 100);
    single.threadName = "single";
    points.clear();
    ASSERT_TRUE(db.QueryUnitCounter(single, 1000, points));
    EXPECT_EQ(Points(points), (std::vector<std::string>{"7:S", "7:S"}));

    // A sample with an empty value gives no point, not even as the last sample.
    single.threadName = "blank";
    points.clear();
    ASSERT_TRUE(db.QueryUnitCounter(single, 1000, points));
    EXPECT_TRUE(points.empty());

    // A lane read before answers from its kept samples; one never read meets the statement.
    db.ExecSql("DROP TABLE counter;");
    LogCapture log;
    single.threadName = "never read";
    // The point already in the vector shows that a failing query neither clears the output nor
    // adds to it.
    points.push_back({9, "kept"});
    EXPECT_FALSE(db.QueryUnitCounter(single, 1000, points));
    EXPECT_EQ(points.size(), 1U);
    EXPECT_TRUE(log.Contains("Query unit counter failed!."));
}

TEST(TextCounterTest, ManyChangePointsAreThinnedToTheLimit)
{
    Scenario scenario;
    // Writes 20001 samples with 20001 different values, so each one is a change point and the
    // thinning has to act.
    std::string rows = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO counter (name, pid, timestamp, cat, args) SELECT 'load', '1', i, 'c', "
                       "'{\"v\":' || i || '}' FROM n;";
    scenario.Add(rows);
    TextTraceDatabase& db = scenario.Pooled("lanes-counter-many");
    std::vector<UnitCounterPoint> points;
    ASSERT_TRUE(db.QueryUnitCounter(CounterParams(0, 30000), 0, points));
    // The expected values fit a step of 2: index 1 holds 2 and index 9999 holds 19998, which
    // matches a limit of 10000. The last sample, 20000, comes on top of the limit, hence the one
    // extra point.
    ASSERT_EQ(points.size(), TextTraceDatabase::COUNTER_POINT_LIMIT + 1U);
    EXPECT_EQ(points.front().value, "{\"v\":0}");
    EXPECT_EQ(points[1].value, "{\"v\":2}");
    EXPECT_EQ(points[TextTraceDatabase::COUNTER_POINT_LIMIT - 1].value, "{\"v\":19998}");
    EXPECT_EQ(points.back().value, "{\"v\":20000}");
}

}  // namespace

namespace {

// The samples the statement road reads for a window: the rows of the counter statement, their
// change points thinned to the limit, then the window's last row.
std::vector<std::string> StatementPoints(TextTraceDatabase& db, const UnitCounterParams& params, uint64_t minTimestamp,
                                         uint64_t limit)
{
    // Yardstick for the kept samples: it reads the table directly and does not go through the
    // cache. Sorting by id after timestamp fixes the order of samples that share a time.
    auto statement = db.CreatePreparedStatement(
        "SELECT timestamp - ? as startTime, args FROM counter WHERE pid = ? AND name = ? AND startTime >= ? AND "
        "startTime <= ? ORDER BY timestamp ASC, id ASC");
    // The values must be bound in the order of the question marks, since each call takes the next
    // index: minimum, process, name, start, end.
    statement->BindUint64(statement->TakeNextParamIndex(), minTimestamp);
    statement->BindText(statement->TakeNextParamIndex(), params.pid);
    statement->BindText(statement->TakeNextParamIndex(), params.threadName);
    statement->BindUint64(statement->TakeNextParamIndex(), static_cast<uint64_t>(params.startTime));
    statement->BindUint64(statement->TakeNextParamIndex(), static_cast<uint64_t>(params.endTime));
    auto rows = statement->ExecuteQuery();
    std::vector<UnitCounterPoint> points;
    Vorn::Module::Timeline::TraceSql::AppendCounterChangePoints(*rows, limit, points);
    return Points(points);
}

}  // namespace

TEST(TextCounterTest, WindowsOfTheKeptSamplesGiveTheStatementsPoints)
{
    // Lane "load" of pid 1: 30000 samples 10 ns apart from 1000, values repeating in runs of
    // 1-4, an empty value every 97th sample; another pid's lane of the same name interleaved.
    Scenario scenario;
    scenario.Add("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) "
                 "INSERT INTO counter (name, pid, timestamp, cat, args) SELECT 'load', '1', 1000 + 10 * i, 'c', "
                 "CASE WHEN i % 97 = 0 THEN '' ELSE '{\"v\":' || ((i / (1 + i % 4)) % 50) || '}' END FROM n;");
    scenario.Add("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                 "INSERT INTO counter (name, pid, timestamp, cat, args) SELECT 'load', '2', 1005 + 10 * i, 'c', "
                 "'{\"v\":' || i || '}' FROM n;");
    TextTraceDatabase& db = scenario.Pooled("lanes-counter-windows");
    struct Window {
        int64_t start;
        int64_t end;
    };
    // Relative to 1000, the samples lie at 0, 10 and so on up to 299990. 5-5 and 971-979 fall
    // between samples, 970-970 hits sample 97 with its empty value, 299990-300000 catches just the
    // last sample, and 299991-900000 starts past it.
    const std::vector<Window> windows{{0, 400000}, {0, 0},       {5, 5},         {0, 9},           {970, 970},
                                      {971, 979}, {100, 25000}, {299990, 300000}, {299991, 900000}, {7000, 7000}};
    // The first request answers from the statement and queues the read of the lane's samples.
    std::vector<UnitCounterPoint> first;
    ASSERT_TRUE(db.QueryUnitCounter(CounterParams(0, 400000), 1000, first));
    EXPECT_EQ(Points(first), StatementPoints(db, CounterParams(0, 400000), 1000, TextTraceDatabase::COUNTER_POINT_LIMIT));
    // The samples are loaded in the background. Without this wait and the check below that they
    // are there, the loop could compare the statement with itself and prove nothing about the kept
    // samples.
    BackgroundFills::Instance().WaitIdle();
    ASSERT_NE(RepoSliceCache::Instance().GetCounterSeries(
                  TextLaneWindows::CounterKey(TextLaneWindows::CounterPrefix(db.GetDbPath(), db.GetDbPath()), "1", "load")),
              nullptr);
    // The kept samples must serve other minimums than the 1000 of the first request. With 0 the
    // first sample lies at 1000; with 1500 the first 50 samples, 1000 to 1490, lie before the
    // minimum and must drop out.
    for (const uint64_t minTimestamp : {uint64_t{1000}, uint64_t{0}, uint64_t{1500}}) {
        for (const Window& window : windows) {
            SCOPED_TRACE(std::to_string(window.start) + "-" + std::to_string(window.end) + " from " +
                         std::to_string(minTimestamp));
            const UnitCounterParams params = CounterParams(window.start, window.end);
            std::vector<UnitCounterPoint> points;
            ASSERT_TRUE(db.QueryUnitCounter(params, minTimestamp, points));
            EXPECT_EQ(Points(points),
                      StatementPoints(db, params, minTimestamp, TextTraceDatabase::COUNTER_POINT_LIMIT));
        }
    }
}

// The budget counts samples and takes lanes whole: 9 fits 3 + 4 + 2 exactly, and 8 loses the last
// lane. With 5, lane 1/b would bring the sum to 7, so reading stops there, and 2/a is left out too
// although 3 + 2 = 5 would fit. Lane 1/b keeps 4 samples, so its repeated B1 is stored and not
// reduced to change points.
TEST(TextCounterTest, SamplesReadAheadStopAtTheFilesBudget)
{
    // Lanes in (pid, name) order: 1/a 3 samples, 1/b 4 samples, 2/a 2 samples.
    Scenario scenario;
    scenario.Add(CounterRow("1", "a", 1001, "A1"))
        .Add(CounterRow("1", "a", 1002, "A2"))
        .Add(CounterRow("1", "a", 1003, "A3"))
        .Add(CounterRow("1", "b", 1001, "B1"))
        .Add(CounterRow("1", "b", 1002, "B1"))
        .Add(CounterRow("1", "b", 1003, "B2"))
        .Add(CounterRow("1", "b", 1004, "B3"))
        .Add(CounterRow("2", "a", 1001, "C1"))
        .Add(CounterRow("2", "a", 1005, "C2"));
    TextTraceDatabase& db = scenario.Pooled("lanes-counter-budget");
    struct Case {
        uint64_t budget;
        std::vector<size_t> kept;  // samples kept of 1/a, 1/b, 2/a; 0 for a lane left out
    };
    const std::vector<Case> cases{{100, {3, 4, 2}}, {9, {3, 4, 2}}, {8, {3, 4, 0}},
                                  {7, {3, 4, 0}},   {5, {3, 0, 0}}, {0, {0, 0, 0}}};
    const std::vector<std::pair<std::string, std::string>> lanes{{"1", "a"}, {"1", "b"}, {"2", "a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        // A new cache for each budget, so lanes kept in an earlier round cannot show up in this
        // one.
        RepoSliceCache cache;
        ASSERT_TRUE(TextLaneWindows::LoadAllCounterSeries(db, cache, "p", cache.Generation(), nullptr, c.budget));
        for (size_t i = 0; i < lanes.size(); ++i) {
            const auto series = cache.GetCounterSeries(TextLaneWindows::CounterKey("p", lanes[i].first, lanes[i].second));
            EXPECT_EQ(series ? series->Size() : 0U, c.kept[i]) << lanes[i].first << "/" << lanes[i].second;
        }
    }

    // Past the budget the lanes left out answer as the kept ones do: the same points.
    RepoSliceCache& cache = RepoSliceCache::Instance();
    const std::string prefix = TextLaneWindows::CounterPrefix(db.GetDbPath(), db.GetDbPath());
    // Now the shared cache is filled under the database's own prefix, the one QueryUnitCounter
    // works with. Budget 5 keeps 1/a and leaves 1/b and 2/a to the statement.
    ASSERT_TRUE(TextLaneWindows::LoadAllCounterSeries(db, cache, prefix, cache.Generation(), nullptr, 5));
    ASSERT_EQ(cache.GetCounterSeries(TextLaneWindows::CounterKey(prefix, "1", "b")), nullptr);
    for (const auto& [pid, name] : lanes) {
        UnitCounterParams params = CounterParams(0, 100);
        params.pid = pid;
        params.threadName = name;
        std::vector<UnitCounterPoint> points;
        ASSERT_TRUE(db.QueryUnitCounter(params, 1000, points));
        EXPECT_EQ(Points(points), StatementPoints(db, params, 1000, TextTraceDatabase::COUNTER_POINT_LIMIT))
            << pid << "/" << name;
    }
    // Asking for 1/b in the loop queued the read of its samples. Once that is done the lane is in
    // the cache, so the budget limits reading ahead but not a read caused by a request.
    BackgroundFills::Instance().WaitIdle();
    EXPECT_NE(cache.GetCounterSeries(TextLaneWindows::CounterKey(prefix, "1", "b")), nullptr);
    // The shared cache outlives the test, so the entries of this database are removed again.
    cache.EraseFile(prefix);
}
