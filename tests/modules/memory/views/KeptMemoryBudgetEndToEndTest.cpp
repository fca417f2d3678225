// The one budget of kept memory as the front end meets it: a backend started with a small
// "--keptMemory=" keeps the pages of many ranks opened in turn within it, dropping the least
// recently used, and a page asked again after its rows were dropped answers as it did the first
// time.

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MemoryViewSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::JsonText;
using Vorn::Test::MemoryRankFiles;
using Vorn::Test::MemoryViewSession;
using Vorn::Test::RankParams;

// Well below what the four ranks' pages and columns keep together: some of them are dropped.
constexpr uint64_t BUDGET_BYTES = 256 * 1024;
constexpr int OPERATORS = 3000;
constexpr int RANKS = 4;

// `count` operators whose names, sizes and times tie and leave some releases empty.
MemoryRankFiles Rank(int seed, int count)
{
    MemoryRankFiles files;
    files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
    files.operators.emplace();
    for (int i = 0; i < count; ++i) {
        const int allocation = 20 + ((i + seed) % 7) * 5;
        const std::string release = (i + seed) % 5 == 0 ? "" : std::to_string(allocation + 10 + i % 3);
        files.operators->push_back("Op" + std::to_string((i * 7 + seed) % 11) + "," + std::to_string(1 + (i + seed) % 4) +
                                  "," + std::to_string(allocation) + "," + release + ",,1,1,1,2,0.5,1,2,0.5,s1,NPU:0");
    }
    return files;
}

const std::vector<std::string>& Pages()
{
    static const std::vector<std::string> pages = {
        R"("type":"Overall","currentPage":1,"pageSize":20,"orderBy":"size","order":"descend")",
        R"("type":"Overall","currentPage":7,"pageSize":20,"orderBy":"releaseTime","order":"ascend")",
        R"("type":"Overall","currentPage":1,"pageSize":30,"orderBy":"name","order":"descend","filters":{"name":"3"})",
    };
    return pages;
}

}  // namespace

TEST(KeptMemoryBudgetEndToEnd, RanksOpenedInTurnStayWithinTheBudgetAndADroppedPageAnswersAsBefore)
{
    MemoryViewSession session(PENDRASK_TEST_SERVER, {"--keptMemory=" + std::to_string(BUDGET_BYTES)});
    ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
    Vorn::Test::TempDir data("pendrask-kept-memory-budget");
    std::vector<std::string> ranks;
    for (int index = 0; index < RANKS; ++index) {
        const std::string project = "job" + std::to_string(index);
        Vorn::Test::WriteMemoryRank(data.Path() / project, Rank(index, OPERATORS));
        const auto imported = session.Import(project, data.Path() / project, 1);
        ASSERT_EQ(imported.size(), 1u) << session.Server().ReadLog();
        ranks.push_back(imported.front());
    }
    const auto answers = [&session](const std::string& rank) {
        std::vector<std::string> bodies;
        for (const auto& page : Pages()) {
            const auto answer = session.Ask("Memory/view/operator", RankParams(rank, page));
            EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << page << " " << JsonText(answer);
            bodies.push_back(answer.IsObject() ? JsonText(answer["body"]) : "");
        }
        return bodies;
    };
    std::vector<std::vector<std::string>> first;
    for (const auto& rank : ranks) {
        first.push_back(answers(rank));
    }
    // The first rank's pages are the least recently used by now: asked again, they are read anew.
    for (size_t index = 0; index < ranks.size(); ++index) {
        EXPECT_EQ(answers(ranks[index]), first[index]) << ranks[index];
    }

    const auto dropped = session.LogLines("least recently used dropped");
    ASSERT_FALSE(dropped.empty()) << "the ranks' pages take more than the budget" << session.Server().ReadLog();
    const std::regex kept(R"(: (\d+) of (\d+) bytes kept)");
    for (const auto& line : dropped) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, kept)) << line;
        EXPECT_LE(std::stoull(match[1]), std::stoull(match[2])) << line;
        EXPECT_EQ(std::stoull(match[2]), BUDGET_BYTES) << line;
    }
}
