// The events view of profiler databases: the lane query of each kind, the page, the order,
// the window and the name filters, and the failures the frame reports.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/TraceSqlEventsView.h"
#include "tests/modules/timeline/sql/EventsViewTestSupport.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::SqliteStatement;
using Vorn::Protocol::DeviceEventDetail;
using Vorn::Protocol::EventsViewParams;
using Vorn::Protocol::EventsViewResponse;
using Vorn::Protocol::HostEventDetail;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Details carry their start relative to this value, and rows that start before it are left out of
// both the page and the count.
constexpr uint64_t MIN_TIMESTAMP = 1000;
// Thread 7 of process 1, thread 9 of process 2.
constexpr const char* THREAD_7 = "4294967303";
// A global thread id holds the process in its upper 32 bits and the thread in the lower ones.
// 4294967296 is 1 * 2^32, so process 1 with thread 0, and thread 7 of it is 4294967303. Likewise
// 8589934601 is 2 * 2^32 + 9.
constexpr const char* PROCESS_1 = "4294967296";

// Host rows of thread 7 (one PYTORCH_API row of it starts before the minimum timestamp) and
// one of process 2; device rows of devices 0 and 1. Times are absolute.
const char* EVENT_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'matmul'), (2, 'add'), (3, 'allReduce'), (4, 'forward'),
    (5, 'launch'), (6, 'malloc'), (7, 'Notify'), (8, 'domainA'), (9, 'trellComm'), (10, 'modelLoad'),
    (11, 'brqCall'), (12, 'KernelX'), (14, 'MarkMsg'), (15, 'broadcast__12'), (16, 'ccuOp');
INSERT INTO ENUM_API_TYPE (id, name) VALUES (5000, 'runtime'), (5500, 'node'), (1, 'trell'), (2, 'model'),
    (3, 'brq'), (50001, 'op');
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, name, depth) VALUES
    (1100, 1500, 4294967303, 50001, 4, 0), (1200, 1300, 4294967303, 50001, 2, 1),
    (500, 900, 4294967303, 50001, 1, 0), (1150, 1160, 8589934601, 50001, 2, 0);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (1300, 1400, 5000, 4294967303, 100, 5, 0), (1350, 1450, 1, 4294967303, 101, 9, 0),
    (1310, 1320, 2, 4294967303, 102, 10, 1), (1330, 1340, 3, 4294967303, 103, 11, 1),
    (1360, 1370, 50001, 4294967303, 104, 2, 1);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId, depth) VALUES
    (1250, 1260, 14, 4294967303, 8, 500, 0);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (6, 4294967303, 1400, 1410);
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, streamId, depth) VALUES
    (2000, 2100, 0, 600, 1, 1, 13, 3, 0), (2200, 2300, 0, 601, 2, 1, 13, 3, 0),
    (2400, 2500, 0, 500, 3, 1, 13, 3, 0), (2600, 2700, 0, 602, 4, 1, 12, 4, 0),
    (2800, 2900, 1, 603, 5, 1, 12, 3, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId) VALUES (1, 1);
INSERT INTO COMMUNICATION_SCHEDULE_TASK_INFO (name, globalTaskId) VALUES (7, 2);
INSERT INTO CCU (deviceId, name, startNs, endNs) VALUES (0, 16, 3000, 3100), (1, 16, 3200, 3300);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, groupName, opId, deviceId, connectionId) VALUES
    (3, 4000, 4100, 20, 1, 0, 700), (15, 4200, 4300, 21, 2, 0, 701), (3, 4400, 4500, 20, 3, 1, 702);
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES
    (0, 0, 5000, 5100), (0, 1, 5200, 5300), (0, 2, 5400, 5500), (0, 3, 5600, 5700), (1, 1, 5800, 5900);
)SQL";

