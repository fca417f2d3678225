// The system database's statements on a real file in a temporary folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/global/SystemMemoryDatabase.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using Vorn::Module::Global::ParseFileList;
using Vorn::Module::Global::SystemMemoryDatabase;
using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;
using namespace Vorn::Test::Global;

namespace {

class SystemMemoryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(database.OpenDb((folder / "system_memory.db").string(), false));
        ASSERT_TRUE(database.SetConfig());
        ASSERT_TRUE(database.CreateTables());
    }

    int64_t Count(const std::string& table, const std::string& where = "1 = 1")
    {
        auto statement = database.CreatePreparedStatement("SELECT count(*) AS n FROM " + table + " WHERE " + where);
        auto rows = statement ? statement->ExecuteQuery() : nullptr;
        return rows && rows->Next() ? rows->GetInt64("n") : -1;
    }

    // A project row saved and read back, with its id.
    ProjectExplorerInfo Stored(const std::string& name, const std::string& fileName, int64_t projectType = 0)
    {
        ProjectExplorerInfo project = Project(name, fileName, projectType);
        EXPECT_TRUE(database.SaveProject(project));
        for (auto& row : database.QueryProjects({name}, {fileName})) {
            if (row.projectType == projectType) {
                return row;
            }
        }
        ADD_FAILURE() << "not stored: " << name;
        return project;
    }

    std::shared_ptr<ParseFileInfo> FileOf(int64_t owner, const std::string& path, int64_t type = 3)
    {
        auto file = File(path, type, path);
        file->projectExplorerId = owner;
        return file;
    }

    TempDir folder{"pendrask-sysdb"};
    SystemMemoryDatabase database{std::make_shared<std::recursive_mutex>()};
};

}  // namespace

TEST_F(SystemMemoryDatabaseTest, CreateTablesLooksOnlyForTheProjectTable)
{
    EXPECT_TRUE(database.CheckTablesExist({"project_explorer", "parse_file_info"}));
    ASSERT_TRUE(database.ExecSql("DROP TABLE parse_file_info;"));
    EXPECT_TRUE(database.CreateTables());
    EXPECT_FALSE(database.CheckTableExist("parse_file_info"));

    SystemMemoryDatabase closed{std::make_shared<std::recursive_mutex>()};
    LogCapture log;
    EXPECT_FALSE(closed.CreateTables());
    EXPECT_TRUE(log.Contains("Failed to create table. Database is not open."));
}

TEST_F(SystemMemoryDatabaseTest, SavingAnExistingKeyUpdatesInPlace)
{
    ProjectExplorerInfo first = Project("p", "/data", 0);
    first.fileId = {"f1", "f2"};
    first.accessTime = "t1";
    ASSERT_TRUE(database.SaveProject(first));
    const int64_t id = database.QueryProjects({"p"}, {}).at(0).id;

    ProjectExplorerInfo again = Project("p", "/data", 0);
    again.importType = "drag";
    again.accessTime = "t2";
    ASSERT_TRUE(database.SaveProject(again));
    ASSERT_TRUE(database.SaveProject(Project("p", "/data", 5)));  // another type is another entry

    const auto rows = database.QueryProjects({"p"}, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].importType, "drag");
    EXPECT_EQ(rows[0].accessTime, "t2");
    EXPECT_EQ(rows[0].fileId, std::vector<std::string>{""}) << "an empty list reads back as one empty text";
    EXPECT_EQ(rows[1].projectType, 5);
}

