// "import/action" of profiler databases over the WebSocket: the reply's cards, then each
// rank's events, the cluster events and the end of the import.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ClusterDbBuilder.h"
#include "tests/support/ClusterOutputBuilder.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

using Message = Vorn::Test::NamedMessage;

// Every message until the one named `last`; imports under load may take long between messages.
std::vector<Message> ReceiveUntil(WsTestClient& client, const std::string& last)
{
    // Callers take an empty result as a failed wait, so they check for it before touching front()
    // or back().
    return Vorn::Test::ReceiveMessagesUntil(client, last, 1, std::chrono::seconds(60));
}

std::vector<const Message*> Named(const std::vector<Message>& messages, const std::string& name)
{
    // The pointers lead into the caller's vector, in order of arrival. That vector must outlive
    // the result and stay unchanged, so don't pass a temporary.
    std::vector<const Message*> found;
    for (const auto& message : messages) {
        if (message.name == name) {
            found.push_back(&message);
        }
    }
    return found;
}

std::string ImportParams(const std::string& projectName, const std::string& path)
{
    // The texts are pasted in without JSON escaping, so neither may hold a quote or a backslash.
    // "job" and "/tmp/x/job" give {"projectName":"job","path":["/tmp/x/job"],"projectAction":1}.
    return R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("],"projectAction":1})";
}

std::string CardOf(const Message& success)
{
    // Only for "parse/success" messages: RapidJSON asserts when a const value is asked for a
    // member it lacks.
    return success.json["body"]["unit"]["metadata"]["cardId"].GetString();
}

// GoogleTest builds a new fixture for each test, so every test has its own directory, server and
// connection, and its request ids start again at 1.
class ProfilerDbImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here ends the set-up and skips the test body, so no test talks to a
        // server that isn't listening. 101 is the HTTP status of an accepted WebSocket upgrade.
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Writes a sample database below the temporary directory and returns its path as text, in the
    // form the tests compare with the paths in the reply. The folders in `relative` matter, since
    // the tests import a parent folder and not the file.
    std::string Db(const fs::path& relative, const std::string& extraSql = "")
    {
        const fs::path path = data.Path() / relative;
        fs::create_directories(path.parent_path());
        auto builder = Vorn::Test::ProfilerDbBuilder().Schema().SampleRows();
        // Runs after the schema and the sample rows, so the extra SQL can insert into tables that
        // already exist.
        if (!extraSql.empty()) {
            builder.Sql(extraSql);
        }
        builder.Build(path);
        return path.string();
    }

    // The reply and every message up to "allPagesSuccess"; the reply comes first.
    std::vector<Message> Import(const std::string& name, const fs::path& path)
    {
        // EXPECT and not ASSERT throughout: the ASSERT macros return without a value and don't
        // compile in a function that returns one. Tests therefore check the returned vector
        // themselves.
        EXPECT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "import/action", ImportParams(name, path))));
        auto messages = ReceiveUntil(client, "allPagesSuccess");
        EXPECT_FALSE(messages.empty()) << server.ReadLog();
        // The failed EXPECT above doesn't stop the function, and front() of an empty vector is
        // undefined.
        if (!messages.empty()) {
            EXPECT_EQ(messages.front().name, "import/action") << messages.front().text;
        }
        return messages;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    TempDir data{"pendrask-db-import"};
    ServerProcess server;
    WsTestClient client;
    // Incremented before use, also by the tests that send requests themselves, so no id repeats on
    // the connection.
    int requestId = 0;
};

