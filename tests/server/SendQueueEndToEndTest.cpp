// The backend's send queue against large answers: whatever waits to be sent, no response
// and no event is ever dropped; a queue over its limit holds up the taking of requests and
// the start of those already taken, so a client that reads slowly bounds the backend's memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "bench/ProcessMemory.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

using namespace Vorn::Test;

namespace {

constexpr std::chrono::seconds kLongWait{120};

// The request id of a response, read from its head (base fields come before the body).
int RequestIdOf(const std::string& text)
{
    const size_t key = text.find("\"requestId\":");
    return key == std::string::npos ? -1 : std::atoi(text.c_str() + key + 12);
}

// The length of the body's "text" of a "test/bulk" answer: {... "body":{"text":"bbb..."}}.
size_t BulkTextLength(const std::string& text)
{
    const size_t start = text.find("\"text\":\"");
    return start == std::string::npos ? 0 : text.size() - (start + 8) - 3;
}

}  // namespace

// A 100 MB answer sent as pieces of one frame, 2,000 small requests and 2,000 events in flight
// together, with the send queue limited to 1 MiB so that it overflows at once: every answer and
// every event arrives, once and whole, and the backend says it held requests back.
TEST(SendQueueEndToEnd, BigAnswerAndThousandsOfSmallOnesAllArrive)
{
    constexpr size_t kBulkBytes = 100 * 1000 * 1000;
    constexpr int kSmall = 2000;
    constexpr int kEvents = 2000;
    ServerProcess server({"--sendQueueLimit=1048576"});
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    ASSERT_TRUE(client.SendText(RequestJson(1, "test", "test/bulk", R"({"pieces":7,"bytes":)" + std::to_string(kBulkBytes) + "}")));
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
            const std::string_view bulk(message["body"]["text"].GetString(), message["body"]["text"].GetStringLength());
            EXPECT_EQ(bulk.size(), kBulkBytes);
            EXPECT_EQ(bulk.find_first_not_of('b'), std::string_view::npos);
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

// 400 requests whose answers are 12.8 MB each, from a client that then reads nothing for 30 s:
// the requests already taken wait before they run, so the backend stays near its 200 MiB
// limit plus the answers being made; then every answer comes, once, those of the request
// lane in the order they were asked.
TEST(SendQueueEndToEnd, AClientThatReadsNothingHoldsTheBackendNearItsLimitAndGetsEveryAnswer)
{
    constexpr int kRequests = 400;
    constexpr size_t kAnswerBytes = 12800000;
    constexpr std::chrono::seconds kNotReading{30};
    constexpr double kPeakLimitMiB = 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed blocks in quarantine and add shadow memory: their builds check
    // that every answer comes once and in order, the plain build checks the footprint.
    constexpr bool kFootprintChecked = false;
#else
    constexpr bool kFootprintChecked = true;
#endif
    ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    const std::string params = R"({"bytes":)" + std::to_string(kAnswerBytes) + "}";
    for (int id = 1; id <= kRequests; ++id) {
        // Odd ids on the shared pool, even ones on the request lane.
        ASSERT_TRUE(client.SendText(RequestJson(id, "test", id % 2 == 1 ? "test/bulk" : "test/bulkLane", params)));
    }
    ASSERT_TRUE(server.WaitForLog("Send queue is over its limit", kLongWait)) << "the queue never filled";
    const auto notReadingUntil = std::chrono::steady_clock::now() + kNotReading;
    double peakMiB = 0;
    while (std::chrono::steady_clock::now() < notReadingUntil) {
        peakMiB = std::max(peakMiB, Vorn::Bench::ReadProcessMemory(server.Pid()).peakMiB);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // sampling, not waiting for anything
    }
    if (kFootprintChecked) {
        EXPECT_LT(peakMiB, kPeakLimitMiB) << "peak resident set while the client read nothing";
    }
    RecordProperty("peakMiBWhileNotReading", std::to_string(static_cast<int>(peakMiB)));

    std::map<int, int> answers;
    int lastLaneId = 0;
    for (int received = 0; received < kRequests; ++received) {
        const auto text = client.ReceiveText(kLongWait);
        ASSERT_TRUE(text.has_value()) << answers.size() << " answers arrived";
        const int id = RequestIdOf(*text);
        ASSERT_EQ(++answers[id], 1) << "answered twice: " << id;
        ASSERT_EQ(BulkTextLength(*text), kAnswerBytes) << id;
        if (id % 2 == 0) {
            ASSERT_GT(id, lastLaneId) << "lane answers out of order";
            lastLaneId = id;
        }
    }
    EXPECT_EQ(answers.begin()->first, 1);
    EXPECT_EQ(answers.rbegin()->first, kRequests);
    if (kFootprintChecked) {
        EXPECT_LT(Vorn::Bench::ReadProcessMemory(server.Pid()).peakMiB, kPeakLimitMiB) << "peak once all were read";
    }

    ASSERT_TRUE(client.SendText(HeartCheckJson(kRequests + 1)));
    const auto heart = ParseJson(client.ReceiveText(kLongWait));
    ASSERT_TRUE(heart.IsObject());
    EXPECT_EQ(heart["requestId"].GetInt(), kRequests + 1);
}