TEST_F(SystemMemoryDatabaseTest, FileIdListsAreStoredJoinedByCommas)
{
    ProjectExplorerInfo project = Project("p", "/data", 0);
    project.fileId = {"a", "b"};
    ASSERT_TRUE(database.SaveProject(project));
    EXPECT_EQ(Count("project_explorer", "fileId = 'a,b'"), 1);
    EXPECT_EQ(database.QueryProjects({}, {"/data"}).at(0).fileId, (std::vector<std::string>{"a", "b"}));

    ASSERT_TRUE(database.UpdateFileId("p", "/data", "x,y,z"));
    EXPECT_EQ(database.QueryProjects({"p"}, {}).at(0).fileId, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(SystemMemoryDatabaseTest, RefusedArgumentsAreLoggedAndChangeNothing)
{
    struct Case {
        std::function<bool()> call;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {[this] { return database.SaveProject(Project("", "/f", 0)); }, "Failed to save FileMenuData, params is invalid."},
        {[this] { return database.SaveProject(Project("p", "", 0)); }, "Failed to save FileMenuData, params is invalid."},
        {[this] { return database.UpdateProjectName("", "n"); }, "Failed to update project name, param is invalid."},
        {[this] { return database.UpdateProjectName("o", ""); }, "Failed to update project name, param is invalid."},
        {[this] { return database.UpdateFileId("p", "", "x"); }, "Failed to update ProjectDbPath, param is invalid."},
    };
    for (const auto& item : cases) {
        LogCapture log;
        EXPECT_FALSE(item.call()) << item.logged;
        EXPECT_TRUE(log.Contains(item.logged)) << item.logged;
    }
    EXPECT_EQ(Count("project_explorer"), 0);
}

TEST_F(SystemMemoryDatabaseTest, ParseFilesAreRefusedWholeForAnUnstoredOwnerOfZero)
{
    LogCapture log;
    EXPECT_FALSE(database.SaveParseFiles({FileOf(4, "/a"), FileOf(0, "/b")}));
    EXPECT_TRUE(log.Contains("Failed to save FileMenuData, params is invalid."));
    EXPECT_EQ(Count("parse_file_info"), 0);

    EXPECT_TRUE(database.SaveParseFiles({}));
    EXPECT_TRUE(database.SaveParseFiles({FileOf(-1, "/c")})) << "-1 is not refused";
    EXPECT_EQ(Count("parse_file_info", "projectExplorerId = -1"), 1);
}

TEST_F(SystemMemoryDatabaseTest, ACollidingParseFileReplacesTheOldRow)
{
    auto first = FileOf(7, "/a");
    first->host = "old";
    ASSERT_TRUE(database.SaveParseFiles({first}));
    const int64_t oldId = database.QueryParseFiles({7}, {}).at(7).at(0)->id;
    auto second = FileOf(7, "/a");
    second->host = "new";
    ASSERT_TRUE(database.SaveParseFiles({second}));
    const auto rows = database.QueryParseFiles({7}, {}).at(7);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->host, "new");
    EXPECT_GT(rows[0]->id, oldId);
}

TEST_F(SystemMemoryDatabaseTest, LongParseFileListsAreWrittenWholeOrNotAtAll)
{
    const size_t perStatement = database.ParseFilesPerStatement();
    ASSERT_GT(perStatement, 1u);
    const size_t count = perStatement * 2 + 5;  // three statements
    ParseFileList files;
    for (size_t i = 0; i < count; ++i) {
        files.push_back(FileOf(1, "/rank" + std::to_string(i)));
    }
    ASSERT_TRUE(database.SaveParseFiles(files));
    EXPECT_EQ(Count("parse_file_info"), static_cast<int64_t>(count));

    // A refusal in the last statement takes the earlier ones back with it.
    ASSERT_TRUE(database.ExecSql("DELETE FROM parse_file_info;"
                                 "CREATE TRIGGER refuse BEFORE INSERT ON parse_file_info "
                                 "WHEN NEW.parseFilePath = 'poison' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    files.back() = FileOf(1, "poison");
    EXPECT_FALSE(database.SaveParseFiles(files));
    EXPECT_EQ(Count("parse_file_info"), 0);
    EXPECT_TRUE(database.BeginTransaction()) << "no transaction is left open";
    EXPECT_TRUE(database.Rollback());
}

TEST_F(SystemMemoryDatabaseTest, DeletionsWithoutConditionsEmptyTheTable)
{
    const auto a = Stored("a", "/a");
    const auto b = Stored("b", "/b");
    Stored("b", "/b2");
    ASSERT_TRUE(database.SaveParseFiles({FileOf(a.id, "/a/1"), FileOf(b.id, "/b/1"), FileOf(b.id, "/b/2")}));

    EXPECT_TRUE(database.DeleteProjects({"b"}, {b.id}));
    EXPECT_EQ(Count("project_explorer"), 2);
    const int64_t b1 = database.QueryParseFiles({b.id}, {"/b/1"}).at(b.id).at(0)->id;
    EXPECT_TRUE(database.DeleteParseFiles({b.id}, {b1}));
    EXPECT_EQ(Count("parse_file_info"), 2);

    EXPECT_TRUE(database.DeleteProjects({}, {}));
    EXPECT_TRUE(database.DeleteParseFiles({}, {}));
    EXPECT_EQ(Count("project_explorer"), 0);
    EXPECT_EQ(Count("parse_file_info"), 0);

    ASSERT_TRUE(database.DropProjectTable());
    LogCapture log;
    EXPECT_FALSE(database.DeleteProjects({}, {}));
    EXPECT_TRUE(log.Contains("Failed to delete by project name, table is not exist."));
}

TEST_F(SystemMemoryDatabaseTest, RenamingMovesEveryEntryOfTheName)
{
    Stored("old", "/1");
    Stored("old", "/2");
    Stored("taken", "/1");
    EXPECT_TRUE(database.UpdateProjectName("old", "new"));
    EXPECT_EQ(database.QueryProjects({"new"}, {}).size(), 2u);
    EXPECT_TRUE(database.UpdateProjectName("nobody", "x")) << "an unknown name changes nothing";

    LogCapture log;
    EXPECT_FALSE(database.UpdateProjectName("new", "taken")) << "(taken, /1, 0) exists already";
    EXPECT_TRUE(log.Contains("Failed to update project name: oldProjectName=new, newProjectName=taken"));
    EXPECT_EQ(database.QueryProjects({"new"}, {}).size(), 2u);
}

TEST_F(SystemMemoryDatabaseTest, ParseFilesAreGroupedByOwnerAndFilteredByPath)
{
    ASSERT_TRUE(database.SaveParseFiles({FileOf(9, "/z"), FileOf(2, "/b"), FileOf(2, "/a"), FileOf(5, "/c")}));
    const auto all = database.QueryParseFiles({9, 2}, {});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.begin()->first, 2);
    EXPECT_EQ(all.at(2).size(), 2u);

    const auto filtered = database.QueryParseFiles({9, 2, 5}, {"", "/a", "/c"});
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered.at(2).at(0)->parseFilePath, "/a");
    EXPECT_EQ(filtered.at(5).at(0)->parseFilePath, "/c");
    EXPECT_EQ(database.QueryParseFiles({9}, {""}).at(9).size(), 1u) << "only empty paths filter nothing";
    EXPECT_TRUE(database.QueryParseFiles({}, {"/a"}).empty());
}

TEST_F(SystemMemoryDatabaseTest, NegativeStoredIdsReadAsZero)
{
    ASSERT_TRUE(database.ExecSql("INSERT INTO parse_file_info (id, projectExplorerId, parseFilePath, type) "
                                 "VALUES (-3, 4, '/n', 3);"
                                 "INSERT INTO parse_file_info (projectExplorerId, parseFilePath, type) "
                                 "VALUES (-4, '/m', 3);"));
    EXPECT_EQ(database.QueryParseFiles({4}, {}).at(4).at(0)->id, 0);
    EXPECT_EQ(database.QueryParseFiles({-4}, {}).at(0).at(0)->projectExplorerId, 0);
}
