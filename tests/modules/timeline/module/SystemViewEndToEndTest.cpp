// The system-view table commands over the WebSocket: the refusals that need no imported data
// come back with their codes, and after an "import/action" of JSON traces built here every
// layer, the events view, the frequency check and the imported data tables answer the rows
// the traces hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::BackendSession;
using Vorn::Test::ServerProcess;
using Vorn::Test::ReceiveResponse;
using Vorn::Test::WsTestClient;

// Sends all cases over one connection to a server that has imported nothing, one request at a
// time. The rank is unknown in every case, so the code shows which check answered first: bad
// parameters win over the missing data.
TEST(SystemViewEndToEnd, RefusalsWithoutDataCarryTheirCodes)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening());
    WsTestClient client;
    // 101 is the HTTP status "Switching Protocols", which completes the WebSocket handshake.
    ASSERT_EQ(client.Connect(server.Port()), 101);
    struct Case {
        std::string command;
        std::string params;
        int code;
    };
    // The two "unit/systemViewTrace" cases differ only in the page number: page 1 passes the
    // parameter check and ends in 3001 for the unknown rank, while page 0 is refused with 1101
    // before that. Likewise an empty pid gives 1101 and a filled one gets as far as the database.
    const std::vector<Case> cases = {
        {"unit/systemView", R"({"rankId":"nobody","layer":"Ferrow","current":1,"pageSize":10})", 1101},
        {"unit/systemView", R"({"rankId":"nobody","layer":"Python","current":1,"pageSize":1001})", 1101},
        {"unit/systemViewTrace", R"({"rankId":"nobody","layer":"Python","current":1,"pageSize":10})", 3001},
        {"unit/systemViewTrace", R"({"rankId":"nobody","layer":"Python","current":0,"pageSize":10})", 1101},
        {"unit/eventView", R"({"rankId":"nobody","pid":"","currentPage":1,"pageSize":10})", 1101},
        {"unit/eventView", R"({"rankId":"nobody","pid":"1","dbPath":"/no/such.db","currentPage":1,"pageSize":10})",
         3001},
        {"systemView/systemViewFtraceStat", R"({"rankId":"nobody","current":1,"pageSize":10})", 3001},
        {"expertAnalysis/AICoreFreq", R"({"rankId":"nobody"})", 3001},
        {"tableData/nameList", R"({"rankId":"nobody","isZh":false})", 3001},
        {"tableData/detail", R"({"rankId":"nobody","selectKey":0,"pageSize":10,"currentPage":1})", 3001},
    };
    int id = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(client.SendText(Vorn::Test::RequestJson(id++, "timeline", c.command, c.params)));
        const auto response = ReceiveResponse(client, c.command);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(response.has_value()) << c.command;
        EXPECT_FALSE((*response)["result"].GetBool()) << c.params;
        // Checked before the code is read, since rapidjson's operator[] asserts on a member that
        // does not exist.
        ASSERT_TRUE(response->HasMember("error")) << c.params;
        EXPECT_EQ((*response)["error"]["code"].GetInt(), c.code) << c.params;
    }
}

// Rank 0 (device 0: every device process id a multiple of 32) holds framework calls only in a
// "Ferrow" process, kernels, communication operators and two core-frequency samples; rank 1
// holds host calls of "python3" and nothing of the framework layer. Times in microseconds from
// the minimum timestamp, 10 us.
std::string RankZeroTrace()
{
    Vorn::Test::JsonTraceText trace;
    // The earliest event of the trace, so it fixes time zero at 10 us; moving it shifts every
    // expected start time. The name "python3" does not count as the "python" process of the
    // framework layer, which is why aten::add is missing from the expected rows of that layer.
    trace.Process(128, "python3", "CPU").Thread(128, 1, "MainThread").Slice(128, 1, "aten::add", 10, 5, "cpu_op");
    trace.Process(96, "Ferrow").Thread(96, 2, "Ferrow ops");
    // Two calls of op_a last 3 + 5 = 8 us in all and op_b has a single call of 2 us, which are the
    // totals expected for the framework layer.
    trace.Slice(96, 2, "op_a", 12, 3).Slice(96, 2, "op_a", 20, 5).Slice(96, 2, "op_b", 30, 2);
    trace.Process(160, "Zorbel Hardware", "NPU").Thread(160, 5, "Stream 5");
    trace.Slice(160, 5, "MatMul", 15, 4).Slice(160, 5, "MatMul", 25, 6).Slice(160, 5, "Add", 35, 1);
    trace.Process(64, "COMMUNICATION").Thread(64, 0, "Group 1 Communication");
    // The two names differ only after "__", so they fall into one group of 2 calls and 10 + 20 =
    // 30 us.
    trace.Slice(64, 0, "trellop_allReduce__1", 40, 10).Slice(64, 0, "trellop_allReduce__2", 55, 20);
    trace.Raw(R"({"ph":"C","name":"AI Core Freq","pid":160,"tid":0,"ts":15,"args":{"MHz":"1800"}})");
    trace.Raw(R"({"ph":"C","name":"AI Core Freq","pid":160,"tid":0,"ts":30,"args":{"MHz":"1500"}})");
    return trace.Text();
}

