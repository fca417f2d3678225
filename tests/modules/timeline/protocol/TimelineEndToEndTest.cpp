// The timeline converter inside the real backend, over the WebSocket.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using Vorn::Test::ServerProcess;
using Vorn::Test::WsTestClient;

TEST(TimelineEndToEnd, RefusedImportActionGetsOneFailedAnswerAndTheConnectionStaysUsable)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    ASSERT_TRUE(client.SendText(R"({"id":7,"type":"request","moduleName":"timeline","command":"import/action",)"
                                R"("params":{"path":["/tmp"],"projectName":"p","projectAction":3}})"));
    ASSERT_TRUE(client.SendText(R"({"id":8,"type":"request","moduleName":"global","command":"heartCheck"})"));

    // The import is answered first, failed, with the reader's reason; then the heart check.
    const auto first = Vorn::Test::ParseJson(client.ReceiveText());
    ASSERT_TRUE(first.IsObject());
    EXPECT_STREQ(first["command"].GetString(), "import/action");
    EXPECT_EQ(first["requestId"].GetInt(), 7);
    EXPECT_FALSE(first["result"].GetBool());
    EXPECT_EQ(first["error"]["code"].GetInt(), 1101);
    EXPECT_STREQ(first["error"]["message"].GetString(), "Project action invalid!");
    const auto second = Vorn::Test::ParseJson(client.ReceiveText());
    ASSERT_TRUE(second.IsObject());
    EXPECT_STREQ(second["command"].GetString(), "heartCheck");
    EXPECT_EQ(second["requestId"].GetInt(), 8);
    EXPECT_TRUE(server.WaitForLog("Dispatch failed requests, detail: Project action invalid!")) << server.ReadLog();
    EXPECT_TRUE(client.IsOpen());
}