// The rows of NPU_INFO can be chosen because the number of devices changes how communication lanes
// are read; the events stay the same. The argument is pasted in as a VALUES list, so it has to be
// valid SQL. The builder is returned before it is built, which lets a test append further rows.
Vorn::Test::ProfilerDbBuilder EventsDb(const std::string& npuRows = "(0, 'NPU 0'), (1, 'NPU 1')")
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // The overlap table has to be asked for, and EVENT_ROWS inserts into it.
    options.withOverlapAnalysis = true;
    return std::move(Vorn::Test::ProfilerDbBuilder()
                         .Schema(options)
                         .Sql(EVENT_ROWS)
                         .Sql("INSERT INTO NPU_INFO (id, name) VALUES " + npuRows + ";"));
}

// Pages count from 1. The page of 100 exceeds the fixture's longest lane, so a test that doesn't
// change it sees the whole lane at once. Rank "0" is also what the details show as their rank.
EventsViewParams Lane(const std::string& metaType, const std::string& pid)
{
    EventsViewParams params;
    params.metaType = metaType;
    params.pid = pid;
    params.rankId = "0";
    params.currentPage = 1;
    params.pageSize = 100;
    return params;
}

const std::vector<std::string> HOST_HEADERS{"Name", "Start", "Duration(ns)", "TID", "PID"};

// Tests that need extra rows call OpenProfiler again with an extended EventsDb, and their queries
// then run on that database.
class EventsViewDb : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(EventsDb()); }

    // The frame on a fresh statement; the body stays empty on false.
    bool Query(const EventsViewParams& params, EventsViewResponse& body, const std::string& deviceId = "0")
    {
        SqliteStatement statement(Connection());
        return TraceSql::QueryEventsViewDb(&statement, params, body, MIN_TIMESTAMP, deviceId);
    }

    // For lanes that are expected to work. A test of a failing lane calls Query directly, since a
    // false result here marks the test as failed.
    EventsViewResponse Answer(const EventsViewParams& params)
    {
        EventsViewResponse body;
        EXPECT_TRUE(Query(params, body)) << params.metaType;
        return body;
    }
};

