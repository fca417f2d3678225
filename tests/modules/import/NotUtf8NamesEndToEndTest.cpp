// Trees holding a name that is not UTF-8 (the Latin-1 "caf\xE9" of older shares), imported over
// the WebSocket as the front end does it. Text frames carry UTF-8 only: such a name reaches the
// front end with U+FFFD for its bytes, and what the front end sends back names no file (nor
// tells "caf\xE9" from "caf\xE8"). So the import is refused at once, naming what to rename with
// its bytes spelt \xNN: nothing is recorded or parsed and the open project goes on answering.
// Names that are UTF-8, a real U+FFFD among them, import and answer as any other.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/StringUtil.h"
#include "modules/global/ProjectExplorerManager.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ClusterProjects.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/LeakDumpBuilder.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;

const std::string LATIN1 = "caf\xE9";
const std::string LATIN1_GRAVE = "caf\xE8";   // shown to the front end as LATIN1 is
const std::string SHOWN = "caf\xEF\xBF\xBD";  // what it is shown of both; also a name of its own
const std::string UTF8 = "caf\xC3\xA9";

// How the refusal names a path: bytes that are not UTF-8 spelt \xNN.
std::string Spelt(const fs::path& path)
{
    return Vorn::StringUtil::ShowIllFormedBytes(path.string());
}

// A trace with no rank file beside it: its rank is named by the trace's path.
fs::path WriteTraceRank(const fs::path& folder)
{
    Vorn::Test::WriteFile(folder / "run0" / "trace_view.json", Vorn::Test::SMALL_TRACE);
    return folder;
}

// The summary of the trace's one thread and its lane, as the user opens them.
std::vector<std::string> TraceViews(BackendSession& backend, const std::string& rank)
{
    const auto threads = backend.Ask("unit/threads", R"({"rankId":")" + rank +
                                                         R"(","startTime":0,"endTime":1000000,)"
                                                         R"("metadataList":[{"pid":"1","tid":"2","metaType":"TEXT"}]})");
    const auto lane = backend.Ask("unit/threadTraces", R"({"cardId":")" + rank +
                                                           R"(","processId":"1","threadId":"2","metaType":"TEXT",)"
                                                           R"("startTime":0,"endTime":1000000,"timePerPx":1})");
    std::vector<std::string> answers;
    for (const auto* answer : {&threads, &lane}) {
        answers.push_back(answer->IsObject() ? BackendSession::Text((*answer)["body"]) : "no answer");
    }
    return answers;
}

// The names of the projects the project explorer lists.
std::vector<std::string> ExplorerProjects(BackendSession& backend)
{
    const auto answer = backend.AskModule("global", "files/getProjectExplorer", "{}");
    std::vector<std::string> names;
    if (answer.IsObject() && answer["body"].HasMember("projectDirectoryList")) {
        for (const auto& project : answer["body"]["projectDirectoryList"].GetArray()) {
            names.emplace_back(project["projectName"].GetString());
        }
    }
    return names;
}

class NotUtf8NamesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // "import/action" of `path` as `project` while the project "open" is open, asking to
    // replace it; every message up to the reply and a heart check after it.
    static std::vector<NamedMessage> ImportWhileOpen(BackendSession& session, const std::string& project,
                                                     const std::string& path, const std::string& action = "1")
    {
        const std::string params = R"({"projectName":")" + project + R"(","path":[")" + path +
                                   R"("],"projectAction":)" + action + R"(,"isConflict":true})";
        auto messages = session.SendUntil("timeline", "import/action", params, "import/action", "open");
        auto after = session.SendUntil("global", "heartCheck", "{}", "heartCheck");
        messages.insert(messages.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
        return messages;
    }

    // The refusal's message, with a failure for anything but one failed reply and no event.
    static std::string Refusal(const std::vector<NamedMessage>& messages)
    {
        std::string refusal = "no reply";
        for (const NamedMessage& message : messages) {
            EXPECT_EQ(message.name.rfind("parse/", 0), std::string::npos) << message.text;
            if (message.name == "import/action") {
                const bool refused = !message.json["result"].GetBool() && message.json.HasMember("error");
                EXPECT_TRUE(refused) << message.text;
                refusal = refused ? message.json["error"]["message"].GetString() : "accepted: " + message.text;
            }
        }
        return refusal;
    }

    // The trace of "open" in a folder named café in UTF-8; its rank id.
    std::string ImportOpenProject()
    {
        const auto messages = backend.Import("open", WriteTraceRank(data.Path() / "open" / UTF8));
        const auto cards = BackendSession::Cards(messages);
        EXPECT_EQ(cards.size(), 1u) << backend.Server().ReadLog();
        return cards.empty() ? "" : cards.front();
    }

    Vorn::Test::TempDir data{"pendrask-not-utf8"};
    BackendSession backend;
};

