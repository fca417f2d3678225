// The AI CPU, operator-library, dispatch and optimizer advice over the WebSocket, after an
// "import/action" of a generated profiler database and of a JSON trace with its kernel table.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

// These texts are compared in full with the note column, so a change of wording in the backend has
// to be repeated here.
const char* REPLACE_INDEXPUT = "Try to replace indexput operator with equivalent operator.";
// The bound is strict: in the tests below a kernel of 25 us gets this note and one of exactly 20
// us gets an empty one.
const char* DURATION_NOTE = "Duration exceeds 20 us, and modify code to avoid AI CPU operator";
// Appears twice in the expected note of the cast kernel, once for the input types and once for the
// output types.
const char* CAST_LIST = "float,float32,float16,bool,int32,uint32,int64,uint64,uint8,dt_bf16";
// The commands that take the same paged query; the parameter and bad-input tests run each of their
// cases against all of them.
const char* const COMMANDS[] = {"advisor/aicpu_operator", "advisor/brqnn_operator", "advisor/operatorDispatch",
                                "advisor/affinity_optimizer"};

// Session from 500 ns. Device 0 only. String ids:
//   1 AI_CPU 2 AI_CORE; types 10 indexput 11 nonzero 12 cast 13 equal 14 Cast 15 MatMul;
//   data types 20 FLOAT16 21 INT8 22 BOOL 23 INT16 24 FLOAT 25 INT64; 30.. kernel names;
//   40 brqnnMatMul 41 brqnnAdd 42 BrqnnConv; 50 vraxbrqopCompileAndExecute;
//   51 Optimizer.step#Adam.step 52 Optimizer.step#Foo.step
const char* STRINGS = R"SQL(
INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (500, 900000);
INSERT INTO HOST_INFO(hostUid, hostName) VALUES ('uid1', 'host-k');
INSERT INTO NPU_INFO(id, name) VALUES (0, 'NPU 0');
INSERT INTO ENUM_API_TYPE(id, name) VALUES (5000, 'runtime');
INSERT INTO STRING_IDS(id, value) VALUES (1, 'AI_CPU'), (2, 'AI_CORE'), (10, 'indexput'), (11, 'nonzero'),
    (12, 'cast'), (13, 'equal'), (14, 'Cast'), (15, 'MatMul'), (20, 'FLOAT16'), (21, 'INT8'), (22, 'BOOL'),
    (23, 'INT16'), (24, 'FLOAT'), (25, 'INT64'), (30, 'k_indexput'), (31, 'k_nonzero'), (32, 'k_cast'),
    (33, 'k_equal25'), (34, 'k_equal20'), (35, 'k_Cast'), (36, 'k_equal_short'), (37, 'k_core'),
    (40, 'brqnnMatMul'), (41, 'brqnnAdd'), (42, 'BrqnnConv'), (50, 'vraxbrqopCompileAndExecute'),
    (51, 'Optimizer.step#Adam.step'), (52, 'Optimizer.step#Foo.step');
)SQL";

// One kernel run. Times are in nanoseconds, and core, type, name, input and output are ids that
// must exist in STRINGS.
struct Task {
    int64_t id, start, duration;
    int stream, core, type, name, input, output;
};

// Writes two rows tied together by globalTaskId: the timing goes to TASK, and the names and types
// to COMPUTE_TASK_INFO. Ids must therefore be unique in the database. The connection ids start
// above 100000, clear of the small ones that AdvisorSql gives to the runtime and framework calls.
std::string TaskSql(const Task& task)
{
    const std::string id = std::to_string(task.id);
    return "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
           "streamId, taskId, modelId, depth) VALUES (" +
           std::to_string(task.start) + ", " + std::to_string(task.start + task.duration) + ", 0, " +
           std::to_string(100000 + task.id) + ", " + id + ", 40, 0, 0, " + std::to_string(task.stream) + ", " + id +
           ", 0, 0);\nINSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, taskType, opType, inputDataTypes, "
           "outputDataTypes) VALUES (" +
           std::to_string(task.name) + ", " + id + ", 1, " + std::to_string(task.core) + ", " +
           std::to_string(task.type) + ", " + std::to_string(task.input) + ", " + std::to_string(task.output) + ");\n";
}

