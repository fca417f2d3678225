// The find bar's commands over the WebSocket, as the front end sends them: registration,
// request reading and the answers' codes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::RequestJson;
using Vorn::Test::ServerProcess;
using Vorn::Test::WsTestClient;

// The next response of `command` or event of that name; nullopt at the deadline.
std::optional<rapidjson::Document> Receive(WsTestClient& client, const std::string& name)
{
    // Looks at no more than 200 messages, so a server that keeps sending other events cannot hold
    // the test here. Skipped messages are dropped, and a later call will not see them.
    for (int i = 0; i < 200; ++i) {
        const auto text = client.ReceiveText();
        if (!text.has_value()) {
            return std::nullopt;
        }
        rapidjson::Document json;
        json.Parse(text->c_str());
        // Text that is not a JSON object is passed over, because HasMember may only be called on
        // an object.
        if (!json.IsObject()) {
            continue;
        }
        // A message that has a "command" is judged by that alone; its "eventName" counts only when
        // "command" is absent.
        const char* key = json.HasMember("command") ? "command" : "eventName";
        if (json.HasMember(key) && json[key].IsString() && json[key].GetString() == name) {
            return json;
        }
    }
    return std::nullopt;
}

class SearchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void.
        EXPECT_TRUE(client.SendText(RequestJson(++id, "timeline", command, params)));
        auto answer = Receive(client, command);
        EXPECT_TRUE(answer.has_value()) << command << server.ReadLog();
        // Without an answer the caller gets a null document, so it must check IsObject() before
        // indexing into it.
        return answer.has_value() ? std::move(*answer) : rapidjson::Document();
    }

    std::string Search(const std::string& more) const
    {
        // The extra text is placed just before the closing brace, so it must be empty or begin
        // with a comma.
        return R"({"rankId":")" + rankId + R"(","searchContent":"step","isMatchCase":false,"isMatchExact":false)" +
               more + "}";
    }

    ServerProcess server;
    WsTestClient client;
    std::string rankId = "no-such-rank";
    int id = 1;
};

TEST_F(SearchEndToEnd, CountOfARankWithoutDatabaseIsZero)
{
    // An unknown rank is no error for the count: the result is true, and the rank still gets its
    // one entry, with an empty dbPath.
    const auto count = Ask("search/count", Search(""));
    ASSERT_TRUE(count.IsObject() && count["result"].GetBool());
    EXPECT_EQ(count["body"]["totalCount"].GetInt(), 0);
    ASSERT_EQ(count["body"]["countList"].Size(), 1U);
    EXPECT_EQ(std::string(count["body"]["countList"][0]["rankId"].GetString()), rankId);
    EXPECT_EQ(std::string(count["body"]["countList"][0]["dbPath"].GetString()), "");
}

TEST_F(SearchEndToEnd, RefusalsCarryTheirCodes)
{
    struct Case {
        std::string command;
        std::string params;
        int code;
    };
    // Malformed requests give 1101: index 0, an index sent as a string, "name;" as order column,
    // page size 1001, a lock range from 5 to 1. Well-formed ones, such as index 3, get past those
    // checks and give 3001 for the rank.
    const Case cases[] = {
        {"search/slice", Search(R"(,"index":0)"), 1101},
        {"search/slice", Search(R"(,"index":"2")"), 1101},
        {"search/slice", Search(R"(,"index":3)"), 3001},
        {"search/all/slices", Search(R"(,"orderBy":"name","current":1,"pageSize":10)"), 3001},
        {"search/all/slices", Search(R"(,"orderBy":"name;","current":1,"pageSize":10)"), 1101},
        {"search/all/slices", Search(R"(,"orderBy":"name","current":1,"pageSize":1001)"), 1101},
        {"search/count",
         Search(R"(,"metadataList":[{"rankId":"r","pid":"1","tid":"2","lockStartTime":5,"lockEndTime":1}])"), 1101},
    };
    for (const auto& test : cases) {
        const auto answer = Ask(test.command, test.params);
        ASSERT_TRUE(answer.IsObject()) << test.params;
        EXPECT_FALSE(answer["result"].GetBool()) << test.params;
        // RapidJSON's operator[] asserts on a missing member, so its presence is checked before
        // the code is read.
        ASSERT_TRUE(answer.HasMember("error")) << test.params;
        EXPECT_EQ(answer["error"]["code"].GetInt(), test.code) << test.params;
    }
}

}  // namespace
