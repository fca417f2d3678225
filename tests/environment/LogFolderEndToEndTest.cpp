// A log folder the backend cannot use (it holds the log and the system database every import
// is recorded in): at start the backend refuses to run, with the reason on standard error and
// a failing exit status, which the desktop shell reports as a failed start; a disk that fills
// later makes each import fail with the reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/environment/UnwritablePath.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;
using Vorn::Test::ScopedMount;

constexpr int REFUSED_EXIT = 255;  // main's -1
constexpr uint64_t SMALL_DISK_BYTES = 1024 * 1024;

// Starts the backend with `logFolder`; its exit status and what it wrote to its standard
// streams, once it ended (it must end by itself).
std::pair<std::optional<int>, std::string> StartRefused(const fs::path& workFolder, const fs::path& logFolder)
{
    Vorn::Test::ServerProcess server(workFolder, {"--logPath=" + logFolder.string()});
    EXPECT_FALSE(server.IsListening());
    const auto exit = server.WaitForExit(std::chrono::seconds(30));
    return {exit, Vorn::Test::ReadFile(workFolder / "output.txt")};
}

class LogFolderEndToEnd : public ::testing::Test {
protected:
    Vorn::Test::TempDir work{"pendrask-log-folder"};
};

TEST_F(LogFolderEndToEnd, AFileOrAReadOnlyFolderIsRefusedAtStart)
{
    const fs::path file = Vorn::Test::WriteFile(work / "not-a-folder", "x");
    const fs::path readOnly = Vorn::Test::MakeFolder(work / "read-only");
    std::string error;
    const auto unwritable = Vorn::Test::UnwritablePath::Make(readOnly, error);
    struct Case {
        fs::path logFolder;
        std::string reason;
    };
    std::vector<Case> cases = {{file, "the log folder " + file.string() + " is not a folder"}};
    if (unwritable) {
        cases.push_back({readOnly, "the folder " + readOnly.string() + " cannot be written (" + unwritable->Reason() + ")"});
    } else {
        ADD_FAILURE() << "no means to make a folder unwritable here: " << error;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logFolder);
        const fs::path workFolder = Vorn::Test::MakeFolder(work / ("run-" + c.logFolder.filename().string()));
        const auto [exit, output] = StartRefused(workFolder, c.logFolder);
        EXPECT_EQ(exit, REFUSED_EXIT);
        EXPECT_NE(output.find("pendrask cannot start: " + c.reason), std::string::npos) << output;
    }
    EXPECT_EQ(Vorn::Test::ReadFile(file), "x");
}

TEST_F(LogFolderEndToEnd, AFullDiskIsRefusedAtStartAndNamedInEachImportOnceItFills)
{
    if (!Vorn::Test::MountsAvailable()) {
        GTEST_SKIP() << "no small disk can be mounted here: " << Vorn::Test::MountsUnavailableReason();
    }
    // The backend's own log folder (<run>/log, which its log reads look in) is the small disk.
    const fs::path run = work / "run";
    const fs::path logFolder = Vorn::Test::MakeFolder(run / "log");
    std::string error;
    auto disk = ScopedMount::SmallDisk(logFolder, SMALL_DISK_BYTES, error);
    ASSERT_TRUE(disk.has_value()) << error;
    const fs::path db = work / "job" / "dravik_1.db";
    fs::create_directories(db.parent_path());
    Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Build(db);
    {
        // Room at start: the disk fills while the backend runs.
        Vorn::Test::ServerProcess server(run, {});
        ASSERT_TRUE(server.IsListening()) << Vorn::Test::ReadFile(run / "output.txt");
        Vorn::Test::WsTestClient client;
        ASSERT_EQ(client.Connect(server.Port()), 101);
        Vorn::Test::FillDisk(logFolder);
        ASSERT_TRUE(client.SendText(Vorn::Test::RequestJson(
            1, "timeline", "import/action", Vorn::Test::ImportParams("full", db.parent_path().string(), "1"))));
        const auto reply = Vorn::Test::ReceiveCommand(client, "import/action");
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->json["result"].GetBool()) << reply->text;
        ASSERT_TRUE(reply->json.HasMember("error")) << reply->text;
        EXPECT_EQ(reply->json["error"]["code"].GetInt(), 3001);
        const std::string message = reply->json["error"]["message"].GetString();
        const std::string systemDatabase = (logFolder / "system_memory.db").string();
        EXPECT_EQ(message.rfind("Cannot import " + db.parent_path().string() + ": the project cannot be recorded in " +
                                    systemDatabase + " (disk full: " + systemDatabase,
                                0),
                  0u)
            << message;
        ASSERT_TRUE(client.SendText(Vorn::Test::HeartCheckJson(2)));
        EXPECT_TRUE(Vorn::Test::ReceiveCommand(client, "heartCheck").has_value());
    }
    // Full from the start: refused.
    const fs::path workFolder = Vorn::Test::MakeFolder(work / "run-full");
    const auto [exit, output] = StartRefused(workFolder, logFolder);
    EXPECT_EQ(exit, REFUSED_EXIT);
    EXPECT_NE(output.find("pendrask cannot start: the disk of the log folder " + logFolder.string() +
                          " is full (No space left on device)"),
              std::string::npos)
        << output;
}

}  // namespace
