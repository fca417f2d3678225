#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/timeline/kernel/TextKernelE2ERepo.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::KernelE2EFlow;
using Vorn::Module::Timeline::KernelE2EQueryWindow;
using Vorn::Module::Timeline::KernelE2EStageEvent;
using Vorn::Module::Timeline::TextKernelE2ERepo;

constexpr const char* FILE_ID = "e2e-text";

class TextKernelE2ERepoTest : public testing::Test {
protected:
    void Open(const std::string& extraRows = {})
    {
        Vorn::Test::TraceDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::TraceRows() + extraRows).Build(path);
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(FILE_ID, path, DataType::TEXT);
        repo = std::make_unique<TextKernelE2ERepo>(Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(FILE_ID)), FILE_ID);
    }

    // The flows of a new file of `extraRows`, read ahead on borrowed connections as a first
    // page reads them; their texts live until the next Open.
    std::vector<KernelE2EFlow> FlowsReadAhead(const std::string& extraRows)
    {
        trace.reset();
        std::filesystem::remove(path);
        Open(extraRows);
        EXPECT_TRUE(repo->PrepareParallelReads());
        repo->ReadAhead(open);
        return repo->QueryFlows(open, {}, {}, {});
    }

    static std::vector<std::string> Describe(const std::vector<KernelE2EFlow>& flows)
    {
        std::vector<std::string> seen;
        for (const auto& flow : flows) {
            seen.push_back(flow.flowId + ":" + std::string(flow.from.stage) + "(" + std::string(flow.from.name) +
                           ")>" + std::string(flow.to.stage) + "(" + std::string(flow.to.name) + ")");
        }
        return seen;
    }

    Vorn::Test::TempDir folder{"pendrask-e2e-text"};
    std::string path = (folder / "trace.db").string();
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
    std::unique_ptr<TextKernelE2ERepo> repo;
    KernelE2EQueryWindow open{"0", 0, 0};
};

TEST_F(TextKernelE2ERepoTest, EventsComeFromTheirProcessesWithStages)
{
    Open("INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES "
         "(500, 100, 10, 'xlaunch', 0, 3, 'cpu_op', 110), (501, 120, 10, 'aten::zero', 0, 3, 'cpu_op', 130), "
         "(502, 140, 10, 'aten::one', 0, 1, 'python_function', 150);");
    std::vector<std::string> python;
    for (const auto& event : repo->QueryPythonApiEvents(open)) {
        python.push_back(std::string(event.stage) + ":" + std::string(event.name));
    }
    ASSERT_GE(python.size(), 3U);
    EXPECT_EQ(python[0], "PYTHON_OP:aten::one");  // track 1 first, by start
    EXPECT_EQ(python[1], "PYTHON_CALL:<built-in method step>");
    const auto pythonEvents = repo->QueryPythonApiEvents(open);
    EXPECT_EQ(pythonEvents[0].tid, "python_stack:text:7");
    EXPECT_EQ(pythonEvents[1].tid, "7");
    EXPECT_EQ(pythonEvents[1].pid, "1");
    EXPECT_EQ(pythonEvents[1].connectionId, -1);
    EXPECT_EQ(pythonEvents[1].globalTid, 1U);
    EXPECT_EQ(pythonEvents[1].sourceId, FILE_ID);

    const auto api = repo->QueryVraxApiEvents(open);
    for (const auto& event : api) {
        EXPECT_NE(event.name, "xlaunch");     // read by '%launch%', dropped by the rules
        EXPECT_NE(event.name, "aten::zero");  // not a VRAX name
    }
    EXPECT_EQ(api.front().stage, "VRAX_API");
    EXPECT_EQ(api.front().apiKind, "BRQOP");
    const auto tasks = repo->QueryHardwareTasks(open, {}, {});
    ASSERT_EQ(tasks.size(), 5U);
    EXPECT_EQ(tasks.back().apiKind, "BRQNN");
    EXPECT_EQ(tasks.back().pid, "3");
}

