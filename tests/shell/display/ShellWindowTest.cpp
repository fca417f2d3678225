// The real MorvenicPlimset program in a window on the test's X server (xvfb-run): it is
// copied into an install tree, finds its backend there, shows a test start page and is
// closed the way a person closes it.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "shell/core/ChildProcess.h"
#include "tests/shell/display/OwnXServer.h"
#include "tests/shell/display/X11Display.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using namespace std::chrono_literals;
using ShellTest::HasEvent;

namespace {

// Compared with the low 24 bits of a pixel, so red 0, green 160, blue 0. The tests take a window
// mostly of this colour as the sign that the page got its answer from the backend.
constexpr unsigned long kAnsweredGreen = 0x00A000;

// Gives for example "ShellWindowFixture.AMissingBackendShowsTheStartupFailedDialog". Call it only
// while a test runs, since current_test_info() is null outside one.
std::string TestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Gives each test its own install tree, home folder and tool folder, and runs the shell there as a
// child process. Tests place a backend, fill extraEnvironment, call StartShell and then watch from
// outside: windows through x11, progress through the log, and process ids through files in the
// data folder. TearDown ends whatever a failed test left running.
class ShellWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs. It then finds shell
        // at -1 and started empty, and does nothing.
        ASSERT_TRUE(x11.Ok()) << "no X server: run under xvfb-run";
        std::filesystem::copy_file(MORVENIC_PLIMSET_PROGRAM, tree.ExecutableFolder() / "MorvenicPlimset");
        std::filesystem::copy_file(std::string(SHELL_TEST_SOURCE_DIR) + "/display/page/index.html",
                                   tree.FrontendFolder() / "index.html");
        // The page's requests for these files appear in the shell's log as resource_name events,
        // which is how a test learns how far the page got. The content is not checked.
        for (const char* probe : {"ws-answered.txt", "acp-ready.txt", "acp-starting.txt"}) {
            tree.WriteFrontendFile(std::string("probe/") + probe, "seen");
        }
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(SHELL_SCREENSHOT_DIR);
    }
    // The order matters: the shell gets the chance to end its own children first, then the
    // recorded processes are killed, and the shell is collected last so that no zombie stays
    // behind.
    void TearDown() override
    {
        // The test for a positive id is needed because kill() takes -1 to mean every process the
        // user may signal. After WaitForShellExit has collected the shell, the id is -1 again.
        if (shell > 0 && PeekChildStatus(shell).state == ChildState::Running) {
            // A failed test: the shell's own cleanup ends its children.
            ::kill(shell, SIGTERM);
            if (!ShellTest::WaitUntil([&] { return PeekChildStatus(shell).state == ChildState::Exited; }, 20s)) {
                ::kill(shell, SIGKILL);
            }
        }
        // Each id is tried as a process group and as a single process, as it need not lead a
        // group. Ids that were not found are recorded as -1 and must be skipped: kill(-1) would
        // reach every process of the user. Where the process has already ended, the call just
        // fails.
        for (const pid_t pid : started) {
            if (pid > 0) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
            }
        }
        // This wait blocks, which is fine here: the shell has exited by now or has been sent
        // SIGKILL.
        if (shell > 0) {
            int ignored = 0;
            WaitForChild(shell, ignored);
        }
    }

    // Runs the copied program with the test's own environment plus overrides. Entries of
    // extraEnvironment replace the defaults of the same name, so they must be set before this
    // call.
    void StartShell(const std::vector<std::string>& args = {})
    {
        // HOME moves the data folder and its log into the test's folder. The tool folder stands
        // first in PATH, so a program there is found before one of the same name in /usr/bin.
        std::map<std::string, std::string> overrides = {
            {"HOME", home.string()}, {"PATH", tools.string() + ":/usr/bin:/bin"}, {"NO_AT_BRIDGE", "1"}};
        for (const auto& [name, value] : extraEnvironment) {
            overrides[name] = value;
        }
        std::vector<std::string> environment;
        // Inherited variables that are overridden are left out rather than repeated, since a
        // lookup in an environment with duplicates usually finds the first one, the old value.
        // "HOME=/root" is compared as "HOME"; an entry without "=" is compared whole.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (overrides.count(text.substr(0, text.find('='))) == 0) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, value] : overrides) {
            environment.push_back(name + "=" + value);
        }
        SpawnRequest request;
        request.argv = {(tree.ExecutableFolder() / "MorvenicPlimset").string()};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.environment = environment;
        SpawnedProcess process;
        ASSERT_EQ(SpawnProcess(request, process), 0);
        shell = process.pid;
    }

    // Waits for the shell to end and answers its exit status.
    std::optional<ExitStatus> WaitForShellExit()
    {
        // Only peeks until the shell has exited, so a hanging shell gives nullopt after 60 seconds
        // instead of blocking the test. The id is kept in that case, and TearDown ends the
        // process.
        if (!ShellTest::WaitUntil([&] { return PeekChildStatus(shell).state == ChildState::Exited; }, 60s)) {
            return std::nullopt;
        }
        int error = 0;
        auto status = WaitForChild(shell, error);
        // The process is collected now and the system may give its id to another one, so TearDown
        // must not signal or wait for it again.
        shell = -1;
        return status;
    }

    // Reads the log anew on each call, so a polling caller sees new lines, while a stored result
    // stays as it was at that moment.
    std::vector<std::string> Events() const { return ShellTest::LogEvents(DataFolder() / "quorlet.log"); }
    bool WaitForEvent(const std::string& text, std::chrono::milliseconds limit = 60s) const
    {
        return ShellTest::WaitUntil([&] { return HasEvent(Events(), text); }, limit);
    }
    std::filesystem::path DataFolder() const { return home / ".morvenic_plimset"; }
    // The backend's process id as the shell logged it; -1 before "backend_started".
    pid_t BackendPidFromLog() const
    {
        // The first such event counts. In "backend_started" port=9000 pid=4242 the search finds "
        // pid=", skips its 5 characters, and stoi reads 4242 up to the first character that is not
        // a digit.
        for (const std::string& event : Events()) {
            if (const size_t at = event.find("backend_started"); at != std::string::npos) {
                return std::stoi(event.substr(event.find(" pid=", at) + 5));
            }
        }
        return -1;
    }
    // Reads the first number in a file: "pid=4242" followed by argument lines gives 4242. Text
    // without a digit gives -1, so callers poll until the result is above 0.
    pid_t PidFrom(const std::string& file) const
    {
        const std::string text = ShellTest::ReadFile(DataFolder() / file);
        const size_t at = text.find_first_of("0123456789");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at));
    }
    std::string Screenshot() const
    {
        const std::string file = std::string(SHELL_SCREENSHOT_DIR) + "/" + TestName() + ".png";
        EXPECT_TRUE(ShellTest::TakeScreenshot(file));
        return file;
    }

    // The page loaded, reached the backend and shows green; then the window is closed.
    void ExpectAnsweredPageAndCleanClose(const std::vector<pid_t>& mustEnd)
    {
        // Without a window there is nothing to look at or close, so this one is fatal. The shell
        // is then ended by TearDown.
        const auto window = x11.WaitForWindow("Morvenic Plimset", 60s);
        ASSERT_TRUE(window.has_value());
        const bool answered = WaitForEvent("resource_name=\"ws-answered.txt\"", 30s);
        EXPECT_TRUE(answered) << ShellTest::ReadFile(DataFolder() / "quorlet.log");
        // The colour is looked at only when the page has answered, as otherwise the wait would
        // just add 30 seconds to a test that has already failed. More than half of the samples is
        // enough, which leaves room for text and other content; polling allows for the time the
        // page takes to paint.
        if (answered) {
            EXPECT_TRUE(ShellTest::WaitUntil([&] { return x11.ShareOfColour(*window, kAnsweredGreen) > 0.5; }, 30s));
        }
        // Taken before the close, and also when the checks above failed, so the picture shows what
        // the page looked like then.
        Screenshot();

        x11.RequestClose(*window);
        const auto status = WaitForShellExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->Display(), "exit code: 0");
        // These processes were started by the shell or its backend, not by the test, so waitpid()
        // cannot collect them here. They are polled until they are gone.
        for (const pid_t pid : mustEnd) {
            EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(pid); }, 10s)) << pid;
        }
    }

    // Declaration order counts: tree, home and tools are built from dir.Path(), so dir must stand
    // before them.
    ShellTest::X11Display x11;
    ShellTest::TempDir dir;
    ShellTest::InstallTree tree{dir.Path()};
    std::filesystem::path home = dir.Path() / "home";
    std::filesystem::path tools = ShellTest::MakeToolFolder(dir.Path(), true, true);
    std::map<std::string, std::string> extraEnvironment;
    pid_t shell = -1;
    // Processes for TearDown to kill. Tests fill it as soon as they know the ids, before further
    // checks can fail.
    std::vector<pid_t> started;
};

}  // namespace