// Only a "python3" process, so both the "python" lookup and the one under "Ferrow" find nothing.
// The process id is 4 * 32 + 1, where those of rank 0 leave no remainder.
std::string RankOneTrace()
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(129, "python3", "CPU").Thread(129, 1, "MainThread").Slice(129, 1, "aten::mul", 10, 5, "cpu_op");
    return trace.Text();
}

// Extra data tables as another tool leaves them in an imported rank's database.
constexpr const char* DATA_TABLES = R"SQL(
CREATE TABLE data_table (id INTEGER PRIMARY KEY, name TEXT, view_name TEXT);
CREATE TABLE translate (key TEXT, value_en TEXT, value_zh TEXT);
CREATE TABLE data_link (source_name TEXT, target_table TEXT, target_name TEXT);
CREATE TABLE step_summary (step INTEGER, phase TEXT, duration INTEGER);
INSERT INTO data_table VALUES (1, 'step_summary', 'Steps');
INSERT INTO translate VALUES ('Steps', 'Step summary', 'step zh');
INSERT INTO data_link VALUES ('stepId', 'step_summary', 'step');
INSERT INTO step_summary VALUES (1, 'forward', 30), (1, 'backward', 50), (2, 'forward', 31);
)SQL";

// (name, numberCalls, totalTime) of each row.
using StatRows = std::vector<std::tuple<std::string, int64_t, double>>;
// (name, startTime, duration) of each row.
using TraceRows = std::vector<std::tuple<std::string, uint64_t, double>>;

// GoogleTest builds a new fixture for each test, so each has its own folder, backend and import.
// That matters because one test adds tables to the database of rank 0. Layer fetches a page, and
// Statistics or Slices turns it into tuples, so that whole pages are compared at once, order
// included.
class SystemViewImportedEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // finished import and a known database path.
        ASSERT_TRUE(backend.IsReady());
        Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, RankZeroTrace());
        Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run1", 1, RankOneTrace());
        const auto messages = backend.Import("job", data.Path() / "job");
        ASSERT_EQ(BackendSession::Cards(messages), (std::vector<std::string>{"0", "1"})) << backend.Server().ReadLog();
        // The first message is the answer to the import, and its result lists the cards with their
        // database paths. The card is looked up by rank rather than by position.
        const auto& cards = messages.front().json["body"]["result"];
        for (const auto& card : cards.GetArray()) {
            if (std::string(card["rankId"].GetString()) == "0") {
                rankZeroDb = card["dbPath"].GetString();
            }
        }
        ASSERT_FALSE(rankZeroDb.empty());
    }

    // One page of a layer, the given way: "unit/systemView" rows, or the rows' count.
    rapidjson::Document Layer(const std::string& command, const std::string& rank, const std::string& layer,
                              const std::string& orderBy = "name")
    {
        // The arguments are pasted into the JSON unescaped, so they must not contain quotes or
        // backslashes. One page of 10 holds all rows of any layer in these traces, the largest
        // having three.
        auto answer = backend.Ask(command, R"({"rankId":")" + rank + R"(","layer":")" + layer +
                                               R"(","current":1,"pageSize":10,"orderBy":")" + orderBy +
                                               R"(","order":"ascend"})");
        // Not an ASSERT, which GoogleTest allows only in functions returning void.
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << layer << BackendSession::Text(answer);
        return answer;
    }

    // Reads the grouped rows of "unit/systemView". Comparing the totals exactly as doubles works
    // because the traces use whole microseconds, which a double holds without rounding.
    static StatRows Statistics(const rapidjson::Document& answer)
    {
        StatRows rows;
        for (const auto& row : answer["body"]["systemViewDetails"].GetArray()) {
            rows.emplace_back(row["name"].GetString(), row["numberCalls"].GetInt64(), row["totalTime"].GetDouble());
        }
        return rows;
    }

    // Reads the single slices of "unit/systemViewTrace". The units differ within a row: the start
    // is in nanoseconds from time zero and the duration in microseconds, so a slice at ts 15
    // lasting 4 becomes {5000, 4.0}.
    static TraceRows Slices(const rapidjson::Document& answer)
    {
        TraceRows rows;
        for (const auto& row : answer["body"]["systemViewDetails"].GetArray()) {
            rows.emplace_back(row["name"].GetString(), row["startTime"].GetUint64(), row["duration"].GetDouble());
        }
        return rows;
    }

    // Declared before the backend, so it is destroyed after it: the folder outlives the process
    // that has its files open.
    Vorn::Test::TempDir data{"pendrask-system-view"};
    BackendSession backend;
    std::string rankZeroDb;
};