TEST_F(TextKernelE2ERepoTest, FlowsBindTheirPointsAndTakeTheirCategoryStages)
{
    Open();
    const auto flows = repo->QueryFlows(open, {}, {}, {});
    EXPECT_EQ(Describe(flows), (std::vector<std::string>{
                                   "h21:LAUNCH(launch)>HARDWARE(AddKernel)",
                                   "h22:LAUNCH(launch)>HARDWARE(AddKernel)",
                                   "h41:LAUNCH(launch)>HARDWARE(MulKernel)",
                                   "h81:LAUNCH(launch)>HARDWARE(SubKernel)",
                                   "h91:LAUNCH(launch)>HARDWARE(brqnnMatMul_k)",
                                   "q10:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)",
                                   "q30:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)",
                                   "q50:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)",
                                   "q70:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)",
                                   "q90:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)",
                               }));
    EXPECT_EQ(flows.front().category, "HostToDevice");
    EXPECT_EQ(flows.front().connectionId, -1);
    EXPECT_FALSE(repo->HadFailure());
}

// A point inside a slice's gap binds to the enclosing slice; a step point ends a flow; an
// "async_task_queue" flow relabels whatever its ends are; broken flows are skipped and named.
TEST_F(TextKernelE2ERepoTest, PointRulesRelabellingAndSkippedFlows)
{
    Open("INSERT INTO flow(flow_id, name, cat, track_id, timestamp, type) VALUES "
         "('z1', 'q', 'async_task_queue', 1, 1150, 's'), ('z1', 'q', 'async_task_queue', 3, 2150, 't'), "
         "('z1', 'q', 'async_task_queue', 3, 2160, 'f'), "
         "('z2', 'n', 'async_npu', 1, 1000, 's'), "
         "('z3', 'n', 'async_npu', 1, 1000, 's'), ('z3', 'n', 'async_npu', 4, 99999, 'f');");
    Vorn::Test::LogCapture log;
    const auto flows = repo->QueryFlows(open, {}, {}, {});
    const auto z1 = std::find_if(flows.begin(), flows.end(), [](const auto& flow) { return flow.flowId == "z1"; });
    ASSERT_NE(z1, flows.end());
    // "s" at 1150 on track 1 lies inside aten::add (1100-1900), the innermost enclosing slice.
    EXPECT_EQ(z1->from.name, "aten::add");
    EXPECT_EQ(z1->from.stage, "ENQUEUE");
    // "t" at 2150 on track 3: the first slice starting at or after it, the launch at 2200.
    EXPECT_EQ(z1->to.startNs, 2200U);
    EXPECT_EQ(z1->to.stage, "DEQUEUE");
    EXPECT_TRUE(log.Contains("TextKernelE2ERepo: skip incomplete flow: z2"));
    EXPECT_TRUE(log.Contains("TextKernelE2ERepo: skip flow without slice endpoint: z3"));
    for (const auto& flow : flows) {
        EXPECT_NE(flow.flowId, "z2");
        EXPECT_NE(flow.flowId, "z3");
    }
}

// 901 flows touching the window: their points come in two statements, all of them.
TEST_F(TextKernelE2ERepoTest, ManyFlowsAreReadInBatches)
{
    std::string rows = "INSERT INTO flow(flow_id, name, cat, track_id, timestamp, type) VALUES ";
    for (int i = 0; i < 901; ++i) {
        const std::string id = "'m" + std::to_string(1000 + i) + "'";
        rows += std::string(i == 0 ? "" : ", ") + "(" + id + ", 'n', 'async_npu', 1, 1100, 's'), (" + id +
                ", 'n', 'async_npu', 4, 2600, 'f')";
    }
    Open(rows + ";");
    const auto flows = repo->QueryFlows(open, {}, {}, {});
    size_t npu = 0;
    for (const auto& flow : flows) {
        if (flow.category == "async_npu") {
            ++npu;
            EXPECT_EQ(flow.from.stage, "PYTHON_OP");
            EXPECT_EQ(flow.to.stage, "HARDWARE");
        }
    }
    EXPECT_EQ(npu, 901U);
}