// Covers the whole run in one go: the companion server, the opener, the WebSocket origin, the
// close, and the secrecy of the token.
TEST_F(ShellWindowFixture, ShowsThePageThatReachesTheBackendAndEndsEverythingOnClose)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    tree.PlaceCompanionScript();
    extraEnvironment["STANDIN_BACKEND_CHILD"] = "1";
    StartShell();
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return PidFrom("standin-node.pid") > 0; }, 60s));
    const pid_t companion = PidFrom("standin-node.pid");
    const pid_t backend = PidFrom("standin-backend-args.txt");
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return PidFrom("standin-backend-child.pid") > 0; }, 60s));
    const pid_t backendChild = PidFrom("standin-backend-child.pid");
    started = {backend, backendChild, companion};

    // The companion server's state reached the page through the status endpoint.
    EXPECT_TRUE(WaitForEvent("resource_name=\"acp-ready.txt\""));
    // Page messages: the opener got the address as one argument.
    EXPECT_TRUE(ShellTest::WaitUntil(
        [&] { return ShellTest::ReadFile(tools / "opened.txt") == "https://example.invalid/docs\n"; }, 30s));
    // The WebSocket upgrade carried the shell's own origin.
    EXPECT_TRUE(ShellTest::WaitUntil(
        [&] { return !ShellTest::ReadFile(DataFolder() / "standin-backend-origin.txt").empty(); }, 30s));
    // The wait above ends on any content; this compares the whole of it.
    EXPECT_EQ(ShellTest::ReadFile(DataFolder() / "standin-backend-origin.txt"), "morvenic://app\n");

    ExpectAnsweredPageAndCleanClose({backend, backendChild, companion});

    // The capability token went to the companion server alone.
    const std::string token = ShellTest::ReadFile(DataFolder() / "standin-node-token.txt");
    // Checked after the shell has exited, so the searches below also cover what it logged while
    // closing.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(ShellTest::ReadFile(DataFolder() / "quorlet.log").find(token), std::string::npos);
    EXPECT_EQ(ShellTest::ReadFile(DataFolder() / "standin-node-args.txt").find(token), std::string::npos);
    const auto events = Events();
    EXPECT_TRUE(HasEvent(events, "INFO event=\"webview_created\""));
    // StartShell got no arguments in this test, so the change to DEBUG did not come from the
    // command line.
    EXPECT_TRUE(HasEvent(events, "INFO event=\"log_level_changed\" level=\"DEBUG\""));
}

