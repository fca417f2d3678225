// "import/action" of ftrace databases and PyTorch traces over the WebSocket.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/project/ProjectParsers.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceDbBuilder.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

using Vorn::Test::ReceiveMessagesUntil;
using Vorn::Test::ReceiveResponse;
using Vorn::Test::RequestJson;

// Runs a server process for each test, sends it import requests through a WebSocket client and
// compares the replies, the later events and the databases on disk. The fixture starts the server
// and connects; its helpers build ftrace databases and can enter a folder of them in the server's
// project store, which has to happen before the request that names the project. A test reads the
// reply first and then collects messages up to a closing event, because parsing is reported after
// the reply. Row counts are read straight from the database files at the end.
constexpr const char* SMALL_TRACE =
    R"({"traceEvents":[)"
    R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}},)"
    R"({"ph":"X","name":"first","pid":1,"tid":2,"ts":10,"dur":5},)"
    R"({"ph":"X","name":"second","pid":1,"tid":2,"ts":20,"dur":5}]})";

// Builds the body by joining strings, without escaping, so names and paths must hold no quotes or
// backslashes. An empty path still gives an array with one entry: ("sixteen", "", 0) becomes
// {"projectName":"sixteen","path":[""],"projectAction":0}.
std::string ImportParams(const std::string& projectName, const std::string& path, int action)
{
    return R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("],"projectAction":)" +
           std::to_string(action) + "}";
}

std::vector<std::string> SuccessCards(const std::vector<Vorn::Test::NamedMessage>& messages)
{
    return Vorn::Test::BackendSession::Cards(messages);
}

class FtracePytorchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a server
        // that did not start.
        ASSERT_TRUE(server.IsListening()) << server.ReadLog();
        // 101 is the HTTP status "Switching Protocols", with which a server accepts a WebSocket
        // handshake.
        ASSERT_EQ(client.Connect(server.Port()), 101);
    }

    // `count` ftrace databases in a new folder, sorted by path.
    std::vector<std::string> MakeFtraceFolder(const std::filesystem::path& folder, int count)
    {
        std::vector<std::string> paths;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            const auto path = folder / ("rank" + std::to_string(i) + "_ftrace_data.db");
            // The sample rows include four slices, the count that later tests read back to see
            // that an import kept the rows.
            Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql("PRAGMA user_version = 0;").Build(path);
            paths.push_back(path.string());
        }
        // Sorting is by text, not by number: '0' comes before '_', so rank10 to rank15 stand
        // between rank0 and rank1. The tests compare whole lists, so the order matters.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Stores the folder as an ftrace project, as an import of it leaves the entry; a
    // re-import then parses it.
    void StoreFtraceProject(const std::string& name, const std::filesystem::path& folder)
    {
        Vorn::Module::ProjectParserFtrace parser;
        Vorn::Module::Global::ProjectExplorerInfo project;
        project.projectName = name;
        project.fileName = folder.string();
        // The type is worked out from the folder by the parser itself, so the stored entry agrees
        // with what the parser recognises.
        project.projectType = parser.GetProjectType(project.fileName);
        project.importType = "import";
        std::string error;
        // Adds the files found in the folder to the project, so it must run before the project is
        // saved.
        Vorn::Module::ProjectParserFtrace::BuildFtraceParseFileInfos(project,
                                                                     parser.GetParseFiles(project.fileName, error));
        // Opens the project database in the running server's log folder from the test process; the
        // server then finds the entry by its project name.
        Vorn::Module::Global::ProjectExplorerManager store((server.LogFolder() / "system_memory.db").string());
        ASSERT_TRUE(store.SaveProjectExplorerInfo(project, false));
    }

    // Declared before the server: removed once the server has stopped writing into it.
    Vorn::Test::TempDir data{"pendrask-ftrace-pytorch"};
    Vorn::Test::ServerProcess server;
    // Declared after the server and so destroyed before it.
    Vorn::Test::WsTestClient client;
};

