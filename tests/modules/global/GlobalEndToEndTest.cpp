// The global module as the front end meets it: the real backend over the WebSocket.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/JsonUtil.h"
#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WsTestClient.h"

using Vorn::Module::Global::ProjectExplorerManager;
using Vorn::Test::ServerProcess;
using Vorn::Test::TempDir;
using Vorn::Test::WsTestClient;
using namespace Vorn::Test::Global;

namespace {

using GlobalEndToEnd = GlobalServerTest;

// The items are copied in array order, so callers can check order as well as content. The argument
// must be a JSON array of texts, because rapidjson's GetArray and GetString assert on other types.
std::vector<std::string> Strings(const rapidjson::Value& array)
{
    std::vector<std::string> texts;
    for (const auto& item : array.GetArray()) {
        texts.emplace_back(item.GetString());
    }
    return texts;
}

// rapidjson walks an object's members in the order they stand in the text, so comparing this list
// also pins down the order in which the backend writes them, not just which members exist.
std::vector<std::string> MemberNames(const rapidjson::Value& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

}  // namespace

TEST_F(GlobalEndToEnd, HeartCheckIsAnsweredWithTheBaseFieldsOnly)
{
    // The desktop shell's own probe, byte for byte, then variants of "params".
    const std::vector<std::string> requests = {
        R"({"id":1,"type":"request","moduleName":"global","command":"heartCheck","params":{}})",
        R"({"id":2,"type":"request","moduleName":"global","command":"heartCheck"})",
        R"({"id":3,"type":"request","moduleName":"global","command":"heartCheck","params":"x"})",
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        // The loop runs the same checks for each text; the trace adds the request at hand to a
        // failure message.
        SCOPED_TRACE(requests[i]);
        const auto answer = Ask(requests[i]);
        // The member reads below need an object, since rapidjson asserts when operator[] is used
        // on another type; the ASSERT ends the test first.
        ASSERT_TRUE(answer.IsObject());
        EXPECT_STREQ(answer["type"].GetString(), "response");
        EXPECT_STREQ(answer["moduleName"].GetString(), "global");
        EXPECT_STREQ(answer["command"].GetString(), "heartCheck");
        // The ids in the texts start at 1 while the index starts at 0, so requests[0] must come
        // back with requestId 1.
        EXPECT_EQ(answer["requestId"].GetInt(), static_cast<int>(i + 1));
        EXPECT_TRUE(answer["result"].GetBool());
        EXPECT_FALSE(answer.HasMember("error"));
        EXPECT_FALSE(answer.HasMember("body"));
    }
}

TEST_F(GlobalEndToEnd, ModuleConfigOfTheSystemsOwnPluginsIsEmpty)
{
    const auto answer = Ask(GlobalRequest(5, "moduleConfig/get"));
    ASSERT_TRUE(answer.IsObject());
    EXPECT_STREQ(answer["command"].GetString(), "moduleConfig/get");
    EXPECT_EQ(answer["requestId"].GetInt(), 5);
    EXPECT_TRUE(answer["result"].GetBool());
    // The body must carry the array even when it has nothing to hold. Checking the type first
    // matters because Size() asserts on a value that is no array.
    ASSERT_TRUE(answer["body"]["configs"].IsArray());
    EXPECT_EQ(answer["body"]["configs"].Size(), 0u);
}

// An id that is no 32-bit integer cannot be named in an answer: such a request stays
// unanswered, with its log line (a refused request with a usable id is answered, failed).
// Base fields the readers refuse are logged with the reader's own text; a request whose id is
// a text or a number that is no 32-bit integer is answered, failed, with that id as it came,
// one whose id is neither gets nothing.
TEST_F(GlobalEndToEnd, BrokenBaseFieldsAreLoggedAndAnsweredWhenTheyCarryAnId)
{
    struct Case {
        std::string message;
        std::string logged;
        std::string answeredId;  // as the failed answer writes it; empty: no answer
    };
    // Each of the three ids fails the integer check in another way: a text, a fraction and an
    // array. Only the first two can be repeated in an answer, so the array's row has an empty
    // answeredId.
    const std::vector<Case> cases = {
        {R"({"id":"x","moduleName":"global","command":"heartCheck"})",
         "Dispatch failed requests, detail: Failed to set request base info, command is: heartCheck", R"("x")"},
        // The shared reader names its own command, also for the module configuration.
        {R"({"id":1.5,"moduleName":"global","command":"moduleConfig/get"})",
         "Dispatch failed requests, detail: Failed to set request base info, command is: heartCheck", "1.5"},
        {R"({"id":[],"moduleName":"global","command":"files/getProjectExplorer"})",
         "Dispatch failed requests, detail: Failed to set request project explorer get info, command is: "
         "files/getProjectExplorer",
         ""},
    };
    // The valid requests that follow the broken ones get 101, 102 and 103, which none of the
    // broken messages use, so an answer can be matched to its request.
    int id = 100;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.message);
        // Ask takes the next answer off the socket, so it fits only the rows that are answered.
        // For the others the message is just sent, and the valid request after it shows that no
        // answer came in between.
        if (!item.answeredId.empty()) {
            const auto refusal = Ask(item.message);
            ASSERT_TRUE(refusal.IsObject());
            std::string answeredId;
            // Writing the id back as JSON compares value and type in one step: a text id keeps its
            // quotes and gives "x" with them, while the number gives 1.5 without.
            Vorn::JsonUtil::WriteCompact(refusal["requestId"], answeredId);
            EXPECT_EQ(answeredId, item.answeredId);
            EXPECT_FALSE(refusal["result"].GetBool());
        } else {
            ASSERT_TRUE(client.SendText(item.message));
        }
        // The next answer is the one for the valid request that follows.
        const auto answer = Ask(GlobalRequest(++id, "heartCheck"));
        ASSERT_TRUE(answer.IsObject());
        // Had the request with the array id been answered after all, Ask would have returned that
        // answer here and the id would not be 103.
        EXPECT_EQ(answer["requestId"].GetInt(), id);
        // The log is written by another process, so the test waits for the line instead of reading
        // the log once.
        EXPECT_TRUE(server.WaitForLog(item.logged)) << server.ReadLog();
    }
}

