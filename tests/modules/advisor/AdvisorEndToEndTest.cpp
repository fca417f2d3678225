// The affinity-API, export and operator-fusion commands over the WebSocket, after an
// "import/action" of a profiler database (nested framework calls, a fusion-rule kernel run)
// and of a JSON trace ("cpu_op" slices on several threads).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "framework/PythonUtil.h"
#include "modules/advisor/AffinityApiAdvice.h"
#include "modules/advisor/OperatorFusionAdvice.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/FusionSqlBuilder.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/modules/advisor/AffinityTextMatching.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/ProfilerKernelFixture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
namespace Fixture = Vorn::Test::ProfilerKernelFixture;

// The session 500-9700 ns gives the minimum timestamp. Framework calls on three threads (global thread ids 10, 12 and 9), names from string id 900:
//   10: aten::gelu 5000-5100 with aten::silu nested in it, then aten::rsqrt 6000-6010, a long
//       pause, aten::mul 9000-9010, aten::type_as 9100-9110
//   12: aten::view 8000-8010       9: aten::transpose 8020-8030 (the run is split) and
//       aten::silu 9500-9520, outermost, with a name holding ' and " beside it
const char* AFFINITY_CALLS = R"SQL(
INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (500, 9700);
INSERT INTO STRING_IDS(id, value) VALUES (900, 'aten::gelu'), (901, 'aten::silu'), (902, 'aten::rsqrt'),
    (903, 'aten::mul'), (904, 'aten::type_as'), (905, 'aten::view'), (906, 'aten::transpose'),
    (907, 'aten::it''s "quoted"');
INSERT INTO PYTORCH_API(rowid, startNs, endNs, globalTid, type, connectionId, name, depth) VALUES
    (100, '5000', '5100', 10, 50001, 100, 900, 0), (101, '5020', '5030', 10, 50001, 101, 901, 1),
    (102, '6000', '6010', 10, 50001, 102, 902, 0), (103, '9000', '9010', 10, 50001, 103, 903, 0),
    (104, '9100', '9110', 10, 50001, 104, 904, 0), (105, '8000', '8010', 12, 50001, 105, 905, 0),
    (106, '8020', '8030', 9, 50001, 106, 906, 0), (107, '9500', '9520', 9, 50001, 107, 901, 0),
    (108, '9600', '9610', 9, 50001, 108, 907, 0);
)SQL";

// Flattens each advice row of an answer into one text,
// name|replaceAPI|pid|tid|startTime|duration|depth, so that whole pages can be compared at once.
// The originAPI member is left out, and tests that need it read it from the answer. The answer
// must carry body.data as an array whose rows have these members, so check its "result" before
// calling.
std::vector<std::string> Rows(const rapidjson::Value& answer)
{
    std::vector<std::string> rows;
    for (const auto& row : answer["body"]["data"].GetArray()) {
        rows.push_back(std::string(row["name"].GetString()) + "|" + row["replaceAPI"].GetString() + "|" +
                       row["pid"].GetString() + "|" + row["tid"].GetString() + "|" +
                       std::to_string(row["startTime"].GetUint64()) + "|" + std::to_string(row["duration"].GetUint64()) +
                       "|" + std::to_string(row["depth"].GetUint64()));
    }
    return rows;
}

// Reads a whole file in binary mode, so that a byte order mark and the line ends arrive as they
// lie on the disk. A file that can't be opened gives an empty string, not an error, so a check on
// the content fails instead.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a temporary folder and a backend of its own. The usual order is to write a
// project (ProfilerProject or MakeTrainingRun), call Import, which sets rank, and then send
// requests with Ask. Page puts rank into the request, so a Page text made before the import would
// name no rank.
class AdvisorEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on to talk
    // to a backend that didn't start. The server's log is added to the failure text.
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // Imports the folder as project "job"; the card of the (first) rank.
    bool Import(const fs::path& folder)
    {
        const auto messages = backend.Import("job", folder);
        const auto cards = BackendSession::Cards(messages);
        // No card means that the import brought in nothing that can be asked about. rank then
        // keeps its old value, and the caller's ASSERT_TRUE ends the test.
        if (cards.empty()) {
            return false;
        }
        rank = cards.front();
        return true;
    }

    // Writes the fixture's advisor tables together with AFFINITY_CALLS to job/node/dravik_1.db and
    // returns the "job" folder, not the file. Import takes that folder, and tests that need the
    // database file itself build the rest of the path again.
    fs::path ProfilerProject()
    {
        const fs::path path = data.Path() / "job" / "node" / "dravik_1.db";
        fs::create_directories(path.parent_path());
        Fixture::AdvisorDatabase().Sql(AFFINITY_CALLS).Build(path);
        return data.Path() / "job";
    }

    // Sends one advisor command and waits for the message of the same name, which is why command
    // is passed twice. With no message at all the returned document is a JSON null, so callers
    // test IsObject() before reading members. The project may stay empty for the advice queries;
    // the export tests name one.
    rapidjson::Document Ask(const std::string& command, const std::string& params, const std::string& project = "")
    {
        const auto messages = backend.SendUntil("advisor", command, params, command, project);
        rapidjson::Document answer;
        if (!messages.empty()) {
            // The messages are local to this call, so the answer is copied deeply into the
            // document's own allocator. A shallow hand-over would leave the returned document
            // pointing into memory freed at the return.
            answer.CopyFrom(messages.back().json, answer.GetAllocator());
        }
        return answer;
    }

    // Builds the parameters of one page as raw JSON text. orderBy and order go in without
    // escaping, so a test that wants a quote in the column name has to escape it itself. startTime
    // and endTime of 0 ask for no window: the tests get the rows of the whole run with them.
    std::string Page(const std::string& orderBy, const std::string& order, int current, int pageSize) const
    {
        return R"({"rankId":")" + rank + R"(","current":)" + std::to_string(current) + R"(,"pageSize":)" +
               std::to_string(pageSize) + R"(,"orderBy":")" + orderBy + R"(","order":")" + order +
               R"(","startTime":0,"endTime":0})";
    }

    // Gives the error code of an answer, or 0 when it has no "error" member. A missing answer
    // (JSON null) gives 0 too, so 0 doesn't prove success; compare against the code that is
    // expected, as the tests here do.
    static int ErrorCode(const rapidjson::Value& answer)
    {
        return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
    }

    // Members are destroyed in reverse order of declaration, so the backend goes away before the
    // folder that holds the databases it has open. Keep data declared ahead of backend.
    Vorn::Test::TempDir data{"pendrask-advisor-e2e"};
    BackendSession backend;
    std::string rank;
};

