// Folder browsing, the validity check, project edits and the baseline commands as the
// front end meets them: the real backend (strict path checks) over the WebSocket.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WsTestClient.h"

using Vorn::Module::Global::ProjectExplorerManager;
using Vorn::Test::MakeFolder;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;
using Vorn::Test::WsTestClient;
using namespace Vorn::Test::Global;

namespace {

namespace fs = std::filesystem;

// The ULL factor makes the product unsigned 64-bit, so 2 * kGiB + 1 = 2147483649 does not overflow
// as it would in a 32-bit int.
constexpr uintmax_t kGiB = 1024ULL * 1024 * 1024;
// Must match the backend's warning text, since the log is searched for it literally.
const std::string kTooManyEntries = "There are too many sub files in the folder";

using Texts = std::vector<std::string>;

// Tests send JSON to the running backend and check the answer, its log or its system database.
// Many seed that database through a second ProjectExplorerManager on the same file, so rows can be
// there without importing real data.
class GlobalCommandsEndToEnd : public GlobalServerTest {
protected:

    // The body of a successful answer to a "global" request, with the front end in `openProject`.
    rapidjson::Document AskBody(const std::string& command, const std::string& params,
                                const std::string& openProject = "")
    {
        // Each request gets a new id and the answer has to carry it back, which catches an answer
        // that belongs to another request. Tests that expect a refusal call Ask themselves,
        // because this helper requires success.
        auto answer = Ask(GlobalRequestIn(openProject, ++lastId, command, params));
        EXPECT_EQ(answer["requestId"].GetInt(), lastId);
        EXPECT_TRUE(answer["result"].GetBool()) << command << " " << params;
        rapidjson::Document body;
        // A deep copy into the new document's own allocator: the values in `answer` live in memory
        // that is released when this function returns.
        body.CopyFrom(answer["body"], body.GetAllocator());
        return body;
    }

    fs::path DatabaseFile() const { return server.LogFolder() / "system_memory.db"; }