// The same metaType can lead to different lanes, depending on process name, thread name and tid.
// Each case therefore checks names, headers, count and detail class together.
TEST_F(EventsViewDb, EachLaneKindListsItsEventsWithItsColumns)
{
    // A process name that starts with "Thread" turns the VRAX_API lane into the union of all host
    // tables for this thread. Adding the thread name "trell" narrows it to the trell calls.
    EventsViewParams threadProcess = Lane("VRAX_API", THREAD_7);
    threadProcess.processName = "Thread 7";
    EventsViewParams hostTrell = threadProcess;
    hostTrell.threadName = "trell";
    EventsViewParams vrax = Lane("VRAX_API", THREAD_7);
    // Under the process name "VRAX" the same key reads the VRAX table alone. Without a tid, the
    // trell call and the row of type 'op' are not among its results.
    vrax.processName = "VRAX";
    EventsViewParams subVrax = vrax;
    // Here the tid is an API type number; 1 is 'trell' in ENUM_API_TYPE.
    subVrax.tid = "1";
    EventsViewParams streams = Lane("Zorbel Hardware", "Zorbel Hardware");
    // Stream lanes are picked by id: "3" stands for the plain tasks of stream 3, and "3_8" for its
    // tasks tied to a marker of domain 8.
    streams.threadIdList = {"3", "3_8"};
    EventsViewParams onlyThreadName = Lane("Zorbel Hardware", "Zorbel Hardware");
    // A thread name without an id list does not select the stream: the answer is an empty page
    // that still has its headers, not the whole lane.
    onlyThreadName.threadName = "Stream 3";
    EventsViewParams group = Lane("TRELL", "TRELL");
    // The tid of a group lane is the group id followed by "group".
    group.tid = "20group";
    group.threadName = "Group 0 Communication";
    EventsViewParams overlapType = Lane("OVERLAP_ANALYSIS", "OVERLAP_ANALYSIS");
    overlapType.tid = "2";

    // In order of start, 1100 to 1400. "add" occurs twice, once from PYTORCH_API and once from
    // VRAX_API. "matmul" is absent because it starts at 500, before the minimum timestamp.
    const std::vector<std::string> hostUnion{"forward", "add",       "MarkMsg", "launch", "modelLoad",
                                             "brqCall", "trellComm", "add",     "malloc"};
    const std::vector<std::string> groupHeaders{"Name", "Start", "Duration(ns)", "Group Name", "Rank ID"};
    struct Case {
        std::string label;
        EventsViewParams params;
        std::vector<std::string> names;
        bool host;
        std::vector<std::string> headers;
    };
    // Kind names are case-sensitive: "pytorch_api" is not recognised and gets the hardware lane
    // instead of an error. That lane takes its names from several places: matmul from the compute
    // tasks, Notify from the communication schedule, MarkMsg from the marker that shares
    // connection 500, and KernelX from the task type. Rows of device 1 belong to no expected list.
    const std::vector<Case> cases{
        {"process", Lane("PROCESS", PROCESS_1), hostUnion, true, HOST_HEADERS},
        {"thread of a Thread process", threadProcess, hostUnion, true, HOST_HEADERS},
        {"host trell", hostTrell, {"trellComm"}, true, HOST_HEADERS},
        {"vrax", vrax, {"launch", "modelLoad", "brqCall"}, true, HOST_HEADERS},
        {"sub vrax", subVrax, {"trellComm"}, true, HOST_HEADERS},
        {"pytorch", Lane("PYTORCH_API", THREAD_7), {"forward", "add"}, true, HOST_HEADERS},
        {"pytorch by number", Lane("5", THREAD_7), {"forward", "add"}, true, HOST_HEADERS},
        {"osrt", Lane("OSRT_API", THREAD_7), {"malloc"}, true, HOST_HEADERS},
        {"kvix", Lane("KVIX_EVENTS", THREAD_7), {"MarkMsg"}, true, HOST_HEADERS},
        {"hardware", Lane("Zorbel Hardware", "Zorbel Hardware"), {"matmul", "Notify", "MarkMsg", "KernelX"}, false,
         {"Name", "Start", "Duration(ns)", "Stream Name", "Rank ID"}},
        {"hardware streams", streams, {"matmul", "Notify", "MarkMsg"}, false,
         {"Name", "Start", "Duration(ns)", "Stream Name", "Rank ID"}},
        {"hardware thread name only", onlyThreadName, {}, false,
         {"Name", "Start", "Duration(ns)", "Stream Name", "Rank ID"}},
        {"lower-case name is the hardware lane", Lane("pytorch_api", THREAD_7),
         {"matmul", "Notify", "MarkMsg", "KernelX"}, false,
         {"Name", "Start", "Duration(ns)", "Stream Name", "Rank ID"}},
        {"ccu", Lane("CCU", "CCU"), {"ccuOp"}, false, groupHeaders},
        {"trell groups", Lane("TRELL", "TRELL"), {"allReduce", "broadcast__12"}, false, groupHeaders},
        {"trell group", group, {"allReduce"}, false, groupHeaders},
        {"overlap", Lane("OVERLAP_ANALYSIS", "OVERLAP_ANALYSIS"),
         {"Computing", "Communication", "Communication(Not Overlapped)", "Free"}, false,
         {"Name", "Start", "Duration(ns)", "Analysis Type", "Rank ID"}},
        {"overlap type", overlapType, {"Communication(Not Overlapped)"}, false,
         {"Name", "Start", "Duration(ns)", "Analysis Type", "Rank ID"}},
    };
    for (const Case& test : cases) {
        const EventsViewResponse body = Answer(test.params);
        EXPECT_EQ(Names(body), test.names) << test.label;
        EXPECT_EQ(Headers(body), test.headers) << test.label;
        EXPECT_EQ(body.count, test.names.size()) << test.label;
        // Host and device lanes fill different detail classes. Testing both casts makes sure that
        // a detail is exactly the expected one of the two.
        for (const auto& detail : body.eventDetails) {
            EXPECT_EQ(dynamic_cast<HostEventDetail*>(detail.get()) != nullptr, test.host) << test.label;
            EXPECT_EQ(dynamic_cast<DeviceEventDetail*>(detail.get()) != nullptr, !test.host) << test.label;
        }
    }
}