// AI CPU kernels 1-7 (stream 3), from 1000 ns:
//   indexput FLOAT, nonzero FLOAT16->INT64, cast FLOAT16->INT8, equal FLOAT16->BOOL 25 us,
//   equal 20 us, Cast INT16 30 us, equal 10 ns (too short to list), and an AI_CORE cast.
// Library calls (stream 6): brqnnMatMul 20 times from 200000 every 1000 ns, brqnnAdd 19 times
// from 300000, BrqnnConv 20 times from 400000. Runtime calls: `dispatchCalls` compile-and-
// execute calls from 500000 every 100 ns. Framework calls: ten Adam steps from 600000 every
// 1000 ns (100 ns each) and one unlisted step.
std::string AdvisorSql(int dispatchCalls, bool withFrameworkCalls)
{
    std::string sql = STRINGS;
    // Row 8 is the AI_CORE cast. At 90000 ns it is the longest of these kernels, so it would lead
    // a descending sort by duration if the query let it in.
    const std::vector<Task> aiCpu = {
        {1, 1000, 100, 3, 1, 10, 30, 24, 24},       {2, 2000, 100, 3, 1, 11, 31, 20, 25},
        {3, 3000, 100, 3, 1, 12, 32, 20, 21},       {4, 4000, 25000, 3, 1, 13, 33, 20, 22},
        {5, 40000, 20000, 3, 1, 13, 34, 20, 22},    {6, 70000, 30000, 3, 1, 14, 35, 23, 23},
        {7, 110000, 10, 3, 1, 13, 36, 20, 22},      {8, 120000, 90000, 3, 2, 12, 37, 20, 21},
    };
    for (const Task& task : aiCpu) {
        sql += TaskSql(task);
    }
    // Starts at 100 to stay clear of the ids 1 to 8 used above.
    int64_t id = 100;
    // Each entry is name id, number of calls and first start. Twenty calls are enough for advice
    // and 19 are not, so brqnnMatMul and brqnnAdd sit on either side of the limit. BrqnnConv has
    // enough calls, yet the query is expected to leave it out.
    for (const auto& [name, count, first] : std::vector<std::tuple<int, int, int64_t>>{
             {40, 20, 200000}, {41, 19, 300000}, {42, 20, 400000}}) {
        for (int i = 0; i < count; ++i) {
            sql += TaskSql({id++, first + 1000 * i, 100, 6, 2, 15, name, 24, 24});
        }
    }
    // Call i starts at 500000 + 100 * i and lasts 10 ns. The 7 and the 5000 come back as pid and
    // tid in the dispatch answer.
    for (int i = 0; i < dispatchCalls; ++i) {
        sql += "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES (" +
               std::to_string(500000 + 100 * i) + ", " + std::to_string(500010 + 100 * i) + ", 5000, 7, " +
               std::to_string(i + 1) + ", 50, 0);\n";
    }
    // Must match the schema: without framework calls ImportProfiler leaves the PYTORCH_API table
    // out, and these inserts would have no table to go to.
    if (withFrameworkCalls) {
        // Runs eleven times: 0 to 9 are the Adam steps (string 51) and 10 is the unlisted one
        // (string 52).
        for (int i = 0; i <= 10; ++i) {
            sql += "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES (" +
                   std::to_string(600000 + 1000 * i) + ", " + std::to_string(600100 + 1000 * i) + ", 9, 50001, " +
                   std::to_string(i + 1) + ", " + (i < 10 ? "51" : "52") + ", 0);\n";
        }
    }
    return sql;
}

