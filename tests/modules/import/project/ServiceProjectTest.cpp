// Inference-service projects in process: acceptance, parse paths, records, registration of
// the service databases, the reply and the pending cards beyond 16 databases.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ParseStatusManager.h"
#include "framework/ThreadPool.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ParserQLV.h"
#include "modules/inference/ServitizationOpenApi.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn;
using namespace Vorn::Module;

namespace {

namespace fs = std::filesystem;

// The import state is process-wide, so it is reset on both sides of a test and no test starts from
// what an earlier one registered. TearDown runs before the members are destroyed, so waiting for
// the thread pool there keeps a running task from outliving the session scope or the data folder.
class ServiceProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProjectParserBase::ResetImportState();
        parser.SetOpenApi(QLV::ServitizationOpenApi::Create());
    }
    void TearDown() override
    {
        ProjectParserBase::ResetImportState();
        ThreadPool::Instance()->WaitForAllTasks();
    }

    // Builds a real trace database with schema and sample rows at data/folder/name, creating the
    // parent folders first. The returned path is the file, not its folder.
    fs::path ServiceDb(const std::string& folder, const char* name = "profiler.db")
    {
        const auto path = data.Path() / folder / name;
        fs::create_directories(path.parent_path());
        Vorn::Test::TraceDbBuilder().Schema().SampleRows().Build(path);
        return path;
    }

    // Chains the parser's two steps as an import does: GetParseFiles turns the path into a list of
    // folders, and BuildServitizationParseFileInfos turns that list into the records inside the
    // project. The error text is dropped, so a test that cares about it must call GetParseFiles
    // itself.
    Global::ProjectExplorerInfo Project(const fs::path& path)
    {
        Global::ProjectExplorerInfo project;
        project.projectName = "svc";
        project.fileName = path.string();
        project.projectType = ParserQLV::PROJECT_CODE;
        std::string error;
        ParserQLV::BuildServitizationParseFileInfos(project, parser.GetParseFiles(path.string(), error));
        return project;
    }

    ParserQLV parser;
    Vorn::Test::SessionScope scope;
    Vorn::Test::TempDir data{"pendrask-service-project"};
};

TEST_F(ServiceProject, AcceptanceAndParsePaths)
{
    const auto a = ServiceDb("root/A");
    // A second accepted file name, placed in a folder nested below one that already holds a
    // database.
    ServiceDb("root/A/B", "grevlo_service_parsed.db");
    fs::create_directories(data.Path() / "empty");
    // A marker value: the GetParseFiles calls below share this string, so the final comparison
    // shows that none of them touched it, not even the one for the empty folder.
    std::string error = "kept";

    EXPECT_TRUE(parser.IsServitizationProject(a.string()));
    // A folder with its own database is the whole answer: A/B is not listed here, although it
    // holds a database too. Asked for root, which has none itself, the search goes down and lists
    // both A and A/B.
    EXPECT_EQ(parser.GetParseFiles(a.string(), error), std::vector<std::string>{a.string()});
    EXPECT_TRUE(parser.IsServitizationProject((data.Path() / "root").string()));
    const auto root = data.Path() / "root";
    EXPECT_EQ(parser.GetParseFiles(root.string(), error),
              (std::vector<std::string>{(root / "A").string(), (root / "A" / "B").string()}));
    EXPECT_FALSE(parser.IsServitizationProject((data.Path() / "empty").string()));
    EXPECT_FALSE(parser.IsServitizationProject(""));
    // An empty folder is refused as a project, yet as a parse path it comes back as itself rather
    // than as an empty list.
    EXPECT_EQ(parser.GetParseFiles((data.Path() / "empty").string(), error),
              std::vector<std::string>{(data.Path() / "empty").string()});
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(parser.GetProjectType(a.string()), 7);
}

TEST_F(ServiceProject, RecordsHangBelowTheRootAndJoinTheParseList)
{
    const auto root = data.Path() / "root";
    ServiceDb("root/A");
    ServiceDb("root/A/B");
    const auto project = Project(root);
    ASSERT_EQ(project.children.size(), 1u);
    const auto& top = project.children.front();
    EXPECT_EQ(top->type, 0);
    // B lies inside A on disk, but the records are flat: A and B are siblings below the root
    // record, and B's subId and fileDir are "B", not "A/B".
    ASSERT_EQ(top->children.size(), 2u);
    EXPECT_EQ(top->children[1]->parseFilePath, (root / "A" / "B").string());
    EXPECT_EQ(top->children[1]->subId, "B");
    EXPECT_EQ(top->children[1]->fileDir, "B");
    EXPECT_EQ(top->children[1]->type, 3);
    EXPECT_EQ(top->children[1]->projectType, 7);
    EXPECT_EQ(project.dataFiles.size(), 2u);
    EXPECT_EQ(project.subIdIndex.count("A"), 1u);
}

