// "systemView/overall" over the WebSocket: the command reaches its handler, which refuses a
// file it does not know; after an "import/action" of a generated profiler database it answers
// the rank's tree, with the numbers the file's own rows give.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/OverallRows.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::ReadSqlColumn;

// A server with nothing imported must still route the command to its handler and answer with a
// structured refusal. The request passes no file to RequestJson, so there is no database for the
// handler to find.
TEST(SystemViewOverallEndToEnd, UnknownFileIsRefusedWith3001)
{
    Vorn::Test::ServerProcess server;
    ASSERT_TRUE(server.IsListening());
    Vorn::Test::WsTestClient client;
    // 101 is the HTTP status for switching protocols, so the upgrade to a WebSocket has succeeded
    // before anything is sent.
    ASSERT_EQ(client.Connect(server.Port()), 101);
    ASSERT_TRUE(client.SendText(Vorn::Test::RequestJson(1, "timeline", "systemView/overall",
                                                        R"({"rankId":"0","current":1,"pageSize":10})")));
    // The answer need not be the first message to arrive, so others are skipped. The bound of 100
    // ends the test even if unrelated messages keep coming.
    for (int i = 0; i < 100; ++i) {
        const auto text = client.ReceiveText();
        ASSERT_TRUE(text.has_value());
        rapidjson::Document json;
        json.Parse(text->c_str());
        // The order of the checks matters: text that does not parse leaves the fresh document
        // null, and HasMember may be called on objects only. GetString in turn needs the member to
        // exist.
        if (!json.IsObject() || !json.HasMember("command") || std::string(json["command"].GetString()) !=
                                                                  "systemView/overall") {
            continue;
        }
        EXPECT_FALSE(json["result"].GetBool());
        // An ASSERT, because RapidJSON's operator[] requires the member to be there; reading the
        // code of an absent error would abort instead of failing the test.
        ASSERT_TRUE(json.HasMember("error"));
        EXPECT_EQ(json["error"]["code"].GetInt(), 3001);
        // The first matching answer settles the test, so the FAIL below is reached only when none
        // of the messages matched.
        return;
    }
    FAIL() << "no systemView/overall response";
}


// A flat copy of one tree node. Children are kept as names in answer order, so a whole level can
// be compared with a list of strings.
struct Node {
    std::string name;
    double totalTime = 0.0;
    uint64_t nums = 0;
    std::vector<std::string> children;
};

// Copies one level and does not descend: a caller that wants grandchildren calls it again on the
// child. "name" and "totalTime" must be present, while "nums" and "children" may be absent.
Node NodeOf(const rapidjson::Value& value)
{
    Node node;
    node.name = value["name"].GetString();
    node.totalTime = value["totalTime"].GetDouble();
    // "-" stands for the counts of a node without a longest kernel.
    node.nums = value.HasMember("nums") && value["nums"].IsNumber() ? value["nums"].GetUint64() : 0;
    if (value.HasMember("children")) {
        for (const auto& child : value["children"].GetArray()) {
            node.children.push_back(child["name"].GetString());
        }
    }
    return node;
}

