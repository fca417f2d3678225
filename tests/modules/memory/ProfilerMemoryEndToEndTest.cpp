// The memory steps of profiler-database imports as the front end meets them: one
// "parse/memoryCompleted" per rank after "import/action", for framework-profiler and dravik
// databases, again after "remote/reset", and for hostile files.

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::Answer;
using Vorn::Test::ImportParams;
using Vorn::Test::RequestJson;

// Drives a real server process through a client connection and checks the memory events that
// follow an import. Db builds a database file, Import sends it and gathers messages until there
// are as many memory events as cards in the reply, and MemoryEvents picks those events out and
// checks their common shape. The tests then compare the events with the cards, or with the tables
// the file was given. Requests share one connection and one id counter, so each step reads its
// answers before the next one sends.
constexpr const char* MEMORY_COMPLETED = "parse/memoryCompleted";

// The member must exist and hold a string, as rapidjson asserts on both.
std::string Text(const rapidjson::Value& value, const char* name)
{
    return value[name].GetString();
}

class ProfilerMemoryEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. 101 is the HTTP status for switching
    // protocols, the answer to an accepted WebSocket handshake.
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // `name` may contain folders, which lets two databases share a file name. `sql` is added after
    // the sample rows, so it can change them as well as add to them.
    fs::path Db(const std::string& name, const std::set<std::string>& omitted = {}, const std::string& sql = "")
    {
        const fs::path path = data.Path() / name;
        fs::create_directories(path.parent_path());
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = omitted;
        Vorn::Test::ProfilerDbBuilder().Schema(options).SampleRows().Sql(sql).Build(path);
        return path;
    }

    // "import/action" of `path`: the reply's cards, then every message up to one memory event
    // per card.
    struct Imported {
        rapidjson::Document reply;
        std::vector<Answer> messages;
    };
    Imported Import(const std::string& project, const fs::path& path)
    {
        Imported imported;
        EXPECT_TRUE(client.SendText(
            RequestJson(++requestId, "timeline", "import/action", ImportParams(project, path.string(), "1"))));
        auto reply = Vorn::Test::ReceiveCommand(client, "import/action");
        EXPECT_TRUE(reply.has_value()) << server.ReadLog();
        if (!reply) {
            return imported;
        }
        // A deep copy into the result's own allocator, because `reply` ends with this method.
        imported.reply.CopyFrom(reply->json, imported.reply.GetAllocator());
        // The cards decide how long to wait: with three cards, reading goes on until the third
        // memory event or a limit.
        const size_t ranks = imported.reply["body"]["result"].Size();
        imported.messages =
            Vorn::Test::ReceiveMessagesUntil(client, MEMORY_COMPLETED, ranks, std::chrono::seconds(60), 2000);
        EXPECT_FALSE(imported.messages.empty()) << server.ReadLog();
        return imported;
    }

    // The pointers lead into `answers`, so the caller must keep that vector alive and unchanged
    // while using them. Since each event is expected to hold exactly one memory result, the tests
    // read element 0 directly.
    static std::vector<const Answer*> MemoryEvents(const std::vector<Answer>& answers)
    {
        std::vector<const Answer*> events;
        for (const auto& answer : answers) {
            if (answer.isEvent && answer.name == MEMORY_COMPLETED) {
                EXPECT_EQ(Text(answer.json, "moduleName"), "timeline") << answer.text;
                EXPECT_TRUE(answer.json["body"]["isCluster"].GetBool()) << answer.text;
                EXPECT_EQ(answer.json["body"]["memoryResult"].Size(), 1u) << answer.text;
                events.push_back(&answer);
            }
        }
        return events;
    }

    // Shows that the server still answers after what a test put it through. Messages that arrive
    // ahead of the answer are read and dropped.
    void HeartCheck()
    {
        EXPECT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++requestId)));
        EXPECT_FALSE(Vorn::Test::ReceiveMessagesUntil(client, "heartCheck").empty()) << server.ReadLog();
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-profiler-memory"};
    Vorn::Test::ServerProcess server;
    Vorn::Test::WsTestClient client;
    // Incremented before use, so the first request has id 1 and no id is used twice on a
    // connection.
    int requestId = 0;
};

}  // namespace