TEST_F(ServiceProject, ReplyListsEveryRegisteredDatabaseAndSkipsBrokenOnes)
{
    const auto root = data.Path() / "root";
    fs::create_directories(root / "0x");
    // Plain text, so opening it as a database fails. The name 0x sorts before a and b, which makes
    // the broken folder records[0] below.
    Vorn::Test::WriteFile(root / "0x" / "profiler.db", "not a database");
    const auto a = ServiceDb("root/a");
    const auto b = ServiceDb("root/b");
    std::vector<Global::ProjectExplorerInfo> projects{Project(root)};
    Protocol::ImportActionRequest request;
    request.params.path = {root.string()};
    Protocol::ImportActionResponse response;
    Vorn::Test::LogCapture log;

    // Marks the reply as not yet sent; the check at the end that no event went out depends on this
    // state.
    ParseStatusManager::Instance().ClearImportResponded();
    parser.Parser(projects, request, response);

    EXPECT_TRUE(log.Contains("user db. path:" + (root / "0x" / "profiler.db").string()));
    EXPECT_TRUE(response.isQLV);
    EXPECT_FALSE(response.isPending);
    EXPECT_EQ(response.command, "import/action");
    EXPECT_EQ(response.moduleName, "timeline");
    ASSERT_EQ(response.result.size(), 2u);
    std::vector<std::string> cards;
    for (const auto& item : response.result) {
        cards.push_back(item.cardName + "=" + item.dbPath);
        EXPECT_EQ(item.projectType, 7);
    }
    // The order of the reply's entries is not part of the check, so they are sorted before the
    // comparison. A card is named after its folder plus "_0": root/a gives "a_0".
    std::sort(cards.begin(), cards.end());
    EXPECT_EQ(cards, (std::vector<std::string>{"a_0=" + a.string(), "b_0=" + b.string()}));
    ASSERT_EQ(response.children.size(), 1u);
    const auto& records = response.children.front()->children;
    // Three records against two results: the broken database keeps its record in the tree, but
    // with an empty rankId and no entry in the reply.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->rankId, "");
    EXPECT_EQ(records[1]->rankId, "a_0");
    EXPECT_EQ(records[1]->fileId, a.string());
    EXPECT_TRUE(Timeline::GetTraceDatabase(FileId("b_0")));
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(a, "PRAGMA user_version;"),
              std::vector<std::string>{Database::EXPECTED_VERSION});

    // Nothing is merged or announced before the reply.
    EXPECT_TRUE(scope.session->SentEvents().empty());
}

// Their pending cards are stored with the reply (see the end-to-end test); the task only merges
// and announces them, and parses none.
TEST_F(ServiceProject, MoreThanSixteenDatabasesAreOnlyAnnouncedByTheTask)
{
    // 17 databases, one above the limit of 16, under the ids s0_0 to s16_0. The map goes straight
    // to ParseServiceDatabases, so no reply is built and no card is stored beforehand.
    ParserQLV::ServiceMap databases;
    for (int i = 0; i < 17; ++i) {
        const auto db = ServiceDb("many/s" + std::to_string(i));
        databases["s" + std::to_string(i) + "_0"] = db.string();
    }
    // Must come before the call below, because the announcements are expected only once the reply
    // counts as sent.
    ParseStatusManager::Instance().SetImportResponded();
    ParserQLV::ParseServiceDatabases(databases, ParseStatusManager::Instance().GetImportGeneration());
    // An empty card and the state NONE for an id show that the task neither created a card nor
    // started a parse for it.
    for (const auto& [id, db] : databases) {
        EXPECT_TRUE(ParseStatusManager::Instance().GetParseCard(id).filePaths.empty()) << id;
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(id), ParseState::NONE) << id;
    }
    size_t announced = 0;
    for (const auto* event : scope.session->SentEvents()) {
        // Counts one event type by cast, so other events in the session do not disturb the total
        // of one per database.
        announced += dynamic_cast<const Protocol::ParseStatisticCompletedEvent*>(event) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(announced, 17u);
}

}  // namespace
