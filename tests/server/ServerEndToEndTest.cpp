// The real backend (with the test-only module) as the front end meets it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <rapidjson/document.h>

#include "server/OriginPolicy.h"
#include "tests/server/PortBlocker.h"
#include "tests/server/RefusalAnswer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using Vorn::Test::RunCommand;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;

namespace {

// Fixes the module name to "test", so the cases below vary only the id, the command and the
// params, which they pass as JSON text.
std::string TestRequest(int id, const std::string& command, const std::string& params)
{
    return Vorn::Test::RequestJson(id, "test", command, params);
}

rapidjson::Document Parse(const std::optional<std::string>& text)
{
    return Vorn::Test::ParseJson(text);
}

// An IPv4 address of this machine that is not loopback, if it has one.
std::optional<std::string> NonLoopbackAddress()
{
    ifaddrs* list = nullptr;
    // On failure no list was handed out, so there is nothing to free on this early return.
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // The search ends through the loop condition once an address is found, not through a return,
    // so the list is freed on that path too.
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the null test has to come before the
        // family is read. The cast below is valid only for AF_INET entries.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// Tries a plain TCP connect and reports whether it succeeded. The overload with an error code is
// used so that a refused connection gives false instead of an exception. An address that does not
// parse still throws from make_address.
bool CanConnect(const std::string& address, int port)
{
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address(address), static_cast<uint16_t>(port)}, ec);
    return !ec;
}

// GoogleTest builds a new fixture for each test, so every TEST_F below has its own server process,
// port and log. The fatal assertion in SetUp keeps the test body from running when the server does
// not listen, and prints the log to show why.
class ServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.IsListening()) << server.ReadLog(); }

    ServerProcess server;
};

}  // namespace

TEST(ServerCommandLine, ScanModePrintsOneLineAndStartsNothing)
{
    // With the start port taken, the scan has to move past at least one port before it can report
    // a free one.
    PortBlocker blocker(1);
    ASSERT_TRUE(blocker.Ok());
    TempDir folder;
    const auto result = RunCommand(PENDRASK_TEST_SERVER,
                                   {"--logPath=" + (folder / "log").string(), "--wsPort=1",
                                    "--scanPortStart=" + std::to_string(blocker.First())},
                                   folder.Path().string());
    EXPECT_EQ(result.exitCode, 0);
    // Fatal, because the checks below rely on a non-empty output: for an empty one, size() - 1
    // would wrap round to npos and equal the result of a failed find.
    ASSERT_EQ(result.output.rfind("Available port: ", 0), 0u) << result.output;
    // The first newline is also the last character, which means exactly one line was printed.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
    // "Available port: " is 16 characters long, so the number starts at index 16; stoi stops at
    // the newline after it.
    const int port = std::stoi(result.output.substr(16));
    // First() itself is blocked, so the result lies from First() + 1 to First() + 99.
    EXPECT_GT(port, blocker.First());
    EXPECT_LT(port, blocker.First() + 100);
    EXPECT_FALSE(std::filesystem::exists(folder / "log")) << "logging is not started in scan mode";
}

TEST(ServerCommandLine, ScanOverATakenRangeNamesStartPlus100)
{
    // Blocks First() to First() + 99. The message names First() + 100 as its upper end: with 40000
    // as the start it would read "between 40000 and 40100", although 40099 is the last port
    // blocked here.
    PortBlocker blocker(100);
    ASSERT_TRUE(blocker.Ok());
    const std::string start = std::to_string(blocker.First());
    const auto result = RunCommand(PENDRASK_TEST_SERVER, {"--scanPortStart=" + start});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output,
              "[Error] Can't find port between " + start + " and " + std::to_string(blocker.First() + 100) + "\n");
}