TEST_F(ProfilerDbImportEndToEnd, OneDatabaseOfTwoLanesGivesTwoCardsAndTheirEvents)
{
    // The extra SQL brings the platform data behind "hasNumaData" and the third card; the two
    // lanes come from the sample rows.
    const std::string db = Db("job/node/dravik_1.db", Vorn::Test::NUMA_PLATFORM_SQL);
    const auto messages = Import("job", data.Path() / "job");
    ASSERT_FALSE(messages.empty());
    const auto& body = messages.front().json["body"];
    // Not pending means the parse goes on without a further request, unlike the import of
    // seventeen ranks below, which waits for "parse/cards".
    EXPECT_FALSE(body["isPending"].GetBool()) << messages.front().text;
    EXPECT_FALSE(body["isCluster"].GetBool()) << messages.front().text;
    EXPECT_TRUE(body["hasNumaData"].GetBool()) << messages.front().text;
    const auto& cards = body["result"];
    // Two lanes and the platform card. It is an ASSERT because the indexing below needs all three.
    ASSERT_EQ(cards.Size(), 3u) << messages.front().text;
    std::vector<std::string> rankIds;
    for (rapidjson::SizeType i = 0; i < 2; ++i) {
        const auto& card = cards[i];
        const std::string lane = std::to_string(i);
        EXPECT_EQ(card["cardName"].GetString(), lane);
        const std::string host = card["host"].GetString();
        // back() on an empty string is undefined, so this has to stop the test. The next check
        // keeps the separator single: host "h" and lane "0" must give "h 0".
        ASSERT_FALSE(host.empty());
        EXPECT_NE(host.back(), ' ');
        EXPECT_EQ(card["rankId"].GetString(), host + " " + lane);
        EXPECT_EQ(card["cardPath"].GetString(), "Directory: " + db);
        EXPECT_EQ(card["dbPath"].GetString(), db);
        ASSERT_EQ(card["dataPathList"].Size(), 1u);
        EXPECT_EQ(card["dataPathList"][0].GetString(), (data.Path() / "job/node").string());
        EXPECT_EQ(card["projectType"].GetInt(), 0);
        rankIds.push_back(card["rankId"].GetString());
    }
    // Both sides are C strings, for which EXPECT_EQ would compare addresses; where one side is a
    // std::string, EXPECT_EQ compares the text.
    EXPECT_STREQ(cards[2]["cardName"].GetString(), "Platform Metrics");
    EXPECT_EQ(cards[2]["rankId"].GetString(), rankIds[0] + "#platform");

    std::vector<std::string> successes;
    for (const auto* success : Named(messages, "parse/success")) {
        successes.push_back(CardOf(*success));
        EXPECT_TRUE(success->json["body"]["isFullDb"].GetBool()) << success->text;
        if (CardOf(*success) == rankIds[0] + "#platform") {
            const auto& unit = success->json["body"]["unit"];
            EXPECT_STREQ(unit["metadata"]["cardAlias"].GetString(), "Platform Metrics");
            ASSERT_EQ(unit["children"].Size(), 1u) << success->text;
            EXPECT_STREQ(unit["children"][0]["children"][0]["metadata"]["threadName"].GetString(), "Socket 0");
        }
    }
    // The order in which cards finish is left open, so the ids are sorted. With host "h" that
    // gives "h 0", "h 0#platform", "h 1": a prefix sorts before the longer text, and "0" before
    // "1".
    std::sort(successes.begin(), successes.end());
    EXPECT_EQ(successes, (std::vector<std::string>{rankIds[0], rankIds[0] + "#platform", rankIds[1]}))
        << server.ReadLog();
    // Both cluster messages arrive once even though this import is no cluster; "none" is what
    // tells the client so.
    for (const char* name : {"parse/clusterCompleted", "parse/clusterStep2Completed"}) {
        const auto found = Named(messages, name);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_STREQ(found.front()->json["body"]["parseResult"].GetString(), "none") << found.front()->text;
    }
    EXPECT_TRUE(Named(messages, "parse/fail").empty()) << server.ReadLog();
}

TEST_F(ProfilerDbImportEndToEnd, ARankInTwoDatabasesIsShownOnce)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions single;
    single.singleDevice = true;
    // The file in "b" is written before the one in "a", yet "a" is expected as the representative,
    // so the order of creation can't be what decides.
    for (const char* relative : {"pair/b/dravik_2.db", "pair/a/dravik_1.db"}) {
        const fs::path path = data.Path() / relative;
        fs::create_directories(path.parent_path());
        Vorn::Test::ProfilerDbBuilder().Schema(single).SampleRows().Build(path);
    }
    const auto messages = Import("pair", data.Path() / "pair");
    ASSERT_FALSE(messages.empty());
    const auto& cards = messages.front().json["body"]["result"];
    ASSERT_EQ(cards.Size(), 1u) << messages.front().text;
    const std::string representative = (data.Path() / "pair/a/dravik_1.db").string();
    EXPECT_EQ(cards[0]["dbPath"].GetString(), representative);
    const auto successes = Named(messages, "parse/success");
    // One success for two files: the second database must not be announced as a card of its own.
    ASSERT_EQ(successes.size(), 1u) << server.ReadLog();
    EXPECT_EQ(successes.front()->json["body"]["dbPath"].GetString(), representative);
    EXPECT_TRUE(server.WaitForLog("Finalized rank overlap. rankId:")) << server.ReadLog();
}