TEST_F(FtracePytorchEndToEnd, SixteenFtraceDatabasesAreParsedAtOnce)
{
    const auto folder = data.Path() / "sixteen";
    const auto paths = MakeFtraceFolder(folder, 16);
    StoreFtraceProject("sixteen", folder);
    // The path is empty and the action is 0, so the server has only the project name to find the
    // sixteen files by.
    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("sixteen", "", 0))));
    const auto reply = ReceiveResponse(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    ASSERT_TRUE((*reply)["result"].GetBool());
    const auto& body = (*reply)["body"];
    // Sixteen is the largest count tested that is parsed straight away; the next test shows that
    // seventeen is already pending.
    EXPECT_FALSE(body["isPending"].GetBool());
    ASSERT_EQ(body["result"].Size(), 16U);
    for (const auto& card : body["result"].GetArray()) {
        EXPECT_EQ(card["projectType"].GetInt(), 13);
        // An ftrace card has no separate rank number: its database path serves as its id, which is
        // why the tests compare cards with paths.
        EXPECT_STREQ(card["rankId"].GetString(), card["dbPath"].GetString());
    }
    const auto events = ReceiveMessagesUntil(client, "allPagesSuccess");
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    // The messages gathered up to the closing event must report every database, in the sorted
    // order of the paths.
    EXPECT_EQ(SuccessCards(events), paths);
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(paths.front(), "SELECT count(*) FROM slice").at(0), "4");
}

TEST_F(FtracePytorchEndToEnd, SeventeenFtraceDatabasesWaitForTheirCards)
{
    const auto folder = data.Path() / "seventeen";
    const auto paths = MakeFtraceFolder(folder, 17);
    StoreFtraceProject("seventeen", folder);
    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("seventeen", "", 0))));
    const auto reply = ReceiveResponse(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    const auto& body = (*reply)["body"];
    // Pending means that the reply lists all seventeen cards but their parsing waits for a
    // "parse/cards" request.
    EXPECT_TRUE(body["isPending"].GetBool());
    ASSERT_EQ(body["result"].Size(), 17U);
    EXPECT_EQ(body["result"][0]["projectType"].GetInt(), 13);

    // In text order the list starts rank0, rank10, rank11, rank12, rank13, so index 4 is the file
    // of rank13, not rank4.
    const std::string& card = paths[4];
    // The same string is sent as card and as database path, since the two are equal for ftrace.
    ASSERT_TRUE(client.SendText(RequestJson(2, "timeline", "parse/cards",
                                            R"({"cards":[")" + card + R"("],"dbPaths":[")" + card + R"("]})")));
    const auto events = ReceiveMessagesUntil(client, "parse/success");
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    // By the first success event, the requested card is the only one reported, so asking for one
    // does not start the others.
    EXPECT_EQ(SuccessCards(events), std::vector<std::string>{card});
}

TEST_F(FtracePytorchEndToEnd, SingleFtraceDatabaseImportsAsItsOwnCard)
{
    const auto paths = MakeFtraceFolder(data.Path() / "one", 1);
    // Here the path names the file itself and the action is 1, so no stored project is needed
    // beforehand.
    ASSERT_TRUE(client.SendText(RequestJson(1, "timeline", "import/action", ImportParams("one", paths[0], 1))));
    const auto reply = ReceiveResponse(client, "import/action");
    ASSERT_TRUE(reply.has_value()) << server.ReadLog();
    ASSERT_EQ((*reply)["body"]["result"].Size(), 1U);
    EXPECT_STREQ((*reply)["body"]["result"][0]["rankId"].GetString(), paths[0].c_str());
    const auto events = ReceiveMessagesUntil(client, "allPagesSuccess");
    ASSERT_FALSE(events.empty()) << server.ReadLog();
    EXPECT_EQ(SuccessCards(events), paths);
}

