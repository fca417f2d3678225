// Imports of inference-service results as users open them, over the WebSocket: a parent folder
// that holds several service folders at different depths, and a service database cut short.
//   parent/day1/alpha: grevlo_service_parsed.db (view a_curve) + grevlo_service_1.db
//   parent/day2/beta:  profiler.db (view b_curve)
//   parent/gamma:      grevlo_service_parsed.db (view c_curve), no source

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/BackendSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::TraceDbBuilder;

// A database of the imported-trace shape with one curve view `<tag>_curve` over (ts, v) rows.
void WriteCurveDb(const fs::path& path, const std::string& tag, int rows)
{
    // Row i holds (10 * i, i * i), so three rows read back as 10:1, 20:4, 30:9 and the row count
    // alone tells which answer to expect.
    std::string sql = "CREATE TABLE " + tag + "_rows (ts INTEGER, v INTEGER);";
    for (int i = 1; i <= rows; ++i) {
        sql += "INSERT INTO " + tag + "_rows VALUES (" + std::to_string(i * 10) + ", " + std::to_string(i * i) + ");";
    }
    sql += "CREATE VIEW " + tag + "_curve AS SELECT ts, v FROM " + tag + "_rows;";
    // SQLite creates a missing file but not its missing folders, so these have to exist before the
    // build.
    fs::create_directories(path.parent_path());
    // Schema() also creates the trace tables, slice among them, and leaves them empty. Rows found
    // there after an import must therefore have come from a source database.
    TraceDbBuilder().Schema().Sql(sql).Build(path);
}

void WriteSource(const fs::path& path, const std::string& tag)
{
    TraceDbBuilder()
        .Schema()
        .Sql("INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES (1, 2, '" + tag +
             "', 0, 1, 3);"
             "INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '1', '1', '" + tag + "');")
        .Build(path);
}

// The "parse/statisticCompleted" events of an import, by rank id.
std::map<std::string, const rapidjson::Value*> StatisticEvents(const std::vector<NamedMessage>& messages)
{
    // The map points into `messages` and owns nothing, so the vector must outlive it. The first
    // rank id is the key, and a later event of the same rank replaces the earlier one.
    std::map<std::string, const rapidjson::Value*> events;
    for (const auto& message : messages) {
        if (message.name == "parse/statisticCompleted") {
            events[message.json["body"]["rankIds"][0].GetString()] = &message.json;
        }
    }
    return events;
}

// "ts:v" of every line of a usage view.
std::vector<std::string> Lines(const rapidjson::Value& body)
{
    std::vector<std::string> lines;
    for (const auto& line : body["lines"].GetArray()) {
        lines.push_back(std::string(line[0].GetString()) + ":" + line[1].GetString());
    }
    return lines;
}

class ServiceFoldersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    rapidjson::Document Ask(const std::string& command, const std::string& params)
    {
        auto answer = backend.AskModule("QLV", command, params);
        // IsObject() is tested first because reading "result" of a non-object would trip an
        // assertion in RapidJSON. EXPECT lets the test go on after a failure, which is why Groups
        // tests the answer again before it reads the body.
        EXPECT_TRUE(answer.IsObject() && answer["result"].GetBool()) << command << " " << BackendSession::Text(answer);
        return answer;
    }

    std::vector<std::string> Groups(const std::string& rank)
    {
        std::vector<std::string> groups;
        const auto answer = Ask("QLV/group", R"({"rankId":")" + rank + "\"}");
        if (answer.IsObject()) {
            for (const auto& group : answer["body"]["groups"].GetArray()) {
                groups.emplace_back(group["value"].GetString());
            }
        }
        return groups;
    }

    // Members are destroyed in reverse order, so the backend is gone before the folder with its
    // open databases is removed.
    Vorn::Test::TempDir data{"pendrask-service-import"};
    BackendSession backend;
};

