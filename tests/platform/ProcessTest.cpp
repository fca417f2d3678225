/*
 * Starts real child programs, mostly python3 one-liners, through RunProcess and RunAndCapture,
 * then checks the exit code, the output and the state the child began with. A failed start is -1
 * from RunProcess and no value from RunAndCapture. The descriptor, signal mask and open-file limit
 * cases change this process's own state and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <filesystem>
#include <unistd.h>

#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Platform;
using Vorn::Test::ReadFile;
using Vorn::Test::TempDir;

TEST(Process, ExitCodesAndStartFailures)
{
    EXPECT_EQ(RunProcess({"true"}), 0);
    EXPECT_EQ(RunProcess({"false"}), 1);
    EXPECT_EQ(RunProcess({"python3", "-c", "import sys; sys.exit(7)"}), 7);
    // A child killed by a signal has no exit code and shares -1 with programs that never started.
    EXPECT_EQ(RunProcess({"python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"}), -1);
    EXPECT_EQ(RunProcess({"no-such-program-pendrask"}), -1);
    EXPECT_EQ(RunProcess({}), -1);
    EXPECT_EQ(RunProcess({"true"}, ProcessOptions{"/no/such/folder", ""}), -1);
    EXPECT_EQ(RunProcess({"true"}, ProcessOptions{"", "/no/such/folder/out.log"}), -1);
}

TEST(Process, ArgumentsAreNeverReadByAShell)
{
    TempDir dir;
    const std::string marker = (dir / "marker").string();
    // A shell would run the touch after the semicolon, inside $( ) or inside the backquotes;
    // passed on as one argument, the text is just printed.
    const std::string hostile = "x; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
    const auto captured = RunAndCapture({"printf", "%s|", hostile, "two words"});
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->exitCode, 0);
    EXPECT_EQ(captured->output, hostile + "|two words|");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, OutputFileIsAppendedAndWorkDirUsed)
{
    TempDir dir;
    const std::string log = (dir / "out.log").string();
    const ProcessOptions options{dir.Path().string(), log};
    const std::vector<std::string> argv = {
        "python3", "-c", "import os, sys; print(os.getcwd()); print('err', file=sys.stderr)"};
    EXPECT_EQ(RunProcess(argv, options), 0);
    EXPECT_EQ(RunProcess(argv, options), 0);
    // The child's getcwd reports the folder with links resolved, so the expected path must be
    // canonical too.
    const std::string once = std::filesystem::canonical(dir.Path()).string() + "\nerr\n";
    EXPECT_EQ(ReadFile(log), once + once);
}

TEST(Process, CaptureStopsKeepingAtTheLimitButDrainsTheChild)
{
    const auto captured =
        RunAndCapture({"python3", "-c", "import sys; sys.stdout.write('x' * 300000)"}, "", 1000);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->exitCode, 0);
    EXPECT_EQ(captured->output, std::string(1000, 'x'));
    EXPECT_TRUE(captured->truncated);

    EXPECT_FALSE(RunAndCapture({"no-such-program-pendrask"}).has_value());
}

TEST(Process, ChildGetsNoOtherDescriptors)
{
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // dup2 leaves close-on-exec off on the copy, so 57 would survive exec unless the launcher
    // closes it.
    const int high = ::dup2(leaked, 57);
    ::close(leaked);
    ASSERT_EQ(high, 57);
    const auto captured = RunAndCapture({"python3", "-c", "import os; print(sorted(int(f) for f in os.listdir('/proc/self/fd')))"});
    ::close(high);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->output.find("57"), std::string::npos) << captured->output;
}

TEST(Process, ChildStartsWithoutTheCallersBlockedSignals)
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const auto captured = RunAndCapture(
        {"python3", "-c", "import signal; print(signal.SIGTERM in signal.pthread_sigmask(signal.SIG_BLOCK, []))"});
    // Restored before the assertions, so a failing one can't leave this thread with SIGTERM
    // blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->output, "False\n");
}

namespace {

TEST(OpenFileLimitTest, SoftLimitIsRaisedToTheHardLimit)
{
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 64) {
        GTEST_SKIP() << "hard limit too small to lower";
    }
    // Only the soft limit is lowered: an unprivileged process could not raise the hard one again.
    const rlimit lowered{original.rlim_max / 2, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(Vorn::Platform::RaiseOpenFileLimit(), static_cast<uint64_t>(original.rlim_max));
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