// One input kind written below a folder; the path its refusal names.
struct Input {
    std::string kind;
    std::function<fs::path(const fs::path& root)> write;
};

Vorn::Test::ClusterOutputModel TwoRankCluster()
{
    Vorn::Test::ClusterOutputModel model;
    model.ranks = {"0", "1"};
    model.steps = {1};
    model.groups = {{{"0", "1"}, "g01", "dp", "dp", "0"}};
    model.operators = {{"allreduce_1", 0}};
    return model;
}

const std::vector<Input> INPUTS = {
    {"trace named by its path", [](const fs::path& root) { return WriteTraceRank(root / LATIN1); }},
    {"training run",
     [](const fs::path& root) {
         Vorn::Test::MakeTrainingRun(root / LATIN1 / "run0", 0);
         return root / LATIN1;
     }},
    {"profiler database",
     [](const fs::path& root) {
         Vorn::Test::MakeFolder(root / LATIN1 / "node");
         Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(root / LATIN1 / "node" / "dravik_1.db");
         return root / LATIN1;
     }},
    {"kernel statistics",
     [](const fs::path& root) {
         Vorn::Test::WriteFile(root / LATIN1 / "rank" / "kernel_details.csv",
                               "Device_id,Step Id,Task ID,Name,Type,Accelerator Core,Start Time(us),Duration(us)\n"
                               "0,1,1,Conv,Conv2D,AI_CORE,1.000,12.5\n");
         return root / LATIN1;
     }},
    {"cluster below the folder",
     [](const fs::path& root) {
         Vorn::Test::WriteTextClusterProject(root / LATIN1, TwoRankCluster());
         return root / LATIN1;
     }},
    {"cluster with one rank folder so named",
     [](const fs::path& root) {
         Vorn::Test::WriteTextClusterProject(root, TwoRankCluster());
         fs::rename(root / "cluster" / "run1", root / "cluster" / ("run" + LATIN1));
         return root / "cluster" / ("run" + LATIN1);
     }},
};

// Every kind of input is refused before anything happens: the open project is neither reset nor
// replaced, nothing is recorded, and asking again, here or of a fresh backend, says the same.
TEST_F(NotUtf8NamesEndToEnd, ATreeHoldingSuchANameIsRefusedAtOnceNamingIt)
{
    const std::string openRank = ImportOpenProject();
    const auto openViews = TraceViews(backend, openRank);
    ASSERT_NE(openViews[0].find(R"("title":"first")"), std::string::npos) << openViews[0];
    ASSERT_NE(openViews[1].find(R"("name":"second")"), std::string::npos) << openViews[1];
    BackendSession fresh;
    ASSERT_TRUE(fresh.IsReady());

    for (const Input& input : INPUTS) {
        SCOPED_TRACE(input.kind);
        const fs::path root = data.Path() / ("kind" + std::to_string(&input - INPUTS.data()));
        const fs::path named = input.write(root);
        const std::string refusal = Refusal(ImportWhileOpen(backend, "refused", root.string()));
        EXPECT_NE(refusal.find("Cannot import " + root.string() + ": "), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("rename " + Spelt(named) + " "), std::string::npos) << refusal;

        EXPECT_EQ(ExplorerProjects(backend), std::vector<std::string>{"open"});
        EXPECT_EQ(TraceViews(backend, openRank), openViews);
        EXPECT_EQ(Refusal(ImportWhileOpen(backend, "refused", root.string())), refusal);
        EXPECT_EQ(Refusal(ImportWhileOpen(fresh, "refused", root.string())), refusal);
    }
    EXPECT_TRUE(ExplorerProjects(fresh).empty());
}