// A detail holds keys for finding its lane again (threadId, processId) beside the values for
// display (tid, pid, threadName), and the two differ.
TEST_F(EventsViewDb, DetailsCarryTheLaneKeysAndRelativeTimes)
{
    const EventsViewResponse host = Answer(Lane("KVIX_EVENTS", THREAD_7));
    ASSERT_EQ(host.eventDetails.size(), 1U);
    // Casting to a reference throws std::bad_cast if the detail has another class, so a wrong kind
    // cannot go unnoticed.
    const auto& marker = dynamic_cast<const HostEventDetail&>(*host.eventDetails[0]);
    EXPECT_EQ(marker.id, "1");
    // 1250 - 1000 = 250.
    EXPECT_EQ(marker.start, 250U);
    EXPECT_EQ(marker.duration, 10U);
    // The global id 4294967303 is split for display into thread 7 and process 1, while processId
    // below keeps it whole. For a marker, threadId is the domain id 8.
    EXPECT_EQ(marker.tid, "7");
    EXPECT_EQ(marker.pid, "1");
    EXPECT_EQ(marker.threadId, "8");
    EXPECT_EQ(marker.processId, THREAD_7);

    EventsViewParams streams = Lane("Zorbel Hardware", "Zorbel Hardware");
    streams.threadIdList = {"3_8"};
    // The detail shows just the part after the space, "7".
    streams.rankId = "host-a 7";
    const EventsViewResponse device = Answer(streams);
    ASSERT_EQ(device.eventDetails.size(), 1U);
    const auto& task = dynamic_cast<const DeviceEventDetail&>(*device.eventDetails[0]);
    // Built from the stream number and the domain's text: in "3_8" the 8 is the STRING_IDS id of
    // 'domainA'.
    EXPECT_EQ(task.threadName, "Stream 3 KVIX domain domainA");
    EXPECT_EQ(task.threadId, "3_8");
    EXPECT_EQ(task.rankId, "7");
    EXPECT_EQ(task.start, 1400U);

    const EventsViewResponse groups = Answer(Lane("TRELL", "TRELL"));
    ASSERT_EQ(groups.eventDetails.size(), 2U);
    // The number in the name is the group's position, not its id: group 20 is shown as 0 and group
    // 21 as 1. The id itself is kept in threadId.
    EXPECT_EQ(dynamic_cast<const DeviceEventDetail&>(*groups.eventDetails[1]).threadName, "Group 1 Communication");
    EXPECT_EQ(groups.eventDetails[1]->threadId, "21group");
}

