// The backend's send queue against a large answer: whatever waits to be sent, no response
// and no event is ever dropped; a queue over its limit only holds up the taking of requests.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using namespace Vorn::Test;

namespace {

constexpr std::chrono::seconds kLongWait{120};

}  // namespace

// A 100 MB answer, 2,000 small requests and 2,000 events in flight together, with the send
// queue limited to 1 MiB so that it overflows at once: every answer and every event arrives,
// once, and the backend says it held requests back.
TEST(SendQueueEndToEnd, BigAnswerAndThousandsOfSmallOnesAllArrive)
{
    constexpr size_t kBulkBytes = 100 * 1000 * 1000;
    constexpr int kSmall = 2000;
    constexpr int kEvents = 2000;
    ServerProcess server({"--sendQueueLimit=1048576"});
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    ASSERT_TRUE(client.SendText(RequestJson(1, "test", "test/bulk", R"({"bytes":)" + std::to_string(kBulkBytes) + "}")));
    ASSERT_TRUE(client.SendText(RequestJson(2, "test", "test/events", R"({"count":)" + std::to_string(kEvents) + "}")));
    for (int id = 3; id < 3 + kSmall; ++id) {
        ASSERT_TRUE(client.SendText(RequestJson(id, "test", "test/echo", R"({"n":)" + std::to_string(id) + "}")));
    }

    std::map<int, int> answers;
    int nextEvent = 0;
    while (answers.size() < static_cast<size_t>(kSmall + 2) || nextEvent < kEvents) {
        const auto text = client.ReceiveText(kLongWait);
        ASSERT_TRUE(text.has_value()) << answers.size() << " answers and " << nextEvent << " events arrived";
        rapidjson::Document message;
        message.Parse(text->c_str());
        ASSERT_TRUE(message.IsObject());
        if (std::string(message["type"].GetString()) == "event") {
            ASSERT_EQ(message["body"]["index"].GetInt(), nextEvent) << "events arrive in order, none missing";
            ++nextEvent;
            continue;
        }
        const int id = message["requestId"].GetInt();
        ASSERT_TRUE(message["result"].GetBool()) << id;
        ASSERT_EQ(++answers[id], 1) << "answered twice: " << id;
        if (id == 1) {
            EXPECT_EQ(message["body"]["text"].GetStringLength(), kBulkBytes);
        } else if (id >= 3) {
            EXPECT_EQ(message["body"]["n"].GetInt(), id);
        }
    }
    EXPECT_EQ(answers.begin()->first, 1);
    EXPECT_EQ(answers.rbegin()->first, 2 + kSmall);

    ASSERT_TRUE(client.SendText(HeartCheckJson(3 + kSmall)));
    const auto heart = ParseJson(client.ReceiveText(kLongWait));
    ASSERT_TRUE(heart.IsObject());
    EXPECT_EQ(heart["requestId"].GetInt(), 3 + kSmall);

    const std::string log = server.ReadLog();
    EXPECT_NE(log.find("Send queue is full: no request is taken until it drains."), std::string::npos);
    EXPECT_NE(log.find("Send queue has drained: requests are taken again."), std::string::npos);
    EXPECT_EQ(log.find("Response dropped"), std::string::npos);
    EXPECT_EQ(log.find("Event dropped"), std::string::npos);
}
