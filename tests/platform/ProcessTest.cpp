#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/Process.h"

using namespace Vorn::Platform;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "process-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

TEST(Process, ExitCodesAndStartFailures)
{
    EXPECT_EQ(RunProcess({"true"}), 0);
    EXPECT_EQ(RunProcess({"false"}), 1);
    EXPECT_EQ(RunProcess({"python3", "-c", "import sys; sys.exit(7)"}), 7);
    EXPECT_EQ(RunProcess({"python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"}), -1);
    EXPECT_EQ(RunProcess({"no-such-program-pendrask"}), -1);
    EXPECT_EQ(RunProcess({}), -1);
    EXPECT_EQ(RunProcess({"true"}, ProcessOptions{"/no/such/folder", ""}), -1);
    EXPECT_EQ(RunProcess({"true"}, ProcessOptions{"", "/no/such/folder/out.log"}), -1);
}

TEST(Process, ArgumentsAreNeverReadByAShell)
{
    TempDir dir;
    const std::string marker = (dir.path / "marker").string();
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
    const std::string log = (dir.path / "out.log").string();
    const ProcessOptions options{dir.path.string(), log};
    const std::vector<std::string> argv = {
        "python3", "-c", "import os, sys; print(os.getcwd()); print('err', file=sys.stderr)"};
    EXPECT_EQ(RunProcess(argv, options), 0);
    EXPECT_EQ(RunProcess(argv, options), 0);
    const std::string once = std::filesystem::canonical(dir.path).string() + "\nerr\n";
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
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->output, "False\n");
}