// The count covers all kept rows, whatever the page, so a client can work out the number of pages
// from it.
TEST_F(EventsViewDb, PagesAreCutFromEveryKeptRow)
{
    // 25 OSRT calls of thread 9 from 2000 on, and one before the minimum timestamp.
    OpenProfiler(EventsDb().Sql(R"SQL(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)
        INSERT INTO OSRT_API (name, globalTid, startNs, endNs) SELECT 6, 8589934601, 2000 + i, 2001 + i FROM n;
        INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (6, 8589934601, 10, 20);)SQL"));
    EventsViewParams params = Lane("OSRT_API", "8589934601");
    params.pageSize = 10;
    params.currentPage = 3;
    const EventsViewResponse third = Answer(params);
    // The 26th row starts at 10, before the minimum, and must neither be counted nor shift the
    // pages.
    EXPECT_EQ(third.count, 25U);
    EXPECT_EQ(third.pageSize, 10U);
    EXPECT_EQ(third.currentPage, 3U);
    ASSERT_EQ(third.eventDetails.size(), 5U);
    // The calls start at 2001 to 2025. Page 3 of size 10 holds the 21st to the 25th, so it begins
    // with 2021 - 1000 = 1021.
    EXPECT_EQ(third.eventDetails.front()->start, 1021U);
    EXPECT_EQ(third.eventDetails.back()->start, 1025U);

    params.currentPage = 4;
    // A page past the end is no failure: the count and the headers are still filled in.
    const EventsViewResponse fourth = Answer(params);
    EXPECT_EQ(fourth.count, 25U);
    EXPECT_TRUE(fourth.eventDetails.empty());
    EXPECT_EQ(Headers(fourth), HOST_HEADERS);
}

// The page is cut while stepping; it must hold exactly the rows a full read gives at the
// page's positions, for every page, order and lane kind.
TEST_F(EventsViewDb, PagesEqualTheCutOfAFullRead)
{
    EventsViewParams overlap = Lane("OVERLAP_ANALYSIS", "OVERLAP_ANALYSIS");
    // All overlap rows last 100 ns, so this order consists of ties alone. The paged and the full
    // read must break them the same way, or a row would appear on two pages.
    overlap.orderBy = "duration";
    overlap.order = "descend";
    EventsViewParams process = Lane("PROCESS", PROCESS_1);
    process.orderBy = "name";
    // Taken by value, because the page fields are changed further down.
    for (EventsViewParams params : {process, Lane("Zorbel Hardware", "Zorbel Hardware"), overlap}) {
        const std::string orderClause = TraceSql::BuildEventsViewOrderClause(params);
        SqliteStatement full(Connection());
        // Uses the same order clause and lane query as the frame, so the comparison tests the
        // cutting of pages and not the SQL.
        auto rows = TraceSql::QueryEventsViewByMetaType(&full, params, orderClause, "0", MIN_TIMESTAMP);
        ASSERT_TRUE(rows);
        // The full read: every row starting at or after the minimum, in the statement's order.
        std::vector<std::string> all;
        while (rows->Next()) {
            // The statement returns absolute starts; dropping early rows and subtracting the
            // minimum are done while reading, and are repeated here by hand.
            const uint64_t start = rows->GetUint64("start");
            if (start >= MIN_TIMESTAMP) {
                // Start and lane key are added because an id alone may recur among the tables that
                // the process lane joins.
                all.push_back(rows->GetStringByName("id") + " " + std::to_string(start - MIN_TIMESTAMP) + " " +
                              rows->GetStringByName("threadId"));
            }
        }
        params.pageSize = 2;
        // The process lane has nine rows, so page 5 holds a single one and page 6 none. The other
        // two lanes have four rows and run out after page 2.
        for (int64_t page = 1; page <= 6; ++page) {
            params.currentPage = page;
            const EventsViewResponse body = Answer(params);
            EXPECT_EQ(body.count, all.size());
            std::vector<std::string> expected;
            // Page p covers positions 2(p - 1) to 2p - 1. For page 5 of nine rows that is position
            // 8 alone, and past the end the loop does not run.
            for (size_t i = static_cast<size_t>(2 * (page - 1)); i < std::min(all.size(), static_cast<size_t>(2 * page));
                 ++i) {
                expected.push_back(all[i]);
            }
            std::vector<std::string> paged;
            for (const auto& detail : body.eventDetails) {
                paged.push_back(detail->id + " " + std::to_string(detail->start) + " " + detail->threadId);
            }
            EXPECT_EQ(paged, expected) << params.metaType << " page " << page;
        }
    }
}

// The order column must be one of the lane's result columns. An empty one falls back to the start
// time.
TEST_F(EventsViewDb, OrderFollowsTheRequestedResultColumn)
{
    EventsViewParams params = Lane("PROCESS", PROCESS_1);
    params.orderBy = "duration";
    params.order = "descend";
    const EventsViewResponse body = Answer(params);
    ASSERT_FALSE(body.eventDetails.empty());
    // "forward" lasts 1500 - 1100 = 400 ns, the longest of the lane.
    EXPECT_EQ(body.eventDetails.front()->name, "forward");
    for (size_t i = 1; i < body.eventDetails.size(); ++i) {
        EXPECT_GE(body.eventDetails[i - 1]->duration, body.eventDetails[i]->duration);
    }

    params.orderBy = "";
    params.order = "DESC";  // only "descend" turns the order
    // Ascending by start, "forward" comes first with 1100; were "DESC" obeyed, "malloc" with 1400
    // would lead.
    EXPECT_EQ(Names(Answer(params)).front(), "forward");
    params.orderBy = "tid";
    EXPECT_EQ(Answer(params).count, 9U);

    Vorn::Test::LogCapture log;
    // The first two contain characters that do not belong in a column name. The last two look like
    // plain names but are no result columns of this lane, and are refused all the same.
    for (const std::string refused : {"start;", "sta rt", "processName", "threadName"}) {
        params.orderBy = refused;
        EventsViewResponse untouched;
        EXPECT_FALSE(Query(params, untouched)) << refused;
        EXPECT_TRUE(untouched.eventDetails.empty() && untouched.columnList.empty()) << refused;
    }
    // A refused order column is reported through the return value alone, unlike a refused filter,
    // which is logged.
    EXPECT_TRUE(log.Messages().empty());
}

// Window, stream list and filter values each add placeholders, and values are bound by position.
// Combining them shows whether the binding order still fits the text.
TEST_F(EventsViewDb, WindowAndFiltersAreBoundInOrder)
{
    EventsViewParams params = Lane("PYTORCH_API", THREAD_7);
    params.startTime = 250;  // absolute 1250 .. 1290: only "forward" and "add" touch it
    params.endTime = 290;
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward", "add"}));
    // Filters match parts of the text and ignore case.
    params.filterCondition = {{"name", "ADD"}};
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"add"}));
    // Host lanes match the name whatever column a filter names.
    params.filterCondition = {{"tid", "or"}, {"depth", "war"}};
    // Both conditions have to hold: "or" and "war" are each part of "forward", and "add" contains
    // neither.
    EXPECT_EQ(Names(Answer(params)), (std::vector<std::string>{"forward"}));

    EventsViewParams hardware = Lane("Zorbel Hardware", "Zorbel Hardware");
    hardware.startTime = 1150;  // absolute 2150 .. 2450
    hardware.endTime = 1450;
    hardware.filterCondition = {{"name", "o"}};
    // Notify (2200 to 2300) and MarkMsg (2400 to 2500) touch the window, and of these Notify alone
    // contains an "o". KernelX starts at 2600.
    EXPECT_EQ(Names(Answer(hardware)), (std::vector<std::string>{"Notify"}));
    hardware.threadIdList = {"3", "3_8"};
    hardware.filterCondition = {{"name", "m"}};
    // Now the stream ids are bound as well. matmul also contains an "m" but ended at 2100, before
    // the window start of 2150.
    EXPECT_EQ(Names(Answer(hardware)), (std::vector<std::string>{"MarkMsg"}));

    // Communication lanes: filters on their own column, then the window.
    EventsViewParams groups = Lane("TRELL", "TRELL");
    groups.startTime = 3150;  // absolute 4150 ..
    groups.endTime = 9000;
    // The first operator ended at 4100, before 4150.
    EXPECT_EQ(Names(Answer(groups)), (std::vector<std::string>{"broadcast__12"}));
    groups.filterCondition = {{"name", "REDUCE"}};
    // The filter fits allReduce, which lies outside the window, so nothing remains. Without the
    // window, the same filter finds it below.
    EXPECT_EQ(Names(Answer(groups)), std::vector<std::string>{});
    groups.startTime = groups.endTime = 0;
    EXPECT_EQ(Names(Answer(groups)), (std::vector<std::string>{"allReduce"}));
    // threadId is a computed key here: "21" is part of "21group".
    groups.filterCondition = {{"threadId", "21"}};
    EXPECT_EQ(Names(Answer(groups)), (std::vector<std::string>{"broadcast__12"}));

    EventsViewParams overlap = Lane("OVERLAP_ANALYSIS", "OVERLAP_ANALYSIS");
    // The overlap lane takes the value as a category name even when the filter names no column.
    overlap.filterCondition = {{"", "comm"}};
    EXPECT_EQ(Names(Answer(overlap)), (std::vector<std::string>{"Communication", "Communication(Not Overlapped)"}));
    // A value that fits no category gives an empty page, and the query still succeeds.
    overlap.filterCondition = {{"", "xyz"}};
    EXPECT_TRUE(Answer(overlap).eventDetails.empty());
}

