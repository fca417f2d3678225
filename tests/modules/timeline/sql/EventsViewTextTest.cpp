// The events view of imported traces: the process kind by name, the thread list, the window,
// name filters, the order, the page and the failures.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/sql/TraceSqlEventsViewTables.h"
#include "modules/timeline/sql/TraceSqlEventsViewText.h"
#include "tests/modules/timeline/sql/EventsViewTestSupport.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::SqliteStatement;
using Vorn::Protocol::DeviceEventDetail;
using Vorn::Protocol::EventsViewParams;
using Vorn::Protocol::EventsViewResponse;
using Vorn::Protocol::HostEventDetail;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Slice times in the rows are absolute, while answers and window bounds are relative to this
// value: a slice at 1100 is reported with start 100. The slice 'early' at 500 lies below it and is
// expected in none of the answers.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Process "10" (host): threads 11, 12, 13; process "30" (communication): a group thread and
// a plane thread; process "50" (device): one stream, one slice of it with id -5.
const char* TEXT_ROWS = R"SQL(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES
    (1, '11', '10', 'MainThread', 0), (2, '12', '10', 'Worker', 1), (6, '13', '10', 'Other', 2),
    (3, '31', '30', 'Group 0', 0), (4, '32', '30', 'Plane 0', 1), (5, '51', '50', 'Stream 1', 0);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (1, 1100, 400, 'forward', 0, 1, 'cpu_op', 1500), (2, 1200, 100, 'add', 1, 1, 'cpu_op', 1300),
    (3, 500, 100, 'early', 0, 1, 'cpu_op', 600), (4, 1300, 50, 'step', 0, 2, 'cpu_op', 1350),
    (8, 1400, 60, 'other', 0, 6, 'cpu_op', 1460),
    (5, 2000, 300, 'allReduce', 0, 3, 'comm', 2300), (6, 2100, 50, 'planeTask', 0, 4, 'comm', 2150),
    (7, 3000, 10, 'Kernel', 0, 5, 'kernel', 3010), (-5, 3100, 10, 'negId', 0, 5, 'kernel', 3110);
)SQL";

// Asks for the first page, with room for more rows than the trace holds, so a test sees every
// match unless it narrows the request itself. The name decides the process kind and the pid
// decides whose rows are read.
EventsViewParams Process(const std::string& processName, const std::string& pid)
{
    EventsViewParams params;
    params.processName = processName;
    params.pid = pid;
    params.rankId = "host a 3";
    params.currentPage = 1;
    params.pageSize = 100;
    return params;
}

// SetUp runs before each test, so every test starts from the same rows. Tests that expect success
// go through Answer; those that expect a refusal call Query and inspect its result.
class EventsViewText : public SqlFixture {
protected:
    void SetUp() override { OpenTrace(Vorn::Test::TraceDbBuilder().Schema().Sql(TEXT_ROWS)); }

    bool Query(const EventsViewParams& params, EventsViewResponse& body)
    {
        SqliteStatement statement(Connection());
        return TraceSql::QueryEventsViewText(&statement, params, body, MIN_TIMESTAMP);
    }

    EventsViewResponse Answer(const EventsViewParams& params)
    {
        EventsViewResponse body;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value. After a failure the body is still returned and the caller's checks
        // run on it.
        EXPECT_TRUE(Query(params, body)) << params.processName;
        return body;
    }
};

TEST(TextProcessKinds, KindFollowsTheNamePrefixCaseSensitively)
{
    // The lower-case prefix needs more than the bare word: "python3.11" gives 5 but "python" gives
    // 28. Likewise "Zorbel Hardware 0" gives 0 while "Zorbel" alone gives 28, the result for every
    // name here that matches no prefix, the empty one included.
    const std::vector<std::pair<std::string, int32_t>> cases{
        {"Python", 5},           {"Python GC", 5},     {"Python3.9 (10)", 5}, {"python3.11", 5},
        {"python", 28},          {"PYTHON", 28},       {"Pyth", 28},          {"", 28},
        {"Ferrow x", 5},         {"VRAX (3)", 4},      {"TRELL", 1},          {"Communication 0", 1},
        {"Overlap Analysis", 3}, {"Zorbel Hardware 0", 0}, {"Zorbel", 28},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(TraceSql::GetTextProcessKind(name), kind) << name;
    }
    for (const auto& [kind, columns] : TraceSql::EventsViewColumnsByType) {
        ASSERT_EQ(columns.size(), 5U) << kind;
        EXPECT_EQ(columns[0].key, "name");
        EXPECT_EQ(columns[2].name, "Duration(ns)");
    }
    // Kind 28 must have no columns, since a query for such a process is expected to fail rather
    // than answer with an empty table.
    EXPECT_EQ(TraceSql::EventsViewColumnsByType.count(28), 0U);
    EXPECT_EQ(TraceSql::EventsViewColumnsByType.count(30), 0U);
}