TEST_F(AdvisorEndToEnd, AffinityApiOverAProfilerDatabase)
{
    ASSERT_TRUE(Import(ProfilerProject())) << backend.Server().ReadLog();
    // Ordering by pid shows how thread ids are compared: as texts, "10" comes before "9" since '1'
    // is less than '9', while as numbers 9 would be first.
    const auto answer = Ask("advisor/affinity_api", Page("pid", "ascend", 1, 10));
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    // "10" before "9" as texts; the first call's own times; rules 33 and 41 at one call.
    const auto rows = Rows(answer);
    // Nine calls give four rows. On thread 10, gelu gives one and the run from rsqrt gives two
    // (with mul, and with mul and type_as). On thread 9 the outermost silu gives one. The silu
    // nested in gelu gives none, nor do view and transpose, which follow each other in time but
    // lie on threads 12 and 9.
    ASSERT_EQ(rows.size(), 4u) << BackendSession::Text(answer);
    EXPECT_EQ(answer["body"]["count"].GetUint64(), 4u);
    EXPECT_FALSE(std::string(answer["body"]["dbPath"].GetString()).empty());
    // The inner find gives the first '|' and the outer one the second, so the substring is the
    // name and the replacement API without the pid, tid and times behind them.
    EXPECT_EQ(rows[3].substr(0, rows[3].find('|', rows[3].find('|') + 1)),
              "aten::silu|plusket.npu_silu / plusket.contrib.module.SiLU");
    std::vector<std::string> names;
    for (const auto& row : answer["body"]["data"].GetArray()) {
        names.push_back(std::string(row["pid"].GetString()) + ":" + row["originAPI"].GetString());
        // For a profiler database the thread id is given in pid, and tid holds the fixed text
        // "pytorch". A trace import differs: there tid is the thread's own id.
        EXPECT_STREQ(row["tid"].GetString(), "pytorch");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"10:aten::gelu", "10:aten::rsqrt, aten::mul",
                                               "10:aten::rsqrt, aten::mul, aten::type_as", "9:aten::silu"}));
    const auto& gelu = answer["body"]["data"][0];
    const auto& silu = answer["body"]["data"][3];
    EXPECT_EQ(gelu["duration"].GetUint64(), 100u);
    // Starts are compared by their distance, since the server gives them relative to its minimum
    // timestamp, and a shift common to both drops out: 9500 - 5000 = 4500.
    EXPECT_EQ(silu["startTime"].GetUint64() - gelu["startTime"].GetUint64(), 4500u);
    // The row for "rsqrt, mul" has the length of rsqrt alone, 6010 - 6000 = 10. Measured to the
    // end of mul it would be 9010 - 6000 = 3010.
    EXPECT_EQ(answer["body"]["data"][1]["duration"].GetUint64(), 10u);
    // A profiler database's advice is read when asked, not ahead (its first lane would wait).
    EXPECT_EQ(backend.Server().ReadLog().find("kept ahead of the first page"), std::string::npos);

    // The page against the count; past the end, nothing with the full count.
    const auto second = Ask("advisor/affinity_api", Page("duration", "descend", 2, 3));
    ASSERT_TRUE(second["result"].GetBool()) << BackendSession::Text(second);
    // Four rows in pages of three leave one row for page 2 and none for page 3, and the count
    // stays 4 on both.
    EXPECT_EQ(second["body"]["data"].Size(), 1u);
    EXPECT_EQ(second["body"]["count"].GetUint64(), 4u);
    const auto past = Ask("advisor/affinity_api", Page("duration", "descend", 3, 3));
    EXPECT_EQ(past["body"]["data"].Size(), 0u);
    EXPECT_EQ(past["body"]["count"].GetUint64(), 4u);
}

// Pages, repeats and new orders come from the rows kept after the first page; a re-import of a
// changed file at the same path is answered from the new file, in every order asked before.
TEST_F(AdvisorEndToEnd, AffinityAndFusionOrdersAreKeptUntilTheFileIsImportedAgain)
{
    const fs::path project = ProfilerProject();
    ASSERT_TRUE(Import(project)) << backend.Server().ReadLog();
    std::vector<std::string> pages;
    // Page 1 is asked twice with page 2 between, so the repeat is not just the last answer given
    // again. With four rows and a page size of 3 the visits add 3, 1 and 3 rows to pages.
    for (const int current : {1, 2, 1}) {
        const auto answer = Ask("advisor/affinity_api", Page("startTime", "descend", current, 3));
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
        EXPECT_EQ(answer["body"]["count"].GetUint64(), 4u);
        for (const auto& row : Rows(answer)) {
            pages.push_back(row);
        }
    }
    ASSERT_EQ(pages.size(), 7u);
    // Of the seven rows collected, 0 to 2 are the first visit to page 1, 3 is page 2, and 4 to 6
    // are the second visit to page 1. The two visits must agree row by row, including pid, start
    // and duration.
    EXPECT_EQ(std::vector<std::string>(pages.begin(), pages.begin() + 3),
              std::vector<std::string>(pages.begin() + 4, pages.end()));
    // Other orders of the same rows.
    const auto byName = Ask("advisor/affinity_api", Page("name", "ascend", 1, 10));
    EXPECT_EQ(Rows(byName).size(), 4u) << BackendSession::Text(byName);
    // "aten::gelu" is ten characters long and begins the flattened row, so the substring compares
    // the name alone.
    EXPECT_EQ(Rows(byName).front().substr(0, 10), "aten::gelu");
    const auto fusionByStart = Ask("advisor/operator_fusion", Page("startTime", "ascend", 1, 10));
    // Both fusion orders are asked before the file changes, so that the backend has had the chance
    // to keep rows for them. The loops after the second import ask for the same orders again,
    // where a kept row of the old file would show as a count of 2.
    EXPECT_EQ(fusionByStart["body"]["count"].GetUint64(), 2u) << BackendSession::Text(fusionByStart);
    const auto fusionByName = Ask("advisor/operator_fusion", Page("name", "descend", 1, 10));
    EXPECT_EQ(fusionByName["body"]["count"].GetUint64(), 2u) << BackendSession::Text(fusionByName);

    // One more outermost aten::gelu call on thread 12, and a LayerNorm and a Cast after the
    // fusion run (a third match), written into the same file.
    fs::remove(project / "node" / "dravik_1.db");
    // The file is built from the same tables as before plus one call and two kernels, so each
    // change in the answers comes from these. The two kernels add one match, though the rule takes
    // three: the Cast that ends the earlier run also begins the new one.
    Fixture::AdvisorDatabase()
        .Sql(AFFINITY_CALLS)
        .Sql("INSERT INTO PYTORCH_API(rowid, startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
             "(109, '9650', '9660', 12, 50001, 109, 900, 0);"
             "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
             "contextId, streamId, taskId, modelId, depth) VALUES (4500, 4550, 0, 100900, 900, 50, 0, 0, 4, 900, 0, "
             "0), (4600, 4650, 0, 100901, 901, 50, 0, 0, 4, 901, 0, 0);"
             "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, taskType, opType, inputDataTypes, "
             "outputDataTypes) VALUES (273, 900, 1, 202, 216, 222, 222), (272, 901, 1, 202, 211, 222, 222);")
        .Build(project / "node" / "dravik_1.db");
    // Opened as another project: the backend resets and reads the folder anew.
    const auto messages = backend.SendUntil("timeline", "import/action",
                                            Vorn::Test::ImportParams("job2", project.string(), "1"), "allPagesSuccess",
                                            "job");
    ASSERT_FALSE(BackendSession::Cards(messages).empty()) << backend.Server().ReadLog();
    // The rank is taken from the second import before any Page text is made, since Page reads it
    // from the fixture.
    rank = BackendSession::Cards(messages).front();
    // These are affinity orders asked of the old file. By start descending the new gelu at 9650
    // must now lead, where the old file had silu at 9500 first. By name gelu leads in both files,
    // so there it is the count of 5 instead of 4 that tells them apart.
    for (const auto& [orderBy, order] : {std::pair{"startTime", "descend"}, std::pair{"name", "ascend"}}) {
        const auto again = Ask("advisor/affinity_api", Page(orderBy, order, 1, 3), "job2");
        ASSERT_TRUE(again.IsObject() && again["result"].GetBool()) << BackendSession::Text(again);
        EXPECT_EQ(again["body"]["count"].GetUint64(), 5u) << orderBy;
        ASSERT_FALSE(Rows(again).empty());
        EXPECT_EQ(Rows(again).front().substr(0, 10), "aten::gelu") << orderBy;
    }
    for (const auto& [orderBy, order] : {std::pair{"startTime", "ascend"}, std::pair{"name", "descend"}}) {
        const auto again = Ask("advisor/operator_fusion", Page(orderBy, order, 1, 10), "job2");
        ASSERT_TRUE(again.IsObject() && again["result"].GetBool()) << BackendSession::Text(again);
        EXPECT_EQ(again["body"]["count"].GetUint64(), 3u) << orderBy;
        // All three matches fit in a page of ten, so the number of rows and the count must be
        // equal here, unlike in the affinity loop, where a page holds three of five.
        EXPECT_EQ(again["body"]["data"].Size(), 3u) << orderBy;
    }
}

