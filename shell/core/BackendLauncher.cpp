/*
 * Picks a loopback port, starts the backend on it and watches both the child and the port until
 * the backend is ready or has failed. LaunchBackend goes through these steps in order and logs a
 * reason for each way they can fail. Once a child exists, a failed start passes through
 * StopBackend, which kills the process group and reaps the child. The child's pid is also kept in
 * a shared cell from the start until the reap.
 */
#include "shell/core/BackendLauncher.h"

#include <signal.h>

#include <cerrno>
#include <iostream>
#include <thread>

#include "shell/core/ChildProcess.h"
#include "shell/core/LoopbackPorts.h"
#include "shell/core/ProcessTree.h"
#include "shell/core/ShellLog.h"
#include "shell/core/TextUtil.h"

namespace Vorn::Shell {

namespace {

void LogStartFailed(uint16_t port, std::string_view reason)
{
    LogShellEvent(ShellLogLevel::Error, "backend_start_failed",
                  {LogField::Number("port", port), LogField::Text("reason", reason)});
}

// Same event as the overload above, with the way the child ended added, for failures where an exit
// status is known.
void LogStartFailed(uint16_t port, std::string_view reason, const ExitStatus& status)
{
    LogShellEvent(ShellLogLevel::Error, "backend_start_failed",
                  {LogField::Number("port", port), LogField::Text("reason", reason),
                   LogField::Display("status", status.Display())});
}

// Reports a child that is gone or cannot be asked; answers true while it still runs.
bool StillRunning(pid_t pid, uint16_t port, std::string_view queryFailedReason, std::string_view exitedReason)
{
    // Peeking leaves an ended child unreaped. Its pid therefore cannot be reused yet, and
    // StopBackend can still collect the status.
    const ChildStatus status = PeekChildStatus(pid);
    switch (status.state) {
        case ChildState::Running: return true;
        case ChildState::QueryFailed: LogStartFailed(port, queryFailedReason); return false;
        case ChildState::Exited: LogStartFailed(port, exitedReason, status.exit); return false;
    }
    return false;
}

// Polls the child and its port until it answers, ends, or the limit passes.
bool WaitUntilReady(const BackendProcess& backend, const BackendLaunchSettings& settings)
{
    // The steady clock keeps the limit independent of changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Asked before the port, so a backend that dies early is reported at once with its exit
        // status instead of as a timeout.
        if (!StillRunning(backend.pid, backend.port, "status_query_failed", "exited_before_ready")) {
            return false;
        }
        if (ProbeBackendReady(backend.port)) {
            // An answer from the port does not prove that it came from this child: another program
            // may have taken the port and made the backend exit. Only a child that is still
            // running after the probe counts as ready.
            if (!StillRunning(backend.pid, backend.port, "status_query_failed_after_readiness_probe",
                              "exited_after_readiness_probe")) {
                return false;
            }
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            LogShellEvent(ShellLogLevel::Info, "backend_ready",
                          {LogField::Number("port", backend.port), LogField::Number("elapsed_ms", elapsed.count())});
            return true;
        }
        // Checked after the probe, so even a limit of zero allows one attempt. With 10000 ms and a
        // pause of 20 ms, a check at 9990 ms still sleeps and probes again at about 10010 ms
        // before giving up.
        if (std::chrono::steady_clock::now() - start >= settings.readinessLimit) {
            LogStartFailed(backend.port, "readiness_timeout");
            return false;
        }
        std::this_thread::sleep_for(settings.pause);
    }
}

}  // namespace

std::filesystem::path BackendProgramPath(const std::filesystem::path& executableFolder)
{
    return executableFolder / "resources" / "profiler" / "server" / "pendrask";
}