TEST_F(GlobalEndToEnd, ProjectExplorerOfAFreshBackendIsEmpty)
{
    const auto answer = Ask(GlobalRequest(9, "files/getProjectExplorer"));
    ASSERT_TRUE(answer.IsObject());
    EXPECT_TRUE(answer["result"].GetBool());
    // An empty store is answered with an empty list, not with a missing member or a failure, so
    // the front end can read the list in the same way in both cases.
    ASSERT_TRUE(answer["body"]["projectDirectoryList"].IsArray());
    EXPECT_EQ(answer["body"]["projectDirectoryList"].Size(), 0u);
}

TEST_F(GlobalEndToEnd, StoredProjectsAreListedGroupedByNameWithNestedNodes)
{
    // Another connection to the backend's own system database, as an import would leave it.
    ProjectExplorerManager store((server.LogFolder() / "system_memory.db").string());
    // The third argument is the subId. Here each subId extends the one before it by a folder, and
    // the answer is expected to nest the nodes in that way: job, then cluster, then rank0.
    auto root = File("/data/job", 0, "/data/job", 6);
    auto cluster = File("/data/job/cluster", 1, "/data/job/cluster", 6);
    auto rank = File("/data/job/cluster/rank0", 3, "/data/job/cluster/rank0", 6);
    // The path mixes both kinds of separator and the subId lies under none of the other nodes.
    // This one entry therefore checks the top-level placement and the cut of fileDir to "rank1".
    auto loose = File("C:\\other/rank1", 6, "/elsewhere/rank1", 6);
    // File() sets none of these four fields, so they are filled in by hand on the one node whose
    // complete output is checked at the end.
    rank->rankId = "0";
    rank->host = "node-a";
    rank->deviceId = "3";
    rank->clusterPath = "/data/job/cluster";
    auto project = Project("b", "/data/job", 6, root, cluster, rank, loose);
    ASSERT_TRUE(store.SaveProjectExplorerInfo(project, false));
    // Both entries are named "a" but have different fileName values, so they are stored as two
    // entries and must be merged when the list is built.
    auto firstA = Project("a", "/x/1", 5, File("/x/1/t.json", 5, "/x/1/t.json", 5));
    auto secondA = Project("a", "/x/2", 5, File("/x/2/u.json", 5, "/x/2/u.json", 5));
    // "ab" and "B" test the sort order: in bytes, "B" (0x42) comes before "a" (0x61), and "a"
    // comes before the longer "ab".
    auto other = Project("ab", "/y", 0, File("/y", 0, "/y"));
    auto upper = Project("B", "/z", 0, File("/z/q", 7, "/z/q"));
    // The list holds pointers because an initializer list of the entries themselves would copy
    // them, and the copies would be const.
    for (auto* entry : {&firstA, &secondA, &other, &upper}) {
        ASSERT_TRUE(store.SaveProjectExplorerInfo(*entry, false));
    }
    auto noFiles = Project("c", "/w", 0);
    ASSERT_TRUE(store.SaveProjectExplorerInfo(noFiles, false));

    const auto answer = Ask(GlobalRequest(11, "files/getProjectExplorer"));
    ASSERT_TRUE(answer.IsObject());
    ASSERT_TRUE(answer["result"].GetBool());
    const auto& list = answer["body"]["projectDirectoryList"];
    // Six entries were saved. The two named "a" become one item and "c" drops out, which leaves 6
    // - 1 - 1 = 4.
    ASSERT_EQ(list.Size(), 4u) << "\"c\" has no parse files and is not listed";
    std::vector<std::string> names;
    for (const auto& item : list.GetArray()) {
        names.emplace_back(item["projectName"].GetString());
        EXPECT_EQ(MemberNames(item), (std::vector<std::string>{"projectName", "fileName", "children"}));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));

    const auto& upperItem = list[0];
    EXPECT_EQ(Strings(upperItem["fileName"]), std::vector<std::string>{"/z/q"});
    EXPECT_STREQ(upperItem["children"][0]["type"].GetString(), "");  // code 7 has no word

    // Two entries of one name: one item, the entries' files and nodes one after the other.
    const auto& merged = list[1];
    std::vector<std::string> mergedFiles = Strings(merged["fileName"]);
    // The test does not fix which of the two "a" entries comes first, so the paths are sorted
    // before they are compared. The check of the first file against the first child then makes
    // sure that files and nodes follow the same order.
    std::sort(mergedFiles.begin(), mergedFiles.end());
    EXPECT_EQ(mergedFiles, (std::vector<std::string>{"/x/1/t.json", "/x/2/u.json"}));
    ASSERT_EQ(merged["children"].Size(), 2u);
    EXPECT_EQ(Strings(merged["fileName"])[0], merged["children"][0]["filePath"].GetString());

    EXPECT_EQ(list[2]["fileName"].Size(), 0u) << "a project node is no data file";

    const auto& nested = list[3];
    // Four nodes were saved under "b" but only two count as data files: the nodes of type 0 and 1
    // are left out, those of type 3 and 6 are listed.
    EXPECT_EQ(Strings(nested["fileName"]), (std::vector<std::string>{"/data/job/cluster/rank0", "C:\\other/rank1"}));
    const auto& top = nested["children"];
    ASSERT_EQ(top.Size(), 2u);
    EXPECT_STREQ(top[0]["type"].GetString(), "PROJECT");
    EXPECT_STREQ(top[1]["type"].GetString(), "RANK") << "a node outside every folder stays at the top";
    EXPECT_STREQ(top[1]["fileDir"].GetString(), "rank1");
    const auto& clusterNode = top[0]["children"][0];
    EXPECT_STREQ(clusterNode["type"].GetString(), "CLUSTER");
    const auto& rankNode = clusterNode["children"][0];
    // Comparing the whole list of names fails on a missing member, an extra one or a changed
    // order. A leaf such as this still has its "children", as an empty array.
    EXPECT_EQ(MemberNames(rankNode), (std::vector<std::string>{"clusterPath", "rankId", "host", "filePath", "type",
                                                               "deviceId", "fileDir", "projectType", "children"}));
    EXPECT_STREQ(rankNode["clusterPath"].GetString(), "/data/job/cluster");
    EXPECT_STREQ(rankNode["rankId"].GetString(), "0");
    EXPECT_STREQ(rankNode["host"].GetString(), "node-a");
    EXPECT_STREQ(rankNode["filePath"].GetString(), "/data/job/cluster/rank0");
    EXPECT_STREQ(rankNode["type"].GetString(), "RANK");
    EXPECT_STREQ(rankNode["deviceId"].GetString(), "3");
    EXPECT_STREQ(rankNode["fileDir"].GetString(), "rank0");
    EXPECT_EQ(rankNode["projectType"].GetInt64(), 6);
    EXPECT_TRUE(rankNode["children"].IsArray() && rankNode["children"].Empty());
}