TEST_F(AdvisorEndToEnd, AffinityApiOverAnImportedTrace)
{
    // Slice takes its start and duration in microseconds, as the trace format does, while the
    // answers are in nanoseconds: gelu's 2 comes back as 2000, and the 20 us between the starts at
    // 10 and 30 as 20000.
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "Python").Thread(1, 2, "main").Thread(1, 3, "worker").Thread(1, 4, "other");
    trace.Slice(1, 2, "aten::gelu", 10, 2, "cpu_op")
        .Slice(1, 2, "aten::silu", 10.5, 0.5, "cpu_op")  // nested
        .Slice(1, 2, "aten::view", 20, 1, "cpu_op")
        .Slice(1, 3, "aten::transpose", 21, 1, "cpu_op")  // the run split over two threads
        .Slice(1, 4, "aten::rsqrt", 30, 1, "cpu_op")
        .Slice(1, 4, "aten::mul", 31, 1, "cpu_op")
        .Slice(1, 4, "aten::pow", 40, 1, "python_function");  // not an operator slice
    Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, trace.Text());
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();
    const auto answer = Ask("advisor/affinity_api", Page("startTime", "ascend", 1, 10));
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    // Two rows remain of seven slices: gelu on thread 2 and "rsqrt, mul" on thread 4. The silu at
    // 10.5 ends inside gelu, view and transpose are on different threads, and pow is of a category
    // that isn't an operator's.
    ASSERT_EQ(answer["body"]["data"].Size(), 2u) << BackendSession::Text(answer);
    const auto& gelu = answer["body"]["data"][0];
    const auto& rsqrt = answer["body"]["data"][1];
    EXPECT_STREQ(gelu["name"].GetString(), "aten::gelu");
    // In a trace import tid is the trace's own thread id, given as text, not the "pytorch" that
    // stands there for a profiler database.
    EXPECT_STREQ(gelu["tid"].GetString(), "2");
    EXPECT_EQ(gelu["depth"].GetUint64(), 0u);
    EXPECT_EQ(gelu["duration"].GetUint64(), 2000u);
    EXPECT_STREQ(rsqrt["originAPI"].GetString(), "aten::rsqrt, aten::mul");
    EXPECT_STREQ(rsqrt["tid"].GetString(), "4");
    EXPECT_EQ(rsqrt["startTime"].GetUint64() - gelu["startTime"].GetUint64(), 20000u);
}

TEST_F(AdvisorEndToEnd, OperatorFusionOverAProfilerDatabase)
{
    ASSERT_TRUE(Import(ProfilerProject())) << backend.Server().ReadLog();
    const auto answer = Ask("advisor/operator_fusion", Page("startTime", "ascend", 1, 10));
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    ASSERT_EQ(answer["body"]["data"].Size(), 2u) << BackendSession::Text(answer);
    EXPECT_EQ(answer["body"]["count"].GetUint64(), 2u);
    // Both matches come from the same rule, so each row has the same operator list and fused
    // operator. The rows are told apart by their start, checked after the loop, and by their id.
    for (const auto& row : answer["body"]["data"].GetArray()) {
        EXPECT_STREQ(row["originOpList"].GetString(), "Cast, LayerNorm, Cast");
        EXPECT_STREQ(row["fusedOp"].GetString(), "LayerNorm");
        EXPECT_STREQ(row["note"].GetString(), "");
        EXPECT_STREQ(row["rankId"].GetString(), rank.c_str());
    }
    EXPECT_EQ(answer["body"]["data"][1]["startTime"].GetUint64() - answer["body"]["data"][0]["startTime"].GetUint64(),
              200u);
    // A page past the last match: no rows, and the count of all matches, so the pager can go back.
    const auto past = Ask("advisor/operator_fusion", Page("startTime", "ascend", 2, 10));
    ASSERT_TRUE(past["result"].GetBool()) << BackendSession::Text(past);
    EXPECT_EQ(past["body"]["data"].Size(), 0u);
    EXPECT_EQ(past["body"]["count"].GetUint64(), 2u);
    // Pages of one row each, cut from the kept matches, walk them in order.
    const auto second = Ask("advisor/operator_fusion", Page("startTime", "ascend", 2, 1));
    ASSERT_EQ(second["body"]["data"].Size(), 1u) << BackendSession::Text(second);
    // With one row per page, page 2 must hold the match that was second in the full page.
    // Comparing ids proves it is that same match and not merely one with the same texts.
    EXPECT_EQ(second["body"]["data"][0]["id"], answer["body"]["data"][1]["id"]);
    EXPECT_EQ(second["body"]["count"].GetUint64(), 2u);

    // The rank decides the answer here: with "a" and "b" as column and order the request still
    // fails on the missing database, 3001, and not on its ordering.
    const auto unknown =
        Ask("advisor/operator_fusion", R"({"rankId":"nobody","current":1,"pageSize":10,"orderBy":"a","order":"b"})");
    EXPECT_EQ(ErrorCode(unknown), 3001) << BackendSession::Text(unknown);
    EXPECT_STREQ(unknown["error"]["message"].GetString(), "Failed to connect to database");
    EXPECT_TRUE(backend.HeartCheck());
}

