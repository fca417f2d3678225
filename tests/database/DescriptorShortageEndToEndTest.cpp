// A backend that runs out of file descriptors, met as the user meets it: over the WebSocket,
// after a real "import/action" of profiler-database ranks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/FileDescriptors.h"
#include "tests/support/LargeJob.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

class DescriptorShortageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // The rank's detail page, kernels and stream lane: "failed: <answer>" for a failed one.
    std::map<std::string, std::string> Views(const std::string& rank, const std::string& dbPath)
    {
        const std::map<std::string, rapidjson::Document> answers = [&] {
            std::map<std::string, rapidjson::Document> asked;
            asked["details"] = backend.AskModule(
                "operator", "operator/details",
                R"({"rankId":")" + rank + R"(","group":"Operator","topK":-1,"current":1,"pageSize":10})");
            asked["kernels"] = backend.Ask("unit/kernelDetails",
                                           R"({"rankId":")" + rank +
                                               R"(","current":1,"pageSize":10,"orderBy":"startTime","order":"ascend"})",
                                           dbPath);
            asked["lane"] = backend.Ask("unit/threadTraces",
                                        R"({"cardId":")" + rank +
                                            R"(","processId":"0","threadId":"2","metaType":"Zorbel Hardware",)"
                                            R"("startTime":0,"endTime":1000000000,"timePerPx":1})",
                                        dbPath);
            return asked;
        }();
        std::map<std::string, std::string> views;
        for (const auto& [view, answer] : answers) {
            const bool ok = answer.IsObject() && answer.HasMember("result") && answer["result"].GetBool();
            views[view] = ok ? BackendSession::Text(answer["body"]) : "failed: " + BackendSession::Text(answer);
        }
        return views;
    }

    // Imports `ranks` sample ranks and waits for the import's end; the reply's cards.
    std::vector<Vorn::Test::JobCard> ImportJob(const std::string& name, size_t ranks)
    {
        const fs::path job = data.Path() / name;
        for (size_t rank = 0; rank < ranks; ++rank) {
            Vorn::Test::WriteProfilerDbRank(job, rank);
        }
        auto cards = Vorn::Test::StartLargeImport(backend, name, job);
        if (Vorn::Test::AwaitAllPages(backend).empty()) {
            ADD_FAILURE() << "no allPagesSuccess: " << backend.Server().ReadLog();
            cards.clear();
        }
        return cards;
    }

    Vorn::Test::TempDir data{"descriptor-shortage"};
    BackendSession backend;
};

// Lowers the backend's limit of open files so that `left` descriptors stay free, once its work
// after the import has ended (the same files open for a second: background reads and the
// end-of-work checkpoint open and close connections for a while after "allPagesSuccess").
// Descriptors are handed out lowest number first, so the limit is a free number, not the count
// of open files: numbers above that count stay in use.
void LeaveDescriptors(BackendSession& backend, size_t left)
{
    constexpr auto STEP = std::chrono::milliseconds(100);
    constexpr int STEADY_STEPS = 10;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t count = backend.Server().OpenFileCount();
    for (int same = 0; same < STEADY_STEPS && std::chrono::steady_clock::now() < giveUp;) {
        std::this_thread::sleep_for(STEP);
        const size_t now = backend.Server().OpenFileCount();
        same = now == count ? same + 1 : 0;
        count = now;
    }
    ASSERT_TRUE(backend.Server().LimitOpenFiles(backend.Server().FreeDescriptorNumber(left)));
}

TEST_F(DescriptorShortageEndToEnd, ImportedRanksAnswerAsBeforeWhenNoDescriptorIsLeft)
{
    const auto cards = ImportJob("job", 3);
    ASSERT_EQ(cards.size(), 3u);
    const auto first = Views(cards[0].rankId, cards[0].dbPath);
    for (const auto& [view, answer] : first) {
        ASSERT_NE(answer.rfind("failed", 0), 0u) << view << ": " << answer;
    }
    LeaveDescriptors(backend, 0);
    // Every rank holds the same sample rows: a rank first asked now answers as the first did.
    for (size_t rank = 0; rank < cards.size(); ++rank) {
        EXPECT_EQ(Views(cards[rank].rankId, cards[rank].dbPath), first) << cards[rank].rankId;
    }
    EXPECT_TRUE(backend.HeartCheck());
}

// A small rank's file keeps a descriptor for every connection it ever had open at once (SQLite
// parks a closed one's while the others hold their locks): its import's short reads share
// connections, so a thousand ranks stay within the limit. It kept 13-15 when each had its own;
// now 7-10, as the reads ahead of its first pages happen to overlap the import's last reads.
TEST_F(DescriptorShortageEndToEnd, ASmallRankKeepsFewDescriptorsOnItsFileAfterItsImportAndFirstViews)
{
    const auto cards = ImportJob("job", 3);
    ASSERT_EQ(cards.size(), 3u);
    for (const auto& card : cards) {
        for (const auto& [view, answer] : Views(card.rankId, card.dbPath)) {
            EXPECT_NE(answer.rfind("failed", 0), 0u) << view << ": " << answer;
        }
    }
    for (const auto& card : cards) {
        const size_t held = Vorn::Test::DescriptorsOn(card.dbPath, backend.Server().Pid());
        EXPECT_GT(held, 0u) << card.dbPath << " is open";
        EXPECT_LT(held, 13u) << card.dbPath;
    }
}

// Without descriptors for the folder's walk (none left: not even the folder can be listed;
// one: not its subfolder) the import says so, not that there is nothing to import.
TEST_F(DescriptorShortageEndToEnd, AFolderImportedWithoutDescriptorsIsRefusedWithTheCause)
{
    ASSERT_EQ(ImportJob("job", 1).size(), 1u);
    const fs::path more = data.Path() / "more";
    Vorn::Test::WriteProfilerDbRank(more, 7);
    for (const size_t left : {size_t{1}, size_t{0}}) {
        SCOPED_TRACE(left);
        LeaveDescriptors(backend, left);
        const auto answer = backend.Ask("import/action", R"({"projectName":"more","path":[")" + more.string() +
                                                             R"("],"projectAction":1})");
        ASSERT_TRUE(answer.IsObject());
        EXPECT_FALSE(answer["result"].GetBool());
        const std::string message = answer["error"]["message"].GetString();
        EXPECT_NE(message.find("cannot be imported: " + more.string()), std::string::npos) << message;
        EXPECT_NE(message.find("Too many open files"), std::string::npos) << message;
        EXPECT_TRUE(backend.HeartCheck());
    }
}

}  // namespace