TEST(ServerCommandLine, RefusedCommandLineIsLoggedAndExitsWithMinusOne)
{
    TempDir folder;
    const auto result =
        RunCommand(PENDRASK_TEST_SERVER, {"--logPath=" + (folder / "log").string(), "--noSuchOption=1"});
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(result.exitCode, 255);
    // This log name carries no port, unlike the pendrask_<port>.log that a listening server
    // writes.
    std::ifstream logFile(folder / "log" / "pendrask.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("--noSuchOption=1"), std::string::npos) << log;
}

TEST(ServerCommandLine, ListenFailureEndsTheProgramWithZero)
{
    PortBlocker blocker(1);
    ASSERT_TRUE(blocker.Ok());
    // The process is pointed at the blocked port, so its listen call has to fail. This is a local
    // object rather than the fixture's, whose SetUp demands a listening server.
    ServerProcess server({}, blocker.First());
    EXPECT_FALSE(server.IsListening());
    // Comparing with an optional holding 0 also fails when the result is empty, so a missing exit
    // code is not mistaken for 0.
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(30)), std::optional<int>(0));
    EXPECT_NE(server.ReadLog().find("Failed to start server, listen error."), std::string::npos);
}

TEST_F(ServerEndToEnd, LogsItsSettingsAndBannerUnderTheLogPath)
{
    const auto logFile = server.LogFolder() / ("pendrask_" + std::to_string(server.Port()) + ".log");
    ASSERT_TRUE(std::filesystem::exists(logFile));
    const std::string log = server.ReadLog();
    const std::vector<std::string> lines = {
        "Server Log Path: " + server.LogFolder().string(),
        "Server Log Max Size: 10MB",
        "Server Log Level: info",
        "Strict Mode: true",
        "=============================== Server Start ===============================",
        "Start server listen",
        "Start server successfully.",
    };
    // Each search starts where the last match ended, so the lines must appear in this order, while
    // other log text may stand between them. A line that is present but too early fails as well.
    size_t from = 0;
    for (const auto& line : lines) {
        const size_t at = log.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        from = at + line.size();
    }
}

TEST_F(ServerEndToEnd, ListensOnLoopbackOnly)
{
    // Shows first that the port does accept connections; without this, the refusal expected on the
    // other address would prove little.
    EXPECT_TRUE(CanConnect("127.0.0.1", server.Port()));
    const auto other = NonLoopbackAddress();
    if (!other.has_value()) {
        // GTEST_SKIP returns from the test, so the optional is read below only when it has a
        // value.
        GTEST_SKIP() << "this machine has no other IPv4 address";
    }
    EXPECT_FALSE(CanConnect(*other, server.Port())) << *other;
}

TEST_F(ServerEndToEnd, AnswersTheTestModuleWithTheBaseFields)
{
    WsTestClient client;
    // 101 is the HTTP status for a completed WebSocket upgrade.
    ASSERT_EQ(client.Connect(server.Port()), 101);
    ASSERT_TRUE(client.SendText(TestRequest(7, "test/echo", R"({"path":"/data/a","n":[1,2]})")));
    const auto answer = Parse(client.ReceiveText());
    // Fatal, since RapidJSON's member access and typed getters assert on the wrong kind of value
    // and could end the whole test program.
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer.HasMember("id") && answer["id"].IsInt());
    // The answer has an id of its own; the id the client sent, 7, comes back as requestId.
    EXPECT_NE(answer["id"].GetInt(), 0);
    EXPECT_STREQ(answer["type"].GetString(), "response");
    EXPECT_STREQ(answer["moduleName"].GetString(), "test");
    EXPECT_STREQ(answer["command"].GetString(), "test/echo");
    EXPECT_EQ(answer["requestId"].GetInt(), 7);
    EXPECT_TRUE(answer["result"].GetBool());
    EXPECT_FALSE(answer.HasMember("error"));
    EXPECT_STREQ(answer["body"]["path"].GetString(), "/data/a");
    EXPECT_EQ(answer["body"]["n"].Size(), 2u);
}