// The four keys are a word, an empty text, 2^64, which is one more than 64 bits can hold, and a
// negative number. Each is read as 0 rather than being refused.
TEST_F(EventsViewDb, ProcessKeysThatAreNotNumbersSelectProcessZero)
{
    // Global id 5 is below 2^32, so its process is 0. It is the one host row of that process, and
    // the expected list therefore has a single name.
    OpenProfiler(EventsDb().Sql("INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (6, 5, 1500, 1600);"));
    for (const std::string pid : {"abc", "", "18446744073709551616", "-4294967296"}) {
        EXPECT_EQ(Names(Answer(Lane("PROCESS", pid))), (std::vector<std::string>{"malloc"})) << pid;
    }
}

// The lane is wrapped as a result set before filtering, so computed columns such as threadName can
// be filtered, while a plain table column that the result doesn't carry is refused.
TEST_F(EventsViewDb, CommunicationFiltersNameResultColumnsOnly)
{
    EventsViewParams group = Lane("TRELL", "TRELL");
    group.tid = "20group";
    group.threadName = "Group 0 Communication";
    // Matches "Group 0 Communication", a text that is put together for the result and stored in no
    // table.
    group.filterCondition = {{"threadName", "group 0"}};
    EXPECT_EQ(Names(Answer(group)), (std::vector<std::string>{"allReduce"}));

    Vorn::Test::LogCapture log;
    group.filterCondition = {{"groupName", "2"}};
    EventsViewResponse body;
    // Two messages follow: one from the filter check, and one from the frame, which then gets no
    // result set.
    EXPECT_FALSE(Query(group, body));
    EXPECT_TRUE(log.Contains("There is an SQL injection attack on this parameter. param: filter"));
    EXPECT_TRUE(log.Contains("Query events view data for DB. Sqlite result set is null."));
}

