// Imports of files the backend cannot write into or beside (a folder on a read-only share, a
// copy left read-only), over the WebSocket: each ends at once with the failure event naming
// what cannot be written, and the file stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/environment/UnwritablePath.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/LeakDumpFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::BackendSession;
using Vorn::Test::NamedMessage;
using Vorn::Test::UnwritablePath;

// The failure text of an import's failure event.
std::string FailureText(const NamedMessage& event)
{
    const auto& json = event.json;
    if (event.name == "parse/fail") {
        return json["body"]["error"].GetString();
    }
    return json.HasMember("errMsg") && json["errMsg"].IsString() ? json["errMsg"].GetString() : "";
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Input {
    std::string name;
    fs::path file;           // the file the import reads
    fs::path importPath;     // what is imported: the file or its folder
    fs::path unwritable;     // what is made read-only: the folder or the file itself
    std::string failureEvent;
    std::string written;     // what the failure names as not writable
};

class ReadOnlyFolderEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.IsReady()) << backend.Server().ReadLog(); }

    // The import of `input` fails with its event, naming the file and what cannot be written
    // and why, and leaves the file and its folder as they were.
    void ExpectRefused(const Input& input)
    {
        SCOPED_TRACE(input.name);
        const std::string before = Vorn::Test::ReadFile(input.file);
        const auto entriesBefore = Entries(input.file.parent_path());
        std::string error;
        const auto unwritable = UnwritablePath::Make(input.unwritable, error);
        if (!unwritable) {
            GTEST_SKIP() << "no means to make a path unwritable here: " << error;
        }
        const auto messages = backend.SendUntil(
            "timeline", "import/action",
            Vorn::Test::ImportParams("p" + std::to_string(++project), input.importPath.string(), "1"),
            input.failureEvent);
        ASSERT_FALSE(messages.empty()) << "no " << input.failureEvent << "; errors logged:\n"
                                       << testing::PrintToString(backend.ErrorLines());
        EXPECT_NE(Vorn::Test::FindEvent(messages, "import/action"), nullptr);
        const NamedMessage& event = messages.back();
        if (event.name != "parse/fail") {
            EXPECT_FALSE(event.json["result"].GetBool()) << event.text;
        }
        const std::string failure = FailureText(event);
        EXPECT_NE(failure.find(input.file.string()), std::string::npos) << failure;
        EXPECT_NE(failure.find(input.written + " cannot be written (" + unwritable->Reason() + ")"),
                  std::string::npos)
            << failure;
        EXPECT_TRUE(backend.HeartCheck());
        EXPECT_EQ(Vorn::Test::ReadFile(input.file), before);
        EXPECT_EQ(Entries(input.file.parent_path()), entriesBefore) << "nothing is left beside the file";
    }

    BackendSession backend;
    Vorn::Test::TempDir data{"pendrask-read-only"};
    int project = 0;
};

TEST_F(ReadOnlyFolderEndToEnd, ProfilerDatabaseInAReadOnlyFolderOrReadOnlyItself)
{
    for (const bool fileItself : {false, true}) {
        const fs::path folder = data / (fileItself ? "file-job" : "folder-job");
        const fs::path db = folder / "dravik_1.db";
        Vorn::Test::MakeFolder(folder);
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(db);
        ExpectRefused({fileItself ? "read-only file" : "read-only folder", db, folder, fileItself ? db : folder,
                       "parse/fail", (fileItself ? "the file " + db.string() : "the folder " + folder.string())});
    }
}

TEST_F(ReadOnlyFolderEndToEnd, JsonTraceInAReadOnlyFolder)
{
    const fs::path output = Vorn::Test::MakeTrainingRun(data / "job" / "run0", 0);
    ExpectRefused({"json trace", output / "trace_view.json", output, output, "parse/fail",
                   "the folder " + output.string()});
}

TEST_F(ReadOnlyFolderEndToEnd, LeakDumpInAReadOnlyFolder)
{
    const fs::path folder = Vorn::Test::MakeFolder(data / "leaks");
    const fs::path dump = Vorn::Test::WriteLeakFixture(folder / "leaks_dump_3.db");
    ExpectRefused({"leak dump", dump, dump, folder, "parse/leaksMemoryCompleted", "the folder " + folder.string()});
}

// An export asked once the project's folder became read-only: each export command fails with
// the folder and why, and writes nothing there.
TEST(ReadOnlyProjectFolderEndToEnd, EveryExportSaysWhyItCannotWrite)
{
    Vorn::Test::TempDir data{"pendrask-read-only-export"};
    const fs::path folder = data / "job";
    Vorn::Test::BuildProfilerProject(data.Path(), "job", "");
    Vorn::Test::OperatorSession session;
    ASSERT_TRUE(session.IsReady());
    const auto imported = session.Import("job", folder, 1);
    const std::string rank = Vorn::Test::DeviceZeroRank(imported);
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const auto cards = BackendSession::Cards(imported);
    ASSERT_FALSE(cards.empty());
    const auto entriesBefore = Entries(folder);
    std::string error;
    const auto unwritable = UnwritablePath::Make(folder, error);
    if (!unwritable) {
        GTEST_SKIP() << "no means to make a path unwritable here: " << error;
    }
    struct Export {
        const char* module;
        const char* command;
        std::string params;
    };
    const std::vector<Export> exports = {
        {"operator", "operator/exportDetails", R"({"rankId":")" + rank + R"(","group":"Operator Type","topK":-1})"},
        {"operator", "operator/exportDetails", R"({"rankId":")" + rank + R"(","group":"Operator","topK":-1})"},
        {"advisor", "advisor/exportAffinityAPI", R"({"rankId":")" + cards.front() + R"("})"},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.params);
        const auto answer = session.AskModule(e.module, e.command, e.params, "job");
        ASSERT_TRUE(answer.IsObject());
        EXPECT_FALSE(answer["result"].GetBool()) << BackendSession::Text(answer);
        ASSERT_TRUE(answer.HasMember("error")) << BackendSession::Text(answer);
        EXPECT_EQ(std::string(answer["error"]["message"].GetString()),
                  "The export cannot be written into " + folder.string() + ": folder is not writable (" +
                      unwritable->Reason() + ").");
    }
    EXPECT_TRUE(session.HeartCheck());
    EXPECT_EQ(Entries(folder), entriesBefore);
}

}  // namespace