TEST_F(ServerEndToEnd, EventsFromAPoolThreadArriveInOrderAfterTheResponse)
{
    constexpr int kEvents = 200;
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    // The pieces join to {"count":200}.
    ASSERT_TRUE(client.SendText(TestRequest(3, "test/events", R"({"count":)" + std::to_string(kEvents) + "}")));
    // The first text read must be the response. An event that overtook it would fail the type
    // check below.
    const auto response = Parse(client.ReceiveText());
    ASSERT_TRUE(response.IsObject());
    EXPECT_STREQ(response["type"].GetString(), "response");
    EXPECT_EQ(response["body"]["count"].GetInt(), kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const auto event = Parse(client.ReceiveText());
        ASSERT_TRUE(event.IsObject()) << "event " << i;
        EXPECT_STREQ(event["type"].GetString(), "event");
        EXPECT_STREQ(event["moduleName"].GetString(), "test");
        EXPECT_STREQ(event["eventName"].GetString(), "test/event");
        EXPECT_TRUE(event["result"].GetBool());
        // The index must equal the loop counter, so a lost, repeated or swapped event shows at
        // once. It is fatal because one gap would make each later comparison fail too.
        ASSERT_EQ(event["body"]["index"].GetInt(), i);
    }
}

TEST_F(ServerEndToEnd, UnusableRequestsAreLoggedAndDroppedAndTheConnectionStaysUsable)
{
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    // None of these names an id and a command before it breaks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":1,"moduleName":"test","command":)", "Failed to parse request json. request size: "},
        {R"({"command":"test/echo","params":{}})", "Json Key \"moduleName\" is invalid, request size: "},
        {R"({"moduleName":"nosuch","command":"x","params":{}})",
         "Failed to get request module protocol. module type:nosuch"},
        {R"({"moduleName":"test","command":"test/unknown","params":{}})",
         "Request command is not supported, command: test/unknown"},
    };
    // Each case waits for its own log line before the next text is sent, so a line is seen while
    // its request is the latest one.
    for (const auto& [text, line] : cases) {
        ASSERT_TRUE(client.SendText(text));
        EXPECT_TRUE(server.WaitForLog(line)) << line;
    }
    // Nothing came back for them: the next text on the socket answers this request.
    ASSERT_TRUE(client.SendText(TestRequest(5, "test/echo", R"({"still":"here"})")));
    const auto answer = Parse(client.ReceiveText());
    ASSERT_TRUE(answer.IsObject());
    EXPECT_EQ(answer["requestId"].GetInt(), 5);
}

// A request that names its id and command but that no module reads gets exactly one answer:
// failed, with the parameter-error code, the reason, and its id as it wrote it.
TEST_F(ServerEndToEnd, RefusedRequestsWithAnIdGetOneFailedAnswerSayingWhy)
{
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);
    // The expected id is kept as JSON text so that one field can hold both the number 11 and the
    // quoted string "req-16".
    struct Case {
        std::string text;
        std::string requestId;  // as the answer writes it
        std::string moduleName;
        std::string command;
        std::string message;  // the answer's message; a prefix when it ends in "*"
    };
    // In the NaN case 65 characters stand before the N, hence offset 65. The two string ids show
    // which reason wins: "req-16" names a known module and is refused for its id, while "17" names
    // an unknown module and is refused for the module.
    const std::vector<Case> cases = {
        {TestRequest(11, "test/unknown", "{}"), "11", "test", "test/unknown",
         "Request command is not supported, command: test/unknown"},
        {R"({"id":12,"moduleName":"test","command":"test/echo","params":{"a":NaN}})", "12", "test", "test/echo",
         "Request json is invalid at offset 65: Invalid value."},
        {R"({"id":13,"moduleName":"test","command":"test/echo","params":{"a":"cut)", "13", "test", "test/echo",
         "Request json is invalid at offset *"},
        {R"({"id":14,"moduleName":"nosuch","command":"x","params":{}})", "14", "nosuch", "x",
         "Request module is not supported, module: nosuch"},
        {R"({"id":15,"command":"test/echo","params":{}})", "15", "", "test/echo",
         "Request moduleName is missing or empty."},
        {R"({"id":"req-16","moduleName":"test","command":"test/echo","params":{}})", R"("req-16")", "test",
         "test/echo", R"(Request id is not a 32-bit integer: "req-16")"},
        {R"({"id":"17","moduleName":"nosuch","command":"x"})", R"("17")", "nosuch", "x",
         "Request module is not supported, module: nosuch"},
    };
    // All the texts are sent before any answer is read, so the answers must also come back in the
    // order of the requests.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(client.SendText(c.text));
    }
    // A valid request closes the batch. Its answer must come straight after the seven refusals,
    // which shows that none of them was answered twice.
    ASSERT_TRUE(client.SendText(TestRequest(18, "test/echo", R"({"after":true})")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ServerTest::ExpectRefusal(Parse(client.ReceiveText()), c.requestId, c.moduleName, c.command, c.message);
    }
    const auto after = Parse(client.ReceiveText());
    ASSERT_TRUE(after.IsObject());
    EXPECT_EQ(after["requestId"].GetInt(), 18);
    EXPECT_TRUE(after["result"].GetBool());
}