// A code without a display name must still give a row, with the number as its text, so the count
// agrees with the table.
TEST_F(EventsViewDb, OverlapCodesWithoutANameStayCodes)
{
    OpenProfiler(EventsDb().Sql("INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES (0, 7, 6000, 6100);"));
    const EventsViewResponse body = Answer(Lane("OVERLAP_ANALYSIS", "OVERLAP_ANALYSIS"));
    // The four named categories of device 0 and the added one; the row of device 1 is not counted.
    // The added row starts last, at 6000, so it is at the back.
    ASSERT_EQ(body.eventDetails.size(), 5U);
    const auto& unnamed = dynamic_cast<const DeviceEventDetail&>(*body.eventDetails.back());
    EXPECT_EQ(unnamed.name, "7");
    EXPECT_EQ(unnamed.threadName, "7");
    EXPECT_EQ(dynamic_cast<const DeviceEventDetail&>(*body.eventDetails[2]).threadName,
              "Communication(Not Overlapped)");
}

// The body must stay fully empty on failure, headers included, which sets a failure apart from a
// lane without rows.
TEST_F(EventsViewDb, FailuresAreLoggedAndLeaveTheBodyEmpty)
{
    // The messages are compared as a complete list in order, so an extra line fails the case too.
    struct Case {
        std::string label;
        EventsViewParams params;
        bool withStatement;
        std::vector<std::string> messages;
    };
    EventsViewParams otherThread = Lane("VRAX_API", THREAD_7);
    otherThread.processName = "Thread 7";
    // In a "Thread" process, "trell" is a name that selects a lane. "runtime" is an API type in
    // the table but selects none.
    otherThread.threadName = "runtime";
    // Without a statement, a host lane logs its own message and returns no result set, which the
    // frame then reports in a second line. The overlap and stream lanes end in a single line,
    // "Execute query failed". HBM is a known kind without an events lane, so it fails instead of
    // falling back to the hardware lane.
    const std::vector<Case> cases{
        {"kind without a lane", Lane("HBM", "x"), true,
         {"No defined query way", "Query events view data for DB. Sqlite result set is null."}},
        {"missing statement, host lane", Lane("KVIX_EVENTS", THREAD_7), false,
         {"Query events view for KVIX failed to prepare sql.",
          "Query events view data for DB. Sqlite result set is null."}},
        {"missing statement, overlap lane", Lane("OVERLAP_ANALYSIS", "OVERLAP_ANALYSIS"), false,
         {"Query events view data for DB. Execute query failed: Failed to prepare sql."}},
        {"missing statement, stream lane", [] {
             EventsViewParams streams = Lane("Zorbel Hardware", "Zorbel Hardware");
             streams.threadIdList = {"3"};
             return streams;
         }(),
         false, {"Query events view data for DB. Execute query failed: Failed to prepare sql."}},
        {"thread name of neither kind", otherThread, true,
         {"Query events view data for DB. Sqlite result set is null."}},
    };
    for (const Case& test : cases) {
        // Created anew for each case, so that its list holds the messages of this case alone.
        Vorn::Test::LogCapture log;
        EventsViewResponse body;
        SqliteStatement statement(Connection());
        EXPECT_FALSE(TraceSql::QueryEventsViewDb(test.withStatement ? &statement : nullptr, test.params, body,
                                                 MIN_TIMESTAMP, "0"))
            << test.label;
        EXPECT_EQ(log.Messages(), test.messages) << test.label;
        EXPECT_TRUE(body.eventDetails.empty() && body.columnList.empty()) << test.label;
    }
}