// The fusion statement's rows on a file, its binds written in: minimum 0, device 0, the page.
std::vector<std::string> FusionStatementRows(const fs::path& file, uint64_t pageSize, uint64_t offset)
{
    // The statement is built with the same rules and the same order as the server's request,
    // "duration" and "DESC". The two zeros ask for no time window, like the zeros in Page.
    const std::string sql = Vorn::Module::Timeline::FusionSqlBuilder::BuildFusibleOperatorSql(
        {"duration", "DESC", 0, 0}, Vorn::Module::Advisor::FusionRules());
    // The values are listed in the order in which the question marks stand in the statement:
    // minimum timestamp, device, page size, offset. If the builder's placeholders change their
    // order, this list has to follow.
    const std::vector<std::string> binds{"0", "0", std::to_string(pageSize), std::to_string(offset)};
    std::string bound;
    size_t next = 0;
    for (const char c : sql) {
        // Copies the statement character by character and puts the next value in place of each
        // '?'. Plain text will do because each value is a number. Once the four are used up, a
        // further '?' would stay in the text and go into the query as it is.
        bound += c == '?' && next < binds.size() ? binds[next++] : std::string(1, c);
    }
    // The columns are picked in the order in which FusionAnswerRows joins its fields, so the two
    // lists can be compared as texts. startTime is left out on purpose: the statement runs here
    // with a minimum of 0, so its starts are absolute, while the answer's are relative.
    return Vorn::Test::ReadSqlRows(
        file, "SELECT id, duration, tid, depth, name, originOpList, fusedOp, total_count FROM (" + bound + ")");
}

// Joins the fields of a fusion answer in the column order of FusionStatementRows. The last field
// is the answer's count, repeated on each row, to match total_count, which the statement gives
// with each of its rows. An answer with no rows gives an empty list, so its count is not compared.
std::vector<std::string> FusionAnswerRows(const rapidjson::Value& answer)
{
    std::vector<std::string> rows;
    for (const auto& row : answer["body"]["data"].GetArray()) {
        rows.push_back(std::string(row["id"].GetString()) + "|" + std::to_string(row["duration"].GetUint64()) + "|" +
                       row["tid"].GetString() + "|" + std::to_string(row["depth"].GetUint64()) + "|" +
                       row["name"].GetString() + "|" + row["originOpList"].GetString() + "|" +
                       row["fusedOp"].GetString() + "|" + std::to_string(answer["body"]["count"].GetUint64()));
    }
    return rows;
}

// A generated profiler database whose kernels often carry fusion-rule types: the first page
// by duration (many ties) and a later one equal the fusion statement's rows on the same file.
TEST_F(AdvisorEndToEnd, OperatorFusionFirstPagesEqualTheStatementOnAGeneratedDatabase)
{
    const fs::path file = data.Path() / "job" / "node" / "dravik_1.db";
    fs::create_directories(file.parent_path());
    // The seed is fixed so that the generator draws the same database in each run and a failure
    // can be repeated. The script's output goes to generator.log in the temporary folder, and a
    // return value other than 0 ends the test before the import.
    ASSERT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py",
                                              {"--tasks", "20000", "--fusion-share", "60", "--seed", "5", "--out",
                                               file.string()},
                                              (data.Path() / "generator.log").string()),
              0);
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();
    const auto first = Ask("advisor/operator_fusion", Page("duration", "descend", 1, 10));
    ASSERT_TRUE(first.IsObject() && first["result"].GetBool()) << BackendSession::Text(first);
    const uint64_t count = first["body"]["count"].GetUint64();
    // More than 20 matches make page 2 a full page and put the last page behind it. With 21 the
    // last page is (21 + 9) / 10 = 3, while with 20 it would be page 2 again, and the loop would
    // check one page twice.
    ASSERT_GT(count, 20u);
    EXPECT_EQ(FusionAnswerRows(first), FusionStatementRows(file, 10, 0));
    const uint64_t lastPage = (count + 9) / 10;
    // Page 2 and the last page are compared with the statement at the offset (page - 1) * 10, so
    // page 3 starts at row 20. Because many durations are equal, this also checks that ties are
    // broken in the same way on the server and in the statement: otherwise rows could move from
    // one page to another.
    for (const uint64_t page : {uint64_t{2}, lastPage}) {
        const auto later = Ask("advisor/operator_fusion", Page("duration", "descend", static_cast<int>(page), 10));
        ASSERT_TRUE(later["result"].GetBool()) << BackendSession::Text(later);
        EXPECT_EQ(FusionAnswerRows(later), FusionStatementRows(file, 10, (page - 1) * 10)) << "page " << page;
    }
}

// 6,000 framework calls on five threads with names that begin and continue rules, calls
// inside longer ones, and starts of three to five digits (their texts order otherwise than
// their numbers); the minimum timestamp is the session's 500.
const char* GENERATED_CALLS = R"SQL(
INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (500, 90000);
INSERT INTO STRING_IDS(id, value) VALUES (950, 'aten::gelu'), (951, 'aten::rsqrt'), (952, 'aten::mul'),
    (953, 'aten::type_as'), (954, 'aten::view'), (955, 'aten::transpose'), (956, 'aten::silu'),
    (957, 'aten::sigmoid'), (958, 'npu::format'), (959, 'other::call');
INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth)
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999)
    SELECT CAST(600 + (i / 5) * 13 + i % 5 AS TEXT),
           CAST(600 + (i / 5) * 13 + i % 5 + (CASE WHEN i % 35 = 0 THEN 60 ELSE 10 + i % 3 END) AS TEXT),
           i % 5, 50001, i, 950 + (i * 7 / 5) % 10, 0 FROM n;
)SQL";

