// Backend launch on the shell's own port range 9000-9100 (these tests run serially).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "shell/core/BackendLauncher.h"
#include "shell/core/ChildProcess.h"
#include "shell/core/ProcessTree.h"
#include "shell/core/ShellLog.h"
#include "tests/shell/support/ShellTestSupport.h"

using namespace Vorn::Shell;
using ShellTest::HasEvent;
using namespace std::chrono_literals;

namespace {

// Runs LaunchBackend inside the test process, with an install tree and data folder of its own. The
// log and the tracked backend id are shared by the whole process, so they are reset on both sides
// of a test.
class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old log must go before InitShellLogging, so that events are written to this test's
        // folder and not to that of an earlier one.
        UninstallShellLogForTesting();
        TrackedProcessIds::Instance().backend = -1;
        std::filesystem::create_directories(data);
        ASSERT_NE(InitShellLogging(data, {}), nullptr);
    }
    void TearDown() override
    {
        UninstallShellLogForTesting();
        TrackedProcessIds::Instance().backend = -1;
    }
    // The events after "logging_initialized", with pid values replaced by "P".
    std::vector<std::string> Events() const
    {
        auto events = ShellTest::LogEvents(data / "quorlet.log");
        // Relies on SetUp having started the log: its first line is the one removed here, and
        // erasing from an empty list would be undefined.
        events.erase(events.begin());
        for (std::string& event : events) {
            // Process ids differ from run to run and would spoil exact comparisons. In "pid=4242
            // status=..." the 4 digits up to the next space are replaced; an id at the end of the
            // line is replaced up to the end. Only the first id of a line is changed.
            const size_t at = event.find(" pid=");
            if (at != std::string::npos) {
                const size_t end = event.find(' ', at + 5);
                event.replace(at + 5, end == std::string::npos ? std::string::npos : end - at - 5, "P");
            }
        }
        return events;
    }

    ShellTest::TempDir dir;
    ShellTest::InstallTree tree{dir.Path()};
    std::filesystem::path data = dir.Path() / "data";
};

// Holds listeners on every port of a range that is free at the time.
class BusyRange {
public:
    BusyRange(uint16_t first, uint16_t last)
    {
        // The counter is wider than a port on purpose: a 16-bit one would wrap after 65535 and the
        // loop would not end for a range up to there.
        for (uint32_t port = first; port <= last; ++port) {
            // Close-on-exec keeps the listeners out of any program started meanwhile, which could
            // otherwise hold the ports beyond the life of this object.
            UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A port that another program already uses fails here and is skipped, its socket
            // closed at the end of the round. It is busy either way, which is all the test needs.
            if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd.Get(), 1) == 0) {
                held_.push_back(std::move(fd));
            }
        }
    }

private:
    // Owns the sockets, so the ports are free again when the object goes.
    std::vector<UniqueFd> held_;
};

}  // namespace

// Follows a launch from start to stop: the result, the exact arguments, the process group, the
// tracked id, and the order of the log.
TEST_F(LauncherFixture, StartsTheBackendWithItsThreeArgumentsAndWaitsForItsPort)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    const BackendLaunchResult result = LaunchBackend(tree.ExecutableFolder(), data);
    ASSERT_EQ(result.outcome, BackendLaunchOutcome::Ready);
    // A copy, as StopBackend works on this one while the constant result still gives the port for
    // the log checks below. The outcome was asserted first because backend is only filled on
    // success.
    BackendProcess backend = *result.backend;
    EXPECT_GE(backend.port, 9000);
    EXPECT_LE(backend.port, 9100);
    EXPECT_EQ(TrackedProcessIds::Instance().backend, backend.pid);
    EXPECT_EQ(ShellTest::ReadFile(data / "standin-backend-args.txt"),
              "pid=" + std::to_string(backend.pid) + "\n--wsPort=" + std::to_string(backend.port) +
                  "\n--logPath=" + data.string() + "\n--notStrict\n");
    // The backend leads its own process group, so a signal to the group reaches what it starts but
    // not the test.
    EXPECT_EQ(::getpgid(backend.pid), backend.pid);

    StopBackend(backend);
    EXPECT_EQ(TrackedProcessIds::Instance().backend, -1);
    const std::string port = std::to_string(result.backend->port);
    const auto events = Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "INFO event=\"backend_start_requested\" port=" + port);
    EXPECT_EQ(events[1], "INFO event=\"backend_started\" port=" + port + " pid=P");
    // The elapsed time varies, so only the beginning is compared: rfind with position 0 matches
    // nowhere but at the start.
    EXPECT_EQ(events[2].rfind("INFO event=\"backend_ready\" port=" + port + " elapsed_ms=", 0), 0u);
    EXPECT_EQ(events[3], "INFO event=\"backend_stop_requested\" pid=P");
    EXPECT_EQ(events[4], "INFO event=\"backend_stopped\" pid=P status=signal: 9 (SIGKILL)");
}

