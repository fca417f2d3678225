// The real backend against a hostile local client: texts built to crash the parser, to be
// lost in the receive buffer or to flood it, answers racing a reconnect, and a flood of idle
// connections. After each the server must still answer.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using namespace Vorn::Test;

namespace {

constexpr std::chrono::seconds kLongWait{120};

std::string TestRequest(int id, const std::string& command, const std::string& params = "{}")
{
    return RequestJson(id, "test", command, params);
}

// Sends a heartCheck on `client` and expects its answer to be the next message.
void ExpectHeartCheckAnswered(WsTestClient& client, int id)
{
    ASSERT_TRUE(client.SendText(HeartCheckJson(id)));
    const auto answer = ParseJson(client.ReceiveText(kLongWait));
    ASSERT_TRUE(answer.IsObject()) << "no answer to heartCheck " << id;
    EXPECT_EQ(answer["requestId"].GetInt(), id);
    EXPECT_TRUE(answer["result"].GetBool());
}

class HostileClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    ServerProcess server;
    WsTestClient client;
};

}  // namespace

TEST_F(HostileClient, DeeplyNestedTextsAreRefusedAndTheServerGoesOn)
{
    struct Case {
        std::string name;
        std::string text;
        bool answered;  // id and command come before the nesting: a failed answer says why
    };
    const std::vector<Case> cases = {
        {"200 KB of arrays", Nested(100000), false},
        {"3 million levels", Nested(3000000), false},
        {"inside params", HeartCheckJson(1).replace(HeartCheckJson(1).size() - 3, 2, Nested(100000)), true},
        {"unclosed", std::string(100000, '['), false},
        {"a million objects", Nested(1000000, "{\"a\":", "}"), false},
    };
    int id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client.SendText(c.text));
        if (c.answered) {
            const auto refusal = ParseJson(client.ReceiveText(kLongWait));
            ASSERT_TRUE(refusal.IsObject());
            EXPECT_EQ(refusal["requestId"].GetInt(), 1);
            EXPECT_STREQ(refusal["command"].GetString(), "heartCheck");
            EXPECT_FALSE(refusal["result"].GetBool());
            EXPECT_EQ(refusal["error"]["code"].GetInt(), 1101);
            EXPECT_EQ(std::string(refusal["error"]["message"].GetString()).rfind("Request json nests deeper than 256 levels", 0),
                      0u);
        }
        ExpectHeartCheckAnswered(client, ++id);
    }
    EXPECT_EQ(server.CountInLog("error: Nesting deeper than 256 levels"), cases.size());
}

TEST_F(HostileClient, FramingTokensInsideATextDoNotLoseIt)
{
    ASSERT_TRUE(client.SendText(TestRequest(1, "test/echo", R"({"name":"has Content-Length: 5 in it"})")));
    auto answer = ParseJson(client.ReceiveText());
    ASSERT_TRUE(answer.IsObject());
    EXPECT_STREQ(answer["body"]["name"].GetString(), "has Content-Length: 5 in it");

    // Whitespace between JSON tokens may hold the separator.
    ASSERT_TRUE(client.SendText("{\"id\":2,\r\n\r\n\"type\":\"request\",\"moduleName\":\"test\",\"command\":\"test/echo\","
                                "\"params\":{\"n\":2}}"));
    answer = ParseJson(client.ReceiveText());
    ASSERT_TRUE(answer.IsObject());
    EXPECT_EQ(answer["body"]["n"].GetInt(), 2);

    // A text that looks like a framed record is just a text that is not JSON.
    ASSERT_TRUE(client.SendText("Content-Length:2\r\n\r\n{}"));
    EXPECT_TRUE(server.WaitForLog("Dispatch failed requests, detail: Error code:"));
    ExpectHeartCheckAnswered(client, 3);
}

TEST_F(HostileClient, PipelinedRequestsAreAllAnswered)
{
    constexpr int kRequests = 3000;
    for (int id = 1; id <= kRequests; ++id) {
        ASSERT_TRUE(client.SendText(HeartCheckJson(id)));
    }
    std::set<int> answered;
    for (int i = 0; i < kRequests; ++i) {
        const auto answer = ParseJson(client.ReceiveText(kLongWait));
        ASSERT_TRUE(answer.IsObject()) << answered.size() << " answered";
        answered.insert(answer["requestId"].GetInt());
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(kRequests));
}