TEST_F(TextKernelE2ERepoTest, NoDatabaseAnswersNothing)
{
    TextKernelE2ERepo empty(nullptr, FILE_ID);
    EXPECT_TRUE(empty.QueryPythonApiEvents(open).empty());
    EXPECT_TRUE(empty.QueryFlows(open, {}, {}, {}).empty());
    EXPECT_FALSE(empty.HadFailure());
}

}  // namespace

namespace {

// The first column of every row of `sql`, as text.
std::vector<std::string> FirstColumn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "null");
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
}

template <typename Events>
std::vector<std::string> Ids(const Events& events)
{
    std::vector<std::string> ids;
    for (const auto& event : events) {
        ids.push_back(std::to_string(event.id));
    }
    return ids;
}

}  // namespace

TEST_F(TextKernelE2ERepoTest, SlicesReadInPartsComeInTheStatementsOrder)
{
    // Slice ids spread over several hundred thousand, so the reads go in parts at once, with
    // equal starts on the two Python tracks and on the device track.
    const char* names[] = {"Enqueue", "Dequeue", "aten::mul", "<built-in method y>", "other"};
    std::string rows;
    for (int i = 0; i < 300; ++i) {
        const std::string start = std::to_string(10000 + (i * 37) % 60);
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(1000 + i * 2003) + ", " + start + ", 5, '" + names[i % 5] + "', 0, " +
                std::to_string(i % 3 == 2 ? 4 : i % 2 + 1) + ", 'cpu_op', " + start + " + 5);";
    }
    // A second Python process, a thread of no process, and Python stack slices: each event
    // takes its pid and tid from its own thread.
    rows += "INSERT INTO process(pid, process_name) VALUES ('9', 'Python');"
            "INSERT INTO thread(track_id, tid, pid) VALUES (5, '70', '9'), (6, '71', '99');";
    for (int i = 0; i < 40; ++i) {
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(2000 + i * 15013) + ", " + std::to_string(10000 + i % 7) + ", 5, 'aten::add', 0, " +
                std::to_string(5 + i % 2) + ", '" + (i % 3 == 0 ? "python_function" : "cpu_op") + "', 10010);";
    }
    Open(rows + "UPDATE slice SET cat = 'python_function' WHERE track_id = 1 AND id % 3 = 0;");
    std::vector<std::string> python;
    for (const auto& event : repo->QueryPythonApiEvents(open)) {
        python.push_back(std::to_string(event.id) + ":" + std::string(event.pid) + ":" + std::string(event.tid));
    }
    const auto tasks = Ids(repo->QueryHardwareTasks(open, {}, {}));
    EXPECT_FALSE(repo->HadFailure());
    const auto expectedPython = FirstColumn(
        path, "SELECT s.id || ':' || t.pid || ':' || (CASE WHEN s.cat = 'python_function' THEN 'python_stack:text:' "
              "ELSE '' END) || t.tid FROM slice s JOIN thread t ON s.track_id = t.track_id JOIN process p "
              "ON t.pid = p.pid WHERE p.process_name = 'Python' AND (s.name LIKE 'Enqueue%' OR "
              "s.name LIKE 'Dequeue%' OR s.name LIKE '<built-in%' OR s.name LIKE 'aten::%') "
              "ORDER BY s.track_id, s.timestamp, s.id");
    const auto expectedTasks = FirstColumn(
        path, "SELECT s.id FROM slice s JOIN thread t ON s.track_id = t.track_id JOIN process p ON t.pid = p.pid "
              "WHERE p.process_name = 'Zorbel Hardware' ORDER BY s.timestamp, s.id");
    EXPECT_GT(expectedPython.size(), 150U);
    EXPECT_EQ(python, expectedPython);
    EXPECT_NE(std::find(python.begin(), python.end(), "2000:9:python_stack:text:70"), python.end());
    EXPECT_GT(expectedTasks.size(), 100U);
    EXPECT_EQ(tasks, expectedTasks);
}

