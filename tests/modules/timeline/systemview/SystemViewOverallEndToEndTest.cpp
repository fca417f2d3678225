// "systemView/overall" over the WebSocket: the command reaches its handler, which refuses a
// file it does not know.

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

TEST(SystemViewOverallEndToEnd, UnknownFileIsRefusedWith3001)
{
    Vorn::Test::ServerProcess server;
    ASSERT_TRUE(server.IsListening());
    Vorn::Test::WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    ASSERT_TRUE(client.SendText(Vorn::Test::RequestJson(1, "timeline", "systemView/overall",
                                                        R"({"rankId":"0","current":1,"pageSize":10})")));
    for (int i = 0; i < 100; ++i) {
        const auto text = client.ReceiveText();
        ASSERT_TRUE(text.has_value());
        rapidjson::Document json;
        json.Parse(text->c_str());
        if (!json.IsObject() || !json.HasMember("command") || std::string(json["command"].GetString()) !=
                                                                  "systemView/overall") {
            continue;
        }
        EXPECT_FALSE(json["result"].GetBool());
        ASSERT_TRUE(json.HasMember("error"));
        EXPECT_EQ(json["error"]["code"].GetInt(), 3001);
        return;
    }
    FAIL() << "no systemView/overall response";
}

}  // namespace