// The advice rows as the ordered statement's calls give them: the outermost calls chosen, the
// rules matched and sorted in memory as the advisor does, one page cut.
std::vector<std::string> AffinityStatementPage(const fs::path& file, const std::string& orderBy,
                                               const std::string& order, uint64_t pageSize)
{
    // Builds the statement with no order and no time window; matching and sorting are done further
    // down in memory.
    std::string sql = Vorn::Module::Timeline::AnalysisSqlBuilder::BuildDbAffinityApiSql({"", "", 0, 0});
    for (int bind = 0; bind < 2; ++bind) {
        // Each pass fills the first '?' that is left, so two passes fill both. The value is the
        // session start that GENERATED_CALLS writes, and it must change with it: the starts
        // computed here are compared with the server's as they are, not by their distance.
        sql.replace(sql.find('?'), 1, "500");
    }
    // Calls are grouped by thread because a rule's run has to lie on one thread. Within a group
    // they keep the order in which the statement returned them.
    std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> threads;
    for (const std::string& text : Vorn::Test::ReadSqlRows(
             file, "SELECT id, name, startTime, endTime, pid, depth FROM (" + sql + ")")) {
        std::vector<std::string> fields;
        // Splits one row at its '|' marks: "7|aten::mul|120" gives "7", "aten::mul" and "120".
        // When no further mark is found, end is npos, the rest of the text becomes the last field
        // and the loop stops. A name that held a '|' would shift the fields behind it.
        for (size_t begin = 0, end = 0; end != std::string::npos; begin = end + 1) {
            end = text.find('|', begin);
            fields.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        }
        Vorn::Protocol::FlowDetailItem call;
        call.id = fields.at(0);
        call.name = fields.at(1);
        call.timestamp = std::stoull(fields.at(2));
        // The fourth column selected is endTime, so the duration field carries the call's end here
        // and not its length.
        call.duration = std::stoull(fields.at(3));
        call.pid = fields.at(4);
        call.tid = "pytorch";
        call.depth = std::stoi(fields.at(5));
        threads[std::stoull(call.pid)].push_back(call);
    }
    namespace Advisor = Vorn::Module::Advisor;
    // The names that can begin a rule. They serve as the filter below, so that matching needs to
    // start only at calls where a rule could begin.
    const auto firstNames = Advisor::CollectFirstApiNames(Advisor::AffinityApiRules());
    std::vector<Advisor::AffinityApiMatch> matches;
    for (const auto& [thread, calls] : threads) {
        // Both lists are made anew for each thread, so a run can't continue from the end of one
        // thread into the next. Only matches is carried across the threads.
        std::vector<Vorn::Protocol::FlowDetailItem> outermost;
        std::vector<uint32_t> positions;
        Vorn::Module::Timeline::TraceSql::SelectTopLevelSlices(
            calls, [&firstNames](const std::string& name) { return firstNames.count(name) != 0; }, outermost,
            positions);
        AffinityTextMatching::MatchRulesByText(outermost, positions, matches);
    }
    // All matches are sorted before the page is cut. Cutting first would give the first rows
    // found, not the first rows in the order asked.
    AffinityTextMatching::SortRowsByText(matches, orderBy, order);
    std::vector<std::string> rows;
    for (size_t i = 0; i < matches.size() && i < pageSize; ++i) {
        const auto& match = matches[i];
        // The last field is the number of all matches, not of the rows on the page, as it is
        // compared with the answer's count. tid is left out, being the same "pytorch" for each
        // call.
        rows.push_back(match.id + "|" + match.name + "|" + match.originApi + "|" + match.pid + "|" +
                       std::to_string(match.start) + "|" + std::to_string(match.Duration()) + "|" +
                       std::to_string(match.depth) + "|" + std::to_string(matches.size()));
    }
    return rows;
}

// Joins the fields of an affinity answer in the order AffinityStatementPage uses. The start is
// included here, unlike in the fusion rows, because that helper binds the real minimum of 500 and
// so gets the server's relative times.
std::vector<std::string> AffinityAnswerRows(const rapidjson::Value& answer)
{
    std::vector<std::string> rows;
    for (const auto& row : answer["body"]["data"].GetArray()) {
        rows.push_back(std::string(row["id"].GetString()) + "|" + row["name"].GetString() + "|" +
                       row["originAPI"].GetString() + "|" + row["pid"].GetString() + "|" +
                       std::to_string(row["startTime"].GetUint64()) + "|" + std::to_string(row["duration"].GetUint64()) +
                       "|" + std::to_string(row["depth"].GetUint64()) + "|" +
                       std::to_string(answer["body"]["count"].GetUint64()));
    }
    return rows;
}

// The first pages of a generated file, by duration (many ties) and by start, equal the advice
// computed from the ordered statement's calls.
TEST_F(AdvisorEndToEnd, AffinityApiFirstPagesEqualTheStatementOnAGeneratedDatabase)
{
    const fs::path file = data.Path() / "job" / "node" / "dravik_1.db";
    fs::create_directories(file.parent_path());
    // The data nests by times alone, as depth is 0 in each row. Call 35 on thread 0 starts at 600
    // + 7 * 13 = 691 and lasts 60, to 751. Call 40 on the same thread runs from 704 to 715, inside
    // it, and so is not an outermost call.
    Vorn::Test::ProfilerDbBuilder().Schema().Sql(GENERATED_CALLS).Build(file.string());
    ASSERT_TRUE(Import(data.Path() / "job")) << backend.Server().ReadLog();
    for (const auto& [orderBy, order] : std::vector<std::pair<std::string, std::string>>{
             {"duration", "descend"}, {"startTime", "ascend"}, {"name", "descend"}}) {
        const auto first = Ask("advisor/affinity_api", Page(orderBy, order, 1, 40));
        ASSERT_TRUE(first.IsObject() && first["result"].GetBool()) << BackendSession::Text(first);
        // Requests say "ascend" and "descend", while the sorting helper takes "ASC" and "DESC".
        const auto expected = AffinityStatementPage(file, orderBy, order == "ascend" ? "ASC" : "DESC", 40);
        // A full page of 40 is required first, so that the comparison can't succeed on two empty
        // or very short lists.
        ASSERT_EQ(expected.size(), 40u) << orderBy;
        EXPECT_EQ(AffinityAnswerRows(first), expected) << orderBy;
    }
}

// The kernel table arrives after the import, as the kernel-file import writes it.
TEST_F(AdvisorEndToEnd, OperatorFusionOverAnImportedTrace)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "Python").Thread(1, 2, "main").Slice(1, 2, "step", 1, 30, "cpu_op");
    trace.Process(32, "Zorbel Hardware", "NPU").Thread(32, 2, "Stream 2");
    // Cast, LayerNorm, Cast, LayerNorm, Cast from 10 us; then Cast, LayerNorm, "cast" from 20 us.
    const std::vector<std::pair<std::string, std::string>> kernels = {
        {"CastA", "Cast"}, {"NormA", "LayerNorm"}, {"CastB", "Cast"}, {"NormB", "LayerNorm"},
        {"CastC", "Cast"}, {"CastD", "Cast"},      {"NormD", "LayerNorm"}, {"castD", "cast"}};
    std::string rows;
    for (size_t i = 0; i < kernels.size(); ++i) {
        // The first five kernels start at 10 to 14 us and the other three, with i from 5 to 7, at
        // 20 to 22 us. The same value goes into the trace in microseconds and into the table row
        // in nanoseconds, so 10 becomes 10000.
        const double startUs = (i < 5 ? 10.0 : 15.0) + static_cast<double>(i);
        trace.Slice(32, 2, kernels[i].first, startUs, 0.5);
        rows += std::string(rows.empty() ? "" : ", ") + "('0', '" + std::to_string(i) + "', '" + kernels[i].first +
                "', '" + kernels[i].second + "', 'AI_CORE', " + std::to_string(static_cast<int64_t>(startUs * 1000)) +
                ", 0.5, 0, 8)";
    }
    Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, trace.Text());
    // The import is sent directly and not through the fixture's Import, because its messages are
    // needed for the path of the database that the server made. rank therefore has to be set by
    // hand.
    const auto messages = backend.Import("job", data.Path() / "job");
    const auto cards = BackendSession::Cards(messages);
    ASSERT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
    rank = cards.front();
    const std::string db = messages.front().json["body"]["result"][0]["dbPath"].GetString();
    // Creates and fills the kernel table in the database the server has just imported. This must
    // come before the fusion request, since the trace alone carries the slices' names but no
    // operator types.
    Vorn::Test::WriteSqlDatabase(db, Vorn::Test::TraceDbBuilder::KernelTable() +
                                         "INSERT INTO kernel_detail (deviceId, task_id, name, op_type, "
                                         "accelerator_core, start_time, duration, wait_time, block_num) VALUES " +
                                         rows + ";");
    const auto answer = Ask("advisor/operator_fusion", Page("startTime", "ascend", 1, 10));
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    // Eight kernels give two matches, which share a kernel: CastB ends the run that CastA begins
    // and also begins the next one. CastD begins none, because the type after its LayerNorm is
    // "cast" in lower case and types are compared with case.
    ASSERT_EQ(answer["body"]["data"].Size(), 2u) << BackendSession::Text(answer);
    EXPECT_STREQ(answer["body"]["data"][0]["name"].GetString(), "CastA");
    EXPECT_STREQ(answer["body"]["data"][1]["name"].GetString(), "CastB");
    EXPECT_STREQ(answer["body"]["data"][1]["originOpList"].GetString(), "Cast, LayerNorm, Cast");
    EXPECT_EQ(answer["body"]["count"].GetUint64(), 2u);
}

