// The project explorer manager on its own database file in a temporary folder.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/FileUtil.h"
#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

using Vorn::Module::Global::ParseFileList;
using Vorn::Module::Global::ProjectExplorerManager;
using Vorn::Test::LogCapture;
using Vorn::Test::TempDir;
using namespace Vorn::Test::Global;

namespace {

// A second connection to the manager's file, for checks and for faults the manager cannot
// cause itself.
class RawDatabase {
public:
    // sqlite3_open creates a missing file, so a check made before the manager has opened its
    // database meets an empty one. It also hands out a handle when opening fails, which is why the
    // destructor closes it either way.
    explicit RawDatabase(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~RawDatabase() { sqlite3_close(db); }
    // The object owns its handle; a copy would close the same connection a second time.
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    bool Exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Reads the first column of the first row. A query that cannot be prepared or yields no row
    // gives -1, which keeps a broken query apart from a real count of 0.
    int64_t Number(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        // Finalizing a null statement does nothing, so the path where the prepare failed needs no
        // branch of its own.
        sqlite3_finalize(statement);
        return value;
    }

    // Collects the first column of every row and sorts it, so expected lists are written in byte
    // order and do not depend on the order SQLite returns. A NULL becomes an empty string, and a
    // query that cannot be prepared looks like one without rows.
    std::vector<std::string> Texts(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        std::vector<std::string> texts;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // SQLite owns this text and may reuse it at the next step, so it is copied into a
                // string before the loop goes on.
                const auto* text = sqlite3_column_text(statement, 0);
                texts.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
            }
        }
        sqlite3_finalize(statement);
        std::sort(texts.begin(), texts.end());
        return texts;
    }

private:
    sqlite3* db = nullptr;
};

class ProjectExplorerManagerTest : public ::testing::Test {
protected:
    std::string Path() const { return (folder / "system_memory.db").string(); }

    // Opens a connection of its own for each call, so it counts what the manager has committed and
    // not what is pending in a transaction. The default condition is true for every row, which
    // keeps the WHERE clause valid when the caller gives none.
    int64_t Count(const std::string& table, const std::string& where = "1 = 1")
    {
        RawDatabase raw(Path());
        return raw.Number("SELECT count(*) FROM " + table + " WHERE " + where);
    }

    std::vector<std::string> ParsePaths()
    {
        RawDatabase raw(Path());
        return raw.Texts("SELECT parseFilePath FROM parse_file_info");
    }

    // A job folder: project node, cluster, two ranks of the cluster and one rank beside it.
    ProjectExplorerInfo Job(const std::string& name, int64_t projectType = 6)
    {
        // The row counts below build on these five records: two stored jobs make 10 rows in
        // parse_file_info, and one of them removed leaves 5.
        return Project(name, "/job", projectType, File("/job", 0, "/job"), File("/job/c", 1, "/job/c"),
                       File("/job/c/r0", 3, "/job/c/r0"), File("/job/c/r1", 3, "/job/c/r1"),
                       File("/job/r2", 3, "/job/r2"));
    }

    // Declared before the manager, because members are built in this order and Path() reads the
    // folder. Destruction runs backwards, so the manager is gone before its folder is.
    TempDir folder{"pendrask-explorer"};
    ProjectExplorerManager manager{Path()};
};

// Keeps the order of the list, unlike RawDatabase::Texts, so that the order of siblings in a tree
// can be checked.
std::vector<std::string> PathsOf(const ParseFileList& files)
{
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file->parseFilePath);
    }
    return paths;
}

}  // namespace

TEST(ProjectExplorerPaths, DatabaseLiesInTheLogFolder)
{
    // A separator is added only where the folder does not end in one, and a trailing backslash
    // counts as one. The empty folder gives the bare file name, not a path at the root.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "system_memory.db"},
        {"/var/log/pendrask", "/var/log/pendrask/system_memory.db"},
        {"/var/log/pendrask/", "/var/log/pendrask/system_memory.db"},
        {"C:\\logs\\", "C:\\logs\\system_memory.db"},
    };
    for (const auto& [logFolder, expected] : cases) {
        EXPECT_EQ(ProjectExplorerManager::BuildDatabasePath(logFolder), expected) << logFolder;
    }
}