TEST_F(EventsViewText, ProcessKindsPickTheirRowsAndColumns)
{
    const std::vector<std::string> hostHeaders{"Name", "Start", "Duration(ns)", "TID", "PID"};
    struct Case {
        EventsViewParams params;
        std::vector<std::string> names;
        bool host;
        std::vector<std::string> headers;
    };
    // With no order requested, rows come by start time: 1100, 1200, 1300, 1400 for pid 10. The
    // "TRELL" case leaves out 'planeTask', which is on the plane thread of the same process. The
    // last two cases read the same pid 50 and differ only by name, which changes the heading of
    // the fourth column.
    const std::vector<Case> cases{
        {Process("Python GC", "10"), {"forward", "add", "step", "other"}, true, hostHeaders},
        {Process("VRAX api (10)", "10"), {"forward", "add", "step", "other"}, true, hostHeaders},
        {Process("TRELL (30)", "30"), {"allReduce"}, false,
         {"Name", "Start", "Duration(ns)", "Group Name", "Rank ID"}},
        {Process("Zorbel Hardware 3", "50"), {"Kernel", "negId"}, false,
         {"Name", "Start", "Duration(ns)", "Stream Name", "Rank ID"}},
        {Process("Overlap Analysis", "50"), {"Kernel", "negId"}, false,
         {"Name", "Start", "Duration(ns)", "Analysis Type", "Rank ID"}},
    };
    for (const Case& test : cases) {
        const EventsViewResponse body = Answer(test.params);
        EXPECT_EQ(Names(body), test.names) << test.params.processName;
        EXPECT_EQ(Headers(body), test.headers) << test.params.processName;
        for (const auto& detail : body.eventDetails) {
            // The detail's dynamic type must follow the kind: host kinds give HostEventDetail, the
            // others do not.
            EXPECT_EQ(dynamic_cast<HostEventDetail*>(detail.get()) != nullptr, test.host);
            // The answer does not carry the stored depth: 'add' has depth 1 in the table and is
            // still expected as 0.
            EXPECT_EQ(detail->depth, 0U);
        }
    }
}

TEST_F(EventsViewText, DetailsCarryThreadKeysRankAndIds)
{
    const EventsViewResponse host = Answer(Process("Python GC", "10"));
    ASSERT_FALSE(host.eventDetails.empty());
    // A cast to a reference throws std::bad_cast if the detail has another type, which also fails
    // the test.
    const auto& forward = dynamic_cast<const HostEventDetail&>(*host.eventDetails[0]);
    EXPECT_EQ(forward.id, "1");
    // 1100 - 1000 = 100; the duration is a length and stays 400.
    EXPECT_EQ(forward.start, 100U);
    EXPECT_EQ(forward.duration, 400U);
    EXPECT_EQ(forward.tid, "11");
    EXPECT_EQ(forward.pid, "10");
    EXPECT_EQ(forward.threadId, "11");
    EXPECT_EQ(forward.processId, "10");

    const EventsViewResponse device = Answer(Process("Zorbel Hardware", "50"));
    ASSERT_EQ(device.eventDetails.size(), 2U);
    const auto& negative = dynamic_cast<const DeviceEventDetail&>(*device.eventDetails[1]);
    // The stored id is -5; a negative id is reported as "0".
    EXPECT_EQ(negative.id, "0");
    EXPECT_EQ(negative.threadName, "Stream 1");
    EXPECT_EQ(negative.rankId, "host a 3");
}

TEST_F(EventsViewText, ThreadsWindowFiltersAndOrder)
{
    EventsViewParams params = Process("Python GC", "10");
    // Drops thread 13 and with it 'other'. The list stays set for the rest of this test.
    params.threadIdList = {"11", "12"};
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward", "add", "step"}));
    // Durations 400, 100, 50 fall in the same sequence as the start times, so only the ascending
    // request below tells this order from the default one.
    params.orderBy = "duration";
    params.order = "descend";
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward", "add", "step"}));
    params.order = "ascend";
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"step", "add", "forward"}));

    params.orderBy.clear();
    // Overlap with the window is enough: 'forward' (1100 to 1500) and 'add' (1200 to 1300) both
    // start before 1250 and still count, while 'step' starts at 1300, after the end.
    params.startTime = 250;  // absolute 1250 .. 1290
    params.endTime = 290;
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward", "add"}));
    // The name filter ignores case.
    params.filterCondition = {{"name", "ADD"}};
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"add"}));
    // Filters match part of a value and must all hold, within the window still set: "1" matches
    // thread 11, and of 'forward' and 'add' only the first contains an "o".
    params.filterCondition = {{"name", "o"}, {"threadId", "1"}};
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward"}));
    params.startTime = params.endTime = 500;  // equal ends: no window
    params.filterCondition.clear();
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward", "add", "step"}));
}

