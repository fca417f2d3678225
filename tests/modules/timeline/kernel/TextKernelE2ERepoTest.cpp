#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/timeline/kernel/TextKernelE2ERepo.h"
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
        repo = std::make_unique<TextKernelE2ERepo>(DataBaseManager::Instance().GetTraceDatabase(FILE_ID), FILE_ID);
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
    const auto flowsOf = [this](const std::string& fileRows) {
        trace.reset();
        std::filesystem::remove(path);
        Open(fileRows);
        EXPECT_TRUE(repo->PrepareParallelReads());
        repo->ReadAhead(open);
        return Describe(repo->QueryFlows(open, {}, {}, {}));
    };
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
