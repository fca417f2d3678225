// The announcement of each rank's operator database after an "import/action" of profiler
// databases: one "parse/operatorCompleted" per rank, none for the baseline, failures for
// files without operator data, and bad files that leave the server serving.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::NamedMessage;
using Vorn::Test::OperatorSession;
using Vorn::Test::ProfilerDbBuilder;

// Each test gets a session and a temporary directory of its own. Db writes a project's file under
// that directory, and ImportEvents imports the project directory and hands back its operator
// events. A test therefore has to call Db with the same project name first.
class OperatorImportEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test talks to a session that is
    // not ready.
    void SetUp() override { ASSERT_TRUE(session.IsReady()) << session.Server().ReadLog(); }

    // Returns the path of the file it builds. `extraSql` goes to the builder after the sample
    // rows, so its updates find rows to change.
    fs::path Db(const std::string& project, const ProfilerDbBuilder::SchemaOptions& options = {},
                const std::string& extraSql = "")
    {
        const fs::path path = data.Path() / project / "node/dravik_1.db";
        fs::create_directories(path.parent_path());
        ProfilerDbBuilder builder;
        builder.Schema(options).SampleRows();
        if (!extraSql.empty()) {
            builder.Sql(extraSql);
        }
        builder.Build(path);
        return path;
    }

    // The operator events of an import that announces `ranks` ranks, each checked for its frame.
    std::vector<const NamedMessage*> ImportEvents(const std::string& project, size_t ranks)
    {
        // The returned pointers refer to messages held in this member, so they outlive the call,
        // but the next ImportEvents replaces the messages and ends their use.
        imported = session.Import(project, data.Path() / project, ranks);
        EXPECT_FALSE(imported.empty()) << session.Server().ReadLog();
        const auto events = OperatorSession::OperatorEvents(imported);
        // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is
        // recorded and the events are returned all the same. A caller that indexes them checks the
        // size itself.
        EXPECT_EQ(events.size(), ranks);
        for (const NamedMessage* event : events) {
            EXPECT_STREQ(event->json["moduleName"].GetString(), "operator") << event->text;
            EXPECT_TRUE(event->json["result"].GetBool()) << event->text;
        }
        return events;
    }

    OperatorSession session;
    Vorn::Test::TempDir data{"pendrask-operator-import"};
    std::vector<NamedMessage> imported;
};

TEST_F(OperatorImportEndToEnd, EachRankIsAnnouncedOnceWithItsRecord)
{
    const fs::path db = Db("job");
    const auto events = ImportEvents("job", 2);
    // Stops the test here on a wrong count, as the last comparison reads ranks[0] and ranks[1].
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::string> ranks;
    for (const NamedMessage* event : events) {
        const auto& body = event->json["body"];
        ranks.emplace_back(body["rankId"].GetString());
        EXPECT_TRUE(body["status"].GetBool()) << event->text;
        EXPECT_STREQ(body["error"].GetString(), "") << event->text;
        // Both ranks come from the one file, so both events carry the same path.
        EXPECT_EQ(body["dbPath"].GetString(), db.string());
        // Fatal, because the next lines index the first entry.
        ASSERT_EQ(body["rankList"].Size(), 1u) << event->text;
        EXPECT_STREQ(body["rankList"][0]["rankId"].GetString(), body["rankId"].GetString()) << event->text;
        EXPECT_TRUE(body["rankList"][0].HasMember("rankName")) << event->text;
    }
    EXPECT_NE(ranks[0], ranks[1]);
    // The file is opened once per rank; the second rank finds it open.
    EXPECT_TRUE(session.LogLines("Failed to connect or open SummeryDatabase.").empty());
}

TEST_F(OperatorImportEndToEnd, FilesWithoutOperatorTablesOrTheirCommunicationPart)
{
    ProfilerDbBuilder::SchemaOptions noCompute;
    // Without this table the import still announces both ranks, and ImportEvents still expects a
    // true "result"; the failure shows only in the body's "status".
    noCompute.omittedTables = {"COMPUTE_TASK_INFO"};
    Db("nocompute", noCompute);
    for (const NamedMessage* event : ImportEvents("nocompute", 2)) {
        EXPECT_FALSE(event->json["body"]["status"].GetBool()) << event->text;
    }
    ProfilerDbBuilder::SchemaOptions noCommunication;
    // The communication table is optional for the announcement: the status stays true without it.
    noCommunication.omittedTables = {"COMMUNICATION_OP"};
    Db("nocomm", noCommunication);
    for (const NamedMessage* event : ImportEvents("nocomm", 2)) {
        EXPECT_TRUE(event->json["body"]["status"].GetBool()) << event->text;
    }
}