    // One text column of the backend's system database, sorted, read without changing it.
    Texts Column(const std::string& sql) const
    {
        Texts texts = QueryTexts(DatabaseFile(), sql);
        // The queries have no ORDER BY, so SQLite promises no row order. Expected lists must
        // therefore be written in sorted order.
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    size_t LogCount(const std::string& text) const
    {
        const std::string log = server.ReadLog();
        size_t count = 0;
        // Counts matches that don't overlap by resuming after the end of each one: "ab" in "abab"
        // is found at 0 and 2. The text must not be empty, or the position would not advance.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    TempDir data{"pendrask-e2e"};
    int lastId = 0;
};

// Keeps the order of the array, so comparing the result checks the backend's sorting as well as
// its contents.
Texts Strings(const rapidjson::Value& objects, const char* key)
{
    Texts texts;
    for (const auto& item : objects.GetArray()) {
        texts.emplace_back(item[key].GetString());
    }
    return texts;
}

// rapidjson keeps members in the order they were parsed, so comparing with a list also pins the
// order of the keys in the answer.
Texts MemberNames(const rapidjson::Value& object)
{
    Texts names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

std::string PathParams(const std::string& path)
{
    // The path goes into the JSON unescaped, so it must not contain quotes or backslashes.
    return R"({"path":")" + path + R"("})";
}

std::string SparseFile(const fs::path& path, uintmax_t size)
{
    WriteFile(path);
    // Growing the file only sets its length. Where the file system supports holes, a file of 2 GiB
    // takes almost no disk space or time.
    fs::resize_file(path, size);
    return path.string();
}

std::vector<Finding> Findings(const rapidjson::Value& body)
{
    std::vector<Finding> findings;
    // A check without findings leaves the member out instead of sending an empty array; both read
    // as an empty list here. A test that cares about the difference checks HasMember itself.
    if (!body.HasMember("errorDetail")) {
        return findings;
    }
    for (const auto& item : body["errorDetail"].GetArray()) {
        EXPECT_EQ(MemberNames(item), (Texts{"layer", "error", "path", "message"}));
        findings.push_back({item["layer"].GetInt(), item["error"].GetInt(), item["path"].GetString(),
                            item["message"].GetString()});
    }
    return findings;
}

}  // namespace

TEST_F(GlobalCommandsEndToEnd, EmptyPathListsTheRoot)
{
    // A request without a path and one with an empty path have to give the same answer.
    for (const std::string& params : {std::string("{}"), PathParams("")}) {
        SCOPED_TRACE(params);
        const auto body = AskBody("files/get", params);
        EXPECT_EQ(MemberNames(body), (Texts{"path", "childrenFiles", "exist", "childrenFolders"}));
        EXPECT_STREQ(body["path"].GetString(), "");
        // False although the answer carries the root folder: the flag speaks of the requested
        // empty path, not of the entry listed under it.
        EXPECT_FALSE(body["exist"].GetBool());
        EXPECT_TRUE(body["childrenFiles"].Empty());
        ASSERT_EQ(body["childrenFolders"].Size(), 1u);
        const auto& root = body["childrenFolders"][0];
        EXPECT_EQ(MemberNames(root), (Texts{"name", "path", "childrenFiles", "childrenFolders"}));
        EXPECT_STREQ(root["name"].GetString(), "/");
        EXPECT_STREQ(root["path"].GetString(), "/");
    }
}

TEST_F(GlobalCommandsEndToEnd, FolderListsVisibleEntriesSortedByName)
{
    const std::string base = data.Path().string();
    // The names tell a sort that ignores case from one by bytes: the expected order is A, a1, b,
    // B2, where bytes would give A, B2, a1, b. The names starting with a dot must not show up.
    for (const char* name : {"b", "A", "a1", "B2", ".secret"}) {
        WriteFile(data / name, "x");
    }
    for (const char* name : {"zoo", "Yard", ".cache"}) {
        MakeFolder(data / name);
    }
    const auto body = AskBody("files/get", PathParams(base));
    EXPECT_TRUE(body["exist"].GetBool());
    EXPECT_EQ(body["path"].GetString(), base);
    EXPECT_EQ(Strings(body["childrenFiles"], "name"), (Texts{"A", "a1", "b", "B2"}));
    EXPECT_EQ(Strings(body["childrenFiles"], "path"), (Texts{base + "/A", base + "/a1", base + "/b", base + "/B2"}));
    EXPECT_EQ(MemberNames(body["childrenFiles"][0]), (Texts{"path", "name"}));
    EXPECT_EQ(Strings(body["childrenFolders"], "name"), (Texts{"Yard", "zoo"}));
    EXPECT_EQ(Strings(body["childrenFolders"], "path"), (Texts{base + "/Yard", base + "/zoo"}));
    EXPECT_TRUE(body["childrenFolders"][1]["childrenFiles"].Empty());
    EXPECT_TRUE(body["childrenFolders"][1]["childrenFolders"].Empty());
}

TEST_F(GlobalCommandsEndToEnd, FoldersThatCannotBeListedAnswerEmpty)
{
    const std::string base = data.Path().string();
    WriteFile(data / "inside", "x");
    struct Case {
        std::string path;
        bool exist;
    };
    // The flag does not say whether the folder is on disk: "/missing" gives true, while the path
    // through ".." gives false although it leads back to the existing folder. Relative paths and
    // those with dot parts give false; a missing path or a plain file gives true with empty lists.
    const std::vector<Case> cases = {
        {"relative/folder", false}, {base + "/./", false}, {base + "/../" + data.Path().filename().string(), false},
        {base + "/missing", true},  {base + "/inside", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        const auto body = AskBody("files/get", PathParams(item.path));
        EXPECT_EQ(body["path"].GetString(), item.path);
        EXPECT_EQ(body["exist"].GetBool(), item.exist);
        EXPECT_TRUE(body["childrenFiles"].Empty());
        EXPECT_TRUE(body["childrenFolders"].Empty());
    }
}

TEST_F(GlobalCommandsEndToEnd, FolderBeyondTheEntryCapAnswersEmptyWithOneWarning)
{
    // Lowers the limit to 3 so that a handful of files is enough to reach it. The id 900 is
    // written by hand and stays clear of the counter AskBody uses.
    const auto cap = Ask(R"({"id":900,"type":"request","moduleName":"globaltest","command":)"
                         R"("globaltest/setFolderEntryCap","params":{"cap":3}})");
    ASSERT_TRUE(cap["result"].GetBool());
    const std::string atCap = MakeFolder(data / "three");
    const std::string overCap = MakeFolder(data / "four");
    for (const char* name : {"1", "2", "3"}) {
        WriteFile(data / "three" / name, "x");
        WriteFile(data / "four" / name, "x");
    }
    // The fourth entry is a folder, so the test also shows that files and folders count together:
    // 3 files + 1 folder = 4, over the cap of 3. The other folder holds exactly 3 and is still
    // listed.
    MakeFolder(data / "four" / "sub");

    const auto listed = AskBody("files/get", PathParams(atCap));
    EXPECT_EQ(listed["childrenFiles"].Size(), 3u);
    EXPECT_EQ(LogCount(kTooManyEntries), 0u);

    const auto refused = AskBody("files/get", PathParams(overCap));
    EXPECT_TRUE(refused["exist"].GetBool());
    EXPECT_TRUE(refused["childrenFiles"].Empty());
    EXPECT_TRUE(refused["childrenFolders"].Empty());
    // The warning may reach the log after the answer has arrived, so wait for it before counting.
    EXPECT_TRUE(server.WaitForLog(kTooManyEntries));
    EXPECT_EQ(LogCount(kTooManyEntries), 1u);
}

TEST_F(GlobalCommandsEndToEnd, ValidityCheckReportsEveryFindingInWalkOrder)
{
    const std::string root = MakeFolder(data / "run");
    const std::string groupWritable = WriteFile(data / "run" / "a_notes.txt", "x", fs::perms(0664));
    const std::string fifo = (data / "run" / "b_pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // One byte over the limit is reported, while e_at_limit.csv below, with exactly 2 GiB, must
    // not be.
    const std::string bigCsv = SparseFile(data / "run" / "c_kernels.csv", 2 * kGiB + 1);
    MakeFolder(data / "run" / "d");
    SparseFile(data / "run" / "d" / "e_at_limit.csv", 2 * kGiB);
    const std::string deepWritable = WriteFile(data / "run" / "d" / "f_trace.json", "[]", fs::perms(0666));
    // Writable by everyone, yet absent from the expected findings: hidden entries are skipped.
    WriteFile(data / "run" / ".hidden", "x", fs::perms(0666));
    std::string tooLong = data.Path().string();
    // Each pass adds a slash and 200 characters, so the loop ends at the first length above 4096
    // bytes, with no single name longer than 200.
    while (tooLong.size() <= 4096) {
        tooLong += "/" + std::string(200, 'x');
    }

    // The number 7 among the paths is passed over without a finding of its own.
    const auto body = AskBody("files/checkProjectValid",
                              R"({"projectName":"p","dataPath":[")" + root + R"(", 7, ")" + tooLong + R"("]})");
    // The overall result is 2 although one of the findings carries error 3.
    EXPECT_EQ(body["result"].GetInt(), 2);
    // The first number is the depth: 0 for a path given in the request, 1 for entries of "run", 2
    // for those inside "d". The overlong path comes first although it was sent last, ahead of what
    // the walk through "run" finds. Within a folder the findings follow the names, hence the
    // letters a to f.
    const std::vector<Finding> expected = {
        {0, 2, tooLong, "path is longer than 4096 bytes"},
        {1, 2, groupWritable, "path is writable by group or others (refused in strict mode)"},
        {1, 2, fifo, "path is neither a regular file nor a folder"},
        {1, 3, bigCsv, "The file size exceeds the limit."},
        {2, 2, deepWritable, "path is writable by group or others (refused in strict mode)"},
    };
    EXPECT_EQ(Findings(body), expected);
}

TEST_F(GlobalCommandsEndToEnd, ValidityCheckAsksTheProjectExplorerOncePathsPass)
{
    // Resolves links in the temporary folder's own path, so the text stored for "held" and sent in
    // the requests has none left in it.
    const std::string folder = fs::canonical(MakeFolder(data / "clean")).string();
    WriteFile(data / "clean" / "trace.json", "[]");
    // Opens the backend's own database file, so the project saved here is one the server can find.
    ProjectExplorerManager store(DatabaseFile().string());
    auto held = Project("held", folder, 0, File(folder, 0, folder));
    ASSERT_TRUE(store.SaveProjectExplorerInfo(held, false));

    struct Case {
        std::string params;
        int result;
        std::vector<Finding> findings;
    };
    // A stored project asked for with its own folder gives 4, a new name 0 and an empty name -1,
    // all without findings. When no text path is left, whether the list holds only numbers or is
    // missing, the result is 6, even for "held": paths are judged before the project is looked up.
    const std::vector<Case> cases = {
        {R"({"projectName":"held","dataPath":[")" + folder + R"("]})", 4, {}},
        {R"({"projectName":"fresh","dataPath":[")" + folder + R"("]})", 0, {}},
        {R"({"projectName":"","dataPath":[")" + folder + R"("]})", -1, {}},
        {R"({"projectName":"held","dataPath":[1, 2]})", 6, {{0, 6, "", "File not exist."}}},
        {R"({})", 6, {{0, 6, "", "File not exist."}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.params);
        const auto body = AskBody("files/checkProjectValid", item.params);
        EXPECT_EQ(body["result"].GetInt(), item.result);
        EXPECT_EQ(body.HasMember("errorDetail"), !item.findings.empty());
        EXPECT_EQ(Findings(body), item.findings);
    }
}

TEST_F(GlobalCommandsEndToEnd, RenameDeleteAndClearLeaveExactlyTheRowsTheyShould)
{
    ProjectExplorerManager store(DatabaseFile().string());
    // A small tree: the job at the top, one cluster below it and two ranks below that. Deleting
    // the ranks one at a time shows when the upper nodes go as well.
    auto job = Project("alpha", "/data/job", 6, File("/data/job", 0, "/data/job", 6),
                       File("/data/job/cluster", 1, "/data/job/cluster", 6),
                       File("/data/job/cluster/rank0", 3, "/data/job/cluster/rank0", 6),
                       File("/data/job/cluster/rank1", 3, "/data/job/cluster/rank1", 6));
    auto single = Project("beta", "/data/one.db", 0, File("/data/one.db", 3, "/data/one.db"));
    auto trace = Project("gamma", "/data/t.json", 5, File("/data/t.json", 5, "/data/t.json", 5));
    for (auto* project : {&job, &single, &trace}) {
        ASSERT_TRUE(store.SaveProjectExplorerInfo(*project, false));
    }
    const std::string projects = "SELECT projectName FROM project_explorer";
    const std::string files = "SELECT parseFilePath FROM parse_file_info";

    // Rename: every entry of the old name, and nothing else.
    AskBody("files/updateProjectExplorer", R"({"oldProjectName":"beta","newProjectName":"bravo"})");
    EXPECT_EQ(Column(projects), (Texts{"alpha", "bravo", "gamma"}));
    // The new name is missing, so the request is refused. Ask is used directly because AskBody
    // would count the refusal as a failure.
    auto refused = Ask(GlobalRequest(++lastId, "files/updateProjectExplorer", R"({"oldProjectName":"bravo"})"));
    EXPECT_FALSE(refused["result"].GetBool());
    EXPECT_EQ(refused["error"]["code"].GetInt(), 9999);
    EXPECT_STREQ(refused["error"]["message"].GetString(),
                 "Failed to rename the project: both the old and the new project name must be given.");
    // A failed edit still carries a body, an empty object, so a reader can rely on the member
    // being there.
    EXPECT_TRUE(refused["body"].IsObject() && refused["body"].ObjectEmpty());

    // Deleting one rank keeps the project and the nodes that still hold a rank.
    AskBody("files/deleteProjectExplorer", R"({"projectName":"alpha","dataPath":["/data/job/cluster/rank0"]})");
    EXPECT_EQ(Column(projects), (Texts{"alpha", "bravo", "gamma"}));
    EXPECT_EQ(Column(files), (Texts{"/data/job", "/data/job/cluster", "/data/job/cluster/rank1", "/data/one.db",
                                    "/data/t.json"}));
    // Deleting the last rank takes the emptied cluster and project node, and the entry.
    AskBody("files/deleteProjectExplorer", R"({"projectName":"alpha","dataPath":["/data/job/cluster/rank1"]})");
    EXPECT_EQ(Column(projects), (Texts{"bravo", "gamma"}));
    EXPECT_EQ(Column(files), (Texts{"/data/one.db", "/data/t.json"}));

    // Clearing a project that is not open; the listing shows what is left.
    AskBody("files/clearProjectExplorer", R"({"projectNameList":["gamma"]})", "bravo");
    EXPECT_EQ(Column(projects), Texts{"bravo"});
    EXPECT_EQ(Column(files), Texts{"/data/one.db"});
    // Asks the backend as well as the file, so a listing that still showed removed projects would
    // be noticed.
    const auto listing = AskBody("files/getProjectExplorer", "{}");
    const auto& list = listing["projectDirectoryList"];
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_STREQ(list[0]["projectName"].GetString(), "bravo");
    EXPECT_STREQ(list[0]["fileName"][0].GetString(), "/data/one.db");

    // Clearing with no list removes everything.
    AskBody("files/clearProjectExplorer", "{}", "bravo");
    EXPECT_TRUE(Column(projects).empty());
    EXPECT_TRUE(Column(files).empty());
    EXPECT_TRUE(AskBody("files/getProjectExplorer", "{}")["projectDirectoryList"].Empty());
}

// A system database that refuses every change of its project rows (here by triggers): each
// edit fails, saying which edit and where to look, and the backend goes on answering.
TEST_F(GlobalCommandsEndToEnd, EditsTheSystemDatabaseRefusesSayWhy)
{
    ProjectExplorerManager store(DatabaseFile().string());
    auto single = Project("beta", "/data/one.db", 0, File("/data/one.db", 3, "/data/one.db"));
    ASSERT_TRUE(store.SaveProjectExplorerInfo(single, false));
    AskBody("files/getProjectExplorer", "{}");  // the backend's connection is open
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(DatabaseFile().c_str(), &raw), SQLITE_OK);
    // The backend has the same file open; wait up to ten seconds for a lock instead of failing at
    // once with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 10000);
    // Triggers are stored in the database file, so they also act on the backend's connection.
    // RAISE(ABORT) undoes the statement that fired it and returns an error. The update trigger
    // stops the rename, the delete trigger the other edits; both need a matching row to fire,
    // which is why "beta" is stored first.
    const char* refuse = "CREATE TRIGGER refuse_update BEFORE UPDATE ON project_explorer "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                         "CREATE TRIGGER refuse_delete BEFORE DELETE ON project_explorer "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    // A soft check, so that the connection is closed below even when creating the triggers fails.
    EXPECT_EQ(sqlite3_exec(raw, refuse, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    const std::string cause = ": the system database could not be written (the backend log says why).";
    struct Case {
        std::string command;
        std::string params;
        std::string message;
    };
    // Removing the only data file of "beta" would also remove its project row, so this edit runs
    // into the delete trigger like the removal of the whole project.
    const std::vector<Case> cases = {
        {"files/updateProjectExplorer", R"({"oldProjectName":"beta","newProjectName":"bravo"})",
         "Failed to rename the project 'beta' to 'bravo'" + cause},
        {"files/deleteProjectExplorer", R"({"projectName":"beta"})", "Failed to remove the project 'beta'" + cause},
        {"files/deleteProjectExplorer", R"({"projectName":"beta","dataPath":["/data/one.db"]})",
         "Failed to remove data files of the project 'beta'" + cause},
        {"files/clearProjectExplorer", R"({"projectNameList":["beta"]})",
         "Failed to clear the project explorer" + cause},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.command + " " + item.params);
        const auto answer = Ask(GlobalRequestIn("other", ++lastId, item.command, item.params));
        EXPECT_EQ(answer["requestId"].GetInt(), lastId);
        ASSERT_FALSE(answer["result"].GetBool());
        EXPECT_EQ(answer["error"]["code"].GetInt(), 9999);
        EXPECT_EQ(answer["error"]["message"].GetString(), item.message);
        EXPECT_TRUE(answer["body"].IsObject() && answer["body"].ObjectEmpty());
    }
    // After four refused edits the row is still there under its old name.
    EXPECT_EQ(Column("SELECT projectName FROM project_explorer"), Texts{"beta"});
    EXPECT_TRUE(Ask(GlobalRequest(++lastId, "heartCheck", "{}"))["result"].GetBool());
}

TEST_F(GlobalCommandsEndToEnd, BaselineChoicesAnswerWithTheirOutcome)
{
    ProjectExplorerManager store(DatabaseFile().string());
    auto current = Project("cur", "/runs/cur", 3, File("/runs/cur", 0, "/runs/cur", 3),
                           File("/runs/cur/cluster", 1, "/runs/cur/cluster", 3));
    auto database = Project("db", "/runs/db", 0, File("/runs/db/a.db", 3, "/runs/db/a.db"));
    auto cluster = Project("jobs", "/runs/jobs", 3, File("/runs/jobs", 0, "/runs/jobs", 3),
                           File("/runs/jobs/cluster", 1, "/runs/jobs/cluster", 3));
    // With "cur" of type 3 open, "jobs" of the same type can be compared, while "db" of type 0
    // cannot.
    for (auto* project : {&current, &database, &cluster}) {
        ASSERT_TRUE(store.SaveProjectExplorerInfo(*project, false));
    }
    struct Case {
        std::string params;
        bool result;
        std::string errorMessage;
        bool isCluster;
    };
    // Three outcomes: missing parameters or an unknown project fail, a pair of types that don't
    // match succeeds with a reason in errorMessage, and a cluster succeeds with no message. A
    // front end that looks at `result` alone would take the second for a baseline that was set.
    const std::vector<Case> cases = {
        {"{}", false, "Set baseline failed, project name or filepath can't be empty!", false},
        {R"({"projectName":"db"})", false, "Set baseline failed, project name or filepath can't be empty!", false},
        {R"({"projectName":"nope","filePath":"/runs/nope"})", false,
         "The project does not exist, baseline setting failed.", false},
        {R"({"projectName":"db","filePath":"/runs/db/a.db"})", true,
         "Comparison is not allowed for different data types.", false},
        {R"({"projectName":"jobs","filePath":"/runs/jobs/cluster","baselineClusterPath":"/runs/jobs/cluster",)"
         R"("currentClusterPath":"/runs/cur/cluster"})",
         true, "", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.params);
        const auto answer = Ask(GlobalRequestIn("cur", ++lastId, "global/setBaseline", item.params));
        EXPECT_EQ(answer["requestId"].GetInt(), lastId);
        EXPECT_EQ(answer["result"].GetBool(), item.result);
        if (!item.result) {
            // The reason in the message as well as in the body the front end has always read.
            EXPECT_EQ(answer["error"]["code"].GetInt(), 9999);
            EXPECT_EQ(answer["error"]["message"].GetString(), item.errorMessage);
        }
        const auto& body = answer["body"];
        // The same eight keys in the same order for every outcome, failures included.
        EXPECT_EQ(MemberNames(body), (Texts{"rankId", "cardId", "host", "cardName", "isCluster", "errorMessage",
                                            "dbPath", "isFtrace"}));
        EXPECT_EQ(body["errorMessage"].GetString(), item.errorMessage);
        EXPECT_EQ(body["isCluster"].GetBool(), item.isCluster);
        EXPECT_FALSE(body["isFtrace"].GetBool());
        // Empty for the accepted cluster too: of the answer's fields, only isCluster tells it
        // apart.
        for (const char* key : {"rankId", "cardId", "host", "cardName", "dbPath"}) {
            EXPECT_STREQ(body[key].GetString(), "") << key;
        }
    }

    // Cancelling succeeds with no parameters at all, and also for a path that was never set as the
    // baseline.
    for (const std::string& params : {std::string("{}"), std::string(R"({"projectName":"cur","filePath":"/x"})")}) {
        const auto cancelled = AskBody("global/cancelBaseline", params, "cur");
        EXPECT_TRUE(cancelled.IsObject() && cancelled.ObjectEmpty());
    }
}

// Starts its own server because the fixture's strict one would not follow links.
TEST(GlobalValidityCheckWithLinks, LinksBackUpTheTreeDoNotHoldUpTheServer)
{
    // Declared before the server: removed once the server has stopped writing into it.
    TempDir data("pendrask-e2e");
    // What the shell runs: links are followed.
    ServerProcess server({"--notStrict"});
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    const std::string root = MakeFolder(data / "run");
    MakeFolder(data / "run" / "inner");
    WriteFile(data / "run" / "inner" / "trace.json", "[]");
    // A relative link target is resolved from the folder holding the link, so "up" leads from
    // "inner" to "run". "abs" reaches the same folder by its full path. Followed without a check,
    // either one would make the walk go round in circles.
    fs::create_directory_symlink("..", data / "run" / "inner" / "up");
    fs::create_directory_symlink(root, data / "run" / "inner" / "abs");
    WsTestClient client;
    // 101 is the HTTP status for switching protocols, meaning the WebSocket handshake was
    // accepted.
    ASSERT_EQ(client.Connect(server.Port()), 101);

    // As many at once as would have filled every pool thread.
    constexpr int kRequests = 16;
    const std::string params = R"({"projectName":"p","dataPath":[")" + root + R"("]})";
    for (int id = 1; id <= kRequests; ++id) {
        // All requests are sent before any answer is read, so they are pending at the same time.
        // The heartCheck sent after them gets its answer only if the checks leave the server able
        // to work.
        ASSERT_TRUE(client.SendText(GlobalRequest(id, "files/checkProjectValid", params)));
    }
    ASSERT_TRUE(client.SendText(GlobalRequest(kRequests + 1, "heartCheck")));
    const std::string kLink = "The path is a link to a folder that was already checked.";
    // Both links lie in "inner" and so have depth 2, with "abs" before "up" by name. The ordinary
    // trace.json gives no finding.
    const std::vector<Finding> expected = {{2, 2, root + "/inner/abs", kLink}, {2, 2, root + "/inner/up", kLink}};
    // Answers may come back in any order, so they are matched by id. A set also keeps a repeated
    // answer from hiding a missing one.
    std::set<int> answered;
    // Runs 17 times, for the 16 checks and the heartCheck. Its id, 17, has no findings to compare
    // and is only counted.
    for (int i = 0; i <= kRequests; ++i) {
        const auto answer = ParseJson(client.ReceiveText());
        ASSERT_TRUE(answer.IsObject()) << "answer " << i;
        const int requestId = answer["requestId"].GetInt();
        answered.insert(requestId);
        if (requestId <= kRequests) {
            EXPECT_EQ(answer["body"]["result"].GetInt(), 2);
            EXPECT_EQ(Findings(answer["body"]), expected);
        }
    }
    EXPECT_EQ(answered.size(), static_cast<size_t>(kRequests + 1));
}