TEST_F(ServiceFoldersEndToEnd, EveryServiceFolderBelowAParentIsRegistered)
{
    // The service folders lie two, two and one levels below the imported parent, and cover the
    // layouts with a source, with profiler.db and with a parsed database alone.
    const fs::path parent = data.Path() / "parent";
    WriteCurveDb(parent / "day1" / "alpha" / "grevlo_service_parsed.db", "a", 3);
    WriteSource(parent / "day1" / "alpha" / "grevlo_service_1.db", "one");
    WriteCurveDb(parent / "day2" / "beta" / "profiler.db", "b", 4);
    WriteCurveDb(parent / "gamma" / "grevlo_service_parsed.db", "c", 2);

    const auto messages = backend.Import("services", parent);
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    const auto& reply = messages.front().json;
    ASSERT_TRUE(reply["result"].GetBool()) << messages.front().text;
    // A set, since the order of the cards is no part of the check. The ids are the name of the
    // folder that holds the database plus "_0", without the folders above it.
    std::set<std::string> cards;
    for (const auto& card : reply["body"]["result"].GetArray()) {
        cards.insert(card["rankId"].GetString());
    }
    EXPECT_EQ(cards, (std::set<std::string>{"alpha_0", "beta_0", "gamma_0"})) << messages.front().text;

    const auto events = StatisticEvents(messages);
    const std::map<std::string, fs::path> expected = {
        {"alpha_0", parent / "day1" / "alpha" / "grevlo_service_parsed.db"},
        {"beta_0", parent / "day2" / "beta" / "profiler.db"},
        {"gamma_0", parent / "gamma" / "grevlo_service_parsed.db"}};
    // Equal sizes together with the lookup of each expected rank below rule out an event for any
    // further rank, such as one for the source file in alpha.
    ASSERT_EQ(events.size(), expected.size());
    for (const auto& [rank, path] : expected) {
        ASSERT_EQ(events.count(rank), 1U) << rank;
        EXPECT_TRUE((*events.at(rank))["result"].GetBool()) << rank;
        EXPECT_EQ(std::string((*events.at(rank))["body"]["dbPath"].GetString()), path.string()) << rank;
    }

    EXPECT_EQ(Groups("alpha_0"), std::vector<std::string>{"a_curve"});
    EXPECT_EQ(Groups("beta_0"), std::vector<std::string>{"b_curve"});
    EXPECT_EQ(Groups("gamma_0"), std::vector<std::string>{"c_curve"});
    // Four rows were written for beta and two for gamma, so the answers differ in length, and a
    // view served from the wrong folder's database would show.
    EXPECT_EQ(Lines(Ask("QLV/usage/view", R"({"rankId":"beta_0","type":"b_curve"})")["body"]),
              (std::vector<std::string>{"10:1", "20:4", "30:9", "40:16"}));
    EXPECT_EQ(Lines(Ask("QLV/usage/view", R"({"rankId":"gamma_0","type":"c_curve"})")["body"]),
              (std::vector<std::string>{"10:1", "20:4"}));
    // The slice table of alpha's parsed database was built empty, so the row "one" proves that the
    // import merged grevlo_service_1.db into it.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(expected.at("alpha_0"), "SELECT name FROM slice;"),
              std::vector<std::string>{"one"});
}

