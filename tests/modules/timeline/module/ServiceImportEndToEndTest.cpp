// Inference-service folders imported over the WebSocket, and the curve views made in them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::RequestJson;
using Vorn::Test::TraceDbBuilder;

// Three "step" slices on the main thread's track: [100,110], [115,120], [118,130].
constexpr const char* STEP_SLICES =
    "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES "
    "(100, 10, 'step', 0, 1, 110), (115, 5, 'step', 0, 1, 120), (118, 12, 'step', 0, 1, 130);";

// Keeps the raw text beside its key, so that a test can filter by key first and parse only the
// messages it needs.
struct Message {
    std::string key;  // command or event name
    std::string text;
};

// Tries "command" before "eventName", so a message with both goes by its command. Anything that is
// not an object, or has neither as a string, gets an empty key and is still kept in the list.
std::string KeyOf(const rapidjson::Document& json)
{
    for (const char* key : {"command", "eventName"}) {
        if (json.IsObject() && json.HasMember(key) && json[key].IsString()) {
            return json[key].GetString();
        }
    }
    return {};
}

// Each test has its own server, connection and data directory, so imports in one test leave
// nothing for the next.
class ServiceImportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // Imports the path and returns every message up to "allPagesSuccess" (included).
    std::vector<Message> Import(const fs::path& path)
    {
        const std::string params = R"({"projectName":"svc","path":[")" + path.string() + R"("],"projectAction":1})";
        EXPECT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "import/action", params)));
        return ReceiveUntil("allPagesSuccess", 1);
    }

    // Every message up to the `count`-th of `key` (included).
    std::vector<Message> ReceiveUntil(const std::string& key, size_t count)
    {
        // On a timeout the failure is recorded but what has arrived is still returned, possibly
        // nothing, so callers should check for an empty list before using front() or back().
        std::vector<Message> messages;
        size_t seen = 0;
        // Two limits end the wait: 30 seconds without a message, or 400 messages collected.
        while (messages.size() < 400) {
            const auto text = client.ReceiveText(std::chrono::seconds(30));
            if (!text.has_value()) {
                ADD_FAILURE() << "no " << key << " after:\n" << Texts(messages);
                break;
            }
            messages.push_back({KeyOf(Vorn::Test::ParseJson(text)), *text});
            // The count goes up only when the key matches, because && stops at a mismatch. With
            // count 17, sixteen matches are collected and the seventeenth ends the loop, as the
            // last element.
            if (messages.back().key == key && ++seen == count) {
                break;
            }
        }
        return messages;
    }

    rapidjson::Document CreateCurve(const std::string& fileId, const std::string& name, const std::string& type)
    {
        // Process and thread are fixed at 100 and the value column at duration; the tests vary
        // only the file, the slice name and the curve type.
        const std::string params = R"({"fileId":")" + fileId + R"(","pid":"100","tid":"100","x":")" + name +
                                   R"(","y":["duration"],"type":")" + type + R"("})";
        EXPECT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "create/curve", params)));
        auto reply = Vorn::Test::ReceiveResponse(client, "create/curve");
        EXPECT_TRUE(reply.has_value()) << server.ReadLog();
        // A missing reply becomes a null document, on which IsObject() is false.
        return reply.has_value() ? std::move(*reply) : rapidjson::Document();
    }

    static std::string Texts(const std::vector<Message>& messages)
    {
        std::string texts;
        for (const auto& message : messages) {
            // Each message is cut to 400 characters to keep failure output readable.
            texts += message.text.substr(0, 400) + "\n";
        }
        return texts;
    }

    // Returns positions rather than messages, so that tests can compare the order of arrival: for
    // the keys a, b, b, c, asking for b gives 1 and 2.
    static std::vector<size_t> IndexesOf(const std::vector<Message>& messages, const std::string& key)
    {
        std::vector<size_t> found;
        for (size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].key == key) {
                found.push_back(i);
            }
        }
        return found;
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-service-import"};
    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    Vorn::Test::ServerProcess server;
    Vorn::Test::WsTestClient client;
    int requestId = 0;
};