// No backend is placed. The single event shows that the check comes before any start is logged.
TEST_F(LauncherFixture, AMissingProgramIsNotStarted)
{
    const BackendLaunchResult result = LaunchBackend(tree.ExecutableFolder(), data);
    EXPECT_EQ(result.outcome, BackendLaunchOutcome::Failed);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(HasEvent(events, "ERROR event=\"backend_start_failed\" port="));
    EXPECT_TRUE(HasEvent(events, " reason=\"executable_not_found\""));
}

TEST_F(LauncherFixture, AProgramThatCannotRunIsASpawnFailure)
{
    ShellTest::WriteFile(tree.ServerFolder() / "pendrask", "not a program");
    // The file exists, so this is not the case of the test above, but without execute permission
    // it cannot be run, even by root.
    std::filesystem::permissions(tree.ServerFolder() / "pendrask", std::filesystem::perms::owner_read);
    // Capturing must begin before the launch, and GetCapturedStderr ends it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LaunchBackend(tree.ExecutableFolder(), data).outcome, BackendLaunchOutcome::Failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to start server\n");
    EXPECT_TRUE(HasEvent(Events(), "reason=\"spawn_failed\""));
    EXPECT_EQ(TrackedProcessIds::Instance().backend, -1);
}

TEST_F(LauncherFixture, ABackendThatExitsAtOnceIsReportedWithItsStatus)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    // The backend inherits the variable from this process; the old environment comes back at the
    // end of the scope. In this mode it exits with code 3 before it listens.
    ShellTest::ScopedEnv mode("STANDIN_BACKEND_MODE", "exit");
    const BackendLaunchResult result = LaunchBackend(tree.ExecutableFolder(), data);
    EXPECT_EQ(result.outcome, BackendLaunchOutcome::Failed);
    const auto events = Events();
    // Requested, started, failed, stop requested, stopped: a backend that has already exited still
    // goes through the normal stop, and both the failure and the stop name its status.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_NE(events[2].find("ERROR event=\"backend_start_failed\" port="), std::string::npos);
    EXPECT_NE(events[2].find(" reason=\"exited_before_ready\" status=exit code: 3"), std::string::npos);
    EXPECT_EQ(events[3], "INFO event=\"backend_stop_requested\" pid=P");
    EXPECT_EQ(events[4], "INFO event=\"backend_stopped\" pid=P status=exit code: 3");
    EXPECT_EQ(TrackedProcessIds::Instance().backend, -1);
}

TEST_F(LauncherFixture, ABackendThatNeverListensTimesOutAndIsStopped)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    ShellTest::ScopedEnv mode("STANDIN_BACKEND_MODE", "silent");
    BackendLaunchSettings settings;
    // Shortened so that the test does not sit through the normal limit with a backend that will
    // not listen.
    settings.readinessLimit = 300ms;
    const BackendLaunchResult result = LaunchBackend(tree.ExecutableFolder(), data, settings);
    EXPECT_EQ(result.outcome, BackendLaunchOutcome::Failed);
    const auto events = Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_NE(events[2].find(" reason=\"readiness_timeout\""), std::string::npos);
    // The backend was still running when the time was up, so it ends by the kill and not with an
    // exit code.
    EXPECT_EQ(events[4], "INFO event=\"backend_stopped\" pid=P status=signal: 9 (SIGKILL)");
}

TEST_F(LauncherFixture, NoFreePortStartsNothing)
{
    tree.PlaceBackend(SHELL_STANDIN_BACKEND);
    // Must live until LaunchBackend has returned, as the ports are only taken while it exists.
    BusyRange busy(9000, 9100);
    testing::internal::CaptureStderr();
    const BackendLaunchResult result = LaunchBackend(tree.ExecutableFolder(), data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No available port between 9000 and 9100\n");
    EXPECT_EQ(result.outcome, BackendLaunchOutcome::NoFreePort);
    EXPECT_EQ(Events(), std::vector<std::string>{"ERROR event=\"backend_port_unavailable\" reason=\"no_available_port\""});
    EXPECT_FALSE(std::filesystem::exists(data / "standin-backend-args.txt"));
}

// Needs no fixture, as it only compares text. The range is given as arguments and must appear in
// both the first and the last sentence.
TEST(PortMessageTest, NamesTheRangeAndTheWayOut)
{
    EXPECT_EQ(FormatPortUnavailableMessage(9000, 9100),
              "No available port between 9000 and 9100.\n\n"
              "Morvenic Plimset needs a local TCP port in this range for frontend-backend communication. "
              "Windows excluded port ranges (often created by Hyper-V, WinNAT, WSL, or Docker) can block the entire "
              "range.\n\nCheck excluded ports:\nnetsh interface ipv4 show excludedportrange protocol=tcp\n\n"
              "Clear or adjust any excluded range that covers 9000-9100, then retry.");
}