// Each test gets its own folder and backend session. A test imports first, which fills rank and
// dbPath; Page then puts that rank into the query, Ask sends it, and the static helpers read the
// answer.
class AdvisorOperatorEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // backend that is ready.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // Builds the database in a folder tree and imports the tree's root. extraSql runs after the
    // standard rows, so it can update them.
    bool ImportProfiler(int dispatchCalls = 20, bool withFrameworkCalls = true, const std::string& extraSql = "")
    {
        const fs::path path = data.Path() / "job" / "node" / "dravik_1.db";
        fs::create_directories(path.parent_path());
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        if (!withFrameworkCalls) {
            options.omittedTables.insert("PYTORCH_API");
        }
        Vorn::Test::ProfilerDbBuilder builder;
        builder.Schema(options).Sql(AdvisorSql(dispatchCalls, withFrameworkCalls)).Sql(extraSql).Build(path);
        return Import(data.Path() / "job");
    }

    // Returns false when the import yields no card. Otherwise the first card becomes the rank of
    // later queries. The database path is taken from the first message if that has a result; if
    // not, dbPath stays as it was.
    bool Import(const fs::path& folder)
    {
        const auto messages = backend.Import("job", folder);
        const auto cards = BackendSession::Cards(messages);
        if (cards.empty()) {
            return false;
        }
        rank = cards.front();
        if (!messages.empty() && messages.front().json["body"].HasMember("result")) {
            dbPath = messages.front().json["body"]["result"][0]["dbPath"].GetString();
        }
        return true;
    }

    // Gives the last message received for the command. If none came the answer is a null value,
    // which is why Succeeded and ErrorCode look at IsObject first.
    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        const auto messages = backend.SendUntil("advisor", command, params, command);
        rapidjson::Document answer;
        if (!messages.empty()) {
            // A deep copy into the answer's own allocator: the messages, and the memory their
            // values live in, are gone when this function returns.
            answer.CopyFrom(messages.back().json, answer.GetAllocator());
        }
        return answer;
    }

    // Values are spliced in without escaping, so a caller who wants a quote inside orderBy has to
    // pass it already escaped for JSON. With both times left at 0 the query is not narrowed to a
    // window.
    std::string Page(const std::string& orderBy, const std::string& order, int current, int pageSize,
                     uint64_t start = 0, uint64_t end = 0) const
    {
        return R"({"rankId":")" + rank + R"(","current":)" + std::to_string(current) + R"(,"pageSize":)" +
               std::to_string(pageSize) + R"(,"orderBy":")" + orderBy + R"(","order":")" + order +
               R"(","startTime":)" + std::to_string(start) + R"(,"endTime":)" + std::to_string(end) + "}";
    }

    static bool Succeeded(const rapidjson::Value& answer)
    {
        return answer.IsObject() && answer.HasMember("result") && answer["result"].GetBool();
    }
    // 0 means that there is no error member, which is also the case when no answer came. A test
    // that expects 0 should therefore check Succeeded or IsObject as well.
    static int ErrorCode(const rapidjson::Value& answer)
    {
        return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
    }
    // Numbers are turned into text so that string and number columns compare with the same kind of
    // list. A member that is not a string must be an unsigned integer, and the answer must have a
    // data array, so check Succeeded first.
    static std::vector<std::string> Column(const rapidjson::Value& answer, const char* member)
    {
        std::vector<std::string> values;
        for (const auto& row : answer["body"]["data"].GetArray()) {
            values.push_back(row[member].IsString() ? row[member].GetString()
                                                    : std::to_string(row[member].GetUint64()));
        }
        return values;
    }

    // Declared before the backend, so it is destroyed after it: the session ends before the folder
    // with its databases goes.
    Vorn::Test::TempDir data{"pendrask-advisor-op-e2e"};
    BackendSession backend;
    std::string rank;
    // Answers must repeat this path, and later tests write to the file or remove it.
    std::string dbPath;
};