// The expected numbers come from queries on the database file itself, so the test holds whatever
// the generator wrote. The answer has to agree with the overlap rows, kernel durations and
// communication groups found there.
TEST(SystemViewOverallEndToEnd, TreeOfAnImportedProfilerDatabase)
{
    Vorn::Test::TempDir data{"pendrask-overall-e2e"};
    const fs::path folder = data.Path() / "job" / "node";
    fs::create_directories(folder);
    const fs::path db = folder / "dravik_1.db";
    const auto generated = Vorn::Test::RunCommand(
        "python3", {std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", "--tasks", "600",
                    "--communication-ops", "12", "--tasks-per-op", "4", "--groups", "2", "--planes", "2", "--seed",
                    "5", "--out", db.string()});
    // Without a generated file the later steps would fail for reasons that hide the real one.
    ASSERT_EQ(generated.exitCode, 0);
    // These rows must be in place before the import below, which derives its overlap rows from the
    // file.
    Vorn::Test::WriteSqlDatabase(db.string(), Vorn::Test::OVERALL_ROWS);

    BackendSession backend;
    ASSERT_TRUE(backend.IsReady());
    // The import is given the "job" folder and has to find the database one level down, in "node".
    // The server log is printed if it does not yield exactly one card.
    const auto cards = BackendSession::Cards(backend.Import("job", data.Path() / "job"));
    ASSERT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
    // The rank comes from the import's own answer. It is pasted into the JSON unescaped, which
    // works as long as it holds no quotes: a card "0" gives
    // {"rankId":"0","current":1,"pageSize":10}.
    const auto answer = backend.Ask("systemView/overall",
                                    R"({"rankId":")" + cards.front() + R"(","current":1,"pageSize":10})", db.string());
    ASSERT_TRUE(answer.IsObject() && answer["result"].GetBool()) << BackendSession::Text(answer);
    const auto& top = answer["body"]["data"];
    ASSERT_TRUE(top.IsArray());
    // Guards the fixed indexes 0 to 3 used from here on, as RapidJSON does not tolerate an index
    // past the end.
    ASSERT_EQ(top.Size(), 4u) << BackendSession::Text(answer);
    const Node computing = NodeOf(top[0]);
    const Node communication = NodeOf(top[1]);
    EXPECT_EQ(computing.name, "Computing Time");
    EXPECT_EQ(communication.name, "Communication(Not Overlapped) Time");
    EXPECT_EQ(NodeOf(top[2]).name, "Free Time");
    EXPECT_EQ(NodeOf(top[3]).name, "E2E Time");

    // The overlap rows the import derived, summed per category.
    const auto overlap = [&db](int type) {
        // Nanoseconds become microseconds with two decimals: 1234567 ns reads as 1234.57. Dividing
        // by 1000.0 and not 1000 keeps SQLite from cutting off the fraction before round sees it.
        return std::stod(ReadSqlColumn(db, "SELECT round(sum(endNs - startNs) / 1000.0, 2) FROM OVERLAP_ANALYSIS "
                                           "WHERE deviceId = 0 AND type = " +
                                               std::to_string(type))
                             .at(0));
    };
    // Type 0 rows make up the computing time and type 2 rows the communication that does not
    // overlap it.
    EXPECT_DOUBLE_EQ(computing.totalTime, overlap(0));
    EXPECT_DOUBLE_EQ(communication.totalTime, overlap(2));

    // Every kernel of the device with a cube metric is counted once below "Computing Time";
    // the host operators renamed to aten::matmul launch some of them.
    const auto kernels = ReadSqlColumn(db, "SELECT count(*) FROM TASK t JOIN COMPUTE_TASK_INFO c ON c.globalTaskId "
                                           "= t.globalTaskId WHERE t.deviceId = 0 AND t.globalTaskId IN (SELECT "
                                           "globalTaskId FROM TASK_PMU_INFO WHERE name IN (900002, 900003))");
    // NodeOf turns an absent or "-" count into 0, so a file without such kernels would let the
    // next comparison pass without proving anything.
    ASSERT_NE(kernels.at(0), "0");
    EXPECT_EQ(std::to_string(computing.nums), kernels.at(0));
    EXPECT_NE(std::find(computing.children.begin(), computing.children.end(), "Matmul"), computing.children.end())
        << BackendSession::Text(top[0]);
    // The longest and the shortest of them, as SQLite rounds the file's own durations.
    const auto extremes = ReadSqlColumn(
        db, "SELECT max(d) FROM (SELECT round((t.endNs - t.startNs) / 1000.0, 2) AS d FROM TASK t JOIN "
            "COMPUTE_TASK_INFO c ON c.globalTaskId = t.globalTaskId WHERE t.deviceId = 0 AND t.globalTaskId IN "
            "(SELECT globalTaskId FROM TASK_PMU_INFO WHERE name IN (900002, 900003))) UNION ALL SELECT min(d) FROM "
            "(SELECT round((t.endNs - t.startNs) / 1000.0, 2) AS d FROM TASK t JOIN COMPUTE_TASK_INFO c ON "
            "c.globalTaskId = t.globalTaskId WHERE t.deviceId = 0 AND t.globalTaskId IN (SELECT globalTaskId FROM "
            "TASK_PMU_INFO WHERE name IN (900002, 900003)))");
    // UNION ALL keeps both rows even when the longest and shortest durations are equal; a plain
    // UNION would merge them into one.
    ASSERT_EQ(extremes.size(), 2u);
    // Either value may be written as text such as "-", on which GetDouble cannot be called.
    ASSERT_TRUE(top[0]["max"].IsNumber() && top[0]["min"].IsNumber()) << BackendSession::Text(top[0]);
    EXPECT_DOUBLE_EQ(top[0]["max"].GetDouble(), std::stod(extremes[0]));
    EXPECT_DOUBLE_EQ(top[0]["min"].GetDouble(), std::stod(extremes[1]));

    // One node per communication group with tasks on the device, each split into its wait and
    // transmit time.
    const auto groups = ReadSqlColumn(db, "SELECT DISTINCT 'Group ' || s.value || ' Communication' FROM "
                                          "COMMUNICATION_OP op JOIN STRING_IDS s ON s.id = op.groupName ORDER BY 1");
    // An empty list would equal the empty children of a node without groups, and the loop below
    // would check nothing.
    ASSERT_FALSE(groups.empty());
    // The order counts too. The query sorts the names as text, so "Group 10 Communication" would
    // come before "Group 2 Communication".
    EXPECT_EQ(communication.children, groups);
    ASSERT_TRUE(top[1].HasMember("children")) << BackendSession::Text(top[1]);
    for (const auto& group : top[1]["children"].GetArray()) {
        const Node node = NodeOf(group);
        // The extra parentheses keep the macro from reading the comma inside the braces as an
        // argument separator.
        EXPECT_EQ(node.children, (std::vector<std::string>{"Wait Time", "Transmit Time"})) << node.name;
    }
}

}  // namespace