TEST(ProjectExplorerPaths, FileDirIsTheLastComponent)
{
    // Whichever of the two separators comes last decides, so a mixed path such as "/a/b\\c" gives
    // "c". A path that ends in a separator has an empty last component.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b\\c", "c"}, {"a\\b/c", "c"}, {"plain", "plain"}, {"/a/b/", ""}, {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Vorn::FileUtil::GetFileName(path), expected) << path;
    }
}

TEST_F(ProjectExplorerManagerTest, OpeningStampsTheVersionAndADifferentVersionDropsEverything)
{
    ASSERT_TRUE(manager.InitDatabase());
    EXPECT_TRUE(manager.InitDatabase()) << "a second call finds the file open";
    {
        RawDatabase raw(Path());
        EXPECT_EQ(raw.Number("PRAGMA user_version;"), 2026102317);
        EXPECT_EQ(raw.Texts("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    }
    auto project = Job("kept");
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(project, false));

    // The same version next time keeps the data; any other version, older or newer, drops it.
    for (const int64_t version : {int64_t{2026102317}, int64_t{1}, int64_t{2099123123}}) {
        // The matching version has to come first: the project is stored once, before the loop, and
        // the first mismatch removes it for good. SQLite keeps user_version as a signed 32-bit
        // number, so a version added here must not exceed 2147483647.
        SCOPED_TRACE(version);
        {
            RawDatabase raw(Path());
            // The manager has no table of this name, so its disappearance shows that a mismatch
            // drops the whole content and not just the manager's own tables. In the third round
            // project_explorer is already empty, and this table alone proves the drop.
            ASSERT_TRUE(raw.Exec("PRAGMA user_version = " + std::to_string(version) +
                                 "; CREATE TABLE IF NOT EXISTS junk (x);"));
        }
        // The fixture's manager still has the file open here, so the drop has to work beside a
        // second connection.
        ProjectExplorerManager reopened(Path());
        ASSERT_TRUE(reopened.InitDatabase());
        const bool kept = version == 2026102317;
        EXPECT_EQ(Count("project_explorer"), kept ? 1 : 0);
        RawDatabase raw(Path());
        EXPECT_EQ(raw.Number("PRAGMA user_version;"), 2026102317);
        EXPECT_EQ(raw.Number("SELECT count(*) FROM sqlite_master WHERE name = 'junk'"), kept ? 1 : 0);
        // Both tables must exist in every round: after a mismatch they are created again, empty.
        EXPECT_EQ(raw.Number("SELECT count(*) FROM sqlite_master WHERE name IN ('project_explorer', "
                             "'parse_file_info')"),
                  2);
    }
}

TEST_F(ProjectExplorerManagerTest, AnUnopenableFileFailsEveryOperationWithOneLogLine)
{
    // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
    ProjectExplorerManager broken((folder / "missing" / "system_memory.db").string());
    auto project = Job("p");
    LogCapture log;
    EXPECT_FALSE(broken.SaveProjectExplorerInfo(project, false));
    // The listing has no failure value; a caller sees an empty list, the same as for a database
    // without projects.
    EXPECT_TRUE(broken.QueryProjectExplorerInfo("", {}).empty());
    EXPECT_FALSE(broken.RenameProject("p", "q"));
    EXPECT_FALSE(broken.ClearProjectExplorer({}));
    EXPECT_FALSE(broken.DeleteProjectExplorerInfo("p", {}));
    EXPECT_EQ(broken.CheckProjectCompatibility("p", "/x"), ProjectExplorerManager::CHECK_FAILED);
    // Six calls give six lines: a failed opening is not remembered, and each operation tries it
    // again and logs once.
    EXPECT_EQ(log.Count("Failed to open database. path:" + (folder / "missing" / "system_memory.db").string()), 6u);
}

TEST_F(ProjectExplorerManagerTest, StoringGivesEveryRecordTheEntryId)
{
    auto project = Job("p");
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(project, false));
    RawDatabase raw(Path());
    const int64_t id = raw.Number("SELECT id FROM project_explorer WHERE projectName = 'p'");
    EXPECT_EQ(raw.Number("SELECT count(*) FROM parse_file_info WHERE projectExplorerId = " + std::to_string(id)), 5);
    // The id is written back into the caller's records as well as into the rows, so a stored
    // project can be used further without being read again.
    for (const auto& [subId, file] : project.subIdIndex) {
        EXPECT_EQ(file->projectExplorerId, id) << subId;
    }
}

TEST_F(ProjectExplorerManagerTest, RecordsOutsideTheIndexAreStoredToo)
{
    // The start-up folder comes as one record in the data-file list only.
    ProjectExplorerInfo startup = Project("/home/u/run", "/home/u/run", 0);
    startup.dataFiles.push_back(File("/home/u/run", 0, ""));
    auto shared = File("/x", 3, "/x");
    startup.children.push_back(shared);
    startup.subIdIndex.emplace(shared->subId, shared);  // in two places, stored once
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(startup, false));
    // Two rows from three places: the folder comes from the data-file list, while "/x" stands both
    // among the children and in the index.
    EXPECT_EQ(ParsePaths(), (std::vector<std::string>{"/home/u/run", "/x"}));
    const auto listed = manager.QueryProjectExplorerInfo("/home/u/run", {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(PathsOf(listed[0].children), (std::vector<std::string>{"/home/u/run", "/x"}));
}

TEST_F(ProjectExplorerManagerTest, ReplacingDropsEveryEntryOfTheNameButNotTheirFiles)
{
    auto first = Project("p", "/a", 0, File("/a/1", 3, "/a/1"));
    // Same name, other file: without the replace flag this adds a second entry beside the first,
    // so a name can stand for several rows of project_explorer.
    auto second = Project("p", "/b", 5, File("/b/1", 3, "/b/1"));
    auto other = Project("q", "/a", 0, File("/q/1", 3, "/q/1"));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(first, false));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(second, false));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(other, false));
    auto replacement = Project("p", "/c", 0, File("/c/1", 3, "/c/1"));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(replacement, true));
    RawDatabase raw(Path());
    // Name and file are joined into one column because Texts reads just the first.
    EXPECT_EQ(raw.Texts("SELECT projectName || ':' || fileName FROM project_explorer"),
              (std::vector<std::string>{"p:/c", "q:/a"}));
    // The four rows are "/a/1", "/b/1", "/q/1" and "/c/1"; the first two belong to entries that
    // are gone.
    EXPECT_EQ(Count("parse_file_info"), 4) << "rows of the replaced entries stay";
}