// Of the seven AI CPU kernels six are listed. The 10 ns one is left out, as is the cast that ran
// on AI_CORE.
TEST_F(AdvisorOperatorEndToEnd, AiCpuOverAProfilerDatabase)
{
    ASSERT_TRUE(ImportProfiler()) << backend.Server().ReadLog();
    const auto answer = Ask("advisor/aicpu_operator", Page("startTime", "ascend", 1, 10));
    ASSERT_TRUE(Succeeded(answer)) << BackendSession::Text(answer);
    EXPECT_EQ(Column(answer, "name"),
              (std::vector<std::string>{"k_indexput", "k_nonzero", "k_cast", "k_equal25", "k_equal20", "k_Cast"}));
    // The cast writes INT8, which is not in the list, and gets the type note. The kernel of type
    // "Cast" uses INT16, also not in the list, but gets only the duration note for its 30 us. The
    // equal of exactly 20 us is listed with an empty note.
    EXPECT_EQ(Column(answer, "note"),
              (std::vector<std::string>{REPLACE_INDEXPUT,
                                        "Try to replace nonzero operator with equivalent operator.",
                                        std::string("The input/output data type is not supported, and maybe you can "
                                                    "convert its type to meet the requirements: input data type, ") +
                                            CAST_LIST + "; output data type, " + CAST_LIST,
                                        DURATION_NOTE, "", DURATION_NOTE}));
    EXPECT_EQ(answer["body"]["count"].GetUint64(), 6u);
    EXPECT_EQ(answer["body"]["dbPath"].GetString(), dbPath);
    const auto& first = answer["body"]["data"][0];
    EXPECT_STREQ(first["pid"].GetString(), "Zorbel Hardware");
    EXPECT_STREQ(first["tid"].GetString(), "3");
    EXPECT_STREQ(first["rankId"].GetString(), rank.c_str());
    EXPECT_EQ(answer["body"]["data"][3]["duration"].GetUint64(), 25000u);
    // Compares a difference, because start times are answered relative to the start of the
    // session: 2000 - 1000 gives 1000 whatever the base is.
    EXPECT_EQ(answer["body"]["data"][1]["startTime"].GetUint64() - first["startTime"].GetUint64(), 1000u);

    // One page against the count; past the end nothing, with the full count.
    const auto second = Ask("advisor/aicpu_operator", Page("startTime", "ascend", 2, 4));
    // Page 2 of size 4 begins at the fifth of the six rows, so two are left.
    EXPECT_EQ(Column(second, "name"), (std::vector<std::string>{"k_equal20", "k_Cast"}));
    EXPECT_EQ(second["body"]["count"].GetUint64(), 6u);
    const auto past = Ask("advisor/aicpu_operator", Page("startTime", "ascend", 3, 4));
    ASSERT_TRUE(Succeeded(past));
    EXPECT_EQ(past["body"]["data"].Size(), 0u);
    EXPECT_EQ(past["body"]["count"].GetUint64(), 6u);

    // Only "ascend" sorts smallest first; an unknown column sorts by duration.
    const struct {
        const char* orderBy;
        const char* order;
        const char* first;
    } sorts[] = {{"duration", "ascend", "100"},  {"duration", "descend", "30000"}, {"duration", "ASC", "30000"},
                 {"duration", "asc", "30000"},   {"Duration", "ascend", "100"},    {"type", "descend", "30000"}};
    // The expected ends also prove the filter: ascending begins with 100 and not with the 10 ns
    // kernel, and descending begins with 30000 and not with the 90000 ns AI_CORE cast.
    for (const auto& sort : sorts) {
        const auto sorted = Ask("advisor/aicpu_operator", Page(sort.orderBy, sort.order, 1, 10));
        ASSERT_TRUE(Succeeded(sorted)) << sort.orderBy << " " << sort.order;
        EXPECT_EQ(Column(sorted, "duration").front(), sort.first) << sort.orderBy << " " << sort.order;
    }
}

