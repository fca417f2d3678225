#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>

#include "shell/core/ChildProcess.h"
#include "shell/core/ProcessTree.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using namespace std::chrono_literals;

namespace {

// A stand-in backend that never listens and starts a child of its own.
struct SilentBackend {
    explicit SilentBackend(const std::filesystem::path& folder, bool childOwnGroup = false)
    {
        ShellTest::ScopedEnv mode("STANDIN_BACKEND_MODE", "silent");
        ShellTest::ScopedEnv child("STANDIN_BACKEND_CHILD", "1");
        ShellTest::ScopedEnv group("STANDIN_BACKEND_CHILD_OWN_GROUP", childOwnGroup ? "1" : "0");
        SpawnRequest request;
        request.argv = {SHELL_STANDIN_BACKEND, "--wsPort=1", "--logPath=" + folder.string(), "--notStrict"};
        request.ownProcessGroup = true;
        SpawnedProcess spawned;
        EXPECT_EQ(SpawnProcess(request, spawned), 0);
        pid = spawned.pid;
        const auto pidFile = folder / "standin-backend-child.pid";
        EXPECT_TRUE(ShellTest::WaitUntil([&] { return !ShellTest::ReadFile(pidFile).empty(); }, 10s));
        childPid = std::stoi(ShellTest::ReadFile(pidFile));
    }
    ~SilentBackend()
    {
        ::kill(-pid, SIGKILL);
        ::kill(childPid, SIGKILL);
        int ignored = 0;
        WaitForChild(pid, ignored);
    }

    pid_t pid = -1;
    pid_t childPid = -1;
};

class TrackedCellsFixture : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        TrackedProcessIds::Instance().backend = -1;
        TrackedProcessIds::Instance().companion = -1;
    }
};

}  // namespace

TEST(ExitStatusTest, DisplaysCodesAndSignals)
{
    EXPECT_EQ((ExitStatus{false, 3}).Display(), "exit code: 3");
    EXPECT_EQ((ExitStatus{true, SIGKILL}).Display(), "signal: 9 (SIGKILL)");
}

TEST(ChildProcessTest, LookingAtAChildDoesNotReapIt)
{
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "exit 4"};
    SpawnedProcess child;
    ASSERT_EQ(SpawnProcess(request, child), 0);
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return PeekChildStatus(child.pid).state == ChildState::Exited; }, 10s));
    const ChildStatus again = PeekChildStatus(child.pid);
    EXPECT_EQ(again.state, ChildState::Exited);
    EXPECT_EQ(again.exit.Display(), "exit code: 4");
    int error = 0;
    const auto status = WaitForChild(child.pid, error);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Display(), "exit code: 4");
    EXPECT_EQ(PeekChildStatus(child.pid).state, ChildState::QueryFailed);
}

TEST(ChildProcessTest, CapturesOutputAndReportsPrograms)
{
    SpawnRequest request;
    request.argv = {"printf", "%s|", "a b", "$HOME;"};
    request.searchPath = true;
    request.captureStdout = true;
    SpawnedProcess child;
    ASSERT_EQ(SpawnProcess(request, child), 0);
    EXPECT_EQ(ReadAll(child.stdoutRead.Get()), "a b|$HOME;|");  // arguments reach it untouched
    int error = 0;
    WaitForChild(child.pid, error);

    request.argv = {"/nonexistent/program"};
    request.searchPath = false;
    EXPECT_EQ(SpawnProcess(request, child), ENOENT);
}

TEST(ChildProcessTest, OwnProcessGroupAndEnvironment)
{
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "ps -o pgid= -p $$ | tr -d ' '; printf '%s' \"$SHELL_TEST_VALUE\""};
    request.ownProcessGroup = true;
    request.captureStdout = true;
    request.environment = EnvironmentWith("SHELL_TEST_VALUE", "secret-value");
    SpawnedProcess child;
    ASSERT_EQ(SpawnProcess(request, child), 0);
    const std::string output = ReadAll(child.stdoutRead.Get());
    EXPECT_EQ(output, std::to_string(child.pid) + "\nsecret-value");
    EXPECT_EQ(getenv("SHELL_TEST_VALUE"), nullptr);
    int error = 0;
    WaitForChild(child.pid, error);
}

TEST_F(TrackedCellsFixture, CleanupEndsTheBackendAndWhatItStarted)
{
    ShellTest::TempDir dir;
    SilentBackend backend(dir.Path());
    EXPECT_EQ(QueryChildProcessIds(backend.pid), std::vector<std::string>{std::to_string(backend.childPid)});
    TrackedProcessIds::Instance().backend = backend.pid;

    KillProcessTree();

    EXPECT_TRUE(ShellTest::WaitUntil([&] { return PeekChildStatus(backend.pid).state == ChildState::Exited; }, 10s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend.childPid); }, 10s));
    EXPECT_EQ(TrackedProcessIds::Instance().backend, backend.pid);  // cells stay as they are
}

TEST_F(TrackedCellsFixture, CleanupFindsDescendantsThatLeftTheGroup)
{
    ShellTest::TempDir dir;
    SilentBackend backend(dir.Path(), true);
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return ::getpgid(backend.childPid) == backend.childPid; }, 10s));
    TrackedProcessIds::Instance().companion = backend.pid;

    KillProcessTree();

    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend.childPid); }, 10s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return PeekChildStatus(backend.pid).state == ChildState::Exited; }, 10s));
}

TEST_F(TrackedCellsFixture, EmptyCellsEndNothing)
{
    ShellTest::TempDir dir;
    SilentBackend backend(dir.Path());
    KillProcessTree();
    EXPECT_EQ(PeekChildStatus(backend.pid).state, ChildState::Running);
    EXPECT_FALSE(ShellTest::ProcessEnded(backend.childPid));
}

TEST_F(TrackedCellsFixture, QueryListsNothingForAChildlessProcess)
{
    EXPECT_TRUE(QueryChildProcessIds(999999999).empty());
}