TEST_F(ProjectExplorerManagerTest, AFailedStoreLeavesTheFileAsItWas)
{
    auto kept = Project("p", "/a", 0, File("/a/1", 3, "/a/1"));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(kept, false));
    {
        RawDatabase raw(Path());
        // A trigger is part of the database's schema, so it fires for the manager's connection
        // too. ABORT undoes just the refused statement and leaves the transaction open, so the
        // earlier steps of the store come back only if the manager rolls back itself.
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON parse_file_info "
                             "WHEN NEW.parseFilePath = 'poison' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    auto failing = Project("p", "/b", 0, File("poison", 3, "poison"));
    // The replace flag makes this the hard case: the old entry "p" has to survive although the
    // call was meant to remove it.
    EXPECT_FALSE(manager.SaveProjectExplorerInfo(failing, true));
    RawDatabase raw(Path());
    EXPECT_EQ(raw.Texts("SELECT fileName FROM project_explorer"), std::vector<std::string>{"/a"});
}

TEST_F(ProjectExplorerManagerTest, ListingLeavesOutEntriesWithoutParseFiles)
{
    auto bare = Project("bare", "/bare", 0);
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(bare, false));
    EXPECT_TRUE(manager.QueryProjectExplorerInfo("", {}).empty());
    auto job = Job("job");
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(job, false));
    const auto listed = manager.QueryProjectExplorerInfo("", {});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].projectName, "job");
    // The path filter limits which records are loaded, so the index holds one of the job's five.
    EXPECT_EQ(manager.QueryProjectExplorerInfo("job", {"/job/r2"}).at(0).subIdIndex.size(), 1u);
}