TEST_F(TextKernelE2ERepoTest, FlowPointsReadInPartsAnswerAsTheOrderedStatement)
{
    // Flows spread over several hundred thousand point ids, each ending at two points of the
    // same time: the one on the lower track comes first and is the end, beside flows of other
    // categories; each dequeue has a twin of the same start and a higher id, which the end
    // must not bind to. A flow id stored as a blob makes the read fall back to the ordered
    // statement, a slice start stored as a real the tracks' slices to a statement per track;
    // both must give the same flows.
    std::string rows;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        const std::string start = std::to_string(50000 + i * 10);
        const std::string end = std::to_string(60000 + i * 10);
        const std::string point = std::to_string(5000 + i * 3001);
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(900000 + i) + ", " + start + ", 5, 'Enqueue', 0, 1, 'cpu_op', " + start + " + 5), (" +
                std::to_string(910000 + i) + ", " + end + ", 5, 'Dequeue', 0, 2, 'cpu_op', " + end + " + 5), (" +
                std::to_string(920000 + i) + ", " + end + ", 5, 'launch', 0, 3, 'cpu_op', " + end + " + 5), (" +
                std::to_string(930000 + i) + ", " + end + ", 9, 'Twin', 0, 2, 'cpu_op', " + end + " + 9);";
        rows += "INSERT INTO flow(id, flow_id, name, cat, track_id, timestamp, type) VALUES (" + point + ", 'p" + n +
                "', 'q', 'async_task_queue', 1, " + start + ", 's'), (" + point + " + 1000, 'p" + n +
                "', 'q', 'async_task_queue', 3, " + end + ", 't'), (" + point + " + 2000, 'p" + n +
                "', 'q', 'async_task_queue', 2, " + end + ", 'f');";
        // Flows of no chain category, whose points both roads leave out.
        rows += "INSERT INTO flow(id, flow_id, name, cat, track_id, timestamp, type) VALUES (" + point + " + 1, 'o" + n +
                "', 'q', 'other', 1, " + start + ", 's'), (" + point + " + 1001, 'o" + n + "', 'q', 'other', 2, " +
                end + ", 'f');";
    }
    const auto flowsOf = [this](const std::string& fileRows) { return Describe(FlowsReadAhead(fileRows)); };
    const auto parted = flowsOf(rows);
    EXPECT_EQ(flowsOf(rows + "INSERT INTO flow(id, flow_id, name, cat, track_id, timestamp, type) VALUES "
                             "(999999, X'7a', 'b', 'other', 1, 1, 's');"),
              parted);
    EXPECT_EQ(flowsOf(rows + "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) "
                             "VALUES (990000, 9000000.5, 1, 'far', 0, 1, 'cpu_op', 9000002);"),
              parted);
    EXPECT_GT(parted.size(), 200U);
    EXPECT_NE(std::find(parted.begin(), parted.end(), "p17:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)"), parted.end());
    EXPECT_EQ(std::count_if(parted.begin(), parted.end(), [](const std::string& flow) { return flow[0] == 'o'; }), 0);
}

namespace {

// A slice no thread owns whose name every list's pattern takes: the scan cannot tell how
// SQLite would compare its text track id, so every list is read by its ordered statement.
constexpr const char* STATEMENT_ROAD =
    "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) "
    "VALUES (999999, 10010, 1, 'aten::launch', 0, 'x', 'cpu_op', 10011);";

}  // namespace