// This is a plain TEST because it needs two server runs on one folder, while the fixture starts a
// single server of its own.
TEST(GlobalStartup, StartupFolderIsRecordedAndListedAfterARestart)
{
    TempDir folder("pendrask-global");
    const std::filesystem::path data = folder / "profiling-run";
    std::filesystem::create_directory(data);
    const std::filesystem::path database = folder / "log" / "system_memory.db";
    {
        // The inner scope destroys the first process before the second starts. What the second one
        // lists must therefore come from the database file, not from memory.
        ServerProcess first(folder.Path(), std::vector<std::string>{"--startupPath=" + data.string()});
        ASSERT_TRUE(first.IsListening()) << first.ReadLog();
        ASSERT_TRUE(std::filesystem::exists(database));
        // SQLite leaves user_version to the application and it is 0 in a new file, so this value
        // shows that the backend has set it. QueryNumber gives -1 when the file cannot be read.
        EXPECT_EQ(QueryNumber(database, "PRAGMA user_version;"), 2026102317);
        // The folder's full path serves as both project name and file name. Asking for a count of
        // exactly 1 catches a missing row as well as a double one.
        EXPECT_EQ(QueryNumber(database, "SELECT count(*) FROM project_explorer WHERE projectName = '" +
                                            data.string() + "' AND fileName = '" + data.string() +
                                            "' AND projectType = 0 AND importType = 'import';"),
                  1);
        EXPECT_EQ(QueryNumber(database, "SELECT count(*) FROM parse_file_info WHERE parseFilePath = '" +
                                            data.string() + "';"),
                  1);
    }
    // No startup path is passed this time, so the second run has no other source for the entry
    // than the stored one.
    ServerProcess second(folder.Path(), std::vector<std::string>{});
    ASSERT_TRUE(second.IsListening()) << second.ReadLog();
    WsTestClient client;
    // 101 is the HTTP status "Switching Protocols", the sign that the WebSocket handshake
    // succeeded.
    ASSERT_EQ(client.Connect(second.Port()), 101);
    ASSERT_TRUE(client.SendText(GlobalRequest(1, "files/getProjectExplorer")));
    const auto answer = ParseJson(client.ReceiveText());
    ASSERT_TRUE(answer.IsObject());
    const auto& list = answer["body"]["projectDirectoryList"];
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0]["projectName"].GetString(), data.string());
    // The only node is the folder itself, recorded as a project node, so it appears among the
    // children but not among the data files.
    EXPECT_EQ(list[0]["fileName"].Size(), 0u);
    ASSERT_EQ(list[0]["children"].Size(), 1u);
    EXPECT_EQ(list[0]["children"][0]["filePath"].GetString(), data.string());
    EXPECT_STREQ(list[0]["children"][0]["type"].GetString(), "PROJECT");
    EXPECT_STREQ(list[0]["children"][0]["fileDir"].GetString(), "profiling-run");
}

TEST(GlobalStartup, MissingStartupFolderRecordsNothing)
{
    TempDir folder("pendrask-global");
    ServerProcess server(folder.Path(), std::vector<std::string>{"--startupPath=" + (folder / "absent").string()});
    // A startup path that does not exist must not keep the server from starting, so this is
    // checked before the missing database is taken as a result.
    ASSERT_TRUE(server.IsListening()) << server.ReadLog();
    // The system database is opened on first use only, and nothing used it.
    EXPECT_FALSE(std::filesystem::exists(folder / "log" / "system_memory.db"));
}
