// The operator converter on the wire: after an "import/action" of a profiler database the
// engine's "parse/operatorCompleted" reaches the client, every operator command is read and
// answered, and bad messages leave the server serving.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::NamedMessage;
using Vorn::Test::OperatorSession;

// Names come in document order, since rapidjson keeps members as they were parsed. Comparing the
// result with a vector therefore checks the order on the wire as well as the set of names. The
// value must be a JSON object.
std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

// Each test starts with one sample database already imported into a running backend. SetUp keeps
// the messages received during the import, and tests take the completion events and the rank id
// from them instead of importing again.
class OperatorWireEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog();
        fs::create_directories(data.Path() / "job/node");
        // The database has to exist before the import below, which is given the project directory
        // and has to find the file in it.
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(db);
        messages = session.Import("job", data.Path() / "job", 2);
        ASSERT_FALSE(messages.empty()) << session.Server().ReadLog();
    }

    // Gives an empty string when no event arrived, so a test then fails on its own assertions and
    // not on reading the front of an empty list.
    std::string FirstRank() const
    {
        const auto events = OperatorSession::OperatorEvents(messages);
        return events.empty() ? "" : events.front()->json["body"]["rankId"].GetString();
    }

    OperatorSession session;
    // Must stay declared before `db`, whose initializer uses data.Path().
    Vorn::Test::TempDir data{"pendrask-operator-wire"};
    fs::path db = data.Path() / "job/node/dravik_1.db";
    std::vector<NamedMessage> messages;
};

}  // namespace

TEST_F(OperatorWireEndToEnd, TheEnginesParseStatusReachesTheClient)
{
    // The events are pointers to messages, so `messages` must stay unchanged while they are in
    // use.
    const auto events = OperatorSession::OperatorEvents(messages);
    ASSERT_EQ(events.size(), 2u);
    for (const NamedMessage* event : events) {
        EXPECT_STREQ(event->json["moduleName"].GetString(), "operator") << event->text;
        EXPECT_TRUE(event->json["result"].GetBool()) << event->text;
        const auto& body = event->json["body"];
        // Compares the complete list, so an added, missing or reordered member of the body fails
        // the test.
        EXPECT_EQ(MemberNames(body), (std::vector<std::string>{"rankId", "status", "error", "dbPath", "rankList"}))
            << event->text;
        EXPECT_EQ(body["dbPath"].GetString(), db.string()) << event->text;
        EXPECT_TRUE(body["rankList"].IsArray()) << event->text;
    }
}

TEST_F(OperatorWireEndToEnd, EveryCommandIsReadAndAnswered)
{
    // One set of parameters serves the six commands: it joins the fields for ranking, paging and
    // operator type, and a command is expected to cope with fields meant for another.
    const std::string params = R"({"rankId":")" + FirstRank() + R"(","group":"Operator Type","topK":5,)"
                               R"("current":1,"pageSize":10,"opType":"Add"})";
    // Commands listed here must succeed; the others must get the unknown command error. When a
    // handler is added for one of them, its name has to be added here too.
    const std::set<std::string> handled = {"operator/category", "operator/compute_unit", "operator/statistic"};
    for (const std::string command : {"operator/category", "operator/compute_unit", "operator/statistic",
                                      "operator/details", "operator/more_info", "operator/exportDetails"}) {
        const auto answer = session.Ask(command, params);
        // Holds for both kinds of command: one without a handler still gets a response and does
        // not leave the client waiting.
        ASSERT_TRUE(answer.IsObject()) << command << "\n" << session.Server().ReadLog();
        EXPECT_STREQ(answer["moduleName"].GetString(), "operator") << command;
        EXPECT_STREQ(answer["type"].GetString(), "response") << command;
        if (handled.count(command) != 0) {
            EXPECT_TRUE(answer["result"].GetBool()) << command;
        } else {
            // No handler is filed for it yet: the framework answers for the module.
            EXPECT_FALSE(answer["result"].GetBool()) << command;
            EXPECT_EQ(std::string(answer["error"]["message"].GetString()), "Unknown command: " + command);
        }
    }
}

TEST_F(OperatorWireEndToEnd, ABadFilterIsDispatchedAndLogged)
{
    // Filters are strings that contain JSON themselves. The message as a whole is valid, and just
    // the inner text "{bad" cannot be parsed. The test asks for some answer, whether success or
    // failure.
    const auto answer = session.Ask("operator/details", R"({"rankId":")" + FirstRank() +
                                                            R"(","filters":["{bad"]})");
    ASSERT_TRUE(answer.IsObject()) << session.Server().ReadLog();
    EXPECT_TRUE(session.Server().WaitForLog(
        "Failed to set request base info because invalid filter json, command is: operator/details"));
    const auto lines = session.LogLines("invalid filter json");
    ASSERT_FALSE(lines.empty());
    // The level is checked because a bad filter counts as a warning: the request still goes on to
    // be answered.
    EXPECT_NE(lines.front().find("[WARN"), std::string::npos) << lines.front();
}

TEST_F(OperatorWireEndToEnd, BadMessagesLeaveTheServerServingAndTheFileUnchanged)
{
    // Read directly from the file, before and after, so the comparison does not depend on what the
    // server reports.
    const auto before = Vorn::Test::ReadSqlRows(db, "SELECT * FROM TASK ORDER BY rowid");
    // A request without a command, followed by text that is no JSON. Neither reply is awaited; the
    // check is that the next request on the same connection is still answered.
    EXPECT_TRUE(session.SendText(R"({"id":50,"type":"request","moduleName":"operator","params":{}})"));
    EXPECT_TRUE(session.SendText("not json at all"));
    // The rank id holds SQL text with a quote. Any JSON answer will do here, since the unchanged
    // rows at the end show that the text was not run as a statement.
    const auto injected = session.Ask("operator/statistic", R"({"rankId":"'; DROP TABLE TASK; --",)"
                                                            R"("group":"Operator Type","topK":5,"pageSize":10})");
    EXPECT_TRUE(injected.IsObject()) << session.Server().ReadLog();
    EXPECT_TRUE(session.HeartCheck()) << session.Server().ReadLog();
    EXPECT_EQ(Vorn::Test::ReadSqlRows(db, "SELECT * FROM TASK ORDER BY rowid"), before);
}