TEST_F(ServiceImportEndToEnd, EachServiceFolderIsOneCardAnnouncedAfterTheReply)
{
    const auto root = data.Path() / "svc";
    for (const char* folder : {"alpha", "beta"}) {
        fs::create_directories(root / folder);
        // Both databases have the same file name; only the folder tells the services apart, and
        // the card names are built from it.
        TraceDbBuilder().Schema().SampleRows().Build(root / folder / "profiler.db");
    }
    const auto messages = Import(root);
    ASSERT_FALSE(messages.empty());
    // The reply has to be the very first message, ahead of any event of the import.
    ASSERT_EQ(messages.front().key, "import/action") << messages.front().text;
    const auto reply = Vorn::Test::ParseJson(messages.front().text);
    ASSERT_TRUE(reply["result"].GetBool()) << messages.front().text;
    const auto& body = reply["body"];
    EXPECT_TRUE(body["isQLV"].GetBool());
    EXPECT_FALSE(body["isPending"].GetBool());
    std::vector<std::string> cards;
    for (const auto& card : body["result"].GetArray()) {
        cards.push_back(std::string(card["cardName"].GetString()) + "=" + card["dbPath"].GetString());
        EXPECT_EQ(card["projectType"].GetInt(), 7);
    }
    // The vectors are compared element by element, so this also fixes the order of the cards in
    // the reply: beta before alpha.
    EXPECT_EQ(cards, (std::vector<std::string>{"beta_0=" + (root / "beta" / "profiler.db").string(),
                                               "alpha_0=" + (root / "alpha" / "profiler.db").string()}));

    const auto statistics = IndexesOf(messages, "parse/statisticCompleted");
    const auto successes = IndexesOf(messages, "parse/success");
    ASSERT_EQ(statistics.size(), 2u) << Texts(messages);
    ASSERT_EQ(successes.size(), 2u) << Texts(messages);
    std::vector<std::string> announced;
    for (const size_t at : statistics) {
        const auto event = Vorn::Test::ParseJson(messages[at].text);
        EXPECT_STREQ(event["moduleName"].GetString(), "QLV");
        announced.push_back(event["body"]["rankIds"][0].GetString());
    }
    // Sorted first because the test does not depend on which card is announced first.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{"alpha_0", "beta_0"}));
    // Comparing the last statistics event with the first success shows that both cards were
    // announced before either was reported parsed.
    EXPECT_LT(statistics.back(), successes.front()) << "merge before the parse";
    EXPECT_EQ(messages.back().key, "allPagesSuccess");
}

TEST_F(ServiceImportEndToEnd, BeyondSixteenDatabasesCardsWaitForTheirParseCommand)
{
    const auto root = data.Path() / "many";
    // Seventeen folders, one above the sixteen of the test's name. The padding gives s00 to s16,
    // names of equal length.
    for (int i = 0; i < 17; ++i) {
        const auto folder = root / ("s" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        fs::create_directories(folder);
        TraceDbBuilder().Schema().SampleRows().Build(folder / "profiler.db");
    }
    const std::string params = R"({"projectName":"svc","path":[")" + root.string() + R"("],"projectAction":1})";
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "import/action", params)));
    // Import() is not used here, as it would wait for "allPagesSuccess". The seventeenth
    // statistics event is the end point instead, and up to it no card may have reported a parse.
    const auto messages = ReceiveUntil("parse/statisticCompleted", 17);
    ASSERT_EQ(messages.front().key, "import/action");
    const auto reply = Vorn::Test::ParseJson(messages.front().text);
    EXPECT_TRUE(reply["body"]["isPending"].GetBool());
    EXPECT_EQ(reply["body"]["result"].Size(), 17u);
    EXPECT_TRUE(IndexesOf(messages, "parse/success").empty()) << Texts(messages);

    // Any one of the pending cards will do. The command needs both the card name, the folder with
    // "_0" added, and the path of its database.
    const auto db = (root / "s07" / "profiler.db").string();
    ASSERT_TRUE(client.SendText(RequestJson(++requestId, "timeline", "parse/cards",
                                            R"({"cards":["s07_0"],"dbPaths":[")" + db + R"("]})")));
    const auto parsed = ReceiveUntil("parse/success", 1);
    ASSERT_FALSE(parsed.empty());
    const auto success = Vorn::Test::ParseJson(parsed.back().text);
    ASSERT_TRUE(success.IsObject()) << Texts(parsed);
    EXPECT_STREQ(success["body"]["unit"]["metadata"]["cardId"].GetString(), "s07_0") << Texts(parsed);
}