BackendLaunchResult LaunchBackend(const std::filesystem::path& executableFolder,
                                  const std::filesystem::path& dataFolder, const BackendLaunchSettings& settings)
{
    const auto port = FindFreeLoopbackPort(settings.firstPort, settings.lastPort);
    if (!port) {
        LogShellEvent(ShellLogLevel::Error, "backend_port_unavailable", {LogField::Text("reason", "no_available_port")});
        std::cerr << "No available port between " << settings.firstPort << " and " << settings.lastPort << std::endl;
        return {BackendLaunchOutcome::NoFreePort, std::nullopt};
    }

    const std::filesystem::path program = BackendProgramPath(executableFolder);
    std::error_code statusError;
    // With the error code overload a failed lookup does not throw. A path that cannot be examined,
    // for instance for lack of permission, counts as not existing.
    if (!std::filesystem::exists(std::filesystem::status(program, statusError))) {
        LogStartFailed(*port, "executable_not_found");
        return {BackendLaunchOutcome::Failed, std::nullopt};
    }

    LogShellEvent(ShellLogLevel::Info, "backend_start_requested", {LogField::Number("port", *port)});
    SpawnRequest request;
    // Each entry reaches the program as one argument, with no command shell between, so a data
    // folder such as /tmp/my data needs no quoting.
    request.argv = {program.string(), "--wsPort=" + std::to_string(*port), "--logPath=" + dataFolder.string(),
                    "--notStrict"};
    // StopBackend signals the group whose id is the child's pid, and that group exists only
    // because of this setting.
    request.ownProcessGroup = true;
    // Started on the main thread, which lives as long as the shell: the backend ends
    // with the shell even when the shell is killed or loses its display.
    request.endWithParent = true;
    SpawnedProcess child;
    // Covers a failed exec as well as a failed fork: the child reports the error through a pipe,
    // and SpawnProcess has reaped it by the time it returns.
    if (SpawnProcess(request, child) != 0) {
        LogStartFailed(*port, "spawn_failed");
        std::cerr << "Failed to start server" << std::endl;
        return {BackendLaunchOutcome::Failed, std::nullopt};
    }

    BackendProcess backend{child.pid, *port};
    // Recorded before the wait for readiness, which can take seconds, so the child is already
    // known during that time.
    TrackedProcessIds::Instance().backend.store(backend.pid);
    LogShellEvent(ShellLogLevel::Info, "backend_started",
                  {LogField::Number("port", backend.port), LogField::Number("pid", backend.pid)});

    if (!WaitUntilReady(backend, settings)) {
        // Needed even if the child has ended by itself, because it still has to be reaped and its
        // cell cleared.
        StopBackend(backend);
        return {BackendLaunchOutcome::Failed, std::nullopt};
    }
    return {BackendLaunchOutcome::Ready, backend};
}

// Expects the pid of a started child that has not been reaped, and leaves -1 in its place, so call
// it once for each child.
void StopBackend(BackendProcess& backend)
{
    const pid_t pid = backend.pid;
    LogShellEvent(ShellLogLevel::Info, "backend_stop_requested", {LogField::Number("pid", pid)});

    // The child leads its own group; killing the group also ends what it started.
    const int killError = ::kill(-pid, SIGKILL) == 0 ? 0 : errno;
    int waitError = 0;
    const auto status = WaitForChild(pid, waitError);
    // After the reap the system may give the number to an unrelated process, so it must not stay
    // on record.
    TrackedProcessIds::Instance().backend.store(-1);

    if (killError != 0) {
        LogShellEvent(ShellLogLevel::Error, "backend_stop_failed",
                      {LogField::Number("pid", pid), LogField::Text("reason", "kill_failed"),
                       LogField::Display("error", SystemErrorText(killError))});
    } else if (!status) {
        LogShellEvent(ShellLogLevel::Error, "backend_stop_failed",
                      {LogField::Number("pid", pid), LogField::Text("reason", "wait_failed"),
                       LogField::Display("error", SystemErrorText(waitError))});
    } else {
        // A child ended by the kill shows as "signal: 9 (SIGKILL)"; one that had already exited
        // with 1 shows as "exit code: 1".
        LogShellEvent(ShellLogLevel::Info, "backend_stopped",
                      {LogField::Number("pid", pid), LogField::Display("status", status->Display())});
    }
    backend.pid = -1;
}

std::string FormatPortUnavailableMessage(uint16_t first, uint16_t last)
{
    const std::string from = std::to_string(first);
    const std::string to = std::to_string(last);
    // The bounds appear twice: 5000 and 5100 give "between 5000 and 5100" at the start and
    // "5000-5100" in the last sentence.
    return "No available port between " + from + " and " + to + ".\n\n" +
           "Morvenic Plimset needs a local TCP port in this range for frontend-backend communication. " +
           "Windows excluded port ranges (often created by Hyper-V, WinNAT, WSL, or Docker) can block the entire "
           "range.\n\n" +
           "Check excluded ports:\n" + "netsh interface ipv4 show excludedportrange protocol=tcp\n\n" +
           "Clear or adjust any excluded range that covers " + from + "-" + to + ", then retry.";
}

}  // namespace Vorn::Shell