// Folders whose database cannot serve end with their failure event, after the reply, naming
// the file and the reason; the other folders of the import are not held up.
//   parent/good:     grevlo_service_parsed.db (view g_curve)
//   parent/cut:      grevlo_service_parsed.db cut to 3,000 bytes, and a source
//   parent/mismatch: grevlo_service_parsed.db and two sources whose slice tables differ
TEST_F(ServiceFoldersEndToEnd, DatabasesThatCannotServeEndWithTheirReason)
{
    const fs::path parent = data.Path() / "parent";
    WriteCurveDb(parent / "good" / "grevlo_service_parsed.db", "g", 3);
    const fs::path cut = parent / "cut" / "grevlo_service_parsed.db";
    // 400 rows make the file larger than the 3,000 bytes it is cut to. The size is asserted
    // because resize_file would lengthen a smaller file instead of cutting it.
    WriteCurveDb(cut, "c", 400);
    WriteSource(parent / "cut" / "grevlo_service_1.db", "one");
    ASSERT_GT(fs::file_size(cut), 3000U);
    // The start of the file survives, with the header that marks it as SQLite, so the expected
    // reason is a malformed image and not a file of another format.
    fs::resize_file(cut, 3000);
    const fs::path mismatch = parent / "mismatch" / "grevlo_service_parsed.db";
    WriteCurveDb(mismatch, "m", 2);
    WriteSource(parent / "mismatch" / "grevlo_service_1.db", "one");
    // Without Schema() this slice table has the single column `name`, while the first source has
    // the full set. The merge can therefore take the first source and must fail on the second.
    TraceDbBuilder()
        .Sql("CREATE TABLE slice (name TEXT); CREATE TABLE counter (name TEXT); CREATE TABLE thread (name TEXT);"
             "INSERT INTO slice VALUES ('narrow');")
        .Build(parent / "mismatch" / "grevlo_service_2.db");

    const auto messages = backend.Import("services", parent);
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    ASSERT_TRUE(messages.front().json["result"].GetBool()) << messages.front().text;
    std::set<std::string> cards;
    for (const auto& card : messages.front().json["body"]["result"].GetArray()) {
        cards.insert(card["rankId"].GetString());
    }
    // The reply succeeds as a whole but has no card for the cut file. The mismatch folder keeps
    // its card, because its own database opens and just the merge fails.
    EXPECT_EQ(cards, (std::set<std::string>{"good_0", "mismatch_0"}));
    for (const auto& message : messages) {
        if (message.name == "parse/success") {
            EXPECT_STRNE(message.json["body"]["unit"]["metadata"]["cardId"].GetString(), "cut_0");
        }
    }

    const auto events = StatisticEvents(messages);
    // Three events for two cards: the folder that got no card still reports its failure.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_TRUE((*events.at("good_0"))["result"].GetBool());
    // A successful event has no "error" member at all, whereas the failed ones below carry it as
    // the last member of the body.
    EXPECT_EQ(Vorn::Test::MemberNames((*events.at("good_0"))["body"]), (std::vector<std::string>{"rankIds", "dbPath"}));
    struct Failure {
        std::string rank;
        fs::path path;
        std::string reason;
    };
    // The text for mismatch_0 is the start of a longer message, so it is searched for within the
    // error and not compared whole.
    for (const auto& [rank, path, reason] : std::vector<Failure>{
             {"cut_0", cut, "database disk image is malformed"},
             {"mismatch_0", mismatch, "merging its source databases failed: table main.slice has"}}) {
        const auto& event = *events.at(rank);
        EXPECT_FALSE(event["result"].GetBool()) << rank;
        const auto& body = event["body"];
        EXPECT_EQ(Vorn::Test::MemberNames(body), (std::vector<std::string>{"rankIds", "dbPath", "error"})) << rank;
        EXPECT_EQ(std::string(body["dbPath"].GetString()), path.string()) << rank;
        const std::string error = body["error"].GetString();
        // rfind with position 0 can match at the beginning alone, so this is a prefix test; the
        // reason has to follow that prefix.
        EXPECT_EQ(error.rfind("Failed to import the service database " + path.string() + ": ", 0), 0U) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }

    EXPECT_EQ(Lines(Ask("QLV/usage/view", R"({"rankId":"good_0","type":"g_curve"})")["body"]),
              (std::vector<std::string>{"10:1", "20:4", "30:9"}));
    // The failed batch was rolled back whole: the parsed database keeps the tables it had.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(mismatch, "SELECT count(*) FROM slice;"), std::vector<std::string>{"0"});
    // Groups goes through Ask, which expects a successful result. A rank whose database could not
    // be opened thus answers with an empty list, not with an error.
    EXPECT_TRUE(Groups("cut_0").empty());
    EXPECT_TRUE(backend.HeartCheck());
}

}  // namespace
