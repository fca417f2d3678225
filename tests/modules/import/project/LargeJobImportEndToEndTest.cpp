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
#include "tests/support/LargeJob.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::RequestJson;

size_t Cores()
{
    return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// Rank `rank` of a job: a training run whose timeline is a JSON trace.
void WriteJsonRank(const fs::path& root, size_t rank)
{
    Vorn::Test::MakeTrainingRun(root / ("run" + std::to_string(rank)), static_cast<int>(rank));
}

using Card = Vorn::Test::JobCard;

class LargeJobImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    std::vector<Card> StartImport(const std::string& name, const fs::path& path, const std::string& openProject = "")
    {
        auto cards = Vorn::Test::StartLargeImport(backend, name, path, openProject);
        EXPECT_FALSE(cards.empty()) << backend.Server().ReadLog();
        return cards;
    }

    std::vector<NamedMessage> AwaitAllPages() { return Vorn::Test::AwaitAllPages(backend); }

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
            Vorn::Test::WriteProfilerDbRank(job, rank);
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
            Vorn::Test::WriteProfilerDbRank(job, rank);
        }
        const auto cards = Vorn::Test::StartLargeImport(backend, job.filename(), job, "", c.askForCards);
        ASSERT_EQ(cards.size(), ranks) << backend.Server().ReadLog();
        if (c.stop != nullptr) {
            ASSERT_TRUE(backend.Send(RequestJson(backend.NextRequestId(), "timeline", c.stop)));
        }
        const fs::path next = data.Path() / ("next" + std::to_string(index));
        Vorn::Test::WriteProfilerDbRank(next, 0);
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
