/*
 * Starts real child processes through SpawnProcess and checks what can be seen of them from
 * outside: exit status, output, process group, signal state and whether they end. PeekChildStatus
 * looks at a child and leaves it in place, while WaitForChild collects it, so looks have to come
 * before the wait. The clean-up tests put a pid into a cell of TrackedProcessIds and then call
 * KillProcessTree, which takes its targets from there. Those cells are shared by the whole test
 * process, so a fixture empties them around each such test. Endings happen in their own time and
 * are polled for with a limit.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The mode variables are set before SpawnProcess because the request carries no environment of
    // its own. With childOwnGroup the grandchild moves to its own process group, where a signal to
    // the backend's group no longer reaches it.
    explicit SilentBackend(const std::filesystem::path& folder, bool childOwnGroup = false)
    {
        ShellTest::ScopedEnv mode("STANDIN_BACKEND_MODE", "silent");
        ShellTest::ScopedEnv child("STANDIN_BACKEND_CHILD", "1");
        ShellTest::ScopedEnv group("STANDIN_BACKEND_CHILD_OWN_GROUP", childOwnGroup ? "1" : "0");
        SpawnRequest request;
        request.argv = {SHELL_STANDIN_BACKEND, "--wsPort=1", "--logPath=" + folder.string(), "--notStrict"};
        // Makes the backend's pid its group id too, which the destructor needs for signalling the
        // negative pid.
        request.ownProcessGroup = true;
        SpawnedProcess spawned;
        EXPECT_EQ(SpawnProcess(request, spawned), 0);
        pid = spawned.pid;
        const auto pidFile = folder / "standin-backend-child.pid";
        // Waits for content and not just for the file, since stoi below throws on empty text.
        EXPECT_TRUE(ShellTest::WaitUntil([&] { return !ShellTest::ReadFile(pidFile).empty(); }, 10s));
        childPid = std::stoi(ShellTest::ReadFile(pidFile));
    }
    // The negative pid signals the backend's whole group; the grandchild gets its own signal
    // because it may have left that group. Only the backend is a direct child of this process, so
    // it is the one to be waited for. Until that wait its pid stays taken, even if a test has
    // already ended it.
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

// Both cells hold -1 when nothing is tracked. Emptying them afterwards as well keeps a pid from
// one test from becoming a target in the next.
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

// An exited child stays a zombie until it is waited for. That is why the second look still finds
// exit code 4 and WaitForChild can still fetch it.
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
    // The wait has released the pid, so it no longer names a child of this process and the query
    // itself fails.
    EXPECT_EQ(PeekChildStatus(child.pid).state, ChildState::QueryFailed);
}

TEST(ChildProcessTest, CapturesOutputAndReportsPrograms)
{
    SpawnRequest request;
    // printf repeats its format while arguments remain, so "%s|" with two arguments prints two
    // pieces, each closed by a bar. A shell in between would have expanded $HOME and cut the text
    // at the semicolon.
    request.argv = {"printf", "%s|", "a b", "$HOME;"};
    request.searchPath = true;
    request.captureStdout = true;
    SpawnedProcess child;
    ASSERT_EQ(SpawnProcess(request, child), 0);
    EXPECT_EQ(ReadAll(child.stdoutRead.Get()), "a b|$HOME;|");  // arguments reach it untouched
    int error = 0;
    WaitForChild(child.pid, error);

    // A program that can't be started is reported as an errno value by SpawnProcess itself, not as
    // an exit code of a child, so nothing is left to wait for here.
    request.argv = {"/nonexistent/program"};
    request.searchPath = false;
    EXPECT_EQ(SpawnProcess(request, child), ENOENT);
}

TEST(ChildProcessTest, OwnProcessGroupAndEnvironment)
{
    SpawnRequest request;
    // $$ is the shell's own pid and "pgid=" prints its group without a header; tr removes the
    // padding but keeps the line end. A group leader has equal pid and group id, so child 1234
    // would give "1234", a line end and then the value.
    request.argv = {"/bin/sh", "-c", "ps -o pgid= -p $$ | tr -d ' '; printf '%s' \"$SHELL_TEST_VALUE\""};
    request.ownProcessGroup = true;
    request.captureStdout = true;
    request.environment = EnvironmentWith("SHELL_TEST_VALUE", "secret-value");
    SpawnedProcess child;
    ASSERT_EQ(SpawnProcess(request, child), 0);
    const std::string output = ReadAll(child.stdoutRead.Get());
    EXPECT_EQ(output, std::to_string(child.pid) + "\nsecret-value");
    // EnvironmentWith prepares variables for the child alone; the caller's environment must not
    // change.
    EXPECT_EQ(getenv("SHELL_TEST_VALUE"), nullptr);
    int error = 0;
    WaitForChild(child.pid, error);
}

TEST(ChildProcessTest, SearchesPathFolderByFolder)
{
    ShellTest::TempDir dir;
    const auto denied = dir.Path() / "denied";
    const auto allowed = dir.Path() / "allowed";
    const auto empty = dir.Path() / "empty";
    for (const auto& folder : {denied, allowed, empty}) {
        std::filesystem::create_directories(folder);
    }
    ShellTest::WriteFile(denied / "shell-test-tool", "#!/bin/sh\necho denied\n");
    // Without an execute bit the kernel refuses to run the file with EACCES, although it exists
    // and can be read.
    std::filesystem::permissions(denied / "shell-test-tool", std::filesystem::perms::owner_read);
    ShellTest::WriteFile(allowed / "shell-test-tool", "#!/bin/sh\necho allowed\n");
    std::filesystem::permissions(allowed / "shell-test-tool", std::filesystem::perms::owner_all);

    struct Case {
        std::string path;
        int error;
        std::string output;
    };
    const Case cases[] = {
        {empty.string() + ":" + denied.string() + ":" + allowed.string(), 0, "allowed\n"},  // a refusal goes on
        {empty.string() + ":" + denied.string(), EACCES, ""},  // a refusal outweighs "not found"
        {empty.string(), ENOENT, ""},
    };
    for (const Case& testCase : cases) {
        // The search uses the caller's PATH. The tool still runs with such a short one, because
        // its script names /bin/sh in full and echo is built into the shell.
        ShellTest::ScopedEnv path("PATH", testCase.path);
        SpawnRequest request;
        request.argv = {"shell-test-tool"};
        request.searchPath = true;
        request.captureStdout = true;
        SpawnedProcess child;
        ASSERT_EQ(SpawnProcess(request, child), testCase.error) << testCase.path;
        if (testCase.error == 0) {
            EXPECT_EQ(ReadAll(child.stdoutRead.Get()), testCase.output);
            int error = 0;
            EXPECT_TRUE(WaitForChild(child.pid, error).value_or(ExitStatus{true, 0}).IsSuccess());
        }
    }
}

// A blocked mask and ignored signals survive exec, so a child would inherit both unless
// SpawnProcess clears them. The test sets up one of each and reads the result from the child's own
// /proc/self/status.
TEST(ChildProcessTest, ChildStartsWithNoBlockedOrIgnoredSignals)
{
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    struct sigaction previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    SpawnRequest request;
    request.argv = {"/bin/cat", "/proc/self/status"};
    request.captureStdout = true;
    SpawnedProcess child;
    const int error = SpawnProcess(request, child);
    sigset_t maskAfter;
    // Both settings are restored before the first check on the spawn, so a failed assertion can't
    // leave the test process with them. The same call fetches the mask that SpawnProcess left
    // behind.
    pthread_sigmask(SIG_SETMASK, &previousMask, &maskAfter);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(sigismember(&maskAfter, SIGTERM), 1);  // the caller's own mask is back
    EXPECT_EQ(sigismember(&maskAfter, SIGINT), sigismember(&previousMask, SIGINT));

    const std::string status = ReadAll(child.stdoutRead.Get());
    int waitError = 0;
    WaitForChild(child.pid, waitError);
    // The status lines look like "SigBlk:", a tab and a hexadecimal mask, so the number starts two
    // characters after the name. A name that isn't found gives all ones, which makes the checks
    // below fail instead of passing unnoticed.
    const auto maskOf = [&](const std::string& name) {
        const size_t at = status.find(name + ":\t");
        return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
    };
    EXPECT_EQ(maskOf("SigBlk"), 0u) << status;
    // Signal n is bit n - 1: SIGPIPE is 13 on Linux, so bit 12 (0x1000) must be clear.
    EXPECT_EQ(maskOf("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << status;
}

// A parent of its own (a fork of this test) starts two children, one of them asked to
// end with it, and is then killed the hard way.
TEST(ChildProcessTest, AChildAskedToEndWithItsParentEndsWhenTheParentIsKilled)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The forked copy must leave through _exit or a signal; returning would run the rest of the
    // test program a second time.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(fds[0]);
        pid_t children[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            SpawnRequest request;
            request.argv = {"/bin/sleep", "1000"};
            request.endWithParent = i == 0;
            SpawnedProcess child;
            if (SpawnProcess(request, child) != 0) {
                ::_exit(1);
            }
            children[i] = child.pid;
        }
        // Both pids go out in one small write, which a pipe delivers whole, so a single read on
        // the other side gets them together.
        if (::write(fds[1], children, sizeof children) != static_cast<ssize_t>(sizeof children)) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    // If this process still held its own write end, the read below would wait forever for a fork
    // that exits before writing.
    pid_t children[2] = {-1, -1};
    const ssize_t got = ::read(fds[0], children, sizeof children);
    ::close(fds[0]);
    ::kill(parent, SIGKILL);
    int ignored = 0;
    WaitForChild(parent, ignored);
    // Checked only after the fork has been killed and collected, so that happens even when the
    // pids did not arrive.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof children));

    // Two seconds are far below the 1000 the child sleeps, so it can't have ended by itself.
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(children[0]); }, 2s));
    EXPECT_FALSE(ShellTest::ProcessEnded(children[1]));  // not asked: it outlives its parent
    ::kill(children[0], SIGKILL);
    ::kill(children[1], SIGKILL);
}

TEST_F(TrackedCellsFixture, CleanupEndsTheBackendAndWhatItStarted)
{
    ShellTest::TempDir dir;
    SilentBackend backend(dir.Path());
    EXPECT_EQ(QueryChildProcessIds(backend.pid), std::vector<std::string>{std::to_string(backend.childPid)});
    TrackedProcessIds::Instance().backend = backend.pid;

    KillProcessTree();

    // Exited, not QueryFailed, shows that the clean-up ends the backend without collecting it; the
    // destructor of SilentBackend does that.
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return PeekChildStatus(backend.pid).state == ChildState::Exited; }, 10s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend.childPid); }, 10s));
    EXPECT_EQ(TrackedProcessIds::Instance().backend, backend.pid);  // cells stay as they are
}

TEST_F(TrackedCellsFixture, CleanupFindsDescendantsThatLeftTheGroup)
{
    ShellTest::TempDir dir;
    SilentBackend backend(dir.Path(), true);
    // Waits until the grandchild leads its own group. Killed any earlier, it could still be
    // reached through the backend's group and the test would prove nothing about the search for
    // descendants.
    ASSERT_TRUE(ShellTest::WaitUntil([&] { return ::getpgid(backend.childPid) == backend.childPid; }, 10s));
    TrackedProcessIds::Instance().companion = backend.pid;

    KillProcessTree();

    EXPECT_TRUE(ShellTest::WaitUntil([&] { return ShellTest::ProcessEnded(backend.childPid); }, 10s));
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return PeekChildStatus(backend.pid).state == ChildState::Exited; }, 10s));
}

// The value -1 has to be treated as "nothing tracked": handed to kill, it would address every
// process the caller may signal.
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
    // The number lies above the highest pid Linux gives out (4194304), so a process that doesn't
    // exist yields an empty list.
    EXPECT_TRUE(QueryChildProcessIds(999999999).empty());
}