TEST_F(AdvisorOperatorEndToEnd, LibraryDispatchAndOptimizerOverAProfilerDatabase)
{
    ASSERT_TRUE(ImportProfiler()) << backend.Server().ReadLog();
    const auto library = Ask("advisor/brqnn_operator", Page("startTime", "ascend", 1, 100));
    ASSERT_TRUE(Succeeded(library)) << BackendSession::Text(library);
    // Only the brqnnMatMul calls make up this number; the 19 brqnnAdd and the 20 BrqnnConv calls
    // add nothing.
    EXPECT_EQ(library["body"]["count"].GetUint64(), 20u);
    for (const auto& row : library["body"]["data"].GetArray()) {
        EXPECT_STREQ(row["name"].GetString(), "brqnnMatMul");
        EXPECT_STREQ(row["note"].GetString(), "");
        EXPECT_STREQ(row["tid"].GetString(), "6");
    }
    // Three of the twenty in a window (relative to the session start at 500 ns).
    const uint64_t first = library["body"]["data"][0]["startTime"].GetUint64();
    // Calls start every 1000 ns, so those at first, first + 1000 and first + 2000 fall inside. The
    // third ends at first + 2100, after the window closes at first + 2050, and is still counted.
    // The fourth starts too late.
    const auto window = Ask("advisor/brqnn_operator", Page("startTime", "ascend", 1, 100, first - 500, first + 2050));
    ASSERT_TRUE(Succeeded(window)) << BackendSession::Text(window);
    EXPECT_EQ(window["body"]["count"].GetUint64(), 3u);

    // Page 3 of size 8 skips 16 calls, so rows 17 to 20 remain.
    const auto dispatch = Ask("advisor/operatorDispatch", Page("startTime", "ascend", 3, 8));
    ASSERT_TRUE(Succeeded(dispatch)) << BackendSession::Text(dispatch);
    EXPECT_EQ(dispatch["body"]["count"].GetUint64(), 20u);
    ASSERT_EQ(dispatch["body"]["data"].Size(), 4u);
    const auto& call17 = dispatch["body"]["data"][0];
    EXPECT_STREQ(call17["name"].GetString(), "vraxbrqopCompileAndExecute");
    EXPECT_STREQ(call17["note"].GetString(),
                 "Please use `plusket.npu.set_compile_mode(jit_compile=False)` to disable jit compile in dynamic "
                 "shape usage.");
    EXPECT_STREQ(call17["pid"].GetString(), "7");
    EXPECT_STREQ(call17["tid"].GetString(), "5000");
    // From call 17 to call 20 there are three steps of 100 ns.
    EXPECT_EQ(dispatch["body"]["data"][3]["startTime"].GetUint64() - call17["startTime"].GetUint64(), 300u);

    // Ten steps in pages of four give 4, 4 and 2 rows, then an empty page that still succeeds and
    // carries the full count. The eleventh step, Foo, is not counted.
    for (const auto& [current, rows] : std::vector<std::pair<int, size_t>>{{1, 4}, {3, 2}, {4, 0}}) {
        const auto steps = Ask("advisor/affinity_optimizer", Page("startTime", "ascend", current, 4));
        ASSERT_TRUE(Succeeded(steps)) << BackendSession::Text(steps);
        EXPECT_EQ(steps["body"]["count"].GetUint64(), 10u);
        EXPECT_EQ(steps["body"]["data"].Size(), rows) << current;
        EXPECT_EQ(steps["body"]["dbPath"].GetString(), dbPath);
        for (const auto& row : steps["body"]["data"].GetArray()) {
            EXPECT_STREQ(row["originOptimizer"].GetString(), "Optimizer.step#Adam.step");
            EXPECT_STREQ(row["replaceOptimizer"].GetString(), "plusket.optim.NpuFusedAdam");
            EXPECT_STREQ(row["tid"].GetString(), "pytorch");
            EXPECT_STREQ(row["pid"].GetString(), "9");
            EXPECT_EQ(row["duration"].GetUint64(), 100u);
        }
    }
}

// Contrasts two ways of having nothing to show: too few calls is a success with no rows and a line
// in the log, whereas an absent table is an error.
TEST_F(AdvisorOperatorEndToEnd, NineteenDispatchCallsGiveNoAdviceAndNoFrameworkTableFails)
{
    ASSERT_TRUE(ImportProfiler(19, false)) << backend.Server().ReadLog();
    const auto dispatch = Ask("advisor/operatorDispatch", Page("startTime", "ascend", 1, 8));
    ASSERT_TRUE(Succeeded(dispatch)) << BackendSession::Text(dispatch);
    EXPECT_EQ(dispatch["body"]["count"].GetUint64(), 0u);
    EXPECT_EQ(dispatch["body"]["data"].Size(), 0u);
    EXPECT_TRUE(backend.Server().WaitForLog(
        "Failed to get Operator Dispatch data because the total count should greater than or equal to 20"));

    const auto steps = Ask("advisor/affinity_optimizer", Page("startTime", "ascend", 1, 4));
    EXPECT_EQ(ErrorCode(steps), 9104) << BackendSession::Text(steps);
    EXPECT_STREQ(steps["error"]["message"].GetString(), "Failed to query affinity optimizer");
    // An error answer still carries the result member, set to false.
    EXPECT_FALSE(steps["result"].GetBool());
}

