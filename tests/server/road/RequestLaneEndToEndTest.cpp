// Where requests wait, as the front end meets it: a synchronous request that holds the
// request lane holds only the synchronous requests behind it, in their order; "heartCheck" and
// asynchronous requests are answered meanwhile. A request that reads what an earlier
// synchronous one changes (a comparison after "global/setBaseline") still sees the change,
// even when both are sent at once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/MemoryViewSession.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using namespace Vorn::Test;

constexpr std::chrono::seconds kWait{60};

// The request ids of the next `count` answers, in arrival order; fewer when they do not come.
std::vector<int> NextAnswers(WsTestClient& client, size_t count, std::map<int, rapidjson::Document>* answers = nullptr)
{
    std::vector<int> ids;
    while (ids.size() < count) {
        const auto text = client.ReceiveText(kWait);
        if (!text.has_value()) {
            break;
        }
        rapidjson::Document message;
        message.Parse(text->c_str());
        if (!message.IsObject() || !message.HasMember("requestId")) {
            continue;
        }
        const int id = message["requestId"].GetInt();
        ids.push_back(id);
        if (answers != nullptr) {
            (*answers)[id] = std::move(message);
        }
    }
    return ids;
}

}  // namespace

TEST(RequestLaneEndToEnd, HeldLaneHoldsOnlyTheSynchronousRequestsBehindIt)
{
    ServerProcess server;
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    WsTestClient client;
    ASSERT_EQ(client.Connect(server.Port()), 101);

    ASSERT_TRUE(client.SendText(RequestJson(1, "test", "test/holdLane")));
    ASSERT_TRUE(server.WaitForLog("Test request held, requestId: 1"));
    ASSERT_TRUE(client.SendText(RequestJson(2, "test", "test/slow", R"({"ms":0})")));  // synchronous
    ASSERT_TRUE(client.SendText(HeartCheckJson(3)));
    ASSERT_TRUE(client.SendText(RequestJson(4, "test", "test/echo", R"({"n":4})")));  // asynchronous
    const std::vector<int> meanwhile = NextAnswers(client, 2);
    ASSERT_EQ(meanwhile.size(), 2u) << server.ReadLog();
    EXPECT_EQ(std::set<int>(meanwhile.begin(), meanwhile.end()), (std::set<int>{3, 4}));

    ASSERT_TRUE(client.SendText(RequestJson(5, "test", "test/releaseLane")));
    std::map<int, rapidjson::Document> answers;
    const std::vector<int> after = NextAnswers(client, 3, &answers);
    ASSERT_EQ(after.size(), 3u) << server.ReadLog();
    // The lane's requests answer in the order they came; the release once the held one has.
    EXPECT_EQ(after[0], 1);
    EXPECT_EQ(std::set<int>(after.begin(), after.end()), (std::set<int>{1, 2, 5}));
    EXPECT_TRUE(answers[1]["body"]["held"].GetBool());
    EXPECT_EQ(answers[5]["body"]["released"].GetInt(), 1);
}

// "global/setBaseline" and a comparison sent together, as a front end may: the comparison waits
// for the baseline, so its rows hold the baseline's.
TEST(RequestLaneEndToEnd, ComparisonSentWithTheBaselineSeesIt)
{
    TempDir data("pendrask-lane-order");
    MemoryViewSession session;
    ASSERT_TRUE(session.IsReady());
    MemoryRankFiles base;
    base.records = {"ZEVK+QORM,10,5,6,0.5,s1,NPU:0"};
    ASSERT_EQ(session.Import("base", WriteMemoryRank(data.Path() / "base", base), 1).size(), 1u)
        << session.Server().ReadLog();
    MemoryRankFiles current;
    current.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    const auto ranks = session.Import("cur", WriteMemoryRank(data.Path() / "cur", current), 1);
    ASSERT_EQ(ranks.size(), 1u) << session.Server().ReadLog();

    const std::string baseline = R"({"projectName":"base","filePath":")" + (data.Path() / "base").string() + R"("})";
    ASSERT_TRUE(session.SendText(RequestJson(901, "global", "global/setBaseline", baseline, "cur")));
    ASSERT_TRUE(session.SendText(RequestJson(903, "memory", "Memory/view/memoryUsage",
                                             RankParams(ranks.front(), R"("type":"Overall","isCompare":true)"),
                                             "cur")));
    const auto compared = session.AwaitAnswer("Memory/view/memoryUsage");
    ASSERT_TRUE(compared.IsObject()) << session.Server().ReadLog();
    ASSERT_TRUE(compared["result"].GetBool()) << JsonText(compared);
    const auto& lines = compared["body"]["lines"];
    ASSERT_EQ(lines.Size(), 1u) << JsonText(compared);
    // Time, then the current rank's three columns, then the baseline's.
    std::vector<std::string> row;
    for (const auto& cell : lines[0].GetArray()) {
        row.emplace_back(cell.GetString());
    }
    EXPECT_EQ(row, (std::vector<std::string>{"0", "1", "0.5", "2", "5", "0.5", "6"}));
}