// The listing shows "caf\xE8" and "caf\xE9" alike; a path the front end takes from it names
// both to rename, also for a file kind imported by its own path. A folder really named with
// U+FFFD is a folder like any: it imports and answers, again after a re-import.
TEST_F(NotUtf8NamesEndToEnd, APathTakenFromAListingNamesTheFoldersItCouldMean)
{
    const fs::path root = data.Path() / "listed";
    Vorn::Test::MakeFolder(root / LATIN1);
    Vorn::Test::LeakDumpBuilder dump(root / LATIN1 / "leaks_dump_1.db");
    dump.Event({.id = 1, .event = "MALLOC", .eventType = "HAL", .timestamp = 100, .deviceId = "0", .ptr = "0x10",
                .attr = R"({"size":"64"})"});
    dump.Write();
    WriteTraceRank(root / LATIN1_GRAVE);

    const auto listing = backend.AskModule("global", "files/get", R"({"path":")" + root.string() + R"("})");
    ASSERT_TRUE(listing.IsObject()) << backend.Server().ReadLog();
    std::vector<std::string> shown;
    for (const auto& folder : listing["body"]["childrenFolders"].GetArray()) {
        shown.emplace_back(folder["name"].GetString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{SHOWN, SHOWN}));

    const std::string both = Spelt(root / LATIN1_GRAVE) + ", " + Spelt(root / LATIN1);
    for (const fs::path& path : {root / SHOWN / "leaks_dump_1.db", root / SHOWN, root}) {
        SCOPED_TRACE(path.string());
        const std::string refusal = Refusal(ImportWhileOpen(backend, "listed", path.string()));
        EXPECT_NE(refusal.find("rename " + both + " "), std::string::npos) << refusal;
    }
    EXPECT_TRUE(ExplorerProjects(backend).empty());

    const fs::path real = WriteTraceRank(root / SHOWN);
    const auto cards = BackendSession::Cards(backend.Import("real", real));
    ASSERT_EQ(cards, std::vector<std::string>{(real / "run0" / "trace_view.json").string()}) << backend.Server().ReadLog();
    const auto views = TraceViews(backend, cards.front());
    EXPECT_NE(views[1].find(R"("name":"second")"), std::string::npos) << views[1];
    EXPECT_EQ(ExplorerProjects(backend), std::vector<std::string>{"real"});

    const auto reimported = backend.SendUntil("timeline", "import/action",
                                              R"({"projectName":"real","projectAction":0})", "allPagesSuccess");
    EXPECT_EQ(BackendSession::Cards(reimported), cards) << backend.Server().ReadLog();
    EXPECT_EQ(TraceViews(backend, cards.front()), views);
    BackendSession fresh;
    ASSERT_EQ(BackendSession::Cards(fresh.Import("real", real)), cards);
    EXPECT_EQ(TraceViews(fresh, cards.front()), views);
}

// A project an older build recorded with such a name is listed as it was stored and refused when
// opened again; a start-up folder so named is never recorded.
TEST_F(NotUtf8NamesEndToEnd, StoredAndStartUpProjectsWithSuchANameAreRefused)
{
    const fs::path folder = WriteTraceRank(data.Path() / "old" / LATIN1);
    {
        using Vorn::Module::Global::ParseFileInfo;
        Vorn::Module::Global::ProjectExplorerManager store((backend.Server().LogFolder() / "system_memory.db").string());
        Vorn::Module::Global::ProjectExplorerInfo project;
        project.projectName = "old";
        project.fileName = folder.string();
        project.projectType = 2;
        project.importType = "import";
        for (const auto& [path, type] : {std::pair{folder, 0}, std::pair{folder / "run0", 3}}) {
            auto record = std::make_shared<ParseFileInfo>();
            record->parseFilePath = record->subId = path.string();
            record->type = type;
            record->projectType = 2;
            project.subIdIndex.emplace(record->subId, record);
        }
        ASSERT_TRUE(store.SaveProjectExplorerInfo(project, false));
    }
    EXPECT_EQ(ExplorerProjects(backend), std::vector<std::string>{"old"});
    const std::string refusal = Refusal(ImportWhileOpen(backend, "old", "", "0"));
    EXPECT_NE(refusal.find("rename " + Spelt(folder) + " "), std::string::npos) << refusal;
    EXPECT_EQ(ExplorerProjects(backend), std::vector<std::string>{"old"});

    BackendSession started({"--startupPath=" + folder.string()});
    ASSERT_TRUE(started.IsReady()) << started.Server().ReadLog();
    EXPECT_TRUE(ExplorerProjects(started).empty());
    EXPECT_TRUE(started.Server().WaitForLog("The start-up folder is not recorded: its path is not UTF-8: " +
                                            Spelt(folder)))
        << started.Server().ReadLog();
}

// What no path check can see, a host name in the file that is not UTF-8, makes a rank id the
// front end cannot send back: the rank fails and says so rather than look imported.
TEST_F(NotUtf8NamesEndToEnd, ARankWhoseIdIsNotUtf8FailsInsteadOfLookingImported)
{
    const fs::path db = data.Path() / "host" / "node" / "dravik_1.db";
    Vorn::Test::MakeFolder(db.parent_path());
    Vorn::Test::ProfilerDbBuilder()
        .Schema()
        .SampleRows()
        .Sql("UPDATE HOST_INFO SET hostName = CAST(X'636166E9' AS TEXT);")
        .Build(db);
    const auto messages = backend.Import("host", data.Path() / "host");
    ASSERT_FALSE(messages.empty()) << backend.Server().ReadLog();
    EXPECT_TRUE(BackendSession::Cards(messages).empty());
    const auto failures = Vorn::Test::ParseFailTexts(messages);
    ASSERT_FALSE(failures.empty()) << backend.Server().ReadLog();
    EXPECT_NE(failures.front().find("its id is not UTF-8"), std::string::npos) << failures.front();
    EXPECT_NE(failures.front().find("caf\\xE9"), std::string::npos) << failures.front();
    EXPECT_TRUE(backend.HeartCheck());
}

}  // namespace