// Two outcomes have to be kept apart: 1101 when a check refuses the query, and 3001 when the query
// passes the checks but its rank has no database.
TEST_F(AdvisorOperatorEndToEnd, ParameterChecksAndFailures)
{
    // Nothing imported: the minimum is all ones, so any end time above 0 overflows.
    const std::string noRank = R"({"rankId":"r1","current":1,"pageSize":10,"orderBy":"name","order":"ascend",)";
    EXPECT_EQ(ErrorCode(Ask("advisor/aicpu_operator", noRank + R"("startTime":0,"endTime":1})")), 1101);
    // An end time of 0 does not overflow, so this query gets past the checks and fails only at the
    // lookup of the unknown rank.
    EXPECT_EQ(ErrorCode(Ask("advisor/aicpu_operator", noRank + R"("startTime":0,"endTime":0})")), 3001);

    ASSERT_TRUE(ImportProfiler()) << backend.Server().ReadLog();
    // The minimum from a row: task 1 starts at 1000 ns.
    const auto rows = Ask("advisor/aicpu_operator", Page("startTime", "ascend", 1, 1));
    ASSERT_TRUE(Succeeded(rows)) << BackendSession::Text(rows);
    // An answered start time is the real one less the minimum, so the minimum is 1000 less the
    // answered value: with the session at 500 ns, 1000 - 500 = 500. lastEnd is then the largest
    // end time to which the minimum can still be added in 64 bits.
    const uint64_t minimum = 1000 - rows["body"]["data"][0]["startTime"].GetUint64();
    const uint64_t lastEnd = std::numeric_limits<uint64_t>::max() - minimum;

    // A rank id may be a path: one the backend does not know is a missing database, not a
    // bad parameter; only a control character or more than the longest path is refused.
    const std::string longest(4351, 'r');
    const std::string tooLong(4352, 'r');
    // Puts rest after a comma, so it must hold at least one member. The rank id is not escaped:
    // "\\t" in a C++ literal arrives as the JSON escape and is decoded to a tab.
    const auto query = [this](const std::string& rankId, const std::string& rest) {
        return R"({"rankId":")" + rankId + R"(",)" + rest + "}";
    };
    const std::string sorted = R"("orderBy":"name","order":"ascend")";
    // Times that are not given read as 0. The highest page number succeeds although its row offset
    // does not fit in 32 bits, and equal start and end times are allowed; only a start after the
    // end is refused.
    const struct {
        std::string params;
        int code;  // 0: success
    } cases[] = {
        {query(rank, R"("current":1,"pageSize":0,)" + sorted), 1101},
        {query(rank, R"("current":1,"pageSize":1000,)" + sorted), 0},
        {query(rank, R"("current":1,"pageSize":1001,)" + sorted), 1101},
        {query(rank, R"("current":0,"pageSize":10,)" + sorted), 1101},
        {query(rank, R"("current":4294967295,"pageSize":10,)" + sorted), 0},
        {query("", R"("current":1,"pageSize":0,)" + sorted), 1101},
        {query("", R"("current":1,"pageSize":10,)" + sorted), 1101},
        {query(longest, R"("current":1,"pageSize":10,)" + sorted), 3001},
        {query(tooLong, R"("current":1,"pageSize":10,)" + sorted), 1101},
        {query("/runs/it's a;b|c&d$e/trace_view.json", R"("current":1,"pageSize":10,)" + sorted), 3001},
        {query("/runs/a\\tb", R"("current":1,"pageSize":10,)" + sorted), 1101},
        {query(rank, R"("current":1,"pageSize":10,"order":"ascend")"), 1101},
        {query(rank, R"("current":1,"pageSize":10,"orderBy":"name")"), 1101},
        {query(rank, R"("current":1,"pageSize":10,"startTime":10,"endTime":5,)" + sorted), 1101},
        {query(rank, R"("current":1,"pageSize":10,"startTime":7,"endTime":7,)" + sorted), 0},
        {query(rank, R"("current":1,"pageSize":10,"endTime":)" + std::to_string(lastEnd) + "," + sorted), 0},
        {query(rank, R"("current":1,"pageSize":10,"endTime":)" + std::to_string(lastEnd + 1) + "," + sorted), 1101},
    };
    // All commands share the one import, so a refused query must not disturb those that follow.
    for (const char* command : COMMANDS) {
        for (const auto& c : cases) {
            const auto answer = Ask(command, c.params);
            ASSERT_TRUE(answer.IsObject()) << command << c.params;
            // The parameters are cut to 120 characters because some rank ids are thousands of
            // characters long and would swamp the failure text.
            EXPECT_EQ(ErrorCode(answer), c.code) << command << " " << c.params.substr(0, 120);
            EXPECT_EQ(Succeeded(answer), c.code == 0) << command << " " << c.params.substr(0, 120);
            if (c.code == 1101) {
                EXPECT_STREQ(answer["error"]["message"].GetString(), "Request parameter exception");
            }
        }
        // A well-formed rank that was never imported passes the checks and fails at the lookup.
        const auto unknown = Ask(command, query("nobody", R"("current":1,"pageSize":10,)" + sorted));
        EXPECT_EQ(ErrorCode(unknown), 3001) << command;
        EXPECT_STREQ(unknown["error"]["message"].GetString(), "Failed to connect to database");
    }
    // The client sees only the general message for 1101; the exact reason goes to the server log.
    EXPECT_TRUE(backend.Server().WaitForLog("[Advisor] Failed to check rankId.Parameter is empty."));
    EXPECT_TRUE(backend.Server().WaitForLog("[Advisor] end time is invalid"));
}

