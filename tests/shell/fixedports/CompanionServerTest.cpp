// The companion server takes a port above the backend's, up to 9100 (run serially).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/ChildProcess.h"
#include "shell/core/CompanionServer.h"
#include "shell/core/ProcessTree.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using namespace std::chrono_literals;

namespace {

class CompanionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetCompanionSlotForTesting();
        TrackedProcessIds::Instance().companion = -1;
        std::filesystem::create_directories(data);
    }
    void TearDown() override
    {
        if (started > 0) {
            ::kill(-started, SIGKILL);
            int ignored = 0;
            WaitForChild(started, ignored);
        }
        ResetCompanionSlotForTesting();
        TrackedProcessIds::Instance().companion = -1;
    }
    CompanionLaunchResult Start(uint16_t backendPort = 9000)
    {
        testing::internal::CaptureStderr();
        CompanionLaunchResult result = StartCompanionServer(tree.ExecutableFolder(), data, backendPort);
        stderrText = testing::internal::GetCapturedStderr();
        started = TrackedProcessIds::Instance().companion;
        return result;
    }

    ShellTest::TempDir dir;
    ShellTest::InstallTree tree{dir.Path()};
    std::filesystem::path data = dir.Path() / "data";
    std::string stderrText;
    pid_t started = -1;
};

}  // namespace

TEST_F(CompanionFixture, SupportedRuntimeStartsTheServerAndReportsItsState)
{
    tree.PlaceCompanionScript();
    ShellTest::ScopedEnv path("PATH", ShellTest::MakeToolFolder(dir.Path(), true, false).string());
    ShellTest::ScopedEnv mode("STANDIN_NODE_MODE", "fifo");
    const auto control = data / "standin-node-control";
    ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);

    const CompanionLaunchResult result = Start(9000);
    EXPECT_EQ(result.status, "starting");
    EXPECT_EQ(result.runtimeVersion, "22.14.0");
    EXPECT_GT(result.port, 9000);
    EXPECT_LE(result.port, 9100);
    EXPECT_EQ(result.capabilityToken.size(), 64u);
    EXPECT_GT(started, 0);
    EXPECT_EQ(::getpgid(started), started);

    // The FIFO opens once the stand-in has written what it received.
    UniqueFd writer(::open(control.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.Valid());
    const auto serverDir = tree.ServerFolder() / "plimset_web_agent";
    EXPECT_EQ(ShellTest::ReadFile(data / "standin-node-args.txt"),
              (serverDir / "index.mjs").string() + "\n--path\n" + data.string() + "\n--resource-path\n" +
                  serverDir.string() + "\n--port\n" + std::to_string(result.port) +
                  "\n--host\n127.0.0.1\n--allowed-origin\nmorvenic://app\n");
    EXPECT_EQ(ShellTest::ReadFile(data / "standin-node-token.txt"), result.capabilityToken);
    EXPECT_EQ(getenv("ACP_CAPABILITY_TOKEN"), nullptr);  // only the server's environment has it

    EXPECT_EQ(QueryCompanionStatus(), "starting");
    ASSERT_EQ(::write(writer.Get(), "listen\n", 7), 7);
    EXPECT_TRUE(ShellTest::WaitUntil([] { return QueryCompanionStatus() == "ready"; }, 10s));

    ASSERT_EQ(::write(writer.Get(), "exit\n", 5), 5);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ShellTest::WaitUntil([] { return QueryCompanionStatus() == "start-failed"; }, 10s));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("ACP node server exited before readiness: exit code: 7\n"), std::string::npos);
    EXPECT_EQ(TrackedProcessIds::Instance().companion, -1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(QueryCompanionStatus(), "start-failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ACP node server exited before readiness: exit code: 7\n");
}

TEST_F(CompanionFixture, NoRuntimeMeansMissingNode)
{
    tree.PlaceCompanionScript();
    ShellTest::ScopedEnv path("PATH", ShellTest::MakeToolFolder(dir.Path(), false, false).string());
    const CompanionLaunchResult result = Start();
    EXPECT_EQ(result.status, "missing-node");
    EXPECT_EQ(result.runtimeVersion, "");
    EXPECT_EQ(result.capabilityToken, "");
    EXPECT_EQ(result.port, 0);
    EXPECT_EQ(stderrText, "Node executable was not found in PATH\n");
    EXPECT_EQ(started, -1);
}

TEST_F(CompanionFixture, AnOldRuntimeIsUnsupportedWithItsVersion)
{
    tree.PlaceCompanionScript();
    ShellTest::ScopedEnv path("PATH", ShellTest::MakeToolFolder(dir.Path(), true, false).string());
    ShellTest::ScopedEnv version("STANDIN_NODE_VERSION", "v20.20.2");
    const CompanionLaunchResult result = Start();
    EXPECT_EQ(result.status, "unsupported-node");
    EXPECT_EQ(result.runtimeVersion, "20.20.2");
    EXPECT_EQ(result.capabilityToken, "");
    EXPECT_EQ(stderrText, "ACP requires Node.js 22.14.0 or later; found 20.20.2\n");
    EXPECT_EQ(started, -1);
}

TEST_F(CompanionFixture, MissingServerScriptFailsTheStart)
{
    ShellTest::ScopedEnv path("PATH", ShellTest::MakeToolFolder(dir.Path(), true, false).string());
    const CompanionLaunchResult result = Start();
    EXPECT_EQ(result.status, "start-failed");
    EXPECT_EQ(result.runtimeVersion, "22.14.0");
    EXPECT_EQ(result.capabilityToken, "");
    EXPECT_EQ(stderrText, "ACP node server path does not exist\n");
}

TEST_F(CompanionFixture, NoPortAboveTheBackendFailsTheStart)
{
    tree.PlaceCompanionScript();
    ShellTest::ScopedEnv path("PATH", ShellTest::MakeToolFolder(dir.Path(), true, false).string());
    const CompanionLaunchResult result = Start(9100);
    EXPECT_EQ(result.status, "start-failed");
    EXPECT_EQ(result.runtimeVersion, "22.14.0");
    EXPECT_EQ(result.port, 0);
    EXPECT_EQ(stderrText, "No available ACP port between 9000 and 9100\n");
}
