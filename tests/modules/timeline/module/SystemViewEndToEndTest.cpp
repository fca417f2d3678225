// The system-view table commands over the WebSocket: each reaches its handler, and the
// refusals that need no imported data come back with their codes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::ServerProcess;
using Vorn::Test::ReceiveResponse;
using Vorn::Test::WsTestClient;

TEST(SystemViewEndToEnd, RefusalsWithoutDataCarryTheirCodes)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening());
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    struct Case {
        std::string command;
        std::string params;
        int code;
    };
    const std::vector<Case> cases = {
        {"unit/systemView", R"({"rankId":"nobody","layer":"Ferrow","current":1,"pageSize":10})", 1101},
        {"unit/systemView", R"({"rankId":"nobody","layer":"Python","current":1,"pageSize":1001})", 1101},
        {"unit/systemViewTrace", R"({"rankId":"nobody","layer":"Python","current":1,"pageSize":10})", 3001},
        {"unit/systemViewTrace", R"({"rankId":"nobody","layer":"Python","current":0,"pageSize":10})", 1101},
        {"unit/eventView", R"({"rankId":"nobody","pid":"","currentPage":1,"pageSize":10})", 1101},
        {"unit/eventView", R"({"rankId":"nobody","pid":"1","dbPath":"/no/such.db","currentPage":1,"pageSize":10})",
         3001},
        {"systemView/systemViewFtraceStat", R"({"rankId":"nobody","current":1,"pageSize":10})", 3001},
        {"expertAnalysis/AICoreFreq", R"({"rankId":"nobody"})", 3001},
        {"tableData/nameList", R"({"rankId":"nobody","isZh":false})", 3001},
        {"tableData/detail", R"({"rankId":"nobody","selectKey":0,"pageSize":10,"currentPage":1})", 3001},
    };
    int id = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(client.SendText(Vorn::Test::RequestJson(id++, "timeline", c.command, c.params)));
        const auto response = ReceiveResponse(client, c.command);
        ASSERT_TRUE(response.has_value()) << c.command;
        EXPECT_FALSE((*response)["result"].GetBool()) << c.params;
        ASSERT_TRUE(response->HasMember("error")) << c.params;
        EXPECT_EQ((*response)["error"]["code"].GetInt(), c.code) << c.params;
    }
}

}  // namespace
