// The find bar over an imported trace and over a profiler database, as the front end meets it
// after an import: a search text too long for the engine is refused with the limit, and a
// search that the database cannot run fails with SQLite's reason instead of finding nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;

constexpr size_t LONGEST = 16384;

// One imported rank (its first card), the database the search runs on, a name it holds and the SQL
// that takes away what its search reads.
struct Rank {
    std::string kind;
    std::string card;
    std::string db;
    std::string name;
    std::string damage;
};

std::string Params(const Rank& rank, const std::string& text, const std::string& more = "")
{
    return R"({"rankId":")" + rank.card + R"(","dbPath":")" + rank.db + R"(","searchContent":")" + text +
           R"(","isMatchCase":false,"isMatchExact":false)" + more + "}";
}

const std::string SLICE = R"(,"index":1)";
const std::string PAGE = R"(,"orderBy":"name","order":"ascend","current":1,"pageSize":10)";

class SearchFailuresEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog();
        Vorn::Test::MakeTrainingRun(data.Path() / "trace" / "run0", 0);
        const fs::path profiler = data.Path() / "profiler" / "node" / "dravik_1.db";
        fs::create_directories(profiler.parent_path());
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(profiler);
        ranks.push_back(Imported("trace", "first", "DROP TABLE slice;"));
        ranks.push_back(Imported("profiler", "aten::add", "DROP TABLE STRING_IDS;"));
    }

    Rank Imported(const std::string& folder, const std::string& name, const std::string& damage)
    {
        const auto messages = backend.Import(folder, data.Path() / folder);
        const auto cards = BackendSession::Cards(messages);
        EXPECT_FALSE(cards.empty()) << folder << ": " << backend.Server().ReadLog();
        if (cards.empty()) {
            return {};
        }
        // A late event of the import before may come first.
        const auto reply = std::find_if(messages.begin(), messages.end(),
                                        [](const auto& message) { return message.name == "import/action"; });
        EXPECT_NE(reply, messages.end());
        if (reply == messages.end()) {
            return {};
        }
        return {folder, cards.front(), reply->json["body"]["result"][0]["dbPath"].GetString(), name, damage};
    }

    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        auto answer = backend.Ask(command, params);
        EXPECT_TRUE(answer.IsObject()) << command << ": no answer";
        return answer;
    }

    static std::string Message(const rapidjson::Document& answer)
    {
        return answer.IsObject() && answer.HasMember("error") ? answer["error"]["message"].GetString() : "";
    }

    Vorn::Test::TempDir data{"pendrask-search-failures"};
    BackendSession backend;
    std::vector<Rank> ranks;
};

}  // namespace

TEST_F(SearchFailuresEndToEnd, TextsTooLongForTheEngineAreRefusedWithTheLimit)
{
    for (const Rank& rank : ranks) {
        SCOPED_TRACE(rank.kind);
        // The rank answers a search: what follows is about the text alone.
        const auto found = Ask("search/count", Params(rank, rank.name));
        ASSERT_TRUE(found["result"].GetBool()) << BackendSession::Text(found);
        EXPECT_GE(found["body"]["totalCount"].GetInt(), 1);

        for (const std::string command : {"search/count", "search/slice", "search/all/slices"}) {
            SCOPED_TRACE(command);
            const std::string more = command == "search/slice" ? SLICE : command == "search/all/slices" ? PAGE : "";
            for (const size_t bytes : {size_t{100 * 1024}, LONGEST + 1}) {
                const auto answer = Ask(command, Params(rank, std::string(bytes, 'a'), more));
                ASSERT_FALSE(answer["result"].GetBool()) << BackendSession::Text(answer).substr(0, 300);
                EXPECT_EQ(answer["error"]["code"].GetInt(), 1101);
                EXPECT_EQ(Message(answer), "Filter of 'searchContent' is too long: " + std::to_string(bytes) +
                                               " bytes, at most " + std::to_string(LONGEST) + ".");
            }
        }
        // The longest text allowed is searched: nothing matches it.
        const auto longest = Ask("search/count", Params(rank, std::string(LONGEST, 'a')));
        ASSERT_TRUE(longest["result"].GetBool()) << Message(longest);
        EXPECT_EQ(longest["body"]["totalCount"].GetInt(), 0);
        const auto page = Ask("search/all/slices", Params(rank, std::string(LONGEST, 'a'), PAGE));
        ASSERT_TRUE(page["result"].GetBool()) << Message(page);
        EXPECT_EQ(page["body"]["count"].GetInt(), 0);
        const auto nameFilter = Ask("search/all/slices", Params(rank, "a", PAGE + R"(,"nameFilter":")" +
                                                                          std::string(LONGEST + 1, 'a') + "\""));
        EXPECT_EQ(Message(nameFilter), "Filter of 'nameFilter' is too long: 16385 bytes, at most 16384.");
    }
    EXPECT_TRUE(backend.HeartCheck());
}

TEST_F(SearchFailuresEndToEnd, ASearchTheDatabaseCannotRunFailsWithItsReason)
{
    for (const Rank& rank : ranks) {
        SCOPED_TRACE(rank.kind);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(rank.db.c_str(), &raw), SQLITE_OK);
        sqlite3_busy_timeout(raw, 10000);
        EXPECT_EQ(sqlite3_exec(raw, rank.damage.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << rank.damage;
        sqlite3_close(raw);

        // The reason names the lost table: the statement's own, or, on a connection opened after
        // the damage (the count's reads ahead may open one), the file's missing table.
        const auto namesTheLoss = [](const std::string& message) {
            return message.find("no such table") != std::string::npos ||
                   message.find("the file has no table") != std::string::npos;
        };
        const auto count = Ask("search/count", Params(rank, rank.name));
        ASSERT_FALSE(count["result"].GetBool()) << BackendSession::Text(count);
        EXPECT_TRUE(namesTheLoss(Message(count))) << Message(count);
        const auto slice = Ask("search/slice", Params(rank, rank.name, SLICE));
        ASSERT_FALSE(slice["result"].GetBool()) << BackendSession::Text(slice);
        EXPECT_TRUE(namesTheLoss(Message(slice))) << Message(slice);
    }
    EXPECT_TRUE(backend.HeartCheck());
}