// A rank with one device reads every communication operator of the file; with two, those of
// its device only.
TEST(EventsViewDevices, CommunicationLanesOfSingleAndTwoDeviceRanks)
{
    // Declared first and therefore destroyed last, after the two database registrations that use
    // files in this folder.
    Vorn::Test::TempDir folder("pendrask-events");
    const std::string singlePath = (folder / "single.db").string();
    // One device in NPU_INFO, but the same events, including the operator of device 1.
    EventsDb("(0, 'NPU 0')").Build(singlePath);
    Vorn::Test::ScopedTraceDatabase single("events-single", singlePath, Vorn::Module::Timeline::DataType::DB);
    const std::string twoPath = (folder / "two.db").string();
    EventsDb().Build(twoPath);
    Vorn::Test::ScopedTraceDatabase two("events-two", twoPath, Vorn::Module::Timeline::DataType::DB);

    EventsViewParams groups = Lane("TRELL", "TRELL");
    EventsViewParams group = groups;
    group.tid = "20group";
    group.threadName = "Group 0 Communication";
    struct Case {
        std::string rankId;
        std::string path;
        EventsViewParams params;
        std::vector<std::string> ids;
    };
    // All four queries pass device "0". The rank with one device still returns operator 3, which
    // is stored under device 1, while the rank with two devices leaves it out. This holds for the
    // list of all groups as well as for the lane of group 20 alone.
    for (const Case& test : std::vector<Case>{{"events-single", singlePath, groups, {"1", "2", "3"}},
                                              {"events-two", twoPath, groups, {"1", "2"}},
                                              {"events-single", singlePath, group, {"1", "3"}},
                                              {"events-two", twoPath, group, {"1"}}}) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(test.path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // Declared before the statement, so the statement is destroyed first; SQLite expects
        // statements to be finalized before their connection is closed.
        Vorn::Module::SqliteConnectionHandle connection(raw);
        EventsViewParams params = test.params;
        // Has to be the name under which the database was registered above, since the rank is what
        // leads to the number of devices.
        params.rankId = test.rankId;
        EventsViewResponse body;
        SqliteStatement statement(raw);
        ASSERT_TRUE(TraceSql::QueryEventsViewDb(&statement, params, body, MIN_TIMESTAMP, "0")) << test.rankId;
        std::vector<std::string> ids;
        for (const auto& detail : body.eventDetails) {
            ids.push_back(detail->id);
        }
        EXPECT_EQ(ids, test.ids) << test.rankId << " " << params.tid;
    }
}

}  // namespace
}  // namespace SqlBuilderTest
