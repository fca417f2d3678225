#pragma once
// Starting the backend `pendrask` and waiting until it accepts TCP connections.
// The whole contract with the backend is its command line
//   pendrask --wsPort=<port> --logPath=<data folder> --notStrict
// and the readiness of its port; the shell never speaks its WebSocket protocol.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/core/ShellConstants.h"

namespace Vorn::Shell {

struct BackendProcess {
    pid_t pid = -1;
    uint16_t port = 0;
};

struct BackendLaunchSettings {
    uint16_t firstPort = kBackendPortFirst;
    uint16_t lastPort = kBackendPortLast;
    std::chrono::milliseconds readinessLimit{10000};
    std::chrono::milliseconds pause{20};
};

enum class BackendLaunchOutcome {
    Ready,       // `backend` holds the running child
    NoFreePort,  // nothing was started
    Failed,      // program missing, start failed, or not ready (the child was stopped)
};

struct BackendLaunchResult {
    BackendLaunchOutcome outcome = BackendLaunchOutcome::Failed;
    std::optional<BackendProcess> backend;
};

// <executable folder>/resources/profiler/server/pendrask
std::filesystem::path BackendProgramPath(const std::filesystem::path& executableFolder);

// Call it from the main thread: the backend's parent-death signal follows the thread
// that starts it.
BackendLaunchResult LaunchBackend(const std::filesystem::path& executableFolder,
                                  const std::filesystem::path& dataFolder,
                                  const BackendLaunchSettings& settings = {});

// Kills the child's process group, reaps it, clears the backend cell and logs the outcome.
void StopBackend(BackendProcess& backend);

// The text of the "Startup Failed" dialog when no port of the range is free.
std::string FormatPortUnavailableMessage(uint16_t first, uint16_t last);

}  // namespace Vorn::Shell