TEST_F(OperatorImportEndToEnd, AnImportOverRegisteredDatabasesAnnouncesThemAgain)
{
    Db("again");
    ASSERT_EQ(ImportEvents("again", 2).size(), 2u);
    // The same project again: the parsers and their databases stay.
    for (const NamedMessage* event : ImportEvents("again", 2)) {
        EXPECT_TRUE(event->json["body"]["status"].GetBool()) << event->text;
    }
}

TEST_F(OperatorImportEndToEnd, TheBaselineRankIsNotAnnounced)
{
    Db("base");
    Db("cur");
    // Both sessions below run on this directory, which is how the second one can know a project
    // that only the first imported. The inner scope ends the first session before the second
    // starts.
    const fs::path work = data.Path() / "work";
    fs::create_directories(work);
    {
        // A first run stores the project that later becomes the baseline.
        OperatorSession first(work);
        ASSERT_TRUE(first.IsReady()) << first.Server().ReadLog();
        ASSERT_EQ(OperatorSession::OperatorEvents(first.Import("base", data.Path() / "base", 2)).size(), 2u);
    }
    // In a new run the baseline's file is not imported yet, so setting it reads the file.
    OperatorSession later(work);
    ASSERT_TRUE(later.IsReady()) << later.Server().ReadLog();
    ASSERT_EQ(OperatorSession::OperatorEvents(later.Import("cur", data.Path() / "cur", 2)).size(), 2u);
    // Counted before the request, so that any line beyond this number comes from setting the
    // baseline and not from the import of "cur".
    const size_t opened = later.LogLines("Init Summary finish").size();
    const std::string params =
        R"({"projectName":"base","filePath":")" + (data.Path() / "base/node").string() + R"("})";
    const auto reply = later.AskModule("global", "global/setBaseline", params, "cur");
    ASSERT_TRUE(reply.IsObject()) << later.Server().ReadLog();
    ASSERT_TRUE(reply["result"].GetBool()) << Vorn::Test::BackendSession::Text(reply);
    // The reply does not tell that the file has been read, so the log is polled every 20 ms, for
    // at most 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (later.LogLines("Init Summary finish").size() == opened && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop also ends on the deadline; this tells the two apart. Without it, an empty event
    // list below could just mean that the baseline had not been read yet.
    ASSERT_GT(later.LogLines("Init Summary finish").size(), opened) << later.Server().ReadLog();
    std::vector<NamedMessage> after;
    ASSERT_TRUE(later.HeartCheck(&after));
    EXPECT_TRUE(OperatorSession::OperatorEvents(after).empty());
}

TEST_F(OperatorImportEndToEnd, BadFilesLeaveTheServerServing)
{
    const fs::path corrupt = data.Path() / "corrupt/node/dravik_1.db";
    fs::create_directories(corrupt.parent_path());
    // The fixed seed gives the same 8192 bytes on every run, so a failure can be repeated.
    std::mt19937 random(5);
    std::ofstream out(corrupt, std::ios::binary);
    for (int i = 0; i < 8192; ++i) {
        out.put(static_cast<char>(random()));
    }
    // Flushes the buffered bytes, so the server finds the whole file.
    out.close();
    // Asked directly and not through ImportEvents, which would expect rank events and a true
    // result. Here any JSON object will do as the answer, whether it reports success or failure.
    const auto answer = session.AskModule("timeline", "import/action",
                                          Vorn::Test::ImportParams("corrupt", (data.Path() / "corrupt").string(), "1"));
    ASSERT_TRUE(answer.IsObject()) << session.Server().ReadLog();
    EXPECT_TRUE(session.HeartCheck()) << session.Server().ReadLog();

    // SQLite keeps a text that does not look like a number as text even in an integer column, so
    // these rows reach the server with words in place of string ids and times.
    Db("texts", {}, "UPDATE COMPUTE_TASK_INFO SET name = 'x', taskType = 'core', inputShapes = 'shape';"
                    "UPDATE TASK SET startNs = 'soon', endNs = 'later';");
    // Two announcements are expected, but their "status" is left open.
    const auto events = ImportEvents("texts", 2);
    EXPECT_TRUE(session.HeartCheck()) << session.Server().ReadLog();
    EXPECT_EQ(events.size(), 2u);
}

}  // namespace