TEST_F(HostileClient, TextsBeyondTheBufferLimitWaitInsteadOfBeingDropped)
{
    // 24 MiB in flight at once: more than the receive buffer holds.
    constexpr int kRequests = 24;
    const std::string pad(1024 * 1024, 'p');
    for (int id = 1; id <= kRequests; ++id) {
        ASSERT_TRUE(client.SendText(RequestJson(id, "global", "heartCheck", R"({"pad":")" + pad + "\"}")));
    }
    // Every request answered once; heartCheck runs on the worker pool, so not always in order.
    std::multiset<int> answered;
    for (int count = 1; count <= kRequests; ++count) {
        const auto answer = ParseJson(client.ReceiveText(kLongWait));
        ASSERT_TRUE(answer.IsObject()) << "answer " << count;
        answered.insert(answer["requestId"].GetInt());
    }
    std::multiset<int> sent;
    for (int id = 1; id <= kRequests; ++id) {
        sent.insert(id);
    }
    EXPECT_EQ(answered, sent);

    // The largest text the WebSocket admits.
    std::string largest = RequestJson(kRequests + 1, "global", "heartCheck", R"({"pad":""})");
    largest.insert(largest.size() - 3, 16 * 1024 * 1024 - largest.size(), 'p');
    ASSERT_EQ(largest.size(), 16u * 1024 * 1024);
    ASSERT_TRUE(client.SendText(largest));
    const auto answer = ParseJson(client.ReceiveText(kLongWait));
    ASSERT_TRUE(answer.IsObject());
    EXPECT_EQ(answer["requestId"].GetInt(), kRequests + 1);
    EXPECT_EQ(server.ReadLog().find("Request is too long or too many"), std::string::npos);
}

TEST(HostileClientSessions, LateAnswersOfAClientThatLeftNeverReachTheNextOne)
{
    ServerProcess server({"--logLevel=debug"});
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    {
        WsTestClient leaving;
        ASSERT_EQ(leaving.Connect(server.Port()), 101);
        ASSERT_TRUE(leaving.SendText(TestRequest(777, "test/hold", R"({"event":true})")));
        ASSERT_TRUE(server.WaitForLog("Test request held, requestId: 777"));
        leaving.Drop();
    }
    ASSERT_TRUE(server.WaitForLog("Session remove ok."));

    WsTestClient next;
    ASSERT_EQ(next.Connect(server.Port()), 101);
    // The release returns once the held request has sent its event and its answer.
    ASSERT_TRUE(next.SendText(TestRequest(1, "test/release")));
    const std::optional<std::string> first = next.ReceiveText();
    const auto released = ParseJson(first);
    const bool answersThisClient = released.IsObject() && released.HasMember("requestId") &&
                                   released["requestId"].IsInt() && released["requestId"].GetInt() == 1;
    ASSERT_TRUE(answersThisClient) << "the first message must answer this client's request, not: "
                                   << first.value_or("nothing");
    EXPECT_EQ(released["body"]["released"].GetInt(), 1);
    ExpectHeartCheckAnswered(next, 2);

    const std::string log = server.ReadLog();
    EXPECT_NE(log.find("Response dropped, its session has ended, command: test/hold, request id = 777"),
              std::string::npos);
    EXPECT_NE(log.find("Event dropped, its session has ended, event name: test/event"), std::string::npos);
}

TEST(HostileClientConnections, RunningOutOfFileDescriptorsPausesAcceptingWithAWarning)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient connected;
    ASSERT_EQ(connected.Connect(server.Port()), 101);
    const size_t open = server.OpenFileCount();
    ASSERT_GT(open, 0u);
    ASSERT_TRUE(server.LimitOpenFiles(open + 4));

    // Idle connections until the backend cannot take another descriptor.
    constexpr size_t kIdle = 40;
    boost::asio::io_context context;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
    for (size_t i = 0; i < kIdle; ++i) {
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(context);
        boost::system::error_code ec;
        socket->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server.Port())}, ec);
        if (!ec) {
            idle.push_back(std::move(socket));
        }
    }
    ASSERT_TRUE(server.WaitForLog("Cannot accept connections for now, retrying every 100 ms: "));
    ExpectHeartCheckAnswered(connected, 1);

    idle.clear();
    connected.Close();
    ASSERT_TRUE(server.WaitForLog("Session remove ok."));
    ASSERT_TRUE(server.WaitForLog("Accepting connections again."));
    WsTestClient next;
    ASSERT_EQ(next.Connect(server.Port()), 101);
    ExpectHeartCheckAnswered(next, 2);
    // One warning per shortage, and a shortage ends only with an accepted connection.
    EXPECT_LE(server.CountInLog("Cannot accept connections for now"), kIdle + 1);
}
