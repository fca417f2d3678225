// "import/action" of jobs of more ranks than the machine has cores, over the WebSocket as the
// front end does it: the reply, "parse/cards" for every card when the reply says the ranks
// wait for it, then every rank's "parse/success" and "allPagesSuccess".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::RequestJson;

constexpr std::chrono::seconds IMPORT_WAIT{120};

size_t Cores()
{
    return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// Rank `rank` of a job: a profiler database of one device on a host of its own.
void WriteDbRank(const fs::path& root, size_t rank)
{
    const std::string id = std::to_string(rank);
    const fs::path path = root / ("node" + id) / ("dravik_" + id + ".db");
    fs::create_directories(path.parent_path());
    Vorn::Test::ProfilerDbBuilder::SchemaOptions single;
    single.singleDevice = true;
    Vorn::Test::ProfilerDbBuilder()
        .Schema(single)
        .SampleRows()
        .Sql("DELETE FROM RANK_DEVICE_MAP; INSERT INTO RANK_DEVICE_MAP(rankId, deviceId) VALUES (" + id +
             ", 0); UPDATE HOST_INFO SET hostUid = 'uid" + id + "', hostName = 'host-" + id + "';")
        .Build(path);
}

// Rank `rank` of a job: a training run whose timeline is a JSON trace.
void WriteJsonRank(const fs::path& root, size_t rank)
{
    Vorn::Test::MakeTrainingRun(root / ("run" + std::to_string(rank)), static_cast<int>(rank));
}

struct Card {
    std::string rankId;
    std::string dbPath;
};

class LargeJobImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // Sends "import/action" of `path`; the reply's cards. With "isPending" the cards wait for
    // "parse/cards", which asks for all of them at once, as the front end does once it shows them.
    // `openProject` is the project the front end has open: another one replaces it.
    std::vector<Card> StartImport(const std::string& name, const fs::path& path, const std::string& openProject = "")
    {
        const std::string params =
            R"({"projectName":")" + name + R"(","path":[")" + path.string() + R"("],"projectAction":1})";
        const auto reply =
            backend.SendAndAwait(RequestJson(backend.NextRequestId(), "timeline", "import/action", params, openProject),
                                 "import/action");
        EXPECT_TRUE(reply.IsObject() && reply["result"].GetBool()) << backend.Server().ReadLog();
        std::vector<Card> cards;
        if (!reply.IsObject() || !reply["result"].GetBool()) {
            return cards;
        }
        for (const auto& entry : reply["body"]["result"].GetArray()) {
            cards.push_back({entry["rankId"].GetString(), entry["dbPath"].GetString()});
        }
        if (reply["body"]["isPending"].GetBool()) {
            AskForCards(cards);
        }
        return cards;
    }

    // Its reply comes among the parse events that follow.
    void AskForCards(const std::vector<Card>& cards)
    {
        std::string names;
        std::string paths;
        for (const Card& card : cards) {
            names += (names.empty() ? "\"" : ",\"") + card.rankId + "\"";
            paths += (paths.empty() ? "\"" : ",\"") + card.dbPath + "\"";
        }
        EXPECT_TRUE(backend.Send(RequestJson(backend.NextRequestId(), "timeline", "parse/cards",
                                             R"({"cards":[)" + names + R"(],"dbPaths":[)" + paths + "]}")));
    }

    // Every message up to "allPagesSuccess"; empty when it does not come.
    std::vector<NamedMessage> AwaitAllPages()
    {
        return Vorn::Test::ReceiveMessagesUntil(backend.Client(), "allPagesSuccess", 1, IMPORT_WAIT, 100000);
    }

    // Imports the job and checks that every card of the reply is parsed and the import ends.
    void ImportAndExpectEveryRank(const std::string& name, const fs::path& path, size_t ranks)
    {
        const auto cards = StartImport(name, path);
        ASSERT_EQ(cards.size(), ranks) << backend.Server().ReadLog();
        const auto messages = AwaitAllPages();
        ASSERT_FALSE(messages.empty()) << "no allPagesSuccess; log:\n" << backend.Server().ReadLog();
        std::set<std::string> expected;
        for (const Card& card : cards) {
            expected.insert(card.rankId);
        }
        const auto parsed = BackendSession::Cards(messages);
        EXPECT_EQ(std::set<std::string>(parsed.begin(), parsed.end()), expected);
        EXPECT_EQ(parsed.size(), ranks) << "one parse/success per rank";
        for (const auto& message : messages) {
            EXPECT_NE(message.name, "parse/fail") << message.text;
        }
        imported = cards;
    }

    // The rank answers a search with the slices it was given.
    void ExpectSearchFinds(const Card& card, const std::string& text, int count)
    {
        const auto found = backend.Ask("search/count", R"({"rankId":")" + card.rankId + R"(","dbPath":")" +
                                                           card.dbPath + R"(","searchContent":")" + text +
                                                           R"(","isMatchCase":true,"isMatchExact":true})");
        ASSERT_TRUE(found.IsObject() && found["result"].GetBool()) << card.rankId;
        EXPECT_EQ(found["body"]["totalCount"].GetInt(), count) << card.rankId << ": " << BackendSession::Text(found);
    }

    Vorn::Test::TempDir data{"pendrask-large-job"};
    BackendSession backend;
    std::vector<Card> imported;
};

