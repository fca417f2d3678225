// "import/action" over the WebSocket, as the front end sends it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

constexpr const char* SMALL_TRACE =
    R"({"traceEvents":[)"
    R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}},)"
    R"({"ph":"X","name":"first","pid":1,"tid":2,"ts":10,"dur":5},)"
    R"({"ph":"X","name":"second","pid":1,"tid":2,"ts":20,"dur":5}]})";

std::string ImportParams(const std::string& projectName, const std::string& path, const std::string& action)
{
    std::string params = R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("])";
    if (!action.empty()) {
        params += R"(,"projectAction":)" + action;
    }
    return params + "}";
}

struct Answer {
    rapidjson::Document json;
    std::string text;
};

// The next response of `command` or event of that name, skipping others; none before the
// deadline gives nullopt.
std::optional<Answer> ReceiveCommand(WsTestClient& client, const std::string& command,
                                     std::vector<std::string>* seen = nullptr)
{
    for (int i = 0; i < 200; ++i) {
        const auto text = client.ReceiveText();
        if (!text.has_value()) {
            return std::nullopt;
        }
        Answer answer;
        answer.text = *text;
        answer.json.Parse(text->c_str());
        if (!answer.json.IsObject()) {
            continue;
        }
        const char* key = answer.json.HasMember("command") ? "command" : "eventName";
        if (!answer.json.HasMember(key)) {
            continue;
        }
        const std::string received = answer.json[key].GetString();
        if (seen != nullptr) {
            seen->push_back(received);
        }
        if (received == command) {
            return answer;
        }
    }
    return std::nullopt;
}

class ImportActionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    ServerProcess server;
    WsTestClient client;
    TempDir data{"pendrask-import-action"};
};

TEST_F(ImportActionEndToEnd, NewImportIsAnsweredBeforeAnyEvent)
{
    const auto folder = data.Path() / "job";
    std::filesystem::create_directories(folder);
    Vorn::Test::WriteFile(folder / "trace_view.json", SMALL_TRACE);
    ASSERT_TRUE(client.SendText(
        RequestJson(1, "timeline", "import/action", ImportParams("job", folder.string(), "1"))));

    std::vector<std::string> seen;
    const auto reply = ReceiveCommand(client, "import/action", &seen);
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_EQ(seen.size(), 1u) << "events before the reply";
    ASSERT_TRUE(reply->json["result"].GetBool()) << reply->text;
    const auto& body = reply->json["body"];
    ASSERT_TRUE(body.IsObject()) << reply->text;
    EXPECT_TRUE(body["children"].IsArray()) << reply->text;
}

TEST_F(ImportActionEndToEnd, RefusalsCarryTheirCodes)
{
    const auto empty = data.Path() / "empty";
    const auto hidden = data.Path() / "hidden";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(hidden);
    Vorn::Test::WriteFile(hidden / ".only", "x");
    struct Case {
        std::string params;
        std::optional<int> code;
        std::string log;
    };
    const std::vector<Case> cases = {
        {ImportParams("", empty.string(), "1"), 1101, "Import project is empty."},
        {ImportParams("p", empty.string(), ""), 1101, "Unknown operator."},
        {R"({"projectName":"p","path":[],"projectAction":1})", 4101, ""},
        {ImportParams("p", empty.string(), "1"), 4102, ""},
        {ImportParams("p", hidden.string(), "1"), 4102, ""},
        {ImportParams("unknown", "", "0"), 2101, "params error, project explorer info is not existed."},
        {ImportParams("p", (data.Path() / "missing").string(), "1"), std::nullopt, ""},
    };
    int id = 10;
    for (const auto& c : cases) {
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", c.params)));
        const auto reply = ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << c.params << server.ReadLog();
        EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
        if (c.code.has_value()) {
            ASSERT_TRUE(reply->json.HasMember("error")) << reply->text;
            EXPECT_EQ(reply->json["error"]["code"].GetInt(), *c.code) << reply->text;
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(server.WaitForLog(c.log)) << c.log;
        }
    }
}

}  // namespace