TEST_F(ProfilerDbImportEndToEnd, ClusterOfTwoDatabasesRunsTheClusterParse)
{
    Db("cluster/a/dravik_1.db");
    Db("cluster/b/dravik_2.db");
    // The analysis database lies in the imported folder itself, beside the two rank folders, and
    // has to be there before the import starts.
    Vorn::Test::ClusterDbBuilder::AnalysisOptions options;
    options.withOperatorMfu = true;
    Vorn::Test::ClusterDbBuilder()
        .AnalysisSchema(options)
        .Sql(Vorn::Test::ClusterOutputBuilder().AnalysisSql())
        .Build(data.Path() / "cluster/cluster_analysis.db");
    const auto messages = Import("cluster", data.Path() / "cluster");
    ASSERT_FALSE(messages.empty());
    const auto& body = messages.front().json["body"];
    EXPECT_TRUE(body["isCluster"].GetBool()) << messages.front().text;
    // The import of a single database gives 0 here.
    EXPECT_EQ(body["result"][0]["projectType"].GetInt(), 6);
    const auto cluster = Named(messages, "parse/clusterCompleted");
    ASSERT_EQ(cluster.size(), 1u);
    EXPECT_STREQ(cluster.front()->json["body"]["parseResult"].GetString(), "ok");
}

TEST_F(ProfilerDbImportEndToEnd, SeventeenRanksWaitForTheirCards)
{
    std::string rows = "INSERT INTO NPU_INFO(id, name) VALUES ";
    // Ids 2 to 16 are 15 rows; with the two lanes of the sample rows that makes the 17 cards
    // expected below. The row of id 16 ends the statement, the others end in a comma.
    for (int id = 2; id < 17; ++id) {
        rows += "(" + std::to_string(id) + ", 'NPU')" + (id < 16 ? "," : ";");
    }
    const std::string db = Db("big/n/dravik_1.db", rows);
    // Sent without Import(), which would wait for "allPagesSuccess"; this import stays pending
    // until its cards are asked for.
    ASSERT_TRUE(client.SendText(
        RequestJson(++requestId, "timeline", "import/action", ImportParams("big", (data.Path() / "big").string()))));
    auto reply = Vorn::Test::ReceiveResponse(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE((*reply)["body"]["isPending"].GetBool());
    ASSERT_EQ((*reply)["body"]["result"].Size(), 17u);
    const std::string first = (*reply)["body"]["result"][0]["rankId"].GetString();
    // Must be read before "parse/cards" is sent, as that request is what starts the parse.
    EXPECT_FALSE(server.ReadLog().find("start db parse.") != std::string::npos);

    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "parse/cards",
                                            R"({"cards":[")" + first + R"("],"dbPaths":[")" + db + R"("]})")));
    const auto messages = ReceiveUntil(client, "parse/success");
    ASSERT_FALSE(messages.empty()) << server.ReadLog();
    // ReceiveUntil stops at the message it was given, so the last one is the "parse/success" of
    // the single card requested.
    EXPECT_EQ(CardOf(messages.back()), first);
}

TEST_F(ProfilerDbImportEndToEnd, ARankOfAnImportedProjectBecomesTheBaseline)
{
    Db("base/node/dravik_1.db");
    const auto messages = Import("base", data.Path() / "base");
    ASSERT_FALSE(messages.empty());
    const std::string rankId = messages.front().json["body"]["result"][0]["rankId"].GetString();
    // The baseline is named by the folder that holds the database, not by the database file.
    const std::string params =
        R"({"projectName":"base","filePath":")" + (data.Path() / "base/node").string() + R"("})";
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "global", "global/setBaseline", params, "base")));
    const auto reply = Vorn::Test::ReceiveResponse(client, "global/setBaseline");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    const auto& body = (*reply)["body"];
    EXPECT_EQ(body["rankId"].GetString(), rankId);
    EXPECT_EQ(body["cardId"].GetString(), "Baseline_" + rankId);
    EXPECT_EQ(body["cardName"].GetString(), "Baseline_" + rankId);
    // The reply already carries the card, but the end of the parse is checked in the log, hence
    // the wait.
    EXPECT_TRUE(server.WaitForLog("Baseline has parsed.")) << server.ReadLog();
}

}  // namespace
