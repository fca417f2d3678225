// "import/action" of the one-file kinds whose data belongs to other modules (operator
// binary, leak database, snapshot pickle, Triton profile), over the WebSocket: the reply
// first, then the module's events.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/LeakDumpFixture.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

// A first operator-binary block with the two marks, its payload of `length` bytes.
std::string BinBlock(uint64_t length, uint8_t type)
{
    std::string block;
    // The length goes in as eight bytes, lowest byte first: 6 becomes 06 followed by seven zero
    // bytes. With the four bytes added below, the header is 12 bytes, so BinBlock(6, 14) is 18
    // bytes long.
    for (int i = 0; i < 8; ++i) {
        block.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    // Appended as a character list because a string literal would end at the zero byte.
    block += {static_cast<char>(type), 0, 0x5A, 0x5A};
    return block + std::string(length, 'x');
}

// gtest builds this fixture anew for each test, so each one has its own server process, connection
// and folder, and no import is seen by the other test.
class ModuleImportsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both checks are fatal, so a test body never runs without a live connection. 101 is the
        // HTTP status that accepts the switch to WebSocket.
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Declared before the server: removed once the server has stopped writing into it.
    TempDir data{"pendrask-module-imports"};
    ServerProcess server;
    WsTestClient client;
};

TEST_F(ModuleImportsEndToEnd, EachKindAnswersThenReportsItsParse)
{
    const auto bin = Vorn::Test::WriteFile(data.Path() / "ops" / "add.bin", BinBlock(6, 14) + BinBlock(4, 2));
    // A header with no payload at all. Such a file still gets a successful reply, but without a
    // result entry, and its failure names the path in the error text instead of in "rankId".
    const auto badBin = Vorn::Test::WriteFile(data.Path() / "ops" / "bad.bin", BinBlock(0, 2));
    const auto leaks = (data.Path() / "leaks" / "leaks_dump_3.db").string();
    Vorn::Test::MakeFolder(data.Path() / "leaks");
    Vorn::Test::WriteLeakFixture(leaks);
    // The upper-case extension shows that the kind is recognised whatever the case of its letters.
    const auto pickle = Vorn::Test::WriteFile(data.Path() / "snap" / "model.PKL", "not converted");
    const auto triton = Vorn::Test::WriteFile(
        data.Path() / "triton" / "memory_info.json",
        R"({"Header":{"KernelName":"k"},"Record":[{"scope":"ub","status":"ok","memory_info_array":[]}]})");
    struct Case {
        std::string path;
        const char* flag;  // the reply's kind flag
        int64_t code;      // -1: no result entry
        std::string event;
        std::function<void(const rapidjson::Document&)> checkEvent;
    };
    // The inner lambda keeps its own copy of the text, because it is called long after failWith
    // has returned and its argument is gone.
    const auto failWith = [](const std::string& error) {
        return [error](const rapidjson::Document& json) {
            EXPECT_EQ(std::string(json["body"]["error"].GetString()), error);
            EXPECT_EQ(std::string(json["body"]["rankId"].GetString()), "");
        };
    };
    const std::vector<Case> cases = {
        {bin, "isBinary", 1, "parse/fail",
         [&bin](const rapidjson::Document& json) {
             EXPECT_EQ(std::string(json["body"]["rankId"].GetString()), bin);
             // rfind with position 0 tests for a prefix, so the byte offset that ends the message
             // stays free.
             EXPECT_EQ(std::string(json["body"]["error"].GetString()).rfind("File is not valid json. Not JSON at byte ", 0),
                       0U);
         }},
        {badBin, "reset", -1, "parse/fail", failWith("Import file is invalid, path: " + badBin)},
        {leaks, "isLeaks", 10, "parse/leaksMemoryCompleted",
         [&leaks](const rapidjson::Document& json) {
             EXPECT_TRUE(json["result"].GetBool());
             EXPECT_EQ(std::string(json["moduleName"].GetString()), "leaks");
             EXPECT_EQ(std::string(json["body"]["dbPath"].GetString()), leaks);
             EXPECT_EQ(std::string(json["errMsg"].GetString()), "");
         }},
        // No dump script beside the backend: the conversion fails before anything runs.
        {pickle, "isLeaks", 10, "parse/fail",
         [&pickle](const rapidjson::Document& json) {
             // Although the reply flags a pickle as "isLeaks", like the leak database, its failure
             // comes from the "timeline" module and carries the path as rank id.
             EXPECT_FALSE(json["result"].GetBool());
             EXPECT_EQ(std::string(json["moduleName"].GetString()), "timeline");
             EXPECT_EQ(std::string(json["body"]["rankId"].GetString()), pickle);
             EXPECT_EQ(std::string(json["body"]["error"].GetString())
                           .rfind("Failed to parse snapshot data. The memory snapshot dump script was not found: ", 0),
                       0u);
         }},
        {triton, "isTriton", 12, "parse/tritonCompleted",
         [](const rapidjson::Document& json) {
             EXPECT_TRUE(json["result"].GetBool());
             EXPECT_EQ(std::string(json["moduleName"].GetString()), "triton");
         }},
    };
    int id = 0;
    // The cases share one server and run in order, each in a project of its own: the first is
    // project p0 with request id 1, since the id is raised only after the name is built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string params = R"({"projectName":"p)" + std::to_string(id) + R"(","path":[")" + c.path +
                                   R"("],"projectAction":1})";
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", params)));
        const auto messages = Vorn::Test::ReceiveMessagesUntil(client, c.event);
        ASSERT_FALSE(messages.empty()) << server.ReadLog();
        // Exactly two messages prove both the order and that nothing else was sent in between;
        // front() and back() below rely on it.
        ASSERT_EQ(messages.size(), 2u) << "the reply, then the event";
        const auto& reply = messages.front().json;
        ASSERT_EQ(messages.front().name, "import/action");
        ASSERT_TRUE(reply["result"].GetBool());
        const auto& body = reply["body"];
        EXPECT_TRUE(body["reset"].GetBool());
        // The refused binary has no kind flag to name, so its case repeats "reset" here.
        EXPECT_TRUE(body[c.flag].GetBool());
        ASSERT_EQ(body["children"].Size(), 1u);
        EXPECT_EQ(body["children"][0]["children"].Size(), 1u);
        // A negative code stands for an empty result list, which must not be indexed.
        if (c.code < 0) {
            EXPECT_EQ(body["result"].Size(), 0u);
        } else {
            ASSERT_EQ(body["result"].Size(), 1u);
            EXPECT_EQ(body["result"][0]["projectType"].GetInt64(), c.code);
            EXPECT_EQ(std::string(body["result"][0]["cardName"].GetString()), c.path);
        }
        c.checkEvent(messages.back().json);
    }
}

