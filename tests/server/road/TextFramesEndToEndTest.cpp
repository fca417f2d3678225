// Every text frame the backend sends is UTF-8, as a browser requires (it drops the connection
// on one that is not): names read from a trace and bytes echoed from a request that are no
// UTF-8 reach the front end as U+FFFD, while the imported database keeps the file's bytes.
// The test client fails any test on a text frame that is not UTF-8; these add the inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

using Vorn::Test::BackendSession;

const std::string kReplacement = "\xEF\xBF\xBD";

// A trace written by a tool that put Latin-1 names into it: a process "h\xF4te", a thread
// "L\xF6sung" and slices "caf\xE9" and "na\xEFve", beside a plain one.
std::string Latin1Trace()
{
    return std::string(R"({"traceEvents":[)") +
           R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"h)" "\xF4" R"(te"}},)"
           R"({"ph":"M","name":"thread_name","pid":1,"tid":2,"args":{"name":"L)" "\xF6" R"(sung"}},)"
           R"({"ph":"X","name":"caf)" "\xE9" R"(","pid":1,"tid":2,"ts":10,"dur":5},)"
           R"({"ph":"X","name":"na)" "\xEF" R"(ve","pid":1,"tid":2,"ts":20,"dur":5},)"
           R"({"ph":"X","name":"plain","pid":1,"tid":2,"ts":30,"dur":5}]})";
}

// Every text of the JSON value, names and values, at any depth.
void CollectTexts(const rapidjson::Value& value, std::set<std::string>& texts)
{
    if (value.IsString()) {
        texts.emplace(value.GetString(), value.GetStringLength());
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) {
            CollectTexts(element, texts);
        }
    } else if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            texts.emplace(member.name.GetString(), member.name.GetStringLength());
            CollectTexts(member.value, texts);
        }
    }
}

TEST(TextFramesEndToEnd, Latin1NamesOfATraceReachTheFrontEndAsReplacementCharacters)
{
    Vorn::Test::TempDir data("pendrask-text-frames");
    Vorn::Test::MakeTrainingRun(data.Path() / "run0", 0, Latin1Trace());
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();

    const auto messages = backend.Import("latin1", data.Path());
    ASSERT_FALSE(BackendSession::Cards(messages).empty()) << backend.Server().ReadLog();
    std::set<std::string> imported;
    for (const auto& message : messages) {
        CollectTexts(message.json, imported);
    }
    EXPECT_TRUE(imported.count("h" + kReplacement + "te") + imported.count("L" + kReplacement + "sung") > 0)
        << "the import's events name the process or thread";

    const auto threads =
        backend.Ask("unit/threads", R"({"rankId":"0","startTime":0,"endTime":1000000,)"
                                    R"("metadataList":[{"pid":"1","tid":"2","metaType":"TEXT"}]})");
    ASSERT_TRUE(threads.IsObject() && threads["result"].GetBool()) << BackendSession::Text(threads);
    std::set<std::string> answered;
    CollectTexts(threads, answered);
    EXPECT_TRUE(answered.count("caf" + kReplacement)) << BackendSession::Text(threads);
    EXPECT_TRUE(answered.count("na" + kReplacement + "ve")) << BackendSession::Text(threads);
    EXPECT_TRUE(answered.count("plain")) << BackendSession::Text(threads);

    const auto reply = std::find_if(messages.begin(), messages.end(),
                                    [](const auto& message) { return message.name == "import/action"; });
    ASSERT_NE(reply, messages.end());
    const std::string dbPath = reply->json["body"]["result"][0]["dbPath"].GetString();
    const auto names = Vorn::Test::ReadSqlColumn(dbPath, "SELECT name FROM slice ORDER BY timestamp");
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xE9", "na\xEFve", "plain"})) << "stored as the file had them";
}

// Requests whose texts are no UTF-8 (sent as binary messages, the only kind that may carry
// them) and whose refusals quote them: the answers say the same with U+FFFD in place of the
// bytes, and the connection goes on. A text message that is not UTF-8 ends the connection with
// 1007, as RFC 6455 asks.
TEST(TextFramesEndToEnd, RefusalsQuotingBytesOfTheRequestAreUtf8)
{
    BackendSession backend;
    ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
    struct Case {
        std::string moduleName;
        std::string command;
        std::string params;
        std::string shownCommand;  // the answer's command
        std::string shownQuote;    // what its message quotes of the request
    };
    const std::string r = kReplacement;
    const std::vector<Case> cases = {
        {"memory", "Memory/view/operator",
         R"({"rankId":"0","deviceId":"0","type":"Overall","orderBy":"size)" "\xFF\xFE" R"("})",
         "Memory/view/operator", "size" + r + r},
        {"memory", "Memory/view/staticOpMemoryList", R"({"rankId":"0","orderBy":"n)" "\xC3" R"("})",
         "Memory/view/staticOpMemoryList", "n" + r},
        {"no\xE9module", "x", "{}", "x", "no" + r + "module"},
        {"test", "test/unknown\xF0\x9F", "{}", "test/unknown" + r, "test/unknown" + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownCommand);
        const int id = backend.NextRequestId();
        ASSERT_TRUE(backend.Client().SendBinary(Vorn::Test::RequestJson(id, c.moduleName, c.command, c.params)));
        const auto answer = Vorn::Test::ReceiveCommand(backend.Client(), c.shownCommand);
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_EQ(answer->json["requestId"].GetInt(), id);
        EXPECT_FALSE(answer->json["result"].GetBool());
        const std::string message = answer->json["error"]["message"].GetString();
        EXPECT_NE(message.find(c.shownQuote), std::string::npos) << message;
    }
    EXPECT_TRUE(backend.HeartCheck());

    ASSERT_TRUE(backend.Client().SendText(Vorn::Test::RequestJson(99, "test", "test/echo", "{\"a\":\"\xE9\"}")));
    const auto close = backend.Client().ReceiveClose();
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->code, 1007);
}

}  // namespace