// All three files are dropped together. The log must count three, yet only the first name may come
// up.
TEST_F(ShellWindowFixture, DroppedFilesReachThePageFirstFileOnly)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    const auto dropFolder = dir.Path() / "drop";
    std::filesystem::create_directories(dropFolder);
    std::vector<std::string> uris;
    for (const char* name : {"one.json", "two.json", "three.json"}) {
        ShellTest::WriteFile(dropFolder / name, "{}");
        uris.push_back("file://" + (dropFolder / name).string());
    }
    StartShell();
    const auto window = x11.WaitForWindow("Morvenic Plimset", 60s);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(WaitForEvent("resource_name=\"ws-answered.txt\""));  // page loaded, DEBUG on

    EXPECT_TRUE(x11.DropFiles(*window, uris, 30s));
    EXPECT_TRUE(WaitForEvent("resource_name=\"one.json\""));
    // Read after the wait for one.json, so one set of lines serves the checks on the steps of the
    // drop.
    const auto events = Events();
    EXPECT_TRUE(HasEvent(events, "DEBUG event=\"file_drop_received\" file_count=3"));
    EXPECT_TRUE(HasEvent(events, "DEBUG event=\"file_drop_event_sent\""));
    EXPECT_TRUE(HasEvent(events, "DEBUG event=\"file_drop_script_submitted\""));
    EXPECT_FALSE(HasEvent(events, "two.json"));
    // The web view did not navigate to the file: the page still shows.
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return x11.ShareOfColour(*window, kAnsweredGreen) > 0.5; }, 30s));
    Screenshot();
}

