/*
 * Starts a real WsServer on the loopback address and talks to it through sockets, both as
 * WebSocket clients and with plain HTTP requests. Results are checked from three sides: what the
 * client receives, what LogCapture records, and which session the WsSessionManager singleton
 * holds. The fixture asks for port 0 and reads back the port the server got, so its tests do not
 * depend on a fixed number. Log lines come from the server's side of the connection, so several
 * tests wait for a line before they look at its effects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "framework/ParamsParser.h"
#include "framework/WsSession.h"
#include "server/OriginPolicy.h"
#include "server/WsServer.h"
#include "tests/server/ServerTestModules.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WsTestClient.h"

using Vorn::Server::WsServer;
using Vorn::Server::WsSessionManager;
using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;
using namespace ServerTest;

namespace {

namespace http = boost::beast::http;

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string allowOrigin;
};

// Opens a new connection for each call and blocks until the whole response is read. The Beast and
// Asio overloads used here take no error_code, so a failed connect, write or read throws and ends
// the test as an exception instead of returning status 0.
HttpAnswer Fetch(int port, http::verb verb, const std::string& target, const std::string& body = "",
                 const std::string& origin = "")
{
    boost::asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<uint16_t>(port)));
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    // Without an origin the header is left out altogether, which is a different request from one
    // with an empty Origin.
    if (!origin.empty()) {
        request.set(http::field::origin, origin);
    }
    request.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    stream.expires_after(std::chrono::seconds(10));
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    HttpAnswer answer;
    answer.status = static_cast<int>(response.result_int());
    answer.body = response.body();
    const auto allow = response.find("Access-Control-Allow-Origin");
    if (allow != response.end()) {
        answer.allowOrigin = std::string(allow->value().data(), allow->value().size());
    }
    return answer;
}

// Sends an echo request and returns the answer's text, or "<nothing>".
std::string Echo(WsTestClient& client, int id, const std::string& text)
{
    if (!client.SendText(UnitRequestJson(id, text))) {
        return "<not sent>";
    }
    const auto answer = client.ReceiveText();
    return answer.value_or("<nothing>");
}

// Looks for the text with both its quotes, so "one" does not match an answer holding "one more".
// The text is not escaped here: pass one that JSON writes unchanged. Echo's placeholders for a
// missing answer do not match.
bool Answered(const std::string& answer, const std::string& text)
{
    return answer.find("\"text\":\"" + text + "\"") != std::string::npos;
}

class WsServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server->Start());
        port = server->GetListenPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        server.reset();
        // The manager outlives the test, so a session left in it would be met by the next one.
        WsSessionManager::Instance()->RemoveSession();
    }

    // Closes the client and waits until the server has removed its session.
    void Leave(WsTestClient& client, LogCapture& log)
    {
        // Counted before the close, so a removal already in the log cannot end the wait: with one
        // such line there, a second is needed. A timeout fails the test but returns from this
        // helper only, not from its caller.
        const size_t removed = log.Count("Session remove ok.");
        client.Close();
        ASSERT_TRUE(log.WaitUntil([removed](const std::vector<Vorn::Test::LogRecord>& records) {
            size_t count = 0;
            for (const auto& record : records) {
                count += record.message == "Session remove ok." ? 1 : 0;
            }
            return count > removed;
        }));
    }

    std::unique_ptr<WsServer> server = std::make_unique<WsServer>("127.0.0.1", 0, true);
    int port = 0;
};

}  // namespace

TEST(OriginPolicy, OnlyTheFrontEndsOwnOriginsPass)
{
    // The refused entries sit close to the allowed ones: a longer host that starts with an allowed
    // one catches a plain prefix match, "localhost:" has a port separator without digits, and
    // "80a" has a character after the digits.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://localhost", true},
        {"http://localhost:5173", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:9000", true},
        {Vorn::Server::SHELL_ORIGIN, true},
        {"null", false},
        {"*", false},
        {"", false},
        {"https://localhost", false},
        {"http://localhost.evil.example", false},
        {"http://localhost:", false},
        {"http://localhost:80a", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://evil.example", false},
        {"morvenic://app.evil", false},
    };
    for (const auto& [origin, allowed] : cases) {
        EXPECT_EQ(Vorn::Server::IsOriginAllowed(origin), allowed) << origin;
    }
}

TEST_F(WsServerTest, SecondClientIsTurnedAwayWhileTheFirstKeepsWorking)
{
    LogCapture log;
    WsTestClient first;
    ASSERT_EQ(first.Connect(port), 101);
    ASSERT_TRUE(Answered(Echo(first, 1, "before"), "before"));

    // Drops the first client's lines, so the "Accept new session" line looked up below belongs to
    // the second connection.
    log.Clear();
    WsTestClient second;
    // The upgrade itself succeeds; the refusal arrives afterwards as a close frame with its own
    // code and reason.
    ASSERT_EQ(second.Connect(port), 101);
    const auto close = second.ReceiveClose();
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->code, 2);
    EXPECT_EQ(close->reason, "The server is already connected. Please do not connect again.");

    // The last of the three lines compared below. Once it is in the log, the accept and close
    // lines must be there too.
    ASSERT_TRUE(log.WaitFor("Not Connect, already connecting"));
    const int accepted = log.Find("Accept new session, channel = ");
    ASSERT_GE(accepted, 0);
    const std::string channel = log.Records()[accepted].parts.at(1);
    // Searching with the channel taken from the accept line ties this close to the same
    // connection. If it is not found, the index is negative and the first order check fails, as
    // accepted is at least 0.
    const int closed = log.Find("Session close, channel = " + channel + ", code = 2, message = The server is already");
    const int refused = log.Find("Not Connect, already connecting");
    EXPECT_LT(accepted, closed);
    EXPECT_LT(closed, refused);

    EXPECT_TRUE(Answered(Echo(first, 2, "after"), "after"));
}

TEST_F(WsServerTest, NewClientGetsASessionAfterTheFirstLeaves)
{
    LogCapture log;
    {
        WsTestClient first;
        ASSERT_EQ(first.Connect(port), 101);
        ASSERT_TRUE(Answered(Echo(first, 1, "one"), "one"));
        Leave(first, log);
    }
    EXPECT_EQ(WsSessionManager::Instance()->GetSession(), nullptr);
    WsTestClient next;
    ASSERT_EQ(next.Connect(port), 101);
    EXPECT_TRUE(Answered(Echo(next, 2, "two"), "two"));
}

TEST_F(WsServerTest, UpgradeFromAForeignOriginIsRefused)
{
    LogCapture log;
    WsTestClient foreign;
    EXPECT_EQ(foreign.Connect(port, "http://evil.example"), 403);
    EXPECT_TRUE(log.Contains("Refused connection from origin: http://evil.example"));
    // Refusal has to come before a session is made: the client sees HTTP 403 in place of the 101
    // of an upgrade.
    EXPECT_FALSE(log.Contains("Accept new session"));

    WsTestClient shell;
    ASSERT_EQ(shell.Connect(port, Vorn::Server::SHELL_ORIGIN), 101);
    EXPECT_TRUE(Answered(Echo(shell, 1, "shell"), "shell"));
}

TEST_F(WsServerTest, MessageAboveTheLimitEndsTheConnectionWith1009)
{
    LogCapture log;
    WsTestClient client;
    ASSERT_EQ(client.Connect(port), 101);
    // The server may end the connection before the whole text is written.
    client.SendText(std::string(16 * 1024 * 1024 + 1, 'x'));
    // The text is 16,777,217 bytes, one more than 16 MiB. The close line is then checked without
    // waiting, so it has to be logged before the removal line. 1009 is the WebSocket code for a
    // message that is too big.
    EXPECT_TRUE(log.WaitFor("Session remove ok."));
    EXPECT_TRUE(log.Contains(", code = 1009, message = "));
    EXPECT_EQ(WsSessionManager::Instance()->GetSession(), nullptr);
}

TEST_F(WsServerTest, StopEndsTheSessionAndJoinsTheServerThread)
{
    LogCapture log;
    WsTestClient client;
    ASSERT_EQ(client.Connect(port), 101);
    ASSERT_TRUE(Answered(Echo(client, 1, "alive"), "alive"));
    // None of the checks below waits, so Stop may return only after the session is closed, logged
    // and removed. 1006 is the WebSocket code for a connection that ended without a close frame.
    // TearDown later destroys this server, already stopped.
    EXPECT_TRUE(server->Stop());
    EXPECT_FALSE(server->IsRunning());
    EXPECT_TRUE(log.Contains(", code = 1006, message = "));
    EXPECT_TRUE(log.Contains("Session remove ok."));
    EXPECT_EQ(WsSessionManager::Instance()->GetSession(), nullptr);
    EXPECT_FALSE(client.ReceiveText().has_value());  // the connection is gone
}

TEST_F(WsServerTest, PluginHttpRoutesAnswerTheFrontEndsOrigins)
{
    const HttpAnswer get = Fetch(port, http::verb::get, "/unit/ping?a=1&b=2");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "pong:a=1&b=2");
    EXPECT_EQ(get.allowOrigin, "*");

    const HttpAnswer post = Fetch(port, http::verb::post, "/unit/upper", "shout", "http://localhost:3000");
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, "SHOUT");

    // The same path gave 200 without an Origin header, so the 403 comes from the origin alone.
    EXPECT_EQ(Fetch(port, http::verb::get, "/unit/ping", "", "http://evil.example").status, 403);
    EXPECT_EQ(Fetch(port, http::verb::post, "/unit/ping").status, 404);  // a GET route
    EXPECT_EQ(Fetch(port, http::verb::get, "/unit/nothing").status, 404);
}

TEST(WsServerStart, ListenFailureLeavesTheServerNotRunning)
{
    boost::asio::io_context context;
    // The constructor binds and listens at once, and holder lives until the test ends, so the port
    // is still taken when Start tries it.
    boost::asio::ip::tcp::acceptor holder(context, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
    const int taken = holder.local_endpoint().port();

    LogCapture log;
    WsServer server("127.0.0.1", taken, true);
    EXPECT_FALSE(server.Start());
    EXPECT_FALSE(server.IsRunning());
    EXPECT_TRUE(log.Contains("Failed to start server, listen error."));
}

TEST(WsServerStart, StartupFolderIsRecordedAsAProject)
{
    TempDir folder;
    const std::string file = (folder / "trace.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // server looks at it.
    std::ofstream(file) << "[]";
    struct Case {
        std::string path;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {folder.Path().string(), true},
        {file, false},
        {(folder / "missing").string(), false},
        {"", false},
    };
    // A reference to the singleton's own options, so the loop's changes reach the servers it
    // starts. The next line takes a copy, which is put back at the end for later tests.
    auto& options = Vorn::Server::ParamsParser::Instance()->GetOption();
    const Vorn::Server::ServerOption saved = options;
    // A log folder that does not exist, whatever earlier tests left in the working folder.
    options.logPath = (folder / "no-log-folder").string();
    for (const auto& c : cases) {
        options.startupPath = c.path;
        // A fresh capture for each case keeps the folder's failure line from counting for the
        // paths after it.
        LogCapture log;
        WsServer server("127.0.0.1", 0, false);
        ASSERT_TRUE(server.Start());
        // The system database is not there yet, so the attempt shows as its failure line.
        EXPECT_EQ(log.Contains("Failed to open database. path:"), c.recorded) << c.path;
    }
    options = saved;
}