TEST_F(TextKernelE2ERepoTest, ScannedListsAnswerAsTheirStatements)
{
    // Ids spread so the scan goes in parts; ties of start on every track; two Python processes,
    // a thread of no process, stack slices; names each list's patterns take or leave by case,
    // place, a NUL (LIKE reads a text up to it) and the stage rules.
    const char* names[] = {"Enqueue", "Dequeue", "aten::mul", "<built-in method y>", "other", "ATEN::upper",
                           "npu::x", "vllm::y"};
    std::string rows = "INSERT INTO process(pid, process_name) VALUES ('9', 'Python');"
                       "INSERT INTO thread(track_id, tid, pid) VALUES (5, '70', '9'), (6, '71', '99');";
    for (int i = 0; i < 400; ++i) {
        const std::string start = std::to_string(10000 + (i * 37) % 60);
        const int track = i % 4 == 3 ? 4 : (i % 3 == 2 ? 5 : i % 2 + 1);
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(1000 + i * 2003) + ", " + start + ", 5, '" + names[i % 8] + "', 0, " +
                std::to_string(track) + ", '" + (i % 5 == 0 ? "python_function" : "cpu_op") + "', " + start + " + 5);";
    }
    const char* vraxNames[] = {"brqopCompileAndExecute", "x brqopCompileAndExecute", "brqnnMatMul", "ZorbelCL@brqnnAdd",
                               "launch", "Node@launch", "launchpad", "XLAUNCHX", "BRQNNupper", "aten::add"};
    for (int i = 0; i < 200; ++i) {
        const std::string start = std::to_string(10000 + (i * 13) % 40);
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(1500 + i * 3001) + ", " + start + ", 3, '" + vraxNames[i % 10] + "', 0, " +
                std::to_string(i % 7 == 0 ? 6 : 3) + ", 'cpu_op', " + start + " + 3);";
    }
    rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES "
            "(990001, 10001, 1, CAST(X'78006272716F70436F6D70696C65416E6445786563757465' AS TEXT), 0, 3, 'cpu_op', "
            "10002), (990002, 10001, 1, CAST(X'6174656E3A3A0078' AS TEXT), 0, 1, 'cpu_op', 10002);";
    struct Case {
        const char* what;
        std::string rows;
    };
    const Case cases[] = {
        {"integer keys", ""},
        {"a Python start of NULL", "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) "
                                   "VALUES (990003, NULL, 1, 'aten::null', 0, 2, 'cpu_op', 10004);"},
        {"a task start stored as a real", "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, "
                                          "end_time) VALUES (990004, 10005.5, 1, 'Kernel', 0, 4, 'cpu_op', 10007);"},
    };
    const auto describe = [](const std::vector<KernelE2EStageEvent>& events) {
        std::vector<std::string> seen;
        for (const auto& event : events) {
            seen.push_back(std::to_string(event.id) + ":" + std::string(event.name) + ":" + std::string(event.stage) +
                           ":" + std::string(event.apiKind) + ":" + std::string(event.pid) + ":" +
                           std::string(event.tid) + ":" + std::to_string(event.startNs) + ":" +
                           std::to_string(event.trackId));
        }
        return seen;
    };
    const auto listsOf = [&](const std::string& fileRows, const KernelE2EQueryWindow& window) {
        trace.reset();
        std::filesystem::remove(path);
        Open(fileRows);
        std::vector<std::vector<std::string>> lists{describe(repo->QueryPythonApiEvents(window)),
                                                    describe(repo->QueryVraxApiEvents(window)),
                                                    describe(repo->QueryHardwareTasks(window, {}, {}))};
        EXPECT_FALSE(repo->HadFailure());
        return lists;
    };
    for (const Case& each : cases) {
        for (const KernelE2EQueryWindow& window : {open, KernelE2EQueryWindow{"0", 10003, 10030}}) {
            SCOPED_TRACE(std::string(each.what) + (window.IsOpen() ? ", open window" : ", closed window"));
            const auto scanned = listsOf(rows + each.rows, window);
            EXPECT_EQ(scanned, listsOf(rows + each.rows + STATEMENT_ROAD, window));
            EXPECT_GT(scanned[0].size(), 40U);
            EXPECT_GT(scanned[1].size(), 20U);
            EXPECT_GT(scanned[2].size(), 20U);
            const auto named = [&scanned](size_t list, const std::string& id) {
                return std::any_of(scanned[list].begin(), scanned[list].end(),
                                   [&id](const std::string& event) { return event.starts_with(id + ":"); });
            };
            EXPECT_TRUE(named(1, "4501"));     // "x brqopCompileAndExecute"
            EXPECT_FALSE(named(1, "990001"));  // the NUL hides the name from LIKE
            EXPECT_EQ(named(0, "990002"), window.IsOpen());
        }
    }
    // The scan's own order against the Python statement's, its names judged case by case.
    const auto python = listsOf(rows, open)[0];
    std::vector<std::string> ids;
    for (const std::string& event : python) {
        ids.push_back(event.substr(0, event.find(':')));
    }
    EXPECT_EQ(ids, FirstColumn(path, "SELECT s.id FROM slice s JOIN thread t ON s.track_id = t.track_id JOIN process "
                                     "p ON t.pid = p.pid WHERE p.process_name = 'Python' AND (s.name GLOB 'Enqueue*' "
                                     "OR s.name GLOB 'Dequeue*' OR s.name GLOB '<built-in*' OR s.name GLOB 'aten::*' "
                                     "OR s.name GLOB 'npu::*' OR s.name GLOB 'vllm::*') "
                                     "ORDER BY s.track_id, s.timestamp, s.id"));
}