TEST_F(SystemViewImportedEndToEnd, EveryAdmittedLayerAnswersItsRows)
{
    // No "python" process: the framework layer is asked again under "Ferrow" and answers its rows.
    EXPECT_EQ(Statistics(Layer("unit/systemView", "0", "Python")),
              (StatRows{{"op_a", 2, 8.0}, {"op_b", 1, 2.0}}));
    // Neither process: an empty page, not a failure.
    for (const char* command : {"unit/systemView", "unit/systemViewTrace"}) {
        // An imported rank without the process succeeds with no rows, unlike the unknown rank
        // above, which is refused with 3001 for the same layer.
        const auto empty = Layer(command, "1", "Python");
        EXPECT_TRUE(empty["body"]["systemViewDetails"].Empty()) << command;
        EXPECT_EQ(empty["body"]["count"].GetInt64(), 0) << command;
    }
    // Rows come in name order, the default of Layer. MatMul adds up 4 + 6 = 10 us over its two
    // calls.
    EXPECT_EQ(Statistics(Layer("unit/systemView", "0", "Zorbel Hardware")),
              (StatRows{{"Add", 1, 1.0}, {"MatMul", 2, 10.0}}));
    // Ordered by start time, the slices stay separate. Trace times 15, 25 and 35 us less the
    // minimum of 10 give 5000, 15000 and 25000 ns.
    const auto kernels = Layer("unit/systemViewTrace", "0", "Zorbel Hardware", "startTime");
    EXPECT_EQ(Slices(kernels), (TraceRows{{"MatMul", 5000, 4.0}, {"MatMul", 15000, 6.0}, {"Add", 25000, 1.0}}));
    EXPECT_EQ(kernels["body"]["count"].GetInt64(), 3);
    // Operators grouped by their name before "__".
    EXPECT_EQ(Statistics(Layer("unit/systemView", "0", "COMMUNICATION")), (StatRows{{"trellop_allReduce", 2, 30.0}}));
    // These layers are admitted although the trace has no process for them: Layer still expects
    // success, and the page is empty. "Ferrow" as a layer name, in contrast, is refused with 1101.
    EXPECT_EQ(Statistics(Layer("unit/systemView", "0", "VRAX")), StatRows{});
    EXPECT_EQ(Statistics(Layer("unit/systemView", "0", "CCU")), StatRows{});
}

