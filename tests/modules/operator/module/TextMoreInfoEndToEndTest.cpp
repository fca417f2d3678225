// "operator/more_info" of a text rank over the WebSocket after a real import: first pages,
// repeats, later pages and new orders answer as the count and page statements over the
// imported file do, and a re-import of changed kernels is read anew.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/operator/OperatorResponseWriters.h"
#include "tests/modules/operator/database/DetailStatementOracle.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/JsonTraceText.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Protocol::OperatorMoreInfoParams;
using Vorn::Test::BackendSession;
using Vorn::Test::OperatorSession;

// Kernels of three types with tied durations (`longest` for every seventh), starts of 0 and
// "NA" counters among them, and a few communication kernels.
std::string Kernels(int count, const std::string& longest)
{
    // The header names two counter columns, so every line built below has to end in exactly two
    // counter fields to stay aligned with it.
    std::string text = std::string(Vorn::Test::KERNEL_CSV_HEADER_TWO_COUNTERS) + "\n";
    // "2" and "2.000" are one duration in two spellings, so rows tie by number although their text
    // differs.
    const std::vector<std::string> durations = {"2", "1.5", "2.000", "3.25"};
    for (int i = 0; i < count; ++i) {
        // Of 60 kernels this picks 4, 13, 22, 31, 40, 49 and 58. Each has i % 3 == 1, so they take
        // places from the "Add" rows and leave "Conv2D" (i % 3 == 2) whole: 33 Add, 20 Conv2D and
        // 7 allReduce.
        const bool communication = i % 9 == 4;
        const std::string type = communication ? "allReduce" : (i % 3 == 2 ? "Conv2D" : "Add");
        const std::string name = communication ? "hesk_allReduce" : type + "_" + std::to_string(i % 4);
        // Integer division gives neighbours one start (i = 0 and 1 both get 10.000), so an order
        // by start meets ties beyond the rows at 0.
        const std::string start = i % 5 == 3 ? "0" : std::to_string(10 + i / 2) + ".000";
        // The first row to take `longest` is i = 6, an "Add", so a different argument changes rows
        // that most of the requests read.
        const std::string duration = i % 7 == 6 ? longest : durations[static_cast<size_t>(i) % durations.size()];
        // Even rows get the shape 8,16 and odd rows 8,17, quoted because the value holds a comma.
        // The first counter is "NA" where i % 4 == 1, which covers every "Add_1" row.
        text += "0,1," + std::to_string(i) + "," + name + "," + type + ",static," +
                (communication ? "TRELL" : "AI_CORE") + "," + start + "," + duration + ",0.5," +
                std::to_string(1 + i % 3) + ",\"8," + std::to_string(16 + i % 2) + "\",FLOAT,ND,\"8,16\",FLOAT,ND," +
                (i % 4 == 1 ? "NA" : std::to_string(i)) + ",0.5\n";
    }
    return text;
}

// The trace is fixed while the kernel lines come from the caller, so the test can later replace
// the CSV alone and keep the rest of the folder.
fs::path MakeRank(const fs::path& folder, const std::string& kernels)
{
    // Trace events after every kernel start: the kernels' earliest start is the time base.
    Vorn::Test::JsonTraceText trace;
    trace.Process(1, "python3").Thread(1, 2, "main").Slice(1, 2, "step", 5000000, 200);
    trace.Process(32, "Zorbel Hardware", "NPU 0").Thread(32, 3, "Stream 3").Slice(32, 3, "Conv", 5000010, 5);
    Vorn::Test::WriteFile(folder / "trace_view.json", trace.Text());
    Vorn::Test::WriteFile(folder / "kernel_details.csv", kernels);
    return folder;
}

// One request in a form that both sides can use: ParamsJson turns it into the wire text and
// PlainAnswers into typed parameters. An empty `orderBy` drops both order members from the JSON
// and an empty `nameFilter` drops the filters; the other empty strings are still sent.
struct MoreInfoRequest {
    std::string group;
    std::string accCore;
    std::string opType;
    std::string opName;
    std::string shape;
    std::string orderBy;
    std::string order;
    std::string nameFilter;
    int64_t current = 1;
    int64_t pageSize = 4;
};

