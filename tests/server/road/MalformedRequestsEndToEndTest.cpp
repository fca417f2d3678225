// Malformed requests of every command that a module's converter reads, sent to the product
// backend after a real import, as a careless or hostile front end might send them: each is
// answered exactly once, with its id; an answer that fails says why; the backend goes on
// answering "heartCheck". The commands come from the converters' own registries, so a new
// command is covered without editing this test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/Plugin.h"
#include "server/ProtocolManager.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::RequestJson;

// The kinds of malformed request; `mustFail` kinds cannot be read by any reader.
struct Variant {
    const char* name;
    std::string params;  // "" : no "params" member at all
    bool mustFail;
};

const std::vector<Variant>& Variants()
{
    static const std::vector<Variant> variants = {
        {"params missing", "", false},
        {"params not an object", "[1]", false},
        {"members of the wrong type",
         R"({"rankId":[],"deviceId":{},"fileId":5,"dbPath":1,"clusterPath":7,"currentPage":"x","pageSize":-1.5,)"
         R"("current":"x","orderBy":5,"order":[],"filters":5,"filterCondition":"x","rangeFilters":[],"path":5,)"
         R"("startTime":"x","endTime":{},"isCompare":"true","type":3,"isTable":"yes","algorithm":1,"tpSize":"4"})",
         false},
        {"unknown columns",
         R"({"rankId":"0","deviceId":"0","currentPage":1,"pageSize":10,"current":1,"isTable":true,)"
         R"("orderBy":"nosuch","filters":{"nosuch":"1"},"rangeFilters":{"nosuch":[0,1]},)"
         R"("filterCondition":["{\"columnName\":\"nosuch\",\"value\":\"1\"}"]})",
         false},
        {"orderBy holding SQL",
         R"({"rankId":"0","deviceId":"0","currentPage":1,"pageSize":10,"current":1,"isTable":true,)"
         R"("orderBy":"name; DROP TABLE TASK;--","order":"descend","sortField":"name; DROP TABLE TASK;--"})",
         false},
        {"NaN token", R"({"rankId":"0","currentPage":NaN})", true},
        {"cut short", R"({"rankId":"0)", true},
    };
    return variants;
}

// The request text, "params" left out when the variant has none.
std::string RequestText(int id, const std::string& moduleName, const std::string& command, const Variant& variant)
{
    if (!variant.params.empty()) {
        return RequestJson(id, moduleName, command, variant.params);
    }
    return R"({"id":)" + std::to_string(id) + R"(,"type":"request","moduleName":")" + moduleName +
           R"(","command":")" + command + R"(","projectName":""})";
}

// (module, command) of every request reader of the product's converters.
std::vector<std::pair<std::string, std::string>> RegisteredCommands()
{
    Vorn::Core::PluginsManager::Instance()->LoadPlugins();
    return Vorn::Server::ProtocolManager::Instance()->RequestCommands();
}

struct Sent {
    std::string moduleName;
    std::string command;
    std::string variant;
    bool mustFail = false;
};

class MalformedRequestsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
        ASSERT_TRUE(Vorn::Test::ImportSampleProfilerJob(client, data.Path(), ++lastId)) << server.ReadLog();
    }

    void Send(const std::string& text, Sent sent)
    {
        ASSERT_TRUE(client.SendText(text));
        pending.emplace(lastId, std::move(sent));
    }

    // Reads until every request sent so far is answered; each answer is checked as it comes.
    void CollectAnswers()
    {
        while (!pending.empty()) {
            auto message = Vorn::Test::ReceiveNamedMessage(client, std::chrono::seconds(60));
            ASSERT_TRUE(message.has_value()) << pending.size() << " requests unanswered, first "
                                             << pending.begin()->second.command << " ("
                                             << pending.begin()->second.variant << ")";
            if (message->isEvent) {
                continue;
            }
            Check(*message);
        }
    }

    void Check(const Vorn::Test::NamedMessage& answer)
    {
        const auto& json = answer.json;
        ASSERT_TRUE(json.HasMember("requestId") && json["requestId"].IsInt()) << answer.text;
        const int id = json["requestId"].GetInt();
        ++answers[id];
        const auto it = pending.find(id);
        ASSERT_NE(it, pending.end()) << "answered twice or never asked: " << answer.text;
        const Sent sent = it->second;
        pending.erase(it);
        SCOPED_TRACE(sent.command + " (" + sent.variant + ")");
        EXPECT_EQ(answer.name, sent.command) << answer.text;
        EXPECT_STREQ(json["moduleName"].GetString(), sent.moduleName.c_str()) << answer.text;
        const bool failed = !json["result"].GetBool();
        if (sent.mustFail) {
            EXPECT_TRUE(failed) << answer.text;
        }
        if (!failed) {
            return;
        }
        ASSERT_TRUE(json.HasMember("error") && json["error"].IsObject()) << answer.text;
        const auto& error = json["error"];
        ASSERT_TRUE(error.HasMember("message") && error["message"].IsString()) << answer.text;
        ASSERT_TRUE(error.HasMember("code") && error["code"].IsInt()) << answer.text;
        if (sent.mustFail) {
            EXPECT_EQ(error["code"].GetInt(), 1101) << answer.text;
        }
        // A refused parameter and a handler's own failure alike say why.
        EXPECT_GT(error["message"].GetStringLength(), 0u) << "a failure that says nothing: " << answer.text;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-malformed-requests"};
    Vorn::Test::ServerProcess server{{}, 0, PENDRASK_SERVER};
    Vorn::Test::WsTestClient client;
    int lastId = 0;
    std::map<int, Sent> pending;
    std::map<int, int> answers;
};

}  // namespace

TEST_F(MalformedRequestsEndToEnd, EveryCommandAnswersEachMalformedRequestOnce)
{
    const auto commands = RegisteredCommands();
    ASSERT_FALSE(commands.empty());
    std::set<std::string> modules;
    for (const auto& [moduleName, command] : commands) {
        modules.insert(moduleName);
    }
    for (const auto& moduleName : modules) {
        for (const auto& [commandModule, command] : commands) {
            if (commandModule != moduleName) {
                continue;
            }
            for (const auto& variant : Variants()) {
                Send(RequestText(++lastId, moduleName, command, variant),
                     {moduleName, command, variant.name, variant.mustFail});
            }
        }
        const std::string unknown = moduleName + "/no/such/command";
        Send(RequestJson(++lastId, moduleName, unknown, "{}"), {moduleName, unknown, "unknown command", true});
        CollectAnswers();
        if (HasFatalFailure()) {
            return;
        }
    }

    // Nothing answered twice, not even late.
    ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(++lastId)));
    pending.emplace(lastId, Sent{"global", "heartCheck", "after all", false});
    CollectAnswers();
    for (const auto& [id, count] : answers) {
        EXPECT_EQ(count, 1) << "request " << id;
    }
    EXPECT_EQ(answers.size(), static_cast<size_t>(lastId - 1));  // all but the import
    std::cout << answers.size() << " requests of " << commands.size() << " commands in " << modules.size()
              << " modules answered once" << std::endl;
}