// The order of steps matters in the second half: the list of data tables is first asked for while
// the database has none, and only then are the tables written.
TEST_F(SystemViewImportedEndToEnd, EventsFrequencyAndDataTablesAnswerTheirRows)
{
    // Events are listed one by one, so MatMul appears twice, in order of start.
    const auto events = backend.Ask("unit/eventView", R"({"rankId":"0","pid":"160","processName":"Zorbel Hardware",)"
                                                      R"("currentPage":1,"pageSize":10,"orderBy":"start",)"
                                                      R"("order":"ascend"})");
    ASSERT_TRUE(events.IsObject() && events["result"].GetBool()) << BackendSession::Text(events);
    std::vector<std::string> names;
    for (const auto& row : events["body"]["eventDetails"].GetArray()) {
        names.emplace_back(row["name"].GetString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"MatMul", "MatMul", "Add"})) << BackendSession::Text(events);
    EXPECT_EQ(events["body"]["count"].GetInt64(), 3);

    // 1800 MHz down to 1500 MHz: a drop of 16 %.
    const auto frequency = backend.Ask("expertAnalysis/AICoreFreq", R"({"rankId":"0"})");
    ASSERT_TRUE(frequency.IsObject() && frequency["result"].GetBool()) << BackendSession::Text(frequency);
    // (1800 - 1500) / 1800 is 16.67 %, and the answer drops the fraction instead of rounding up to
    // 17.
    EXPECT_EQ(frequency["body"]["percent"].GetUint64(), 16u);
    EXPECT_TRUE(frequency["body"]["hasProblem"].GetBool());

    // A database without the data tables answers with an empty list, not a failure.
    const auto none = backend.Ask("tableData/nameList", R"({"rankId":"0","isZh":false})");
    ASSERT_TRUE(none.IsObject() && none["result"].GetBool());
    EXPECT_TRUE(none["body"]["layers"].Empty());
    // Written straight into the database while the backend is running; the next request must see
    // the tables without a new import.
    Vorn::Test::WriteSqlDatabase(rankZeroDb, DATA_TABLES);
    const auto tables = backend.Ask("tableData/nameList", R"({"rankId":"0","isZh":false})");
    ASSERT_TRUE(tables.IsObject() && tables["result"].GetBool());
    // The name is the view_name of data_table, and the description is its translation from
    // value_en, because isZh is false.
    ASSERT_EQ(tables["body"]["layers"].Size(), 1u) << BackendSession::Text(tables);
    EXPECT_STREQ(tables["body"]["layers"][0]["name"].GetString(), "Steps");
    EXPECT_STREQ(tables["body"]["layers"][0]["description"].GetString(), "Step summary");

    // The key is a position counted from 0, not the id, which is 1 for this table. The durations
    // in descending order are 50, 31 and 30, so a page of 2 holds the first two, while totalNum
    // still counts all three.
    const auto byPosition = backend.Ask("tableData/detail", R"({"rankId":"0","selectKey":0,"pageSize":2,)"
                                                            R"("currentPage":1,"orderBy":"duration","order":"descend"})");
    ASSERT_TRUE(byPosition.IsObject() && byPosition["result"].GetBool());
    EXPECT_EQ(byPosition["body"]["totalNum"].GetInt64(), 3);
    ASSERT_EQ(byPosition["body"]["tableData"].Size(), 2u) << BackendSession::Text(byPosition);
    EXPECT_STREQ(byPosition["body"]["tableData"][0]["phase"].GetString(), "backward");
    // Cell values arrive as text, even from an INTEGER column.
    EXPECT_STREQ(byPosition["body"]["tableData"][1]["duration"].GetString(), "31");
    // No table is selected by key here. step_summary has no column "stepId"; data_link maps that
    // name to its column "step". The condition step = 1 then matches the forward and backward rows
    // but not the one of step 2.
    const auto linked = backend.Ask("tableData/detail", R"({"rankId":"0","type":"1","pageSize":10,"currentPage":1,)"
                                                        R"("equalConditions":[{"col":"stepId","content":"1"}]})");
    ASSERT_TRUE(linked.IsObject() && linked["result"].GetBool());
    EXPECT_EQ(linked["body"]["totalNum"].GetInt64(), 2) << BackendSession::Text(linked);
}

// A trace with scheduler data: "Process Scheduling" lanes are tasks ("comm:pid"), "CPU
// Scheduling" lanes CPUs. Times in microseconds.
std::string FtraceTrace()
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "CPU Scheduling").Process(2, "Process Scheduling");
    // Lanes have text ids here, and args must be a complete JSON object, as it is pasted in
    // unchanged.
    const auto slice = [&trace](int pid, const std::string& tid, const std::string& name, int ts, int dur,
                                const std::string& args) {
        trace.Raw(R"({"ph":"X","name":")" + name + R"(","pid":)" + std::to_string(pid) + R"(,"tid":")" + tid +
                  R"(","ts":)" + std::to_string(ts) + R"(,"dur":)" + std::to_string(dur) + R"(,"args":)" + args +
                  "}");
    };
    // Gives bash 5000 ns running and 3000 ns sleeping on CPU 0; the statistics are in nanoseconds.
    slice(2, "bash:100", "Running", 10, 5, R"({"cpu":"0"})");
    slice(2, "bash:100", "Sleeping", 20, 3, R"({"cpu":"0"})");
    slice(2, "zsh:7", "Running", 10, 2, R"({"cpu":"1"})");
    // Interrupts sit on a CPU lane and are charged to the task named in their args. This one
    // counts as a hard interrupt of bash with 1000 ns, and the next as a soft one.
    slice(1, "CPU 0", "irq", 11, 1, R"({"task":"bash:100","name":"timer"})");
    slice(1, "CPU 0", "softirq", 13, 1, R"({"task":"bash:100","action":"NET_RX"})");
    // Counts as one context switch of the task being switched out, bash with pid 100. Its own
    // duration of 1 us appears in no column.
    slice(1, "CPU 0", "sched_switch", 31, 1, R"({"prev_comm":"bash","prev_pid":"100","prev_state":"S"})");
    return trace.Text();
}