// First page, its repeat, later pages, new orders, a filter and the other statistic row kinds.
const std::vector<MoreInfoRequest>& Requests()
{
    // Each page must hold rows for both imports. The deepest, page 3 of size 4, needs nine "Add"
    // rows, and the smaller import of 45 kernels has 25. Some orders are complete ties on purpose
    // of the data: the "_1" filter leaves only "Add_1" names, and every communication row has
    // blockNum 2 because its i % 3 is 1. There the place of a row depends on how ties are broken.
    static const std::vector<MoreInfoRequest> requests = {
        {"Operator Type", "AI_CORE", "Add", "", "", "", "", "", 1, 4},
        {"Operator Type", "AI_CORE", "Add", "", "", "", "", "", 1, 4},
        {"Operator Type", "AI_CORE", "Add", "", "", "", "", "", 2, 4},
        {"Operator Type", "AI_CORE", "Add", "", "", "startTime", "ascend", "", 3, 4},
        {"Operator Type", "AI_CORE", "Add", "", "", "duration", "ascend", "", 2, 5},
        {"Operator Type", "AI_CORE", "Add", "", "", "name", "descend", "_1", 2, 2},
        // The reader keeps the quotes of a quoted shape.
        {"Input Shape", "AI_CORE", "", "Add_1", "\"8,17\"", "", "", "", 1, 3},
        {"Communication Operator Type", "TRELL", "allReduce", "", "", "blockNum", "descend", "", 1, 10},
    };
    return requests;
}

std::string ParamsJson(const std::string& rank, const MoreInfoRequest& request)
{
    // Only the shape is escaped, turning "8,17" with its quotes into \"8,17\". The other fields go
    // in as they are, so a request must not put quotes or backslashes in them.
    std::string shape;
    for (const char c : request.shape) {
        shape += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    std::string json = R"({"rankId":")" + rank + R"(","group":")" + request.group + R"(","accCore":")" +
                       request.accCore + R"(","opType":")" + request.opType + R"(","opName":")" + request.opName +
                       R"(","shape":")" + shape + R"(","current":)" + std::to_string(request.current) +
                       R"(,"pageSize":)" + std::to_string(request.pageSize);
    if (!request.orderBy.empty()) {
        json += R"(,"orderBy":")" + request.orderBy + R"(","order":")" + request.order + R"(")";
    }
    if (!request.nameFilter.empty()) {
        // A filter is a JSON object inside a JSON string, hence the escaped inner quotes.
        // PlainAnswers passes the same filter as a plain name and value pair.
        json += R"(,"filters":["{\"columnName\":\"name\",\"value\":\")" + request.nameFilter + R"(\"}"])";
    }
    return json + "}";
}

// The bodies of every request, each answered with "result" true.
std::vector<std::string> Answers(OperatorSession& session, const std::string& rank)
{
    std::vector<std::string> bodies;
    // The bodies keep the order of Requests(), since ExpectSameAnswers pairs them by index.
    for (const MoreInfoRequest& request : Requests()) {
        const auto answer = session.Ask("operator/more_info", ParamsJson(rank, request));
        // gtest's ASSERT macros need a void function, so a failure is recorded here and the loop
        // goes on. The object check comes first because reading a member of a non-object would
        // trip rapidjson's own assertion.
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
        // An answer with no body still adds an empty string, which keeps later bodies at their
        // index and differs from any expected page.
        bodies.push_back(answer.IsObject() && answer.HasMember("body") ? BackendSession::Text(answer["body"]) : "");
    }
    return bodies;
}

// The smallest positive kernel start of the imported file: the backend's time base here.
int64_t EarliestStart(const fs::path& database)
{
    sqlite3* raw = nullptr;
    // Read-only, because the running backend made this file and the check must neither change it
    // nor create one.
    sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT MIN(start_time) FROM kernel_detail WHERE start_time > 0", -1, &statement, nullptr);
    // MIN gives one row even when nothing matches; its value is then NULL, which reads as 0. For
    // these kernels row 0 starts at 10.000 us, so the result is 10000 ns.
    const int64_t earliest = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return earliest;
}

