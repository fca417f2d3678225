/*
 * Runs the repository's event, task and flow queries against a small SQLite profiler database
 * built for the test, and checks which rows come back, how their fields are filled and in what
 * order. A test first calls Open, which builds the database and makes it reachable under the
 * shared rank id, then queries through a fresh repository. Results feed forward: Python and API
 * events select the hardware tasks, and all three lists are paired into flows. The last test takes
 * its expected order from plain SQL run over a separate connection to the same file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/timeline/kernel/DbKernelE2ERepo.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::DbKernelE2ERepo;
using Vorn::Module::Timeline::KernelE2EFlow;
using Vorn::Module::Timeline::KernelE2EQueryWindow;
using Vorn::Module::Timeline::KernelE2EStageEvent;

constexpr const char* RANK = "e2e-rank";

class DbKernelE2ERepoTest : public testing::Test {
protected:
    // Must run before a query that expects rows, since the rank is tied to a database only here.
    // The extra rows go in after the fixture's own, so they can refer to string ids the fixture
    // already holds and must not reuse its keys.
    void Open(const std::string& extraRows = {})
    {
        Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows() + extraRows).Build(path);
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(RANK, path, DataType::DB);
    }

    // Matches on name and start together because names repeat within a run. The result points into
    // the caller's vector, so that vector has to outlive it; no match gives nullptr, which callers
    // test before reading fields or expect outright.
    static const KernelE2EStageEvent* Find(const std::vector<KernelE2EStageEvent>& events, const std::string& name,
                                           uint64_t startNs)
    {
        for (const auto& event : events) {
            if (event.name == name && event.startNs == startNs) {
                return &event;
            }
        }
        return nullptr;
    }

    // Declaration order matters: path is built from folder, and because members are destroyed in
    // reverse, trace is released before the directory object goes away.
    Vorn::Test::TempDir folder{"pendrask-e2e-db"};
    std::string path = (folder / "profiler.db").string();
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
    // A start and end of 0 set no limit here: tests using this window still expect events at 30000
    // ns and tasks at 90200 ns.
    KernelE2EQueryWindow open{RANK, 0, 0};
};

TEST_F(DbKernelE2ERepoTest, PythonEventsTakeTheirStageThreadAndConnection)
{
    // Both added names match no stage. The second row also sits on thread 9, so if it were kept it
    // would sort last and break the closing check that the final event belongs to thread 8.
    Open("INSERT INTO STRING_IDS(id, value) VALUES (900, 'Other'), (901, 'train.py(1): main');"
         "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) VALUES "
         "(500, 600, 7, 50001, 5, 900), (700, 800, 9, 50003, 6, 901);");
    DbKernelE2ERepo repo;
    const auto events = repo.QueryPythonApiEvents(open);
    EXPECT_FALSE(Find(events, "Other", 500));  // no stage: dropped
    const auto* call = Find(events, "<built-in method step>", 1000);
    const auto* enqueue = Find(events, "Enqueue", 1200);
    const auto* dequeue = Find(events, "Dequeue", 2000);
    // Stops the test before the pointers are read, as a missing event would otherwise be a null
    // dereference in the checks below.
    ASSERT_TRUE(call && enqueue && dequeue);
    EXPECT_EQ(call->stage, "PYTHON_CALL");
    EXPECT_EQ(call->connectionId, -1);  // stored NULL: no connection
    EXPECT_EQ(enqueue->connectionId, 10);  // through CONNECTION_IDS
    EXPECT_EQ(dequeue->connectionId, 10);  // stored value, no mapping row
    EXPECT_EQ(dequeue->pid, "8");
    EXPECT_EQ(dequeue->tid, "pytorch");
    EXPECT_EQ(dequeue->sourceId, RANK);
    EXPECT_EQ(Find(events, "aten::add", 1100)->stage, "PYTHON_OP");
    EXPECT_FALSE(repo.HadFailure());

    // Sorted by thread, then start: thread 7 first.
    EXPECT_EQ(events.front().globalTid, 7U);
    EXPECT_EQ(events.back().globalTid, 8U);
}

TEST_F(DbKernelE2ERepoTest, VraxEventsFollowTheStageRulesAndClampNegativeIds)
{
    // The three rows probe name matching and ids: a launch name with a suffix and a connection of
    // -5, a launch after an "@", and a brqnn name after an "@", which unlike the launch one is not
    // selected.
    Open("INSERT INTO STRING_IDS(id, value) VALUES (900, 'launchKernel'), (901, 'Node@launch'), "
         "(902, 'ZorbelCL@brqnnConv');"
         "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES "
         "(30000, 30100, 5000, 8, -5, 900), (30200, 30300, 5000, 8, 95, 901), (30400, 30500, 5000, 8, 96, 902);");
    DbKernelE2ERepo repo;
    const auto events = repo.QueryVraxApiEvents(open);
    // Each row gives the name and start that identify an event, then the stage and API kind
    // expected for it. Launch events carry an empty kind.
    const struct {
        const char* name;
        uint64_t start;
        const char* stage;
        const char* apiKind;
    } cases[] = {
        {"vraxopbrqopCompileAndExecute", 2100, "VRAX_API", "BRQOP"},
        {"brqnnMatMul", 20100, "VRAX_API", "BRQNN"},
        {"launch", 2200, "LAUNCH", ""},
        {"launchKernel", 30000, "LAUNCH", ""},
        {"Node@launch", 30200, "LAUNCH", ""},
    };
    for (const auto& c : cases) {
        const auto* event = Find(events, c.name, c.start);
        ASSERT_NE(event, nullptr) << c.name;
        EXPECT_EQ(event->stage, c.stage) << c.name;
        EXPECT_EQ(event->apiKind, c.apiKind) << c.name;
        EXPECT_EQ(event->tid, "5000") << c.name;
    }
    // Not among the selected names, whatever the operator-library prefix after "ZorbelCL@".
    EXPECT_EQ(Find(events, "ZorbelCL@brqnnConv", 30400), nullptr);
    // The stored connection is -5. The event's id is unsigned, so a bare conversion would wrap to
    // a huge number; both id and connection are expected as 0, unlike Python events, where a
    // missing connection reads as -1.
    const auto* negative = Find(events, "launchKernel", 30000);
    EXPECT_EQ(negative->id, 0U);
    EXPECT_EQ(negative->connectionId, 0);
}

// An event needs only to overlap the window, not to start in it: with 2150 to 2250, the call that
// began at 2100 is kept because it is still running at 2150.
TEST_F(DbKernelE2ERepoTest, ClosedWindowKeepsOverlappingEventsOnly)
{
    Open();
    DbKernelE2ERepo repo;
    const KernelE2EQueryWindow window{RANK, 2150, 2250};
    std::vector<std::string> names;
    for (const auto& event : repo.QueryVraxApiEvents(window)) {
        names.push_back(std::string(event.name) + "@" + std::to_string(event.startNs));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vraxopbrqopCompileAndExecute@2100", "launch@2200"}));
    // Python times are stored as text; the window compares them as numbers.
    std::vector<std::string> python;
    // The bounds differ in digit count on purpose: as text "1000" sorts before "950", so a string
    // comparison would misjudge the event starting at 1000.
    for (const auto& event : repo.QueryPythonApiEvents(KernelE2EQueryWindow{RANK, 950, 1150})) {
        python.emplace_back(event.name);
    }
    EXPECT_EQ(python, (std::vector<std::string>{"<built-in method step>", "aten::add"}));
}

// Task lookup depends on the two event lists queried first, because their connections decide which
// tasks are fetched. AddKernel appears twice since two separate tasks share that name.
TEST_F(DbKernelE2ERepoTest, TasksOfTheEventsConnectionsWithNames)
{
    Open();
    DbKernelE2ERepo repo;
    const auto python = repo.QueryPythonApiEvents(open);
    const auto api = repo.QueryVraxApiEvents(open);
    const auto tasks = repo.QueryHardwareTasks(open, python, api);
    std::vector<std::string> names;
    for (const auto& task : tasks) {
        names.emplace_back(task.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"AddKernel", "AddKernel", "MulKernel", "SubKernel", "brqnnMatMul_k"}));
    EXPECT_EQ(tasks.back().apiKind, "BRQNN");
    EXPECT_EQ(tasks.back().stage, "HARDWARE");
    EXPECT_EQ(tasks.back().pid, "Zorbel Hardware");
    EXPECT_EQ(tasks.back().tid, "2");
    EXPECT_EQ(tasks.back().connectionId, 91);
}

// Tasks are looked up by the connections of every event but the Python calls, each once:
// neither a Python call's task nor one of no connection comes, nor a task twice for a
// connection named twice.
TEST_F(DbKernelE2ERepoTest, TasksComeForTheConnectionsOfAllButPythonCallsEachOnce)
{
    // The unwanted tasks start at 90050 and 90150, between the wanted ones at 90000, 90100 and
    // 90200, so either would show up inside the expected list. Connection order would put 4000
    // first; the expected order follows start time instead.
    Open("INSERT INTO STRING_IDS(id, value) VALUES (910, 'CallKernel'), (911, 'QueuedKernel'), "
         "(912, 'DequeuedKernel'), (913, 'ApiKernel'), (914, 'LooseKernel');"
         "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) VALUES "
         "(90050, 90060, 0, 4001, 9101, 2, 910), (90000, 90010, 0, 4003, 9102, 2, 911), "
         "(90100, 90110, 0, 4000, 9103, 2, 912), (90200, 90210, 0, 4007, 9104, 2, 913), "
         "(90150, 90160, 0, NULL, 9105, 2, 914);");
    std::vector<KernelE2EStageEvent> python(4);
    python[0].stage = "PYTHON_CALL";
    python[0].connectionId = 4001;
    python[1].stage = "PYTHON_OP";
    python[1].connectionId = -1;
    python[2].stage = "ENQUEUE";
    python[2].connectionId = 4003;
    python[3].stage = "DEQUEUE";
    python[3].connectionId = 4000;
    std::vector<KernelE2EStageEvent> api(2);
    // Repeats the enqueue event's connection 4003, so a lookup that did not remove duplicates
    // could return QueuedKernel twice.
    api[0].connectionId = 4003;
    api[1].connectionId = 4007;
    DbKernelE2ERepo repo;
    std::vector<std::string> names;
    for (const KernelE2EStageEvent& task : repo.QueryHardwareTasks(open, python, api)) {
        names.push_back(std::string(task.name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"QueuedKernel", "DequeuedKernel", "ApiKernel"}));
    EXPECT_FALSE(repo.HadFailure());
}

// 30001 ids: the last one alone in a second batch, whose task is still found, after the
// first batch's tasks though it starts earlier.
TEST_F(DbKernelE2ERepoTest, IdsBeyondOneBatchGoToASecondStatement)
{
    Open("INSERT INTO STRING_IDS(id, value) VALUES (900, 'LateKernel'), (901, 'EarlyBatchKernel');"
         "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskType) VALUES "
         "(50000, 50100, 0, 1000000, 99, 2, 900), (60000, 60100, 0, 970000, 98, 2, 901);");
    std::vector<KernelE2EStageEvent> api(DbKernelE2ERepo::TASK_BATCH_SIZE + 1);
    for (size_t i = 0; i < api.size(); ++i) {
        // Ids rise by one from 970000 at index 0 to 1000000 at the last index. The two tasks hang
        // on the first and last of them, which puts them in different batches.
        api[i].connectionId = static_cast<int64_t>(1000000 - DbKernelE2ERepo::TASK_BATCH_SIZE + i);
    }
    DbKernelE2ERepo repo;
    const auto tasks = repo.QueryHardwareTasks(open, {}, api);
    // Tasks are ordered by start only within a batch: the one at 60000 comes from the first batch
    // and so precedes the one at 50000 from the second.
    ASSERT_EQ(tasks.size(), 2U);
    EXPECT_EQ(tasks[0].name, "EarlyBatchKernel");
    EXPECT_EQ(tasks[1].name, "LateKernel");
    EXPECT_FALSE(repo.HadFailure());
}

// A flow joins two events with the same connection, and the source has to start before the target.
// All async_task_queue flows come first, then the HostToDevice ones, each group in rising
// connection order.
TEST_F(DbKernelE2ERepoTest, FlowsPairByConnectionInCategoryOrder)
{
    Open();
    DbKernelE2ERepo repo;
    const auto python = repo.QueryPythonApiEvents(open);
    const auto api = repo.QueryVraxApiEvents(open);
    auto tasks = repo.QueryHardwareTasks(open, python, api);
    // A task without connection must not pair with the Python events without one.
    KernelE2EStageEvent unconnected;
    // Python events without a connection also hold -1, so matching on equal values alone would
    // link them to this task.
    unconnected.stage = "HARDWARE";
    unconnected.connectionId = -1;
    tasks.push_back(unconnected);
    // A later enqueue of the same connection than the dequeue is not its partner.
    auto pythonWithLate = python;
    KernelE2EStageEvent late;
    late.stage = "ENQUEUE";
    late.name = "Enqueue";
    // Connection 10 has its dequeue at 2000. Starting at 2500, this enqueue comes too late, so the
    // expected flow stays 1200>2000 even though the newer entry is last in the list.
    late.startNs = 2500;
    late.connectionId = 10;
    pythonWithLate.push_back(late);

    const auto flows = repo.QueryFlows(open, pythonWithLate, api, tasks);
    std::vector<std::string> seen;
    for (const KernelE2EFlow& flow : flows) {
        seen.push_back(flow.category + ":" + flow.flowId + ":" + std::to_string(flow.from.startNs) + ">" +
                       std::to_string(flow.to.startNs));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "async_task_queue:10:1200>2000",
                        "async_task_queue:30:3200>4000",
                        "async_task_queue:50:10200>11000",
                        "async_task_queue:70:15100>15200",
                        "async_task_queue:90:19600>20000",
                        "HostToDevice:21:2200>2600",
                        "HostToDevice:22:2400>2750",
                        "HostToDevice:41:4200>4500",
                        "HostToDevice:81:15400>16000",
                        "HostToDevice:91:20200>20400",
                    }));
}

// Open is not called, so no database is set up for the rank. An empty result alone could also mean
// that nothing matched; HadFailure is what tells the two apart.
TEST_F(DbKernelE2ERepoTest, MissingDatabaseLogsAndReturnsNothing)
{
    Vorn::Test::LogCapture log;
    DbKernelE2ERepo repo;
    const KernelE2EQueryWindow window{"no-such-rank", 0, 0};
    EXPECT_TRUE(repo.QueryPythonApiEvents(window).empty());
    EXPECT_TRUE(repo.HadFailure());
    EXPECT_TRUE(log.Contains("DbKernelE2ERepo: failed to get database for rankId: no-such-rank"));
}

}  // namespace

namespace {

// The first column of every row of `sql`, as text; NULL reads as "null".
std::vector<std::string> FirstColumn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        return values;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            // The text belongs to SQLite and is valid only until the next step, so it is copied
            // into the vector at once.
            values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "null");
        }
    }
    // Finalizing a null statement does nothing, so this also covers a failed prepare. It has to
    // precede the close, which is refused while a statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

// Rows spread over several hundred thousand row ids, so they are read in several parts at
// once, with many equal threads and starts; `oddRow` is appended as one more row.
std::string SpreadRows(const std::string& oddPythonRow)
{
    std::string sql =
        "INSERT INTO STRING_IDS(id, value) VALUES (950, 'Other'), (951, '<built-in method z>'), (960, 'brqnnMatmul'), "
        "(961, 'launch'), (962, 'xbrqopCompileAndExecute'), (963, 'unrelated');";
    // Entries 2, 3, 12 and, in the next list, 11 are string ids not inserted above, so they rely
    // on the fixture's rows being present. The name "Other" is there to be filtered out.
    const int pythonNames[] = {2, 3, 12, 950, 951};
    const int vraxNames[] = {960, 961, 962, 963, 11};
    for (int i = 0; i < 300; ++i) {
        // Row ids run from 1000 to 599897 in steps of 2003, leaving wide gaps between rows.
        const std::string rowId = std::to_string(1000 + i * 2003);
        // Gives 90 different starts from 0 to 890, for example 370 for i = 1. Rows i and i + 90
        // share both start and thread, so only the row id can order them.
        const std::string start = std::to_string((i * 37) % 90 * 10);
        // Times are written as quoted text, and the end is the start with a 5 appended, so "370"
        // ends at "3705". Every fourth row has no connection.
        sql += "INSERT INTO PYTORCH_API(ROWID, startNs, endNs, globalTid, type, connectionId, name) VALUES (" + rowId +
               ", '" + start + "', '" + start + "5', " + std::to_string((i * 7) % 3 + 1) + ", 50001, " +
               (i % 4 == 0 ? std::string("NULL") : std::to_string(i)) + ", " + std::to_string(pythonNames[i % 5]) +
               ");";
        // Rows i and i + 40 share thread and start here, which leaves the connection to break the
        // tie. It takes the row id value, so it is unique among these rows and can identify each
        // event in the comparison.
        sql += "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES (" +
               std::to_string((i * 13) % 40) + ", 5000, 5000, " + std::to_string(i % 2 + 7) + ", " + rowId + ", " +
               std::to_string(vraxNames[i % 5]) + ");";
    }
    return sql + oddPythonRow;
}

}  // namespace

TEST_F(DbKernelE2ERepoTest, EventsReadInPartsComeInTheStatementsOrder)
{
    // Plain integer keys are read in parts and sorted here; a text thread id makes the read
    // fall back to the ordered statement. Either way the order is the statement's.
    const std::vector<std::string> oddRows = {
        "",
        "INSERT INTO PYTORCH_API(ROWID, startNs, endNs, globalTid, type, connectionId, name) VALUES "
        "(700000, '10', '20', 'x', 50001, 3, 2);",
    };
    for (const std::string& oddRow : oddRows) {
        SCOPED_TRACE(oddRow);
        // The trace is released before its file is deleted, and the file is deleted so that each
        // round builds its schema and rows from nothing.
        trace.reset();
        std::filesystem::remove(path);
        Open(SpreadRows(oddRow));
        DbKernelE2ERepo repo;
        std::vector<std::string> python;
        for (const auto& event : repo.QueryPythonApiEvents(open)) {
            python.push_back(std::to_string(event.id));
        }
        std::vector<std::string> vrax;
        for (const auto& event : repo.QueryVraxApiEvents(open)) {
            vrax.push_back(std::to_string(event.id));
        }
        EXPECT_FALSE(repo.HadFailure());
        // The cast is needed because starts are stored as text, where "100" would sort before
        // "90". SQLite places text after integers, so the row with thread 'x' sorts behind the
        // numeric threads.
        const auto expectedPython = FirstColumn(
            path, "SELECT api.ROWID FROM PYTORCH_API api JOIN STRING_IDS str ON api.name = str.id WHERE "
                  "str.value LIKE 'Enqueue%' OR str.value LIKE 'Dequeue%' OR str.value LIKE '<built-in%' OR "
                  "str.value LIKE 'aten::%' ORDER BY api.globalTid, CAST(api.startNs AS INTEGER), api.ROWID");
        const auto expectedVrax = FirstColumn(
            path, "SELECT ca.connectionId FROM VRAX_API ca JOIN STRING_IDS str ON ca.name = str.id WHERE "
                  "str.value LIKE '%brqopCompileAndExecute%' OR str.value LIKE 'brqnn%' OR str.value LIKE 'launch%' "
                  "ORDER BY ca.globalTid, ca.startNs, ca.connectionId");
        EXPECT_GT(expectedPython.size(), 180U);
        EXPECT_EQ(python, expectedPython);
        // Guards against two empty lists comparing equal, as FirstColumn returns nothing when its
        // SQL fails. Three of the five names used are sure to be selected, giving 3 * 60 = 180
        // rows, and the fixture's own launch rows raise the count above that.
        EXPECT_GT(expectedVrax.size(), 180U);
        EXPECT_EQ(vrax, expectedVrax);
    }
}