TEST_F(AdvisorEndToEnd, ExportWritesTheRowsIntoTheProjectFolder)
{
    const fs::path project = ProfilerProject();
    ASSERT_TRUE(Import(project)) << backend.Server().ReadLog();
    // The export names its project, unlike the page queries above, because the file is written
    // into that project's folder.
    const auto answer = Ask("advisor/exportAffinityAPI", R"({"rankId":")" + rank + R"("})", "job");
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    EXPECT_EQ(answer["body"]["count"].GetUint64(), 4u);
    EXPECT_FALSE(answer["body"]["exceedingFileLimit"].GetBool());
    const fs::path file(answer["body"]["filePath"].GetString());
    EXPECT_TRUE(fs::exists(file)) << file;
    // rfind with position 0 can match only at the start, so this asks whether the file name begins
    // with the prefix.
    EXPECT_EQ(file.filename().string().rfind("advisor_affinity_api_", 0), 0u) << file;
    const std::string text = ReadFile(file.string());
    // The three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding. A file shorter than that fails here too, before the lines are counted.
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The header and four lines; the origin API of two calls stays one quoted cell.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_NE(text.find("\"aten::rsqrt, aten::mul\""), std::string::npos) << text;

    const auto empty = Ask("advisor/exportAffinityAPI", R"({"rankId":")" + rank + R"(","orderBy":""})", "job");
    EXPECT_EQ(ErrorCode(empty), 1101) << BackendSession::Text(empty);
    // The rank is valid here and the project is not, so this reaches the step that looks up the
    // folder. The answer has to be an error with a readable message, not a file written somewhere
    // else.
    const auto noProject = Ask("advisor/exportAffinityAPI", R"({"rankId":")" + rank + R"("})", "no-such-project");
    EXPECT_FALSE(noProject["result"].GetBool()) << BackendSession::Text(noProject);
    EXPECT_STREQ(noProject["error"]["message"].GetString(),
                 "The project 'no-such-project' is not recorded: the export has no folder to write into.");
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(AdvisorEndToEnd, BadInputsAreAnsweredAndTheServerServesOn)
{
    ASSERT_TRUE(Import(ProfilerProject())) << backend.Server().ReadLog();
    // The third name is written a\"b once C++ has read it, so the request stays valid JSON and the
    // server sees a"b. It is therefore the check of the column name that answers 1101, and not a
    // failure to parse the request.
    for (const char* orderBy : {"name'", "name;drop", "a\\\"b"}) {
        const auto answer = Ask("advisor/affinity_api", Page(orderBy, "ascend", 1, 10));
        EXPECT_EQ(ErrorCode(answer), 1101) << orderBy << BackendSession::Text(answer);
        EXPECT_TRUE(backend.HeartCheck());
    }
    // "--" is no column: the rows come by duration.
    const auto dashes = Ask("advisor/affinity_api", Page("--", "ascend", 1, 10));
    EXPECT_TRUE(dashes["result"].GetBool()) << BackendSession::Text(dashes);
    const auto unknown = Ask("advisor/affinity_api", R"({"rankId":"nobody","current":1,"pageSize":10,"orderBy":"a",)"
                                                     R"("order":"b"})");
    EXPECT_EQ(ErrorCode(unknown), 3001) << BackendSession::Text(unknown);
    // A rank id may be a path: one that names no rank is a missing database, not a bad name.
    for (const char* rankId : {"../x", "a/b"}) {
        // The project is a recorded one, so the rank id is the only thing wrong with the request,
        // and the code must be 3001, not the 1101 of a refused name.
        const auto path = Ask("advisor/exportAffinityAPI", std::string(R"({"rankId":")") + rankId + R"("})", "job");
        EXPECT_EQ(ErrorCode(path), 3001) << BackendSession::Text(path);
    }
    EXPECT_TRUE(backend.HeartCheck());
    // The rank's database removed after the import: the open connection still reads it, and
    // the server serves on.
    const auto first = Ask("advisor/affinity_api", Page("name", "ascend", 1, 10));
    fs::remove(fs::path(first["body"]["dbPath"].GetString()));
    // Asks only that an answer comes, whether with rows or with an error. On POSIX systems a
    // removed file stays readable through a handle that is already open.
    EXPECT_TRUE(Ask("advisor/affinity_api", Page("name", "ascend", 1, 10)).IsObject());
    EXPECT_TRUE(backend.HeartCheck());
}

// Exports sent back to back (the same second, as far as the clock goes) each get a file of their
// own; a file the folder already holds under an export's name stays as it was.
TEST_F(AdvisorEndToEnd, ExportsWithinOneSecondKeepEachOthersFiles)
{
    const fs::path project = ProfilerProject();
    ASSERT_TRUE(Import(project)) << backend.Server().ReadLog();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::vector<fs::path> planted;
    // Writes a file under the name an export would take in each of the next 120 seconds. Whichever
    // second the exports fall into, as long as the test reaches them within two minutes, the plain
    // name is already taken and a different one has to be found.
    for (auto second = now; second < now + 120; ++second) {
        planted.push_back(project / ("advisor_affinity_api_" + rank + "_" + std::to_string(second) + ".csv"));
        // The stream is a temporary, so it is closed and its text is on the disk at the end of the
        // statement, before any export is sent.
        std::ofstream(planted.back()) << "an earlier export";
    }
    for (int i = 0; i < 3; ++i) {
        // The three requests are sent without waiting for answers between them. Ask can't be used
        // here, as it waits for each answer and would spread the exports out.
        ASSERT_TRUE(backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "advisor",
                                                         "advisor/exportAffinityAPI", R"({"rankId":")" + rank + R"("})",
                                                         "job")));
    }
    const auto answers = Vorn::Test::ReceiveMessagesUntil(backend.Client(), "advisor/exportAffinityAPI", 3,
                                                          BackendSession::IMPORT_WAIT);
    std::set<std::string> files;
    for (const auto& answer : answers) {
        // Other messages may arrive between the answers, and these have no filePath to read.
        if (answer.name != "advisor/exportAffinityAPI") {
            continue;
        }
        ASSERT_TRUE(answer.json["result"].GetBool()) << answer.text;
        const std::string file = answer.json["body"]["filePath"].GetString();
        // insert reports false in second when the path is already in the set, so two exports that
        // were given the same file fail here.
        EXPECT_TRUE(files.insert(file).second) << file;
        const std::string text = ReadFile(file);
        // Each file must be whole: a header and four rows make five line ends. Two exports writing
        // into one file would change this number or break the quoted cell.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << file;
        EXPECT_NE(text.find("\"aten::rsqrt, aten::mul\""), std::string::npos) << file;
    }
    // Also catches an answer that never came, which the loop above would pass over without a
    // failure.
    EXPECT_EQ(files.size(), 3u);
    for (const fs::path& file : planted) {
        EXPECT_EQ(ReadFile(file.string()), "an earlier export") << file;
    }
}