// Expects a signal to a running shell to have the same result as closing the window: exit code 0
// and no process left.
TEST_F(ShellWindowFixture, ATerminationSignalEndsEverythingLikeAClose)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    extraEnvironment["STANDIN_BACKEND_CHILD"] = "1";
    StartShell();
    // The window must be up before the signal is sent. During the readiness wait the same signal
    // gives exit code 143, as the next test expects.
    ASSERT_TRUE(x11.WaitForWindow("Morvenic Plimset", 60s).has_value());
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return PidFrom("standin-backend-child.pid") > 0; }, 60s));
    const pid_t backend = PidFrom("standin-backend-args.txt");
    const pid_t backendChild = PidFrom("standin-backend-child.pid");
    started = {backend, backendChild};

    ::kill(shell, SIGTERM);
    const auto status = WaitForShellExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->Display(), "exit code: 0");
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend); }, 10s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backendChild); }, 10s));
}

TEST_F(ShellWindowFixture, ATerminationSignalDuringTheReadinessWaitEndsTheBackend)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    // In this mode the backend runs but does not open its port, which holds the shell in its
    // readiness wait while the signal is sent.
    extraEnvironment["STANDIN_BACKEND_MODE"] = "silent";
    extraEnvironment["STANDIN_BACKEND_CHILD"] = "1";
    StartShell();
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return PidFrom("standin-backend-child.pid") > 0; }, 60s));
    const pid_t backend = PidFrom("standin-backend-args.txt");
    const pid_t backendChild = PidFrom("standin-backend-child.pid");
    started = {backend, backendChild};
    // Makes sure that the shell itself has recorded the start, and not only that the backend has
    // written its files.
    ASSERT_TRUE(WaitForEvent("event=\"backend_started\""));

    ::kill(shell, SIGTERM);
    const auto status = WaitForShellExit();
    ASSERT_TRUE(status.has_value());
    // 128 + 15, the usual exit code for a program ended by SIGTERM; no window was open that could
    // have been closed normally.
    EXPECT_EQ(status->Display(), "exit code: 143");
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend); }, 10s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backendChild); }, 10s));
}

// No backend is placed in the tree. The shell must say so in a dialog, open no main window, and
// still end with exit code 0 once the dialog is closed.
TEST_F(ShellWindowFixture, AMissingBackendShowsTheStartupFailedDialog)
{
    StartShell();
    const auto dialog = x11.WaitForWindow("Startup Failed", 60s);
    ASSERT_TRUE(dialog.has_value());
    Screenshot();
    EXPECT_TRUE(HasEvent(Events(), "reason=\"executable_not_found\""));
    EXPECT_FALSE(x11.FindWindow("Morvenic Plimset").has_value());

    x11.RequestClose(*dialog);
    const auto status = WaitForShellExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->Display(), "exit code: 0");
}

TEST_F(ShellWindowFixture, TheRealBackendAnswersThePage)
{
    tree.PlaceBackend(PENDRASK_SERVER);
    StartShell({"--log-level=DEBUG"});
    ASSERT_TRUE(WaitForEvent("event=\"backend_started\"", 60s));
    const pid_t backend = BackendPidFromLog();
    started = {backend};
    ASSERT_TRUE(WaitForEvent("event=\"backend_ready\"", 30s)) << ShellTest::ReadFile(DataFolder() / "quorlet.log");
    ExpectAnsweredPageAndCleanClose({backend});
}