TEST_F(EventsViewText, PagesCountEveryRowFromTheMinimumOn)
{
    EventsViewParams params = Process("Python GC", "10");
    params.pageSize = 3;
    params.currentPage = 2;
    const EventsViewResponse second = Answer(params);
    // The count covers all matching rows, not the page: with 3 per page, page 2 skips three rows
    // and holds the fourth.
    EXPECT_EQ(second.count, 4U);
    EXPECT_EQ(Names(second), (std::vector<std::string>{"other"}));
    // A page past the end is still a success, with the full count and the columns but no details.
    params.currentPage = 3;
    const EventsViewResponse third = Answer(params);
    EXPECT_EQ(third.count, 4U);
    EXPECT_TRUE(third.eventDetails.empty());
    EXPECT_EQ(third.columnList.size(), 5U);
}

TEST_F(EventsViewText, RefusalsAndUnsupportedKindsFailWithTheirLogLines)
{
    EventsViewParams badFilter = Process("Python GC", "10");
    badFilter.filterCondition = {{"cat", "cpu"}};
    EventsViewParams badOrder = Process("Python GC", "10");
    badOrder.orderBy = "cat";
    // threadName is a valid key for kinds 0 to 3, but "Python GC" is kind 5, whose columns are tid
    // and pid. The order column is therefore checked against the columns of the process's own
    // kind.
    EventsViewParams threadNameOfHost = Process("Python GC", "10");
    threadNameOfHost.orderBy = "threadName";
    const std::string executeFailed = "Query events view data for text. Execute query failed: Failed to ExecuteQuery.";
    struct Case {
        std::string label;
        EventsViewParams params;
        std::vector<std::string> messages;
    };
    // A bad kind or filter logs its reason and then the general execute failure; a bad order
    // column logs a single line.
    const std::vector<Case> cases{
        {"unsupported kind", Process("PYTHON", "10"),
         {"Query events view data for text. Unsupported process type.", executeFailed}},
        {"filter column outside the result", badFilter,
         {"There is an SQL injection attack on this parameter. param: filter", executeFailed}},
        {"order column outside the result", badOrder, {"Query events view data text is an SQL injection attack"}},
        {"device column on a host kind", threadNameOfHost,
         {"Query events view data text is an SQL injection attack"}},
    };
    for (const Case& test : cases) {
        // Created anew in each round, so that a case is compared with its own messages only.
        Vorn::Test::LogCapture log;
        EventsViewResponse body;
        EXPECT_FALSE(Query(test.params, body)) << test.label;
        EXPECT_EQ(log.Messages(), test.messages) << test.label;
        // A refused query must leave the body without details and without columns.
        EXPECT_TRUE(body.eventDetails.empty() && body.columnList.empty()) << test.label;
    }
    Vorn::Test::LogCapture log;
    EventsViewResponse body;
    // A null statement is reported as a failed preparation and returns false.
    EXPECT_FALSE(TraceSql::QueryEventsViewText(nullptr, Process("Python", "10"), body, MIN_TIMESTAMP));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Query events view data text failed to prepare sql."}));
}

// The database's own operation, on a pooled-style connection, and on a closed one.
TEST(EventsViewTextDatabase, QueriesItsOwnConnection)
{
    Vorn::Test::TempDir folder("pendrask-events-text");
    const std::string path = (folder / "trace.db").string();
    Vorn::Test::TraceDbBuilder().Schema().Sql(TEXT_ROWS).Build(path);
    Vorn::Module::Timeline::TextTraceDatabase database(std::make_shared<std::recursive_mutex>());
    // The call goes through the base class reference, so the test covers the override that callers
    // of the interface reach.
    Vorn::Module::Timeline::VirtualTraceDatabase& trace = database;
    EventsViewResponse closed;
    // Before OpenDb the query must return false; the same object answers once it is opened below.
    EXPECT_FALSE(trace.QueryEventsViewData(Process("Python", "10"), closed, MIN_TIMESTAMP));
    ASSERT_TRUE(database.OpenDb(path, false));
    EventsViewResponse body;
    ASSERT_TRUE(trace.QueryEventsViewData(Process("TRELL", "30"), body, MIN_TIMESTAMP));
    EXPECT_EQ(Names(body), (std::vector<std::string>{"allReduce"}));
}

}  // namespace
}  // namespace SqlBuilderTest