TEST_F(ProjectExplorerManagerTest, TreesNestByFolderAndKind)
{
    ProjectExplorerInfo project;
    // The ranks are listed ahead of the folders that hold them, so the builder cannot count on
    // parents arriving first.
    ProjectExplorerManager::BuildParseFileTree(
        project, {File("/job/r2", 3, "/job/r2"), File("/job/c/r0", 3, "/job/c/r0"), File("/other/r9", 6, "/other"),
                  File("/job/c", 1, "/job/c"), File("/job", 0, "/job"), File("/job/c/r1", 3, "/job/c/r1")});
    ASSERT_EQ(PathsOf(project.children), (std::vector<std::string>{"/job", "/other/r9"}))
        << "a node inside no folder stays at the top";
    const auto& root = *project.children[0];
    EXPECT_EQ(root.fileDir, "job");
    // Under the project node the first level holds the cluster; the rank beside it joins
    // that level, since the level does not start with its kind and no node there holds it.
    EXPECT_EQ(PathsOf(root.children), (std::vector<std::string>{"/job/c", "/job/r2"}));
    EXPECT_EQ(PathsOf(root.children[0]->children), (std::vector<std::string>{"/job/c/r0", "/job/c/r1"}));
    // Kinds 3 and 6 count as data files, kinds 0 and 1 do not. "/other/r9" came third in the input
    // and ends last: kind 3 goes before kind 6, and records of one kind keep their input order.
    EXPECT_EQ(PathsOf(project.dataFiles), (std::vector<std::string>{"/job/r2", "/job/c/r0", "/job/c/r1", "/other/r9"}));
    EXPECT_EQ(project.subIdIndex.size(), 6u);
    EXPECT_EQ(project.GetClusterParseFiles().size(), 1u);
}

TEST(ProjectExplorerTree, ClustersAreFoundBreadthFirstAndNotBelowDataNodes)
{
    auto top = File("/p", 0, "/p");
    auto clusterA = File("/p/a", 1, "/p/a");
    auto data = File("/p/d", 2, "/p/d");
    auto hidden = File("/p/d/c", 1, "/p/d/c");
    auto nestedProject = File("/p/n", 0, "/p/n");
    auto clusterB = File("/p/n/b", 1, "/p/n/b");
    // The search goes down through project nodes but stops at the kind 2 node, so the cluster
    // placed here must not be found.
    data->children = {hidden};
    nestedProject->children = {clusterB};
    // The nested project stands first, yet its cluster is reported after "/p/a", because that one
    // lies a level higher.
    top->children = {nestedProject, data, clusterA};
    ProjectExplorerInfo project;
    project.children = {top};
    EXPECT_EQ(PathsOf(project.GetClusterParseFiles()), (std::vector<std::string>{"/p/a", "/p/n/b"}));
    EXPECT_TRUE(ProjectExplorerInfo().GetClusterParseFiles().empty());

    project.projectType = 3;
    ProjectExplorerInfo notCluster = project;
    notCluster.projectType = 5;
    // Both projects hold the same two clusters, so 2 instead of 4 shows that the project of type 5
    // is passed over.
    EXPECT_EQ(ProjectExplorerManager::CollectClusterParseFiles({notCluster, project}).size(), 2u);
}