// The point here is that each request gets some answer and the backend stays alive. Where the
// damaged rows or the removed file are involved, either success or an error will do.
TEST_F(AdvisorOperatorEndToEnd, BadInputsAreAnsweredAndTheServerServesOn)
{
    // A duration column holding text beside the good rows.
    ASSERT_TRUE(ImportProfiler(20, true,
                               "UPDATE TASK SET endNs = 'late' WHERE globalTaskId = 2;"
                               "UPDATE PYTORCH_API SET startNs = 'soon' WHERE connectionId = 3;"))
        << backend.Server().ReadLog();
    for (const char* command : COMMANDS) {
        // The second text reaches the JSON as an escaped quote, so the backend sees na"me.
        for (const char* bad : {"name'", "na\\\"me", "name;", "--"}) {
            const auto byColumn = Ask(command, Page(bad, "ascend", 1, 10));
            ASSERT_TRUE(byColumn.IsObject()) << command << bad;
            // "--" passes the text check and, being no column, sorts by duration.
            EXPECT_EQ(ErrorCode(byColumn), std::string(bad) == "--" ? 0 : 1101) << command << bad;
            // Sent as a rank id, each of these texts must fail, "--" included, because none of
            // them names an imported rank. The code is left open.
            const auto byRank = Ask(command, R"({"rankId":")" + std::string(bad) +
                                                 R"(","current":1,"pageSize":10,"orderBy":"name","order":"ascend"})");
            EXPECT_NE(ErrorCode(byRank), 0) << command << bad;
            // Asked after each pair of bad queries, so a crash is pinned to the text that caused
            // it.
            EXPECT_TRUE(backend.HeartCheck());
        }
        // Sorting by duration makes the query work with the rows whose times were replaced by
        // text.
        EXPECT_TRUE(Ask(command, Page("duration", "descend", 1, 10)).IsObject()) << command;
    }
    // The rank's database removed after the import.
    std::error_code ignored;
    // This form of remove reports through the error code and does not throw. The result is
    // ignored, so the questions below are asked even if the file could not be removed.
    fs::remove(dbPath, ignored);
    for (const char* command : COMMANDS) {
        EXPECT_TRUE(Ask(command, Page("duration", "descend", 1, 10)).IsObject()) << command;
    }
    EXPECT_TRUE(backend.HeartCheck());
}