TEST_F(ProfilerMemoryEndToEnd, EveryRankOfAFrameworkProfilerDatabaseHasMemory)
{
    const fs::path db = Db("job/zorbel_pytorch_profiler_0.db");
    const auto imported = Import("job", db);
    const auto& cards = imported.reply["body"]["result"];
    const auto events = MemoryEvents(imported.messages);
    // One event for each card, neither fewer nor more; Import alone only waits for that number.
    ASSERT_EQ(events.size(), cards.Size()) << server.ReadLog();
    std::map<std::string, std::string> cardClusters;  // rank id -> cluster of its card
    for (const auto& card : cards.GetArray()) {
        cardClusters[Text(card, "rankId")] = Text(card, "cluster");
    }
    for (const Answer* event : events) {
        EXPECT_TRUE(event->json["result"].GetBool()) << event->text;
        EXPECT_EQ(Text(event->json["body"], "dbPath"), db.string());
        const auto& rank = event->json["body"]["memoryResult"][0];
        EXPECT_TRUE(rank["hasMemory"].GetBool()) << event->text;
        EXPECT_EQ(Text(rank, "dbPath"), db.string());
        // Checked before the map is indexed below, since indexing with an unknown rank would
        // insert an empty cluster.
        ASSERT_EQ(cardClusters.count(Text(rank, "rankId")), 1u) << event->text;
        const auto& info = rank["rankInfo"];
        EXPECT_EQ(Text(info, "rankId"), Text(rank, "rankId")) << event->text;
        EXPECT_EQ(Text(info, "clusterId"), cardClusters[Text(rank, "rankId")]) << event->text;
        for (const char* text : {"host", "deviceId", "rankName"}) {
            EXPECT_FALSE(Text(info, text).empty()) << text << " " << event->text;
        }
    }

    // After a reset the same database is announced again, from a new memory database.
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "remote/reset")));
    // The reset must be answered before the next import is sent, or the import could meet the
    // state that is being cleared.
    ASSERT_TRUE(Vorn::Test::ReceiveCommand(client, "remote/reset").has_value()) << server.ReadLog();
    const auto again = Import("job", db);
    const auto repeated = MemoryEvents(again.messages);
    // `cards` still refers to the first reply, so the second import has to announce as many ranks
    // as the first.
    ASSERT_EQ(repeated.size(), cards.Size()) << server.ReadLog();
    for (const Answer* event : repeated) {
        EXPECT_TRUE(event->json["body"]["memoryResult"][0]["hasMemory"].GetBool()) << event->text;
    }
    HeartCheck();
}

TEST_F(ProfilerMemoryEndToEnd, DravikDatabasesHaveMemoryOnlyWithOperatorMemory)
{
    // The default schema includes OP_MEMORY, the table left out of the second database below.
    const auto withOperators = Import("dravik", Db("a/dravik_1.db"));
    const auto served = MemoryEvents(withOperators.messages);
    ASSERT_FALSE(served.empty()) << server.ReadLog();
    for (const Answer* event : served) {
        EXPECT_TRUE(event->json["result"].GetBool()) << event->text;
        EXPECT_TRUE(event->json["body"]["memoryResult"][0]["hasMemory"].GetBool()) << event->text;
    }

    // Another host, so that its ranks are not the ones announced above.
    const auto without = Import("bare", Db("b/dravik_1.db", {"OP_MEMORY"},
                                           "UPDATE HOST_INFO SET hostUid = '2222222222', hostName = 'host-b';"));
    const auto refused = MemoryEvents(without.messages);
    ASSERT_FALSE(refused.empty()) << server.ReadLog();
    // A missing table does not silence the import: an event still comes for the rank, with a false
    // result and no memory.
    for (const Answer* event : refused) {
        EXPECT_FALSE(event->json["result"].GetBool()) << event->text;
        EXPECT_FALSE(event->json["body"]["memoryResult"][0]["hasMemory"].GetBool()) << event->text;
    }
    EXPECT_TRUE(server.WaitForLog("There is no Memory Data in this db file")) << server.ReadLog();
    HeartCheck();
}

TEST_F(ProfilerMemoryEndToEnd, HostileDatabasesEndWithAnAnsweredHeartCheck)
{
    // Texts in the number columns of every memory table.
    const auto texts = Import(
        "texts", Db("texts/zorbel_pytorch_profiler_0.db", {},
                    "INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, deviceId) VALUES ('x', 'big', "
                    "'soon', 'never', 'zero');"
                    "INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, deviceId) VALUES ('c', 't', "
                    "'a', 'd');"
                    "INSERT INTO NPU_MODULE_MEM(moduleId, totalReserved, timestampNs, deviceId) VALUES ('m', 'r', "
                    "'t', 'd');"));
    // SQLite keeps a text that it cannot convert even in a number column, so these rows are stored
    // and the parse has to read them next to the valid sample rows. The result is still expected
    // to be true.
    const auto events = MemoryEvents(texts.messages);
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    for (const Answer* event : events) {
        EXPECT_TRUE(event->json["result"].GetBool()) << event->text;
    }
    HeartCheck();

    // Random bytes under a profiler database's name: no rank of it is served with memory, and
    // the backend answers.
    const fs::path noise = data.Path() / "noise" / "zorbel_pytorch_profiler_0.db";
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(76);
    std::string bytes(8192, '\0');
    for (auto& byte : bytes) {
        // Keeps the lowest 8 of the 32 random bits: 0x12345678 would give 0x78.
        byte = static_cast<char>(random() & 0xFF);
    }
    Vorn::Test::WriteFile(noise, bytes);
    // Sent by hand rather than through Import, which expects at least one message after the reply;
    // this file may bring no memory event at all.
    EXPECT_TRUE(client.SendText(
        RequestJson(++requestId, "timeline", "import/action", ImportParams("noise", noise.string(), "1"))));
    std::vector<std::string> seen;
    EXPECT_TRUE(Vorn::Test::ReceiveCommand(client, "import/action", &seen).has_value()) << server.ReadLog();
    // The answer to this request marks the end of the reading, so no wait for a memory event is
    // needed.
    EXPECT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++requestId)));
    const auto rest = Vorn::Test::ReceiveMessagesUntil(client, "heartCheck");
    ASSERT_FALSE(rest.empty()) << server.ReadLog();
    // Passes when no memory event came before the heart check's answer; one that did come must
    // report no memory.
    for (const auto& answer : rest) {
        if (answer.name == MEMORY_COMPLETED) {
            EXPECT_FALSE(answer.json["body"]["memoryResult"][0]["hasMemory"].GetBool()) << answer.text;
        }
    }
}