TEST_F(ServiceImportEndToEnd, SourceDatabasesAreMergedIntoTheParsedDatabaseFirst)
{
    const auto run = data.Path() / "run";
    fs::create_directories(run);
    const auto parsed = run / "grevlo_service_parsed.db";
    // The target starts with tables but no rows, so whatever is counted in it later must have come
    // from the two source databases.
    TraceDbBuilder().Schema().Build(parsed);
    TraceDbBuilder().Schema().SampleRows().Build(run / "grevlo_service_1.db");
    TraceDbBuilder().Schema().Sql(STEP_SLICES).Build(run / "grevlo_service_2.db");

    const auto messages = Import(run);
    const auto statistics = IndexesOf(messages, "parse/statisticCompleted");
    // Three database files in the folder still make one card, named after the folder and pointing
    // at the merged database.
    ASSERT_EQ(statistics.size(), 1u) << Texts(messages);
    const auto event = Vorn::Test::ParseJson(messages[statistics.front()].text);
    EXPECT_STREQ(event["body"]["rankIds"][0].GetString(), "run_0");
    EXPECT_EQ(event["body"]["dbPath"].GetString(), parsed.string());
    ASSERT_EQ(IndexesOf(messages, "parse/success").size(), 1u) << Texts(messages);
    // Of the 7 rows, 3 are the "step" slices of the second source; the other 4 are the sample rows
    // of the first. A source left out or merged twice would change the total.
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT count(*) FROM slice;"), std::vector<std::string>{"7"});
    EXPECT_EQ(ReadSqlColumn(parsed, "SELECT count(*) FROM slice WHERE name = 'step';"),
              std::vector<std::string>{"3"});
}

TEST_F(ServiceImportEndToEnd, CurveViewsAreMadeInTheServiceDatabase)
{
    const auto folder = data.Path() / "curves";
    fs::create_directories(folder);
    const auto db = folder / "profiler.db";
    TraceDbBuilder().Schema().SampleRows().Sql(STEP_SLICES).Build(db);
    const auto imported = Import(folder);
    ASSERT_FALSE(imported.empty()) << server.ReadLog();
    ASSERT_EQ(imported.back().key, "allPagesSuccess");

    auto reply = CreateCurve("curves_0", "step", "1");
    ASSERT_TRUE(reply["result"].GetBool()) << server.ReadLog();
    EXPECT_STREQ(reply["body"]["curveName"].GetString(), "step_1_curve");
    // The view is read directly from the file, one row per "step" slice, in the order they were
    // inserted.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT duration FROM step_1_curve;"), (std::vector<std::string>{"10", "5", "12"}));

    reply = CreateCurve("curves_0", "step", "2");
    ASSERT_TRUE(reply["result"].GetBool()) << server.ReadLog();
    EXPECT_STREQ(reply["body"]["curveName"].GetString(), "step_bubble_1_curve");
    // One row is expected from three slices. It fits the only idle gap between them: the first
    // ends at 110 and the second starts at 115, which is 5. The third starts at 118, before the
    // second ends at 120, so there is no gap there. The average over one value is 5.0.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT duration || ',' || avg_duration FROM step_bubble_1_curve;"),
              std::vector<std::string>{"5,5.0"});

    // An unsupported type is not an error reply: the result is true with an empty curve name, and
    // the reason goes to the server log, which is checked below.
    reply = CreateCurve("curves_0", "step", "3");
    ASSERT_TRUE(reply["result"].GetBool());
    EXPECT_STREQ(reply["body"]["curveName"].GetString(), "");

    struct Refusal {
        std::string fileId;
        std::string name;
        int code;
    };
    // A quote, a double dash or a space in the name gives 1101. The last case has a valid name but
    // a file id that was not imported, and gives 3001.
    for (const auto& refusal : {Refusal{"curves_0", "st'ep", 1101}, Refusal{"curves_0", "a--b", 1101},
                                Refusal{"curves_0", "a b", 1101}, Refusal{"nobody_0", "step", 3001}}) {
        reply = CreateCurve(refusal.fileId, refusal.name, "1");
        ASSERT_TRUE(reply.IsObject());
        EXPECT_FALSE(reply["result"].GetBool()) << refusal.name;
        ASSERT_TRUE(reply.HasMember("error")) << refusal.name;
        EXPECT_EQ(reply["error"]["code"].GetInt(), refusal.code) << refusal.name;
    }
    EXPECT_TRUE(server.WaitForLog("The current input does not support generating line graphs"));
    // The two views are those of types 1 and 2, so neither the unsupported type nor the refused
    // requests left a view behind.
    EXPECT_EQ(ReadSqlColumn(db, "SELECT count(*) FROM sqlite_master WHERE type = 'view';"),
              std::vector<std::string>{"2"});
}

}  // namespace