namespace {

// How the shell goes without a window close or a signal it can handle.
enum class SuddenEnd { DisplayServerEnds, ShellKilled };

// One way to go paired with one backend. The name becomes the last part of the test's name, so it
// must be unique and use only letters, digits and underscores.
struct SuddenEndCase {
    const char* name;
    SuddenEnd road;
    const char* backendProgram;
};

// GoogleTest finds this through the namespace of its argument, so it must stay beside the type.
// Without it, failures would show the bytes of the struct.
void PrintTo(const SuddenEndCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

// Adds GetParam() to the window fixture. TestWithParam would not do here, as it brings in a second
// ::testing::Test base.
class SuddenEndFixture : public ShellWindowFixture, public ::testing::WithParamInterface<SuddenEndCase> {};

}  // namespace

// The shell runs on an X server of the test's own, with its backend and a companion
// server; then that server ends, or the shell is killed outright. Neither child may stay.
TEST_P(SuddenEndFixture, LeavesNoBackendAndNoCompanionRunning)
{
    const SuddenEndCase& testCase = GetParam();
    ShellTest::OwnXServer server;
    ASSERT_TRUE(server.Ok());
    // x11 connected to the surrounding display when the fixture was built and cannot see windows
    // on this server. The test therefore follows the shell through its log and files alone.
    extraEnvironment["DISPLAY"] = server.Name();
    extraEnvironment["STANDIN_BACKEND_CHILD"] = "1";  // the real backend ignores it
    tree.PlaceBackend(testCase.backendProgram);
    tree.PlaceCompanionScript();
    StartShell({"--log-level=DEBUG"});
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return PidFrom("standin-node.pid") > 0; }, 60s));
    const pid_t companion = PidFrom("standin-node.pid");
    const pid_t backend = BackendPidFromLog();
    started = {backend, companion};
    // The window is up and its page reached the backend: the event loop runs.
    ASSERT_TRUE(WaitForEvent("resource_name=\"ws-answered.txt\"")) << ShellTest::ReadFile(DataFolder() / "quorlet.log");
    const pid_t backendChild = PidFrom("standin-backend-child.pid");  // -1 for the real backend
    if (backendChild > 0) {
        started.push_back(backendChild);
    }

    // SIGKILL cannot be handled, so on that road no cleanup code of the shell runs and the
    // children have to go without it.
    if (testCase.road == SuddenEnd::DisplayServerEnds) {
        server.End();
    } else {
        ::kill(shell, SIGKILL);
    }
    // Checked before the shell is waited for, and with a limit of 2 seconds, so the children must
    // go promptly by themselves.
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend); }, 2s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(companion); }, 2s));

    const auto status = WaitForShellExit();
    ASSERT_TRUE(status.has_value());
    // What the backend started is not checked on this road; if it still runs, TearDown kills it
    // through started.
    if (testCase.road == SuddenEnd::ShellKilled) {
        EXPECT_EQ(status->Display(), "signal: 9 (SIGKILL)");
        return;
    }
    // The normal cleanup ran before the shell went: the log says why, and what the
    // backend started ended with it.
    EXPECT_EQ(status->Display(), "exit code: 1");
    EXPECT_TRUE(HasEvent(Events(), "WARN event=\"display_lost\"")) << ShellTest::ReadFile(DataFolder() / "quorlet.log");
    if (backendChild > 0) {
        EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backendChild); }, 2s));
    }
}

// Both roads with both backends, four tests in all. The last argument makes names such as
// "Roads/SuddenEndFixture.LeavesNoBackendAndNoCompanionRunning/DisplayEndsRealBackend".
INSTANTIATE_TEST_SUITE_P(
    Roads, SuddenEndFixture,
    ::testing::Values(SuddenEndCase{"DisplayEndsStandInBackend", SuddenEnd::DisplayServerEnds, SHELL_STANDIN_BACKEND},
                      SuddenEndCase{"DisplayEndsRealBackend", SuddenEnd::DisplayServerEnds, PENDRASK_SERVER},
                      SuddenEndCase{"ShellKilledStandInBackend", SuddenEnd::ShellKilled, SHELL_STANDIN_BACKEND},
                      SuddenEndCase{"ShellKilledRealBackend", SuddenEnd::ShellKilled, PENDRASK_SERVER}),
    [](const ::testing::TestParamInfo<SuddenEndCase>& info) { return std::string(info.param.name); });