TEST_F(FtracePytorchEndToEnd, PytorchTraceFileAndFolderImportUnderTheirDatabases)
{
    const auto file = Vorn::Test::WriteFile(data.Path() / "file" / "step1.pt.trace.json", SMALL_TRACE);
    const auto folderTrace = Vorn::Test::WriteFile(data.Path() / "folder" / "run" / "rank0.pt.trace.json", SMALL_TRACE);
    struct Case {
        std::string name;
        std::string path;
        std::filesystem::path database;
    };
    // The expected database depends on what was chosen. For a file, its name up to the first dot
    // becomes a prefix: step1.pt.trace.json gives step1_ and so on. For a folder, the database has
    // no prefix and lies beside the trace found in the subfolder, not in the chosen folder.
    const std::vector<Case> cases{
        {"file", file, data.Path() / "file" / "step1_morvenic_plimset_data.db"},
        {"folder", (data.Path() / "folder").string(), data.Path() / "folder" / "run" / "morvenic_plimset_data.db"},
    };
    // Both cases share one connection, so the request id keeps counting across them.
    int id = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", ImportParams(c.name, c.path, 1))));
        const auto reply = ReceiveResponse(client, "import/action");
        ASSERT_TRUE(reply.has_value()) << server.ReadLog();
        ASSERT_TRUE((*reply)["result"].GetBool()) << c.name;
        const auto& cards = (*reply)["body"]["result"];
        ASSERT_EQ(cards.Size(), 1U) << c.name;
        EXPECT_EQ(cards[0]["projectType"].GetInt(), 14) << c.name;
        EXPECT_EQ(std::string(cards[0]["dbPath"].GetString()), c.database.string()) << c.name;
        // Waiting for the closing event keeps messages of this import out of the next case and
        // lets parsing finish before the rows are counted.
        const auto events = ReceiveMessagesUntil(client, "allPagesSuccess");
        ASSERT_FALSE(events.empty()) << server.ReadLog();
        EXPECT_EQ(SuccessCards(events).size(), 1U) << c.name;
        // The small trace holds three events, but the process name is metadata; the two with a
        // duration become slices.
        EXPECT_EQ(Vorn::Test::ReadSqlColumn(c.database, "SELECT count(*) FROM slice").at(0), "2") << c.name;
    }
}

// A second ftrace database chosen as the baseline of an imported one: its card is named after
// its path, and it is parsed with its rows kept.
TEST_F(FtracePytorchEndToEnd, FtraceDatabaseAsBaseline)
{
    // Both files are called rank0_ftrace_data.db and differ only in their folder, so a card named
    // by file name alone could not tell them apart.
    const auto current = MakeFtraceFolder(data.Path() / "cur", 1).front();
    const auto base = MakeFtraceFolder(data.Path() / "base", 1).front();
    int id = 0;
    // Both projects have to be imported before one can serve as the baseline of the other. Each
    // import is followed to its closing event before the next begins.
    for (const auto& [name, path] : {std::pair{std::string("base"), base}, std::pair{std::string("cur"), current}}) {
        ASSERT_TRUE(client.SendText(RequestJson(++id, "timeline", "import/action", ImportParams(name, path, 1), name)));
        ASSERT_TRUE(ReceiveResponse(client, "import/action").has_value()) << server.ReadLog();
        ASSERT_FALSE(ReceiveMessagesUntil(client, "allPagesSuccess").empty()) << server.ReadLog();
    }
    // The request is sent for the project "cur", while its parameters name the project and file to
    // compare against.
    ASSERT_TRUE(client.SendText(RequestJson(++id, "global", "global/setBaseline",
                                            R"({"projectName":"base","filePath":")" + base + R"("})", "cur")));
    const auto answer = ReceiveResponse(client, "global/setBaseline");
    ASSERT_TRUE(answer.has_value()) << server.ReadLog();
    ASSERT_TRUE((*answer)["result"].GetBool()) << server.ReadLog();
    const auto& body = (*answer)["body"];
    EXPECT_STREQ(body["errorMessage"].GetString(), "");
    EXPECT_STREQ(body["rankId"].GetString(), base.c_str());
    EXPECT_EQ(std::string(body["cardName"].GetString()), "Baseline_" + base);
    EXPECT_STREQ(body["dbPath"].GetString(), base.c_str());
    EXPECT_TRUE(body["isFtrace"].GetBool());
    // Still the four sample slices, so choosing the file as a baseline neither emptied it nor
    // added its rows a second time.
    EXPECT_EQ(Vorn::Test::ReadSqlColumn(base, "SELECT count(*) FROM slice").at(0), "4");
}

}  // namespace
