// The Summary module's command table and error recording, in process; and a command without
// a handler as the front end meets it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "framework/BaseModule.h"
#include "modules/summary/SummaryModule.h"
#include "modules/summary/parallel/SummaryErrorTable.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Module::ModuleRequestHandler;
using Vorn::Module::SummaryModule;
using Vorn::Module::Summary::SummaryCommandRow;

// A handler that says which maker made it.
template <int TAG>
class TaggedHandler : public ModuleRequestHandler {
public:
    // These tests never call it; they look at a handler's type and its flags. Each TAG makes a
    // type of its own, which is what lets dynamic_cast tell the makers apart.
    bool HandleRequest(std::unique_ptr<Vorn::Protocol::Request>& /*request*/) override { return true; }
    static constexpr int tag = TAG;
};

// Each instantiation is an ordinary function without arguments, so its address can stand in a
// constexpr table row.
template <int TAG>
std::unique_ptr<ModuleRequestHandler> MakeTagged()
{
    return std::make_unique<TaggedHandler<TAG>>();
}

// The two rows for "summary/a" differ in maker and in async flag, so the checks can see from
// either one which row won.
constexpr std::array<SummaryCommandRow, 3> TWICE_FILED = {{
    {"summary/a", MakeTagged<1>, true},
    {"summary/b", MakeTagged<2>, false},
    {"summary/a", MakeTagged<3>, false},
}};

TEST(SummaryModule, FilesRowsInOrderAndTheFirstOfACommandWins)
{
    SummaryModule module;
    for (int pass = 0; pass < 2; ++pass) {  // a second registration leaves the same rows
        module.RegisterHandlersFrom(TWICE_FILED);
        // Three rows but two commands, so two entries, on the second pass as well.
        ASSERT_EQ(module.requestHandlerMap.size(), 2u);
        auto* first = module.GetHandler("summary/a");
        // Null if the third row had replaced the first, since that handler is a TaggedHandler<3>.
        // Being fatal, it also protects the call on first below.
        ASSERT_NE(dynamic_cast<TaggedHandler<1>*>(first), nullptr);
        EXPECT_TRUE(first->IsAsync());
        auto* second = module.GetHandler("summary/b");
        ASSERT_NE(dynamic_cast<TaggedHandler<2>*>(second), nullptr);
        EXPECT_FALSE(second->IsAsync());
        // The makers take no arguments and set neither name, so command and module name must have
        // been filled in by the registration.
        for (const auto& [command, handler] : module.requestHandlerMap) {
            EXPECT_EQ(handler->command, command);
            EXPECT_EQ(handler->moduleName, "summary");
        }
    }
}

TEST(SummaryModule, RegisterHandlersFilesTheCommandTable)
{
    SummaryModule module;
    // Puts foreign rows in first. If they were left behind, the map would end up larger than the
    // command table.
    module.RegisterHandlersFrom(TWICE_FILED);
    module.RegisterHandlers();  // empties first
    const auto table = Vorn::Module::Summary::GetSummaryCommandTable();
    // This also requires that no command stands twice in the real table, because a repeated one is
    // filed once and the sizes would differ.
    EXPECT_EQ(module.requestHandlerMap.size(), table.size());
    for (const auto& row : table) {
        auto* handler = module.GetHandler(row.command);
        ASSERT_NE(handler, nullptr) << row.command;
        EXPECT_EQ(handler->IsAsync(), row.async) << row.command;
        EXPECT_EQ(handler->moduleName, "summary");
    }
}

// With an empty detail the message is the code's text alone; otherwise the detail follows after a
// colon, as in "Request parameter exception:x".
struct ErrorCase {
    int32_t code;
    std::string detail;
    std::string message;
};