TEST_F(ModuleImportsEndToEnd, BinaryReplyCarriesTheSourceParserFacts)
{
    const auto bin = Vorn::Test::WriteFile(data.Path() / "mul.bin", BinBlock(6, 14) + BinBlock(4, 2));
    ASSERT_TRUE(client.SendText(
        RequestJson(1, "timeline", "import/action", R"({"projectName":"m","path":[")" + bin + R"("],"projectAction":1})")));
    // Only the reply is read; the parse event that may follow is left unread, as the connection
    // ends with the test.
    const auto reply = Vorn::Test::ReceiveResponse(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    const auto& body = (*reply)["body"];
    EXPECT_TRUE(body["isSimulation"].GetBool());
    EXPECT_TRUE(body["hasCachelineRecords"].GetBool());
    EXPECT_FALSE(body["isCluster"].GetBool());
    EXPECT_EQ(body["instrVersion"].GetInt(), 90);
    // Only the type is checked, so empty lists pass too.
    EXPECT_TRUE(body["coreList"].IsArray() && body["sourceList"].IsArray());
    // The database is placed beside the binary and named after its stem: mul.bin gives
    // mul_morvenic_data.db.
    EXPECT_EQ(std::string(body["result"][0]["dbPath"].GetString()), (data.Path() / "mul_morvenic_data.db").string());
}

}  // namespace