TEST(ProjectExplorerTree, DeletingTheLastChildPrunesEmptyAncestors)
{
    // /p (1) -> /p/c (2) -> {/p/c/x (3), /p/c/y (4)}
    auto buildTree = [](ProjectExplorerInfo& project) {
        ParseFileList files = {File("/p", 0, "/p"), File("/p/c", 1, "/p/c"), File("/p/c/x", 3, "/p/c/x"),
                               File("/p/c/y", 3, "/p/c/y")};
        for (size_t i = 0; i < files.size(); ++i) {
            // No database hands out ids here, so they follow the list: 1 for "/p" up to 4 for
            // "/p/c/y". The expected deletions below are these numbers.
            files[i]->id = static_cast<int64_t>(i + 1);
        }
        ProjectExplorerManager::BuildParseFileTree(project, files);
        return files;
    };
    ProjectExplorerInfo project;
    const ParseFileList files = buildTree(project);
    // "/p/c/y" still hangs under the cluster, so the first deletion stops at the record itself.
    EXPECT_EQ(project.CollectParseFileIdsToDelete(*files[2]), std::vector<int64_t>{3});
    // This depends on the call before it. With 3 already pruned, removing 4 empties the cluster
    // (2), which in turn empties the project node (1); 3 is not reported again.
    EXPECT_EQ(project.CollectParseFileIdsToDelete(*files[3]), (std::vector<int64_t>{1, 2, 4}));
    EXPECT_TRUE(project.children[0]->children.empty()) << "the walk prunes the caller's tree";

    // Deleting a folder node takes everything below it.
    ProjectExplorerInfo again;
    // A new tree is needed because the calls above have emptied the first one.
    const ParseFileList fresh = buildTree(again);
    // Ids 3 and 4 go as descendants of the cluster, and 1 goes because the cluster was its last
    // child.
    EXPECT_EQ(again.CollectParseFileIdsToDelete(*fresh[1]), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST(ProjectExplorerTypes, CommonProjectType)
{
    // The order of the projects does not decide: type 6 wins over a 3 that follows it, and type 3
    // wins over 5 from either the first or the middle place. An empty list gives 0, and so does
    // one whose sole type is ignored.
    const std::vector<std::pair<std::vector<int64_t>, int32_t>> cases = {
        {{5}, 5}, {{0, 6}, 6}, {{0, 6, 3}, 6}, {{3, 5}, 3}, {{1, 3, 5}, 3}, {{0, 1}, 0}, {{}, 0}, {{101}, 0},
        {{-1, 8}, 8},
    };
    for (const auto& [types, expected] : cases) {
        std::vector<ProjectExplorerInfo> projects;
        for (const int64_t type : types) {
            projects.push_back(Project("p", "/f", type));
        }
        LogCapture log;
        EXPECT_EQ(ProjectExplorerManager::GetCommonProjectType(projects), expected) << ::testing::PrintToString(types);
        // Types from 0 to 100 are valid. Each one outside is skipped with a log line of its own,
        // so {-1, 8} gives 8 and one line.
        const size_t invalid = std::count_if(types.begin(), types.end(), [](int64_t t) { return t < 0 || t > 100; });
        EXPECT_EQ(log.Count("Ignore project type. project type is: "), invalid);
    }
}

TEST(ProjectExplorerTypes, CompatibilityOfANewPathWithAProject)
{
    struct Case {
        int64_t newType;
        int64_t existingType;
        bool candidatePath;   // D(new path)
        bool candidateFirst;  // D(first entry's path)
        int32_t expected;
    };
    // Some rows differ in a single flag to show which path is asked about. New type 0 on a project
    // of type 5 turns from 1 to 0 when the first entry's path is a candidate; new type 5 on a
    // project of type 0 does so when the new path is one. The relation is not symmetric: 13 on 0
    // gives 0, and 14 on 0 gives 1.
    const std::vector<Case> cases = {
        {13, 0, false, false, 0},  {1, 0, false, false, 1},  {8, 0, false, false, 0},  {14, 14, false, false, 0},
        {14, 0, false, false, 1},  {13, 4, false, false, 1}, {3, 13, false, false, 0}, {14, 13, false, false, 1},
        {0, 13, false, false, 0},  {13, 5, false, false, 0}, {0, 5, false, true, 0},   {0, 5, false, false, 1},
        {4, 3, false, true, 1},    {5, 0, true, false, 0},   {5, 0, false, false, 1},  {3, 4, true, false, 1},
        {5, 3, false, false, 0},   {100, 0, false, false, 1},
    };
    for (const auto& item : cases) {
        ProjectExplorerInfo first = Project("p", "/first", item.existingType);
        // The candidate check is passed in as a function, so the decision can be tested without
        // these paths existing on disk.
        auto isCandidate = [&item](const std::string& path) {
            return path == "/first" ? item.candidateFirst : item.candidatePath;
        };
        EXPECT_EQ(ProjectExplorerManager::DecideCompatibility(item.newType, first, "/new", isCandidate), item.expected)
            << "new " << item.newType << ", project " << item.existingType;
    }
    ProjectExplorerInfo dragged = Project("p", "/first", 0);
    // Both paths count as candidates here, and an entry that was dragged in still gives 1.
    dragged.importType = "drag";
    EXPECT_EQ(ProjectExplorerManager::DecideCompatibility(0, dragged, "/new", [](const std::string&) { return true; }),
              1);
    LogCapture log;
    // A stored type above 100 cannot be judged, so the answer is -1, distinct from both 0 and 1,
    // and the log names the type.
    EXPECT_EQ(ProjectExplorerManager::DecideCompatibility(0, Project("p", "/f", 101), "/new",
                                                          [](const std::string&) { return true; }),
              -1);
    EXPECT_TRUE(log.Contains("Failed to cast project type. project type is: 101"));
}

TEST_F(ProjectExplorerManagerTest, CompatibilityLooksAtTheStoredEntries)
{
    auto project = Project("p", "/held", 0, File("/held", 0, "/held"));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(project, false));
    EXPECT_EQ(manager.CheckProjectCompatibility("p", "/held"), ProjectExplorerManager::ALREADY_HELD);
    // A name without stored entries has nothing to conflict with, so even a path held by another
    // project is accepted.
    EXPECT_EQ(manager.CheckProjectCompatibility("nobody", "/held"), ProjectExplorerManager::COMPATIBLE);
    EXPECT_EQ(manager.CheckProjectCompatibility("", "/held"), ProjectExplorerManager::CHECK_FAILED);
    EXPECT_EQ(manager.CheckProjectCompatibility("p", ""), ProjectExplorerManager::CHECK_FAILED);
    // A path of no recognised kind gets the base code, which no category holds.
    EXPECT_EQ(manager.CheckProjectCompatibility("p", "/new"), ProjectExplorerManager::INCOMPATIBLE);
}

TEST_F(ProjectExplorerManagerTest, ClusterQuestions)
{
    auto two = Project("two", "/job", 3, File("/job", 0, "/job"), File("/job/a", 1, "/job/a"),
                       File("/job/b", 1, "/job/b"));
    auto one = Project("one", "/job", 3, File("/job", 0, "/job"), File("/job/a", 1, "/job/a"));
    auto db = Job("db", 6);
    auto single = Job("single", 0);
    auto broken = Job("broken", 101);
    // Pointers, so that the manager stores these objects themselves; a list of values would hand
    // it copies.
    for (auto* project : {&two, &one, &db, &single, &broken}) {
        ASSERT_TRUE(manager.SaveProjectExplorerInfo(*project, false));
    }
    EXPECT_TRUE(manager.IsClusterProject("two"));
    EXPECT_TRUE(manager.IsClusterProject("db"));
    // "single" has the same tree as "db", cluster record included, and differs in its type. The
    // answer therefore comes from the project type and not from the tree.
    EXPECT_FALSE(manager.IsClusterProject("single"));
    EXPECT_FALSE(manager.IsClusterProject("unknown"));
    {
        LogCapture log;
        // A type out of range answers no and leaves a log line, whereas an unknown name is a plain
        // no.
        EXPECT_FALSE(manager.IsClusterProject("broken"));
        EXPECT_TRUE(log.Contains("Project type incorrect. project type is: 101"));
    }
    EXPECT_TRUE(manager.IsMultiClusterProject("two"));
    EXPECT_FALSE(manager.IsMultiClusterProject("one"));
    EXPECT_FALSE(manager.IsMultiClusterProject("db")) << "only JSON clusters count";
    EXPECT_FALSE(manager.IsMultiClusterProject(""));
}

TEST_F(ProjectExplorerManagerTest, FileIdsAndRenames)
{
    auto project = Project("p", "/a", 0, File("/a", 0, "/a"));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(project, false));
    // A path the project does not hold is passed over and does not stop the others from being
    // updated.
    manager.UpdateProjectFileId("p", {{"/a", {"f1", "f2"}}, {"/unknown", {"x"}}});
    ASSERT_TRUE(manager.RenameProject("p", "renamed"));
    const auto listed = manager.QueryProjectExplorerInfo("renamed", {});
    ASSERT_EQ(listed.size(), 1u);
    // The ids are read back under the new name: a rename keeps the entry and the list order of its
    // file ids.
    EXPECT_EQ(listed[0].fileId, (std::vector<std::string>{"f1", "f2"}));
}