// The bodies the count and page statements give for every request, written as the backend
// writes them.
std::vector<std::string> PlainAnswers(const fs::path& database, const std::string& rank)
{
    // The time base is read from the same file the statements run over, so it follows the import
    // being checked and not a fixed number.
    Vorn::Test::TextMoreInfoStatementOracle statements(database.string(), EarliestStart(database));
    std::vector<std::string> bodies;
    for (const MoreInfoRequest& request : Requests()) {
        Vorn::Protocol::OperatorMoreInfoResponse response;
        OperatorMoreInfoParams params;
        params.rankId = rank;
        // Matches the first field of every line that Kernels writes; the wire request names only
        // the rank.
        params.deviceId = "0";
        params.group = request.group;
        params.accCore = request.accCore;
        params.opType = request.opType;
        params.opName = request.opName;
        params.shape = request.shape;
        params.orderBy = request.orderBy;
        params.order = request.order;
        if (!request.nameFilter.empty()) {
            params.filters = {{"name", request.nameFilter}};
        }
        params.current = request.current;
        params.pageSize = request.pageSize;
        EXPECT_TRUE(statements.Page(params, response)) << request.group;
        const auto json = Vorn::Protocol::OperatorMoreInfoResponseToJson(response);
        // Only the body is kept, and it goes through the same Text call as the wire answer, so the
        // two can be compared as strings.
        bodies.push_back(json ? BackendSession::Text((*json)["body"]) : "");
    }
    return bodies;
}

void ExpectSameAnswers(const std::vector<std::string>& answers, const std::vector<std::string>& expected)
{
    // The loop indexes both vectors, so unequal sizes have to end the function before it.
    ASSERT_EQ(answers.size(), expected.size());
    // Two empty pages would compare equal and prove nothing, so the expected page is checked for
    // rows before the comparison.
    for (size_t i = 0; i < expected.size(); ++i) {
        // Every request's page holds rows.
        EXPECT_EQ(expected[i].find(R"("data":[])"), std::string::npos) << ParamsJson("rank", Requests()[i]);
        EXPECT_EQ(answers[i], expected[i]) << ParamsJson("rank", Requests()[i]);
    }
}

TEST(TextMoreInfoEndToEnd, PagesAndRepeatsAnswerAsThePlainStatementsAndAReimportIsReadAnew)
{
    Vorn::Test::TempDir data{"pendrask-text-more-info"};
    const fs::path folder = MakeRank(data.Path() / "job", Kernels(60, "9.5"));
    OperatorSession session;
    ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
    const std::string rank = Vorn::Test::DeviceZeroRank(session.Import("job", folder, 1));
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();

    // The expected bodies come from the database the import has just written, so this must follow
    // Import.
    const auto expected = PlainAnswers(folder / "morvenic_data.db", rank);
    ExpectSameAnswers(Answers(session, rank), expected);
    // Every answer again, now from what the first asks kept.
    ExpectSameAnswers(Answers(session, rank), expected);

    // The reset's answer is awaited before the database file is removed, so the removal does not
    // run ahead of the backend's handling of the reset.
    ASSERT_TRUE(session.SendText(Vorn::Test::RequestJson(901, "timeline", "remote/reset", "{}")));
    Vorn::Test::ReceiveUntil(session.Client(), "remote/reset");
    // With the old database gone, the second import has to build its rows from the changed CSV.
    fs::remove(folder / "morvenic_data.db");
    Vorn::Test::WriteFile(folder / "kernel_details.csv", Kernels(45, "0.25"));
    // The rank must be the same as before: only then do the renewed requests equal the earlier
    // ones word for word, and an answer kept from the first import would show up.
    ASSERT_EQ(Vorn::Test::DeviceZeroRank(session.Import("job", folder, 1)), rank) << session.Server().ReadLog();
    const auto renewed = Answers(session, rank);
    const auto expectedAfter = PlainAnswers(folder / "morvenic_data.db", rank);
    ExpectSameAnswers(renewed, expectedAfter);
    // Proves that the two imports really differ in the first page. If they did not, a stale answer
    // would also match the new expectation.
    EXPECT_NE(renewed.front(), expected.front());
}

}  // namespace
