// A backend that runs out of file descriptors, met as the user meets it: over the WebSocket,
// after a real "import/action" of profiler-database ranks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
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

// Lowers the backend's limit of open files to what it holds now and one more.
void LeaveOneDescriptor(BackendSession& backend)
{
    ASSERT_TRUE(backend.Server().LimitOpenFiles(backend.Server().OpenFileCount() + 1));
}

TEST_F(DescriptorShortageEndToEnd, ImportedRanksAnswerAsBeforeWhenNoDescriptorIsLeft)
{
    const auto cards = ImportJob("job", 3);
    ASSERT_EQ(cards.size(), 3u);
    const auto first = Views(cards[0].rankId, cards[0].dbPath);
    for (const auto& [view, answer] : first) {
        ASSERT_NE(answer.rfind("failed", 0), 0u) << view << ": " << answer;
    }
    LeaveOneDescriptor(backend);
    // Every rank holds the same sample rows: a rank first asked now answers as the first did.
    for (size_t rank = 0; rank < cards.size(); ++rank) {
        EXPECT_EQ(Views(cards[rank].rankId, cards[rank].dbPath), first) << cards[rank].rankId;
    }
    EXPECT_TRUE(backend.HeartCheck());
}

// A small rank's file keeps a descriptor for every connection it ever had open at once (SQLite
// parks a closed one's while the others hold their locks): its import's short reads share
// connections, so a thousand ranks stay within the limit. It kept 13-15 when each had its own.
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
        EXPECT_LT(held, 10u) << card.dbPath;
    }
}

TEST_F(DescriptorShortageEndToEnd, ARankImportedWithoutDescriptorsFailsAndTheLogNamesTheCause)
{
    ASSERT_EQ(ImportJob("job", 2).size(), 2u);
    LeaveOneDescriptor(backend);

    const fs::path more = data.Path() / "more";
    Vorn::Test::WriteProfilerDbRank(more, 7);
    const auto messages = backend.Import("more", more);
    ASSERT_FALSE(messages.empty()) << "no allPagesSuccess: " << backend.Server().ReadLog();
    const auto named = [&messages](const std::string& name) {
        return std::count_if(messages.begin(), messages.end(),
                             [&name](const auto& message) { return message.name == name; });
    };
    EXPECT_EQ(named("parse/success"), 0);
    ASSERT_EQ(named("parse/fail"), 1);
    const auto failed = std::find_if(messages.begin(), messages.end(),
                                     [](const auto& message) { return message.name == "parse/fail"; });
    // Named by its rank, or by its file when the failure came before the rank was read.
    const std::string failure = BackendSession::Text(failed->json["body"]["rankId"]);
    EXPECT_TRUE(failure.find("host-7") != std::string::npos || failure.find("dravik_7.db") != std::string::npos)
        << failure;
    EXPECT_FALSE(std::string(failed->json["body"]["error"].GetString()).empty());
    const std::string log = backend.Server().ReadLog();
    EXPECT_NE(log.find("Cannot open the database file " + (more / "node7" / "dravik_7.db").string() +
                       ": unable to open database file (Too many open files); every one of the backend's"),
              std::string::npos)
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_TRUE(backend.HeartCheck());
}

}  // namespace