TEST_F(ProjectExplorerManagerTest, ClearingRemovesTheNamedEntriesWithTheirFiles)
{
    auto a = Job("a");
    auto b = Job("b");
    auto bare = Project("bare", "/bare", 0);
    for (auto* project : {&a, &b, &bare}) {
        ASSERT_TRUE(manager.SaveProjectExplorerInfo(*project, false));
    }
    {
        LogCapture log;
        // A name that matches nothing is a success that removes nothing. It must not be mistaken
        // for the empty list, which clears everything.
        EXPECT_TRUE(manager.ClearProjectExplorer({"nobody"}));
        EXPECT_TRUE(log.Contains("Success to clear project explorer."));
        EXPECT_EQ(Count("project_explorer"), 3);
        EXPECT_EQ(Count("parse_file_info"), 10);
    }
    // "bare" goes too, although it has no parse files and a listing leaves it out: clearing works
    // by name on the entries themselves.
    EXPECT_TRUE(manager.ClearProjectExplorer({"a", "bare"}));
    RawDatabase raw(Path());
    EXPECT_EQ(raw.Texts("SELECT projectName FROM project_explorer"), std::vector<std::string>{"b"});
    EXPECT_EQ(Count("parse_file_info"), 5);

    // A manager that has not opened the file yet still clears it.
    ProjectExplorerManager fresh(Path());
    EXPECT_TRUE(fresh.ClearProjectExplorer({}));
    EXPECT_EQ(Count("project_explorer"), 0);
    EXPECT_EQ(Count("parse_file_info"), 0);
}