TEST_F(LargeJobImportEndToEnd, ProfilerDatabaseJobsOfMoreRanksThanCoresFinish)
{
    for (const size_t ranks : {Cores() + 3, 3 * Cores()}) {
        SCOPED_TRACE(ranks);
        const fs::path job = data.Path() / ("db" + std::to_string(ranks));
        for (size_t rank = 0; rank < ranks; ++rank) {
            WriteDbRank(job, rank);
        }
        ImportAndExpectEveryRank(job.filename(), job, ranks);
        if (imported.size() == ranks) {
            for (const size_t rank : {size_t{0}, ranks / 2, ranks - 1}) {
                ExpectSearchFinds(imported[rank], "aten::add", 1);
            }
        }
    }
}

TEST_F(LargeJobImportEndToEnd, JsonTraceJobsOfMoreRanksThanCoresFinish)
{
    for (const size_t ranks : {Cores() + 3, 3 * Cores()}) {
        SCOPED_TRACE(ranks);
        const fs::path job = data.Path() / ("json" + std::to_string(ranks));
        for (size_t rank = 0; rank < ranks; ++rank) {
            WriteJsonRank(job, rank);
        }
        ImportAndExpectEveryRank(job.filename(), job, ranks);
        if (imported.size() == ranks) {
            for (const size_t rank : {size_t{0}, ranks / 2, ranks - 1}) {
                ExpectSearchFinds(imported[rank], "second", 1);
            }
        }
    }
}

// Whatever stops a large import mid-way, nothing of it is left waiting: the next import ends.
TEST_F(LargeJobImportEndToEnd, AStoppedLargeImportLeavesNothingWaitingForTheNext)
{
    const size_t ranks = 3 * Cores();
    struct Case {
        const char* label;
        bool askForCards;  // false: the cards still wait for the front end when it stops
        const char* stop;  // the command sent right after, or none: the next project replaces it
    };
    const std::vector<Case> cases = {
        {"reset while the ranks parse", true, "remote/reset"},
        {"another project opened while the ranks parse", true, nullptr},
        {"reset while the cards wait", false, "remote/reset"},
        {"another project opened while the cards wait", false, nullptr},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.label);
        const fs::path job = data.Path() / ("stopped" + std::to_string(index));
        for (size_t rank = 0; rank < ranks; ++rank) {
            WriteDbRank(job, rank);
        }
        const std::string params =
            R"({"projectName":")" + job.filename().string() + R"(","path":[")" + job.string() + R"("],"projectAction":1})";
        const auto reply = backend.SendAndAwait(
            RequestJson(backend.NextRequestId(), "timeline", "import/action", params), "import/action");
        ASSERT_TRUE(reply.IsObject()) << backend.Server().ReadLog();
        std::vector<Card> cards;
        for (const auto& entry : reply["body"]["result"].GetArray()) {
            cards.push_back({entry["rankId"].GetString(), entry["dbPath"].GetString()});
        }
        if (c.askForCards && reply["body"]["isPending"].GetBool()) {
            AskForCards(cards);
        }
        if (c.stop != nullptr) {
            ASSERT_TRUE(backend.Send(RequestJson(backend.NextRequestId(), "timeline", c.stop)));
        }
        const fs::path next = data.Path() / ("next" + std::to_string(index));
        WriteDbRank(next, 0);
        const auto cardsOfNext = StartImport(next.filename(), next, job.filename());
        ASSERT_EQ(cardsOfNext.size(), 1u);
        // Events of the stopped import may still come first; the next one's end comes all the same.
        const auto messages = AwaitAllPages();
        ASSERT_FALSE(messages.empty()) << "no allPagesSuccess; log:\n" << backend.Server().ReadLog();
        const auto parsed = BackendSession::Cards(messages);
        EXPECT_NE(std::find(parsed.begin(), parsed.end(), cardsOfNext.front().rankId), parsed.end());
        ExpectSearchFinds(cardsOfNext.front(), "aten::add", 1);
    }
}

}  // namespace
