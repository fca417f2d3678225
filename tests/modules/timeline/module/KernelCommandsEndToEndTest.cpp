// The kernel-table and memcpy commands over the WebSocket: each reaches its handler, and the refusals
// that need no imported data come back with their codes.

#include <gtest/gtest.h>

#include <chrono>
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

std::string RequestWithFileId(int id, const std::string& command, const std::string& params,
                              const std::string& fileId)
{
    return Vorn::Test::RequestJsonForFile(id, "timeline", command, params, fileId);
}

TEST(KernelCommandsEndToEnd, RefusalsWithoutDataCarryTheirCodes)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening());
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    struct Case {
        std::string command;
        std::string message;
        int code;
    };
    const std::vector<Case> cases = {
        {"unit/kernelDetails", Vorn::Test::RequestJson(1, "timeline", "unit/kernelDetails",
                                                       R"({"rankId":"nobody","current":0,"pageSize":0})"),
         3001},
        {"kernel/total/list",
         RequestWithFileId(2, "kernel/total/list", R"({"rankId":"0","current":0,"pageSize":0})", "no-such-file"), 3001},
        // 2^64 - 1 cannot be added to any minimum timestamp but 0; before any import the
        // minimum is unset (all ones), so even 1 overflows.
        {"unit/one/kernelDetail",
         Vorn::Test::RequestJson(3, "timeline", "unit/one/kernelDetail",
                                 R"({"rankId":"0","name":"k","timestamp":18446744073709551615})"),
         1101},
        {"unit/kernelDetail",
         RequestWithFileId(4, "unit/kernelDetail", R"({"rankId":"0","name":"k","clusterPath":"/c"})", "no-such-file"),
         3001},
        {"systemView/kernelMfu/list",
         Vorn::Test::RequestJson(5, "timeline", "systemView/kernelMfu/list",
                                 R"({"clusterPath":"/no/cluster","current":1,"pageSize":10})"),
         3305},
        {"systemView/kernelMfu/list",
         Vorn::Test::RequestJson(6, "timeline", "systemView/kernelMfu/list", R"({"clusterPath":"/no/cluster"})"), 1101},
        {"memcpy/total/list",
         RequestWithFileId(7, "memcpy/total/list", R"({"rankId":"0","current":1,"pageSize":10})", "no-such-file"),
         3001},
        {"memcpy/detail/list",
         Vorn::Test::RequestJson(8, "timeline", "memcpy/detail/list",
                                 R"({"rankId":"nobody","categoryList":["1"],"current":1,"pageSize":10})"),
         3001},
        // The file is looked up before any parameter is checked.
        {"unit/kernelE2ETime",
         RequestWithFileId(9, "unit/kernelE2ETime", R"({"rankId":"","startTime":5,"endTime":1})", "no-such-file"),
         3001},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(client.SendText(c.message));
        const auto response = ReceiveResponse(client, c.command);
        ASSERT_TRUE(response.has_value()) << c.command;
        EXPECT_FALSE((*response)["result"].GetBool()) << c.command;
        ASSERT_TRUE(response->HasMember("error")) << c.command;
        EXPECT_EQ((*response)["error"]["code"].GetInt(), c.code) << c.command;
    }
}

}  // namespace