TEST_F(ProjectExplorerManagerTest, DeletingSomeDataFilesKeepsTheEntryAndItsOtherFiles)
{
    auto job = Job("job");
    auto other = Job("other");
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(job, false));
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(other, false));

    // Paths that match no record are a success without effect. An empty path list means something
    // else: it deletes the whole project.
    EXPECT_TRUE(manager.DeleteProjectExplorerInfo("job", {"/nothing/here"}));
    EXPECT_EQ(Count("parse_file_info"), 10);

    // The cluster still holds "/job/c/r1" afterwards, so neither it nor the project node is pruned
    // and three of the five rows remain.
    EXPECT_TRUE(manager.DeleteProjectExplorerInfo("job", {"/job/c/r0", "/job/r2"}));
    EXPECT_EQ(Count("project_explorer"), 2);
    RawDatabase raw(Path());
    // Both jobs hold the same paths, so their rows can be told apart by the entry id alone. It is
    // read now because the entry itself is gone after the last deletion.
    const std::string jobId = std::to_string(raw.Number("SELECT id FROM project_explorer WHERE projectName='job'"));
    EXPECT_EQ(raw.Texts("SELECT parseFilePath FROM parse_file_info WHERE projectExplorerId = " + jobId),
              (std::vector<std::string>{"/job", "/job/c", "/job/c/r1"}));

    // The last data file takes its cluster and the project node with it, and the entry.
    EXPECT_TRUE(manager.DeleteProjectExplorerInfo("job", {"/job/c/r1"}));
    EXPECT_EQ(raw.Texts("SELECT projectName FROM project_explorer"), std::vector<std::string>{"other"});
    EXPECT_EQ(Count("parse_file_info", "projectExplorerId = " + jobId), 0);
    EXPECT_EQ(Count("parse_file_info"), 5);
}

TEST_F(ProjectExplorerManagerTest, DeletingAWholeProject)
{
    auto job = Job("job");
    // A second and a third entry share the name "job", so one call has to delete across entries.
    auto startup = Project("job", "/startup", 0);
    startup.dataFiles.push_back(File("/startup", 0, ""));  // no data file of its own
    auto bare = Project("job", "/bare", 5);
    for (auto* project : {&job, &startup, &bare}) {
        ASSERT_TRUE(manager.SaveProjectExplorerInfo(*project, false));
    }
    // An empty name deletes nothing and still reports success, unlike the empty list given to
    // ClearProjectExplorer.
    EXPECT_TRUE(manager.DeleteProjectExplorerInfo("", {}));
    EXPECT_EQ(Count("project_explorer"), 3);
    EXPECT_TRUE(manager.DeleteProjectExplorerInfo("job", {}));
    RawDatabase raw(Path());
    EXPECT_EQ(raw.Texts("SELECT fileName FROM project_explorer"), std::vector<std::string>{"/bare"})
        << "an entry without parse files is never found, so never deleted";
    EXPECT_EQ(Count("parse_file_info", "parseFilePath LIKE '/job%'"), 0);
    EXPECT_TRUE(manager.DeleteProjectExplorerInfo("job", {})) << "nothing left to delete";
}

TEST_F(ProjectExplorerManagerTest, ADeletionIsWholeOrNothing)
{
    auto job = Job("job");
    ASSERT_TRUE(manager.SaveProjectExplorerInfo(job, false));
    {
        RawDatabase raw(Path());
        // Refuses the deletion of any file row, whichever entry it belongs to, so both ways of
        // deleting below fail partway through.
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER refuse BEFORE DELETE ON parse_file_info "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    EXPECT_FALSE(manager.DeleteProjectExplorerInfo("job", {}));
    EXPECT_EQ(Count("project_explorer"), 1) << "the entry row comes back with the failed file deletion";
    EXPECT_EQ(Count("parse_file_info"), 5);
    LogCapture log;
    // Clearing keeps the same rule as deleting: when the file rows cannot go, the entry stays.
    EXPECT_FALSE(manager.ClearProjectExplorer({}));
    EXPECT_TRUE(log.Contains("Fail to clear project explorer."));
    EXPECT_EQ(Count("project_explorer"), 1);
}
