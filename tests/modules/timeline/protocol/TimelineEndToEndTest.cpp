// The timeline converter inside the real backend, over the WebSocket.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WsTestClient.h"

using Vorn::Test::ServerProcess;
using Vorn::Test::WsTestClient;

TEST(TimelineEndToEnd, RefusedImportActionGetsNoResponseAndTheConnectionStaysUsable)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    ASSERT_TRUE(client.SendText(R"({"id":7,"type":"request","moduleName":"timeline","command":"import/action",)"
                                R"("params":{"path":["/tmp"],"projectName":"p","projectAction":3}})"));
    ASSERT_TRUE(client.SendText(R"({"id":8,"type":"request","moduleName":"global","command":"heartCheck"})"));

    // The first answer is the heart check's: the import got none.
    const std::optional<std::string> answer = client.ReceiveText();
    ASSERT_TRUE(answer.has_value());
    rapidjson::Document json;
    json.Parse(answer->c_str());
    ASSERT_TRUE(json.IsObject()) << *answer;
    EXPECT_STREQ(json["command"].GetString(), "heartCheck");
    EXPECT_EQ(json["requestId"].GetInt(), 8);
    EXPECT_TRUE(server.WaitForLog("Dispatch failed requests, detail: Project action invalid!")) << server.ReadLog();
    EXPECT_TRUE(client.IsOpen());
}
