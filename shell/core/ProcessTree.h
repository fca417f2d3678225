#pragma once
// Ending the shell's child programs together with everything they started.
//
// Two cells hold the process ids of the companion server and the backend (-1: none).
// Both children run in process groups of their own. The cleanup first stops the
// tracked process, its group and every descendant found below it (a stopped process
// can neither fork nor reap), then kills them all, so nothing escapes by being
// re-parented half-way.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Vorn::Shell {

struct TrackedProcessIds {
    std::atomic<int32_t> companion{-1};
    std::atomic<int32_t> backend{-1};

    static TrackedProcessIds& Instance();
};

// The direct children of `pid` as decimal texts, in increasing id order.
std::vector<std::string> QueryChildProcessIds(pid_t pid);

// Every process below `pid`, parents before their children.
std::vector<pid_t> QueryDescendantProcessIds(pid_t pid);

// Stops and kills the process, its process group and all its descendants.
void ForceKillTree(pid_t pid);

// Ends the trees of the companion server, then the backend; cells holding -1 are
// skipped and no cell is changed.
void KillProcessTree();

// Until the window's event loop takes over the termination signals (SIGTERM, SIGINT,
// SIGHUP), they kill the tracked children's process groups before the shell ends:
// the children do not share the shell's group, so a Ctrl-C or a logout during the
// readiness wait would otherwise leave them running.
void InstallStartupTerminationHandlers();

}  // namespace Vorn::Shell