// The statistics are written by the import's ftrace units, after the rank's parse.
TEST(SystemViewFtraceEndToEnd, TaskStatisticsOfAnImportedTraceComeInPages)
{
    Vorn::Test::TempDir data{"pendrask-ftrace-stat"};
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, FtraceTrace());
    auto messages = backend.Import("job", data.Path() / "job");
    ASSERT_EQ(BackendSession::Cards(messages), std::vector<std::string>{"0"}) << backend.Server().ReadLog();
    const std::string db = messages.front().json["body"]["result"][0]["dbPath"].GetString();
    // Recognises the message that the interrupt aggregation has finished, the unit this test waits
    // for before it asks for statistics.
    const auto aggregated = [](const Vorn::Test::NamedMessage& message) {
        return message.name == "parse/unitCompleted" &&
               std::string(message.json["body"]["unitName"].GetString()) == "FTRACE_IRQ_AGGREGATION";
    };
    // The messages collected during the import are searched first, since the unit may already have
    // finished by then and waiting for its message again would fail. Other units send the same
    // message name, so the loop goes on until the right one is among them.
    while (std::none_of(messages.begin(), messages.end(), aggregated)) {
        auto more = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "parse/unitCompleted");
        ASSERT_FALSE(more.empty()) << backend.Server().ReadLog();
        std::move(more.begin(), more.end(), std::back_inserter(messages));
    }

    // The caller passes further JSON members without the outer braces; they follow the rank id.
    // The database path goes along as a separate argument of Ask.
    const auto page = [&backend, &db](const std::string& more) {
        auto answer = backend.Ask("systemView/systemViewFtraceStat", R"({"rankId":"0",)" + more + "}", db);
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
        return answer;
    };
    // comm|pid|cpu|running|sleeping|context switches|soft irqs|soft time|hard irqs|hard time
    const auto rows = [](const rapidjson::Document& answer) {
        std::vector<std::string> out;
        for (const auto& row : answer["body"]["data"].GetArray()) {
            std::string line;
            for (const char* key : {"comm", "pid", "cpu", "running", "sleeping", "context_switch_count",
                                    "soft_irq_count", "soft_irq_duration", "hard_irq_count", "hard_irq_duration"}) {
                // All values are read as strings, the counts and durations too. The separator is
                // left out only while the line is still empty, that is before comm.
                line += std::string(line.empty() ? "" : "|") + row[key].GetString();
            }
            out.push_back(line);
        }
        return out;
    };
    // Running time in descending order puts bash with 5000 ns before zsh with 2000. The zeros of
    // zsh show that a task without interrupts or switches still gets a full row.
    const auto all = page(R"("current":1,"pageSize":10,"orderBy":"running","order":"descend")");
    EXPECT_EQ(rows(all), (std::vector<std::string>{"bash|100|0|5000|3000|1|1|1000|1|1000", "zsh|7|1|2000|0|0|0|0|0|0"}))
        << BackendSession::Text(all);
    EXPECT_EQ(all["body"]["count"].GetUint64(), 2u);
    // In order of comm, bash fills the first page of one row and zsh the second. The count stays
    // 2, as it covers all rows and not just the page.
    const auto second = page(R"("current":2,"pageSize":1,"orderBy":"comm","order":"ascend")");
    EXPECT_EQ(rows(second), std::vector<std::string>{"zsh|7|1|2000|0|0|0|0|0|0"});
    EXPECT_EQ(second["body"]["count"].GetUint64(), 2u);
    // Each filter is a JSON text of its own, as the front end sends it.
    const auto filtered =
        page(R"("current":1,"pageSize":10,"filterCondition":["{\"columnName\":\"comm\",\"value\":\"zs\"}"])");
    // The value "zs" finds "zsh", so a filter matches part of a name. Here the count follows the
    // filter and drops to 1.
    EXPECT_EQ(rows(filtered), std::vector<std::string>{"zsh|7|1|2000|0|0|0|0|0|0"});
    EXPECT_EQ(filtered["body"]["count"].GetUint64(), 1u);
}

}  // namespace
