// The start-up sequence with a recording toolkit side (runs serially: real ports).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include "shell/core/ChildProcess.h"
#include "shell/core/CompanionServer.h"
#include "shell/core/ProcessTree.h"
#include "shell/core/StartShell.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using ShellTest::HasEvent;
using namespace std::chrono_literals;

namespace {

class FakePlatform : public ShellPlatform {
public:
    std::optional<std::string> QueryWebViewVersion() override
    {
        return runtimePresent ? std::optional<std::string>("2.50.6") : std::nullopt;
    }
    void ShowErrorDialog(const std::string& caption, const std::string& text) override
    {
        dialogs.emplace_back(caption, text);
    }
    bool CreateShellWindow(const ShellWindowSettings& settings) override
    {
        window = settings;
        return windowBuilds;
    }
    int RunEventLoop() override
    {
        loopRan = true;
        KillProcessTree();  // what closing the window does
        return 0;
    }

    bool runtimePresent = true;
    bool windowBuilds = true;
    bool loopRan = false;
    std::optional<ShellWindowSettings> window;
    std::vector<std::pair<std::string, std::string>> dialogs;
};

class StartShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UninstallShellLogForTesting();
        ResetCompanionSlotForTesting();
        TrackedProcessIds::Instance().backend = -1;
        TrackedProcessIds::Instance().companion = -1;
        std::filesystem::create_directories(home);
        environment.home = home.string();
        environment.programPath = tree.ExecutableFolder() / "MorvenicPlimset";
    }
    void TearDown() override
    {
        UninstallShellLogForTesting();
        ResetCompanionSlotForTesting();
        TrackedProcessIds::Instance().backend = -1;
        TrackedProcessIds::Instance().companion = -1;
    }
    int Run(const std::vector<std::string>& args = {})
    {
        testing::internal::CaptureStderr();
        const int status = StartShell(platform, environment, args);
        stderrText = testing::internal::GetCapturedStderr();
        return status;
    }
    std::filesystem::path DataFolder() const { return home / ".morvenic_plimset"; }
    std::vector<std::string> Events() const { return ShellTest::LogEvents(DataFolder() / "quorlet.log"); }
    pid_t BackendPid() const
    {
        const std::string args = ShellTest::ReadFile(DataFolder() / "standin-backend-args.txt");
        return std::stoi(args.substr(4));
    }

    ShellTest::TempDir dir;
    ShellTest::InstallTree tree{dir.Path()};
    std::filesystem::path home = dir.Path() / "home";
    ShellEnvironment environment;
    FakePlatform platform;
    std::string stderrText;
    ShellTest::ScopedEnv path{"PATH", ShellTest::MakeToolFolder(dir.Path(), false, false).string()};
};

}  // namespace

TEST_F(StartShellFixture, MissingRuntimeShowsItsDialogAndStartsNothing)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    platform.runtimePresent = false;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.dialogs.size(), 1u);
    EXPECT_EQ(platform.dialogs[0].first, "Missing Dependencies");
    EXPECT_EQ(Events(), (std::vector<std::string>{"INFO event=\"logging_initialized\" level=\"INFO\" source=\"default\"",
                                                  "INFO event=\"app_start\"",
                                                  "ERROR event=\"webview_version_query_failed\""}));
    EXPECT_FALSE(std::filesystem::exists(DataFolder() / "standin-backend-args.txt"));
}

TEST_F(StartShellFixture, MissingBackendShowsStartupFailed)
{
    EXPECT_EQ(Run({"--log-level=DEBUG"}), 0);
    ASSERT_EQ(platform.dialogs.size(), 1u);
    EXPECT_EQ(platform.dialogs[0].first, "Startup Failed");
    EXPECT_EQ(platform.dialogs[0].second, "Morvenic Plimset backend failed to start. Please restart the application.");
    const auto events = Events();
    EXPECT_EQ(events[0], "INFO event=\"logging_initialized\" level=\"DEBUG\" source=\"command_line\"");
    EXPECT_TRUE(HasEvent(events, "reason=\"executable_not_found\""));
    EXPECT_FALSE(platform.window.has_value());
}

TEST_F(StartShellFixture, NoFreePortShowsThePortDialog)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    std::vector<UniqueFd> held;
    for (uint32_t port = 9000; port <= 9100; ++port) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::listen(fd.Get(), 1);
            held.push_back(std::move(fd));
        }
    }
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(platform.dialogs.size(), 1u);
    EXPECT_EQ(platform.dialogs[0].first, "Startup Failed");
    EXPECT_EQ(platform.dialogs[0].second, FormatPortUnavailableMessage(9000, 9100));
}

TEST_F(StartShellFixture, AWindowThatCannotBeBuiltStopsTheBackendWithoutADialog)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    ShellTest::ScopedEnv child("STANDIN_BACKEND_CHILD", "1");
    platform.windowBuilds = false;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(platform.dialogs.empty());
    EXPECT_FALSE(platform.loopRan);
    const auto events = Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 4], "INFO event=\"webview_start\"");
    EXPECT_EQ(events[events.size() - 3], "ERROR event=\"webview_start_failed\" reason=\"build_failed\"");
    EXPECT_EQ(events[events.size() - 2].rfind("INFO event=\"backend_stop_requested\"", 0), 0u);
    EXPECT_EQ(events[events.size() - 1].rfind("INFO event=\"backend_stopped\"", 0), 0u);
    const pid_t childPid = std::stoi(ShellTest::ReadFile(DataFolder() / "standin-backend-child.pid"));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(childPid); }, 10s));
    EXPECT_EQ(TrackedProcessIds::Instance().backend, -1);
}

TEST_F(StartShellFixture, AReadyBackendLeadsToTheWindowAndTheLoop)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(platform.dialogs.empty());
    ASSERT_TRUE(platform.window.has_value());
    EXPECT_TRUE(platform.loopRan);
    EXPECT_EQ(platform.window->paths.executableFolder, tree.ExecutableFolder());
    EXPECT_EQ(platform.window->paths.dataFolder, DataFolder());
    EXPECT_NE(platform.window->levelSwitch, nullptr);
    EXPECT_EQ(platform.window->companion.status, "missing-node");
    EXPECT_GE(platform.window->backendPort, 9000);
    EXPECT_EQ(stderrText, "Node executable was not found in PATH\n");

    const char* webViewFolder = getenv("WEBVIEW2_USER_DATA_FOLDER");
    ASSERT_NE(webViewFolder, nullptr);
    EXPECT_EQ(std::string(webViewFolder), platform.window->paths.webViewDataFolder.string());

    const auto events = Events();
    EXPECT_EQ(events[1], "INFO event=\"app_start\"");
    EXPECT_TRUE(HasEvent(events, "INFO event=\"backend_ready\""));
    EXPECT_EQ(events[events.size() - 2], "INFO event=\"webview_start\"");
    EXPECT_EQ(events.back(), "INFO event=\"webview_created\"");

    // The loop's cleanup ended the backend; it was never reaped by the shell.
    const pid_t backend = BackendPid();
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return PeekChildStatus(backend).state == ChildState::Exited; }, 10s));
    int ignored = 0;
    WaitForChild(backend, ignored);
}

TEST_F(StartShellFixture, AHomeThatCannotHoldTheDataFolderIsAFatalStop)
{
    ShellTest::WriteFile(home / ".morvenic_plimset", "a file in the way");
    EXPECT_EXIT(StartShell(platform, environment, {}), ::testing::ExitedWithCode(1),
                "no permission to create cache_path");
}