// One imported rank of framework calls and kernels with its kernel file, both advice lists
// kept ahead of the first page: every page asked, in every order and a window, equals the
// rows of the plain statements on the imported file (times shifted by the one minimum): calls
// of one start on a thread and across threads, nested calls, threads "10" and "9", kernels of
// one duration, a run over two streams and over a communication kernel, a kernel of no type.
TEST_F(AdvisorEndToEnd, AdviceOfAnImportedTraceKeptAheadEqualsTheStatements)
{
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "Python").Thread(1, 2, "main").Thread(1, 10, "ten").Thread(1, 9, "nine");
    // Each entry is thread, name, start and duration in microseconds. On thread 2 the mul at 11.2
    // lies inside the one from 11 to 12, so the outermost run is still rsqrt, mul, type_as. On
    // thread 9 gelu and silu both start at 12, and the longer gelu is the outer one.
    const std::vector<std::tuple<int, std::string, double, double>> calls = {
        {2, "aten::rsqrt", 10, 1},  {2, "aten::mul", 11, 1},    {2, "aten::mul", 11.2, 0.3},
        {2, "aten::type_as", 12, 1}, {2, "aten::gelu", 13, 1},  {2, "aten::view", 14, 1},
        {2, "aten::transpose", 15, 1}, {10, "aten::gelu", 10, 1}, {10, "aten::silu", 11, 1},
        {10, "aten::rsqrt", 20, 1}, {10, "aten::mul", 21, 1},   {9, "aten::gelu", 10, 1},
        {9, "aten::gelu", 12, 2},   {9, "aten::silu", 12, 0.5}, {9, "aten::mish", 30, 1}};
    for (const auto& [tid, name, start, duration] : calls) {
        trace.Slice(1, tid, name, start, duration, "cpu_op");
    }
    trace.Slice(1, 2, "aten::silu", 40, 1, "python_function");
    trace.Process(32, "Zorbel Hardware", "NPU").Thread(32, 2, "Stream 2").Thread(32, 3, "Stream 3");
    // Stream 2: Cast LayerNorm Cast LayerNorm [hesk] Cast | stream 3: LayerNorm Cast MatMul (none) Cast LayerNorm Cast
    const std::vector<std::tuple<int, std::string, std::string, std::string, double, double>> kernels = {
        {2, "CastA", "Cast", "AI_CORE", 50, 1},      {2, "NormA", "LayerNorm", "AI_CORE", 51, 1},
        {2, "CastB", "Cast", "AI_VECTOR_CORE", 52, 1}, {2, "NormA", "LayerNorm", "AI_CORE", 53, 2},
        {2, "heskA", "Cast", "COMMUNICATION", 54, 1}, {2, "CastA", "Cast", "AI_CORE", 55, 1},
        {3, "NormB", "LayerNorm", "AI_CORE", 50.5, 1}, {3, "CastC", "Cast", "AI_CORE", 51.5, 1},
        {3, "MatMulA", "MatMul", "AI_CORE", 52.5, 3}, {3, "Blank", "", "AI_CORE", 53.5, 1},
        {3, "CastD", "Cast", "AI_CORE", 60, 1},     {3, "NormB", "LayerNorm", "AI_CORE", 61, 1},
        {3, "CastD", "Cast", "AI_CORE", 62, 2}};
    // The header's 17 columns and the row put together in the loop below must keep the same order.
    // The shapes are quoted there because "8,16" holds a comma and would otherwise count as two
    // columns.
    std::string csv = "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),"
                      "Wait Time(us),Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output "
                      "Data Types,Output Formats\n";
    int task = 0;
    for (const auto& [stream, name, type, core, start, duration] : kernels) {
        trace.Slice(32, stream, name, start, duration);
        char times[64];
        // Three decimals of a microsecond are whole nanoseconds, so nothing is lost: 50.5 and 1
        // become "50.500,1.000".
        std::snprintf(times, sizeof(times), "%.3f,%.3f", start, duration);
        csv += "0,1," + std::to_string(task++) + "," + name + "," + type + ",static," + core + "," + times +
               ",0,8,\"8,16\",FLOAT16,ND,\"8,16\",FLOAT16,ND\n";
    }
    const fs::path output = Vorn::Test::MakeTrainingRun(data.Path() / "job" / "run0", 0, trace.Text());
    // The kernel file is written and closed before the import, so the import itself brings in the
    // kernels. OperatorFusionOverAnImportedTrace adds its table afterwards instead.
    std::ofstream(output / "kernel_details.csv") << csv;
    const auto messages = backend.Import("job", data.Path() / "job");
    ASSERT_EQ(BackendSession::Cards(messages).size(), 1u) << backend.Server().ReadLog();
    rank = BackendSession::Cards(messages).front();
    const std::string db = messages.front().json["body"]["result"][0]["dbPath"].GetString();

    // The statements' rows on the file, read with the minimum 0.
    Vorn::Module::Timeline::TextTraceDatabase file(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(file.OpenDb(db, false)) << db;
    namespace Advisor = Vorn::Module::Advisor;
    // Computes the affinity rows expected for an order and a window: the outermost calls are read
    // from the file, matched by track, then sorted as texts. Each row is its start and a text of
    // the other fields, as the start can't be compared directly.
    const auto statementAffinity = [&](const std::string& orderBy, const std::string& order, uint64_t start,
                                       uint64_t end) {
        Advisor::AdvisorQueryParams params;
        params.startTime = start;
        params.endTime = end;
        std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> tracks;
        std::map<uint64_t, std::vector<uint32_t>> hits;
        // EXPECT and not ASSERT, since a fatal gtest check needs a function that returns void and
        // this lambda returns rows. The same holds for the fusion lambda.
        EXPECT_TRUE(file.QueryAffinityApi(params, Advisor::CollectFirstApiNames(Advisor::AffinityApiRules()), 0,
                                          tracks, hits));
        std::vector<Advisor::AffinityApiMatch> matches;
        for (const auto& [track, trackCalls] : tracks) {
            // A track without a possible rule start may have no entry in hits; operator[] then
            // adds an empty list, and nothing is matched on it.
            AffinityTextMatching::MatchRulesByText(trackCalls, hits[track], matches);
        }
        AffinityTextMatching::SortRowsByText(matches, orderBy, order == "ascend" ? "ASC" : "DESC");
        std::vector<std::pair<uint64_t, std::string>> rows;
        for (const auto& match : matches) {
            // The closing "|0" is the depth: only outermost calls are matched, so the answer must
            // give 0 for each row.
            rows.emplace_back(match.start, match.id + "|" + match.name + "|" + match.originApi + "|" + match.pid +
                                               "|" + match.tid + "|" + std::to_string(match.Duration()) + "|0");
        }
        return rows;
    };
    const auto statementFusion = [&](const std::string& orderBy, const std::string& order, uint64_t start,
                                     uint64_t end) {
        Advisor::AdvisorQueryParams params;
        params.orderBy = orderBy;
        params.order = order == "ascend" ? "ASC" : "DESC";
        params.currentPage = 1;
        // The largest page size puts all matches on page 1, so the statement's own paging has no
        // part in the comparison.
        params.pageSize = INT64_MAX;
        params.startTime = start;
        params.endTime = end;
        params.deviceId = "0";
        Vorn::Protocol::FusibleOperatorResult result;
        EXPECT_TRUE(file.QueryFusibleOperators(params, Advisor::FusionRules(), result, 0));
        std::vector<std::pair<uint64_t, std::string>> rows;
        for (const auto& item : result.data) {
            rows.emplace_back(item.startTime, item.id + "|" + item.name + "|" + item.originOpList + "|" + item.fusedOp +
                                                  "|" + item.pid + "|" + item.tid + "|" +
                                                  std::to_string(item.duration) + "|" + std::to_string(item.depth));
        }
        return rows;
    };
    // The answer's rows against the statement's: equal but for the start, which is the
    // statement's less one minimum for every row.
    using StatementRows = std::vector<std::pair<uint64_t, std::string>>;
    // The ASSERT checks leave this lambda but not the test, so the comparisons that follow still
    // run; label tells which request failed.
    const auto expectRows = [](const rapidjson::Value& answer, const StatementRows& rows, bool fusion,
                               const std::string& label) {
        ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << label << BackendSession::Text(answer);
        const auto& data = answer["body"]["data"];
        ASSERT_EQ(answer["body"]["count"].GetUint64(), rows.size()) << label;
        // The answer must hold all rows on its one page of 100, so the test data has to stay below
        // that number of matches.
        ASSERT_EQ(data.Size(), rows.size()) << label;
        for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
            const auto& row = data[i];
            // The middle part differs by kind: a fusion row gives its operator list and the fused
            // operator, an affinity row its origin API. This is the order in which the two
            // statement lambdas join their fields.
            const std::string rule = fusion ? std::string(row["originOpList"].GetString()) + "|" +
                                                  row["fusedOp"].GetString()
                                            : std::string(row["originAPI"].GetString());
            const std::string text = std::string(row["id"].GetString()) + "|" + row["name"].GetString() + "|" + rule +
                                     "|" + row["pid"].GetString() + "|" + row["tid"].GetString() + "|" +
                                     std::to_string(row["duration"].GetUint64()) + "|" +
                                     std::to_string(row["depth"].GetUint64());
            EXPECT_EQ(text, rows[i].second) << label << " row " << i;
            // Each row must be shifted by the same amount as row 0. With file starts of 10000 and
            // 12000 and a minimum of 10000, the answers are 0 and 2000, and both differences are
            // 10000.
            EXPECT_EQ(rows[i].first - row["startTime"].GetUint64(), rows[0].first - data[0]["startTime"].GetUint64())
                << label << " row " << i;
        }
    };
    const auto page = [this](const std::string& orderBy, const std::string& order, uint64_t start, uint64_t end) {
        return R"({"rankId":")" + rank + R"(","current":1,"pageSize":100,"orderBy":")" + orderBy +
               R"(","order":")" + order + R"(","startTime":)" + std::to_string(start) + R"(,"endTime":)" +
               std::to_string(end) + "}";
    };
    const auto first = Ask("advisor/affinity_api", page("duration", "descend", 0, 0));
    const auto statementFirst = statementAffinity("duration", "descend", 0, 0);
    // The lists need a minimum size, here 8 and below 4, so that an equality of empty or nearly
    // empty lists can't pass for agreement.
    ASSERT_GE(statementFirst.size(), 8u);
    expectRows(first, statementFirst, false, "affinity first page");
    ASSERT_GE(statementFusion("duration", "descend", 0, 0).size(), 4u);
    expectRows(Ask("advisor/operator_fusion", page("duration", "descend", 0, 0)),
               statementFusion("duration", "descend", 0, 0), true, "fusion first page");
    // The log is read after both first pages have been answered. It has to show that the rows were
    // kept ahead, as equal rows alone would not tell that from a query made on demand.
    const std::string log = backend.Server().ReadLog();
    EXPECT_NE(log.find("[Advisor] Affinity rows of rank " + rank + " kept ahead of the first page."),
              std::string::npos);
    EXPECT_NE(log.find("[Advisor] Fusion rows of rank " + rank + " kept ahead of the first page."), std::string::npos);
    // The minimum the server subtracts, from the first rows: windows are asked relative to it.
    const uint64_t minimum = statementFirst[0].first - first["body"]["data"][0]["startTime"].GetUint64();
    // Both lists are asked in nine more orders. pid and tid have many ties, so these orders also
    // check what decides between equal rows.
    for (const auto& [orderBy, order] : std::vector<std::pair<std::string, std::string>>{
             {"startTime", "ascend"}, {"startTime", "descend"}, {"duration", "ascend"}, {"pid", "ascend"},
             {"pid", "descend"}, {"tid", "ascend"}, {"tid", "descend"}, {"name", "ascend"}, {"name", "descend"}}) {
        const std::string label = orderBy + " " + order;
        expectRows(Ask("advisor/affinity_api", page(orderBy, order, 0, 0)), statementAffinity(orderBy, order, 0, 0),
                   false, "affinity " + label);
        expectRows(Ask("advisor/operator_fusion", page(orderBy, order, 0, 0)), statementFusion(orderBy, order, 0, 0),
                   true, "fusion " + label);
    }
    // Windows from inside a call to inside a kernel, and of one nanosecond; asked relative to
    // the minimum, the statements' bounds absolute.
    for (const auto& [start, end] : std::vector<std::pair<uint64_t, uint64_t>>{{1500, 42000}, {0, 1}}) {
        const std::string label = "window " + std::to_string(start) + ".." + std::to_string(end);
        // The request gets the relative bounds and the statement the same bounds with the minimum
        // added, so both sides choose from the same stretch of time. Passing relative bounds to
        // both would compare different windows.
        expectRows(Ask("advisor/affinity_api", page("startTime", "ascend", start, end)),
                   statementAffinity("startTime", "ascend", minimum + start, minimum + end), false, label);
        expectRows(Ask("advisor/operator_fusion", page("name", "descend", start, end)),
                   statementFusion("name", "descend", minimum + start, minimum + end), true, label);
    }
}

}  // namespace