TEST_F(ServerEndToEnd, SecondClientIsEndedWithCode2AndTheFirstCanBeReplaced)
{
    WsTestClient first;
    ASSERT_EQ(first.Connect(server.Port()), 101);

    WsTestClient second;
    // The upgrade of the second client still succeeds; it is turned away afterwards by a close
    // frame, so the status alone does not reveal the refusal.
    ASSERT_EQ(second.Connect(server.Port()), 101);
    const auto close = second.ReceiveClose();
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->code, 2);
    EXPECT_EQ(close->reason, "The server is already connected. Please do not connect again.");

    // Turning the second client away must leave the first session working.
    ASSERT_TRUE(first.SendText(TestRequest(1, "test/echo", R"({"who":"first"})")));
    EXPECT_STREQ(Parse(first.ReceiveText())["body"]["who"].GetString(), "first");

    first.Close();
    // Wait until the server has dropped the first session. A third client arriving earlier could
    // be treated as another second client and be closed.
    ASSERT_TRUE(server.WaitForLog("Session remove ok."));
    WsTestClient third;
    ASSERT_EQ(third.Connect(server.Port()), 101);
    ASSERT_TRUE(third.SendText(TestRequest(2, "test/echo", R"({"who":"third"})")));
    EXPECT_STREQ(Parse(third.ReceiveText())["body"]["who"].GetString(), "third");
}

TEST_F(ServerEndToEnd, ClosingWhileARequestIsHandledDropsItsResponse)
{
    {
        WsTestClient client;
        ASSERT_EQ(client.Connect(server.Port()), 101);
        ASSERT_TRUE(client.SendText(TestRequest(1, "test/slow", R"({"ms":300})")));
        // The close must fall inside the 300 ms of handling, so wait until the server reports that
        // it has started on the request.
        ASSERT_TRUE(server.WaitForLog("Handle request, command: test/slow"));
        client.Close();
    }
    // As above, the old session must be gone before the next client connects.
    ASSERT_TRUE(server.WaitForLog("Session remove ok."));
    WsTestClient next;
    ASSERT_EQ(next.Connect(server.Port()), 101);
    ASSERT_TRUE(next.SendText(TestRequest(2, "test/echo", "{}")));
    const auto answer = Parse(next.ReceiveText());
    ASSERT_TRUE(answer.IsObject());
    EXPECT_EQ(answer["requestId"].GetInt(), 2);  // not the slow one
    // The searched text goes on with ", request id" after the command, so it is not the handling
    // line awaited above.
    EXPECT_EQ(server.ReadLog().find("command: test/slow, request id"), std::string::npos);
}

TEST_F(ServerEndToEnd, OriginDecidesWhetherTheUpgradeIsAccepted)
{
    WsTestClient foreign;
    // A refused origin gets the HTTP status 403 in place of the upgrade, so no WebSocket session
    // comes about.
    EXPECT_EQ(foreign.Connect(server.Port(), "null"), 403);
    EXPECT_TRUE(server.WaitForLog("Refused connection from origin: null"));

    WsTestClient shell;
    ASSERT_EQ(shell.Connect(server.Port(), Vorn::Server::SHELL_ORIGIN), 101);
    ASSERT_TRUE(shell.SendText(TestRequest(1, "test/echo", "{}")));
    // Only one client is served at a time, so this answer also shows that the refused connection
    // did not take up the place.
    EXPECT_TRUE(Parse(shell.ReceiveText()).IsObject());
}