// Kernels on process 32 (device 0), a compile-and-execute thread and optimizer steps; the
// kernel table is written after the import, as the kernel-file import writes it.
TEST_F(AdvisorOperatorEndToEnd, TheFourQueriesOverAnImportedTrace)
{
    Vorn::Test::JsonTraceText trace;
    // Threads 5 and 6 get the same twenty calls each, but their names differ in the case of the
    // first letter. The dispatch query below must count only those of "Thread 5".
    trace.Process(1, "Python").Thread(1, 2, "main").Thread(1, 5, "Thread 5").Thread(1, 6, "thread 6");
    trace.Process(32, "Zorbel Hardware", "NPU").Thread(32, 2, "Stream 2").Thread(32, 3, "AI_CPU");
    for (int i = 0; i < 20; ++i) {
        trace.Slice(32, 2, "brqnnMatMul", 100 + i, 0.5);
        trace.Slice(1, 5, "vraxbrqopCompileAndExecute", 200 + i, 0.5);
        trace.Slice(1, 6, "vraxbrqopCompileAndExecute", 300 + i, 0.5);
    }
    // One call short of the twenty needed for advice, so brqnnAdd must not show up.
    for (int i = 0; i < 19; ++i) {
        trace.Slice(32, 2, "brqnnAdd", 150 + i, 0.5);
    }
    trace.Slice(1, 2, "Optimizer.step#AdamW.step", 400, 3).Slice(1, 2, "Optimizer.step#Foo.step", 410, 3);
    // AI CPU kernels: (name, type, start us, duration us)
    const std::vector<std::tuple<std::string, std::string, int, int>> kernels = {
        {"cpu_indexput", "indexput", 10, 1}, {"cpu_equal25", "equal", 20, 25}, {"cpu_equal20", "equal", 50, 20},
        {"cpu_equal5", "equal", 80, 5}};
    std::string rows;
    for (const auto& [name, type, start, duration] : kernels) {
        trace.Slice(32, 3, name, start, duration);
        // The units differ within one row: the start is converted from microseconds to
        // nanoseconds, while the duration stays in microseconds. Name and start match the slice
        // added just above, and the separator is left out before the first row.
        rows += std::string(rows.empty() ? "" : ", ") + "('0', '" + name + "', '" + type + "', 'AI_CPU', " +
                std::to_string(start * 1000) + ", " + std::to_string(duration) + ", 'FLOAT16', 'BOOL')";
    }
    Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, trace.Text());
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();

    // Without a kernel table the AI CPU query fails.
    const auto before = Ask("advisor/aicpu_operator", Page("startTime", "ascend", 1, 10));
    EXPECT_EQ(ErrorCode(before), 9105) << BackendSession::Text(before);
    EXPECT_STREQ(before["error"]["message"].GetString(), "Failed to query can be optimized AI CPU Op");

    // Adds the table to the database that the import made, at the path it reported, so slices and
    // kernels end up side by side in one file.
    Vorn::Test::WriteSqlDatabase(dbPath, Vorn::Test::TraceDbBuilder::KernelTable() +
                                             "INSERT INTO kernel_detail (deviceId, name, op_type, accelerator_core, "
                                             "start_time, duration, input_data_types, output_data_types) VALUES " +
                                             rows + ";");
    const auto aiCpu = Ask("advisor/aicpu_operator", Page("startTime", "ascend", 1, 10));
    ASSERT_TRUE(Succeeded(aiCpu)) << BackendSession::Text(aiCpu);
    EXPECT_EQ(Column(aiCpu, "name"), (std::vector<std::string>{"cpu_indexput", "cpu_equal25", "cpu_equal20"}));
    EXPECT_EQ(Column(aiCpu, "note"), (std::vector<std::string>{REPLACE_INDEXPUT, DURATION_NOTE, ""}));
    // Thread and depth are not among the columns inserted above, so they have to come from the
    // matching slices on thread 3.
    EXPECT_EQ(Column(aiCpu, "tid"), (std::vector<std::string>{"3", "3", "3"}));
    EXPECT_EQ(Column(aiCpu, "depth"), (std::vector<std::string>{"0", "0", "0"}));
    // In nanoseconds: the 1, 25 and 20 us of the kernels.
    EXPECT_EQ(Column(aiCpu, "duration"), (std::vector<std::string>{"1000", "25000", "20000"}));

    const auto library = Ask("advisor/brqnn_operator", Page("startTime", "ascend", 1, 100));
    ASSERT_TRUE(Succeeded(library)) << BackendSession::Text(library);
    EXPECT_EQ(library["body"]["count"].GetUint64(), 20u);
    EXPECT_EQ(Column(library, "name").back(), "brqnnMatMul");
    EXPECT_EQ(Column(library, "tid").front(), "2");

    const auto dispatch = Ask("advisor/operatorDispatch", Page("startTime", "ascend", 3, 8));
    ASSERT_TRUE(Succeeded(dispatch)) << BackendSession::Text(dispatch);
    // Forty calls were written, twenty on each of two threads. A count of 40 would mean that the
    // thread name is not looked at.
    EXPECT_EQ(dispatch["body"]["count"].GetUint64(), 20u);
    EXPECT_EQ(Column(dispatch, "tid"), (std::vector<std::string>{"5", "5", "5", "5"}));

    // Sorted by a column that only this query has. One row is expected, since the Foo step has no
    // replacement, and its 3 us come back as 3000 ns.
    const auto steps = Ask("advisor/affinity_optimizer", Page("originOptimizer", "ascend", 1, 10));
    ASSERT_TRUE(Succeeded(steps)) << BackendSession::Text(steps);
    EXPECT_EQ(Column(steps, "replaceOptimizer"), (std::vector<std::string>{"plusket.optim.NpuFusedAdamW"}));
    EXPECT_EQ(Column(steps, "tid"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(Column(steps, "depth"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Column(steps, "duration"), (std::vector<std::string>{"3000"}));
}

}  // namespace