// A flow end on a track of no process is bound as well: the scan keeps the slices of the
// processes' tracks only, and the other tracks are read on their own. The ends' events are
// found among those read, by a table of close slice ids or, for a far one, by a map.
TEST_F(TextKernelE2ERepoTest, FlowEndsOffTheProcessesTracksAreBound)
{
    const std::string rows = "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES "
                             "(700, 5000, 100, 'Stray', 0, 9, 'kernel', 5100);"
                             "INSERT INTO flow(flow_id, name, cat, track_id, timestamp, type) VALUES "
                             "('n1', 'n', 'async_npu', 1, 1150, 's'), ('n1', 'n', 'async_npu', 9, 5000, 'f');";
    const std::string farSlice = "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) "
                                 "VALUES (90000000, 1, 1, 'aten::far', 0, 1, 'cpu_op', 2);";
    std::vector<std::vector<std::string>> seen;
    for (const bool parallel : {false, true}) {
        for (const std::string& extra : {std::string(), farSlice}) {
            SCOPED_TRACE(std::string(parallel ? "read ahead" : "one by one") + (extra.empty() ? "" : ", a far id"));
            trace.reset();
            std::filesystem::remove(path);
            Open(rows + extra);
            if (parallel) {
                ASSERT_TRUE(repo->PrepareParallelReads());
                repo->ReadAhead(open);
            }
            const auto python = repo->QueryPythonApiEvents(open);
            const auto tasks = repo->QueryHardwareTasks(open, {}, {});
            seen.push_back(Describe(repo->QueryFlows(open, python, {}, tasks)));
            const auto& flows = seen.back();
            EXPECT_NE(std::find(flows.begin(), flows.end(), "n1:PYTHON_OP(aten::add)>HARDWARE(Stray)"), flows.end());
            EXPECT_NE(std::find(flows.begin(), flows.end(), "q10:ENQUEUE(Enqueue)>DEQUEUE(Dequeue)"), flows.end());
            EXPECT_FALSE(repo->HadFailure());
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 4);
}

// Flows of every shape, their points spread so they are read in parts: each road must bind
// the same ends. A blob flow id sends the read to the ordered statement, the reference.
TEST_F(TextKernelE2ERepoTest, FlowsOfEveryShapeAnswerAsTheOrderedStatement)
{
    std::string rows;
    int64_t pointId = 7;
    const auto point = [&rows, &pointId](const std::string& flowId, const char* cat, int track, int64_t time,
                                         const char* type) {
        pointId += 2999;
        rows += "INSERT INTO flow(id, flow_id, name, cat, track_id, timestamp, type) VALUES (" +
                std::to_string(pointId) + ", " + flowId + ", 'q', '" + cat + "', " + std::to_string(track) + ", " +
                std::to_string(time) + ", '" + type + "');";
    };
    for (int i = 0; i < 60; ++i) {
        const int64_t start = 50000 + i * 10;
        const int64_t end = 70000 + i * 10;
        const std::string n = std::to_string(i);
        rows += "INSERT INTO slice(id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES (" +
                std::to_string(800000 + i) + ", " + std::to_string(start) + ", 5, 'Enqueue', 0, 1, 'cpu_op', " +
                std::to_string(start + 5) + "), (" + std::to_string(810000 + i) + ", " + std::to_string(end) +
                ", 5, 'Dequeue', 0, 2, 'cpu_op', " + std::to_string(end + 5) + ");";
        point("'a" + n + "'", "async_task_queue", 1, start, "s");  // two points
        point("'a" + n + "'", "async_task_queue", 2, end, "f");
        point("'B" + n + "'", "async_task_queue", 2, end, "f");  // the end read first, three points
        point("'B" + n + "'", "async_task_queue", 1, start, "s");
        point("'B" + n + "'", "async_task_queue", 2, end - 1, "t");
        point("'c" + n + "'", "async_task_queue", 1, start, "s");  // tied ends: the lower id is the end
        point("'c" + n + "'", "async_task_queue", 2, end, "f");
        point("'c" + n + "'", "async_task_queue", 2, end, "f");
        point("'d" + n + "'", "async_task_queue", 1, start, "s");  // incomplete
        point("'e" + n + "'", "async_npu", 1, start, "s");  // no slice at its end
        point("'e" + n + "'", "async_npu", 4, 99999999, "f");
        point("'f" + n + "'", "other", 1, start, "s");  // a chain point makes the whole flow read
        point("'f" + n + "'", "async_task_queue", 2, end, "f");
        point("NULL", "async_task_queue", 1, start, "s");  // no flow id: never a flow
        point("''", "async_task_queue", 2, end, "f");
        point("'g" + n + "'", "async_task_queue", 1, 0, "s");  // at time 0, in no slice
        point("'g" + n + "'", "async_task_queue", 2, end, "f");
    }
    const auto flowsOf = [this](const std::string& fileRows) {
        std::vector<std::string> seen;
        for (const auto& flow : FlowsReadAhead(fileRows)) {
            seen.push_back(flow.flowId + ":" + flow.category + ":" + std::to_string(flow.from.id) + "@" +
                           std::to_string(flow.from.startNs) + ">" + std::to_string(flow.to.id) + "@" +
                           std::to_string(flow.to.startNs) + ":" + std::string(flow.to.stage));
        }
        EXPECT_FALSE(repo->HadFailure());
        return seen;
    };
    const auto parted = flowsOf(rows);
    EXPECT_EQ(flowsOf(rows + "INSERT INTO flow(id, flow_id, name, cat, track_id, timestamp, type) VALUES "
                             "(999999, X'7a', 'b', 'other', 1, 1, 's');"),
              parted);
    const auto has = [&parted](const std::string& prefix) {
        return std::any_of(parted.begin(), parted.end(),
                           [&prefix](const std::string& flow) { return flow.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("a7:async_task_queue:800007@50070>810007@70070"));
    EXPECT_TRUE(has("B7:async_task_queue:800007@50070>810007@70070") && has("c7:") && has("f7:other:"));
    EXPECT_FALSE(has("d7:") || has("e7:") || has("g7:") || has(":"));
}