TEST(SummaryErrors, RecordCodeAndTextWithTheDetail)
{
    // Code 1 stands for codes without a text of their own: the number is still recorded as given,
    // with the general message.
    const ErrorCase cases[] = {
        {3305, "",
         "Failed to update model info, the sum of moe and dense layers is less than the total number of layers in "
         "the model"},
        {1101, "", "Request parameter exception"},
        {1101, "x", "Request parameter exception:x"},
        {1, "", "Unknown error code"},
        {1, "lost", "Unknown error code:lost"},
        {3702, "abc", "Failed to clear old expert deployment data:abc"},
        {3302, "", "Failed to update show map for parallel view. Unexpected dimension"},
    };
    for (const auto& c : cases) {
        // The recorded error is reached through static functions and so outlives a loop pass.
        // Clearing it first makes sure that each case reads its own record and not the previous
        // one.
        ModuleRequestHandler::ClearRequestContextError();
        Vorn::Module::Summary::SetRequestError(c.code, c.detail);
        const auto recorded = ModuleRequestHandler::GetRequestContextError();
        ASSERT_TRUE(recorded.has_value());
        EXPECT_EQ(recorded->code, c.code);
        EXPECT_EQ(recorded->message, c.message);
    }
    // Leaves no error behind for a test that runs later on this thread.
    ModuleRequestHandler::ClearRequestContextError();
}

// A Summary command with a request reader but no row in the command table; empty once every
// command has its handler.
std::string CommandWithoutHandler()
{
    const auto table = Vorn::Module::Summary::GetSummaryCommandTable();
    for (const char* command :
         {"summary/queryModelInfo", "summary/queryTopData", "summary/statistic", "summary/queryComputeDetail",
          "summary/queryCommunicationDetail", "summary/importExpertData", "summary/queryExpertHotspot",
          "parallelism/pipeline/fwdBwdTimeline", "parallelism/performance/data", "summary/slowRank/advisor"}) {
        // The conversion to std::string makes this compare the characters; two C strings compared
        // with == would compare addresses.
        const auto filed = [&](const SummaryCommandRow& row) { return row.command == std::string(command); };
        // The first candidate in list order that has no row is taken, so the command under test
        // changes as handlers are added.
        if (std::none_of(table.begin(), table.end(), filed)) {
            return command;
        }
    }
    return "";
}

TEST(SummaryModuleEndToEnd, ACommandWithoutAHandlerFailsAndTheServerGoesOn)
{
    // The table is read in the test's own process, so the server must be built from the same table
    // for the choice to hold.
    const std::string command = CommandWithoutHandler();
    if (command.empty()) {
        GTEST_SKIP() << "every candidate command has a handler";
    }
    Vorn::Test::ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    Vorn::Test::WsTestClient client;
    // 101 is the HTTP status for switching protocols, which completes a WebSocket handshake.
    ASSERT_EQ(client.Connect(server.Port()), 101);
    // Both messages go out before any answer is read, so the heartbeat is already on its way
    // behind the failing command. The answers are then expected in the order sent, 41 before 42.
    ASSERT_TRUE(client.SendText(Vorn::Test::RequestJson(41, "summary", command, R"({"clusterPath":"/c"})")));
    ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(42)));

    const auto failure = Vorn::Test::ReceiveNamedMessage(client);
    ASSERT_TRUE(failure.has_value()) << server.ReadLog();
    EXPECT_EQ(failure->name, command) << failure->text;
    EXPECT_FALSE(failure->json["result"].GetBool()) << failure->text;
    // The failure carries the id of its request, which lets the front end match it to what it
    // asked.
    EXPECT_EQ(failure->json["requestId"].GetInt(), 41) << failure->text;
    EXPECT_EQ(std::string(failure->json["error"]["message"].GetString()), "Unknown command: " + command);

    const auto heart = Vorn::Test::ReceiveNamedMessage(client);
    ASSERT_TRUE(heart.has_value()) << server.ReadLog();
    EXPECT_EQ(heart->name, "heartCheck") << heart->text;
    EXPECT_TRUE(heart->json["result"].GetBool()) << heart->text;
}

}  // namespace