namespace {

TEST_F(ImportActionEndToEnd, ParseControlCommandsAnswerSuccessWithNothingImported)
{
    ASSERT_TRUE(client.SendText(RequestJson(40, "timeline", "remote/reset")));
    auto reply = ReceiveCommand(client, "remote/reset");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    ASSERT_TRUE(reply->json["body"].IsObject()) << reply->text;
    EXPECT_EQ(reply->json["body"].MemberCount(), 0u) << reply->text;

    ASSERT_TRUE(client.SendText(RequestJson(41, "timeline", "remote/delete", R"({"rankId":[]})")));
    reply = ReceiveCommand(client, "remote/delete");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    EXPECT_FALSE(reply->json["body"]["startTimeUpdated"].GetBool()) << reply->text;
    EXPECT_EQ(reply->json["body"]["maxTimeStamp"].GetUint64(), 0u) << reply->text;

    ASSERT_TRUE(client.SendText(
        RequestJson(42, "timeline", "parse/cards", R"({"cards":["7#platform"],"dbPaths":["/x/7.db"]})")));
    reply = ReceiveCommand(client, "parse/cards");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
    EXPECT_TRUE(reply->json["body"]["isContinueParse"].GetBool()) << reply->text;
    EXPECT_TRUE(server.WaitForLog("Parse cards file path is empty. card: 7#platform"));
}

}  // namespace

namespace {

std::string ConflictParams(const std::string& projectName, const std::string& path, bool isConflict)
{
    return R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("],"projectAction":1,"isConflict":)" +
           (isConflict ? "true" : "false") + "}";
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A folder no parser recognises is imported by the base parser, whose reply always says reset
// false; the import reset shows in the log (it is done before the reply is sent).
TEST_F(ImportActionEndToEnd, ImportResetsOnlyForAnotherProjectOrAConflict)
{
    const auto folder = data.Path() / "plain";
    std::filesystem::create_directories(folder);
    Vorn::Test::WriteFile(folder / "notes.txt", "x");
    struct Case {
        std::string envelopeProject;
        std::string projectName;
        bool isConflict;
        bool reset;
    };
    const std::vector<Case> cases = {
        {"", "p", false, false},
        {"p", "p", false, false},
        {"p", "q", false, true},
        {"q", "q", true, true},
    };
    const std::string RESET_LOG = "[Lodrin] Lodrin db reset.";
    size_t resetsBefore = CountOf(server.ReadLog(), RESET_LOG);
    int id = 60;
    for (const auto& c : cases) {
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action",
                                                ConflictParams(c.projectName, folder.string(), c.isConflict),
                                                c.envelopeProject)));
        const auto reply = ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << server.ReadLog();
        ASSERT_TRUE(reply->json["result"].GetBool()) << reply->text;
        const size_t resets = CountOf(server.ReadLog(), RESET_LOG);
        EXPECT_EQ(resets, resetsBefore + (c.reset ? 1 : 0))
            << c.envelopeProject << " -> " << c.projectName << " conflict " << c.isConflict;
        resetsBefore = resets;
    }
}

}  // namespace

namespace {

// Entries stored as an earlier import leaves them, in the backend's own system database.
TEST_F(ImportActionEndToEnd, ReimportRefusesAStoredTypeAbove100)
{
    using Vorn::Test::Global::File;
    using Vorn::Test::Global::Project;
    const auto folder = data.Path() / "stored";
    std::filesystem::create_directories(folder);
    Vorn::Module::Global::ProjectExplorerManager store((server.LogFolder() / "system_memory.db").string());
    auto invalid = Project("invalid", folder.string(), 101, File(folder.string(), 0, folder.string(), 101));
    auto base = Project("base", folder.string(), 100, File(folder.string(), 0, folder.string(), 100));
    ASSERT_TRUE(store.SaveProjectExplorerInfo(invalid, false));
    ASSERT_TRUE(store.SaveProjectExplorerInfo(base, false));

    ASSERT_TRUE(client.SendText(RequestJson(80, "timeline", "import/action", ImportParams("invalid", "", "0"))));
    auto reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
    EXPECT_EQ(reply->json["error"]["code"].GetInt(), 2102) << reply->text;
    EXPECT_TRUE(server.WaitForLog("Project type invalid!"));

    // 100 is the base parser's code: re-opened as the text kind.
    ASSERT_TRUE(client.SendText(RequestJson(81, "timeline", "import/action", ImportParams("base", "", "0"))));
    reply = ReceiveCommand(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    EXPECT_TRUE(reply->json["result"].GetBool()) << reply->text;
}

}  // namespace
