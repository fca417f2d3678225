/*
 * Reads /proc into a flat list of process and parent ids, derives children and descendants from
 * it, and stops and kills whole trees with the result. Every query takes a new snapshot that may
 * be outdated once it is returned, which is why ForceKillTree asks repeatedly. Regular cleanup
 * runs from KillProcessTree through ForceKillTree; the startup signal handler takes a shorter way
 * and signals only groups and tracked ids, because a handler may not allocate or read folders.
 * Both ways read the cells of TrackedProcessIds and leave them unchanged.
 */
#include "shell/core/ProcessTree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace Vorn::Shell {

namespace {

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
};

// Accepts a text only if all of it is a positive decimal number, which is how process folders are
// told from other names in /proc: "4242" passes, while "self", "12a", "0" and a number too large
// for pid_t give nothing.
std::optional<pid_t> ParsePid(std::string_view text)
{
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// Parent of a process from /proc/<pid>/stat; the command name in parentheses may hold
// blanks and parentheses itself, so the fields are read after the last ')'.
std::optional<pid_t> ReadParent(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process may end between the folder listing and this read; it then yields no parent and
    // ListProcesses leaves it out.
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // For "42 (a) b) S 17 ..." the rest is " S 17 ...", so the state reads "S" and the parent 17.
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent)) {
        return std::nullopt;
    }
    return parent;
}

std::vector<ProcessEntry> ListProcesses()
{
    std::vector<ProcessEntry> entries;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return entries;
    }
    while (const dirent* item = ::readdir(dir)) {
        const auto pid = ParsePid(item->d_name);
        if (!pid) {
            continue;
        }
        if (const auto parent = ReadParent(*pid)) {
            entries.push_back({*pid, *parent});
        }
    }
    ::closedir(dir);
    // readdir promises no order. Sorting by number puts 9 before 10 and also fixes the order of
    // siblings in DescendantsIn.
    std::sort(entries.begin(), entries.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

std::vector<pid_t> DescendantsIn(const std::vector<ProcessEntry>& entries, pid_t root)
{
    // `found` doubles as the breadth-first queue: the root, then found[0], found[1], ...
    std::vector<pid_t> found;
    // Step 0 expands the root, which is not in `found` itself; step n expands found[n - 1]. With
    // 11 below 10 and 12 below 11, root 10 finds 11, then 12, then nothing, and the loop ends at
    // next = 3.
    for (size_t next = 0; next <= found.size(); ++next) {
        const pid_t parent = next == 0 ? root : found[next - 1];
        for (const ProcessEntry& entry : entries) {
            // The snapshot is not taken in one instant, so reused ids could form a cycle; skipping
            // the root and known ids keeps the loop finite.
            if (entry.parent == parent && entry.pid != root &&
                std::find(found.begin(), found.end(), entry.pid) == found.end()) {
                found.push_back(entry.pid);
            }
        }
    }
    return found;
}

bool IsSafeTarget(pid_t pid)
{
    // To kill(), 0 means the caller's own group and -1 every process it may signal; 1 is excluded
    // too, as its negated form is -1. The shell's own id is refused because stopping itself would
    // halt the cleanup midway.
    return pid > 1 && pid != ::getpid();
}

void SignalGroupAndProcess(pid_t pid, int signal)
{
    // Tracked children lead their own group, so the group id is their process id.
    if (::getpgid(pid) == pid && pid != ::getpgrp()) {
        ::kill(-pid, signal);
    }
    ::kill(pid, signal);
}

// Only async-signal-safe calls here: lock-free loads, kill and _exit.
void EndTrackedGroupsAndExit(int signal)
{
    // The static has to be constructed by now, since its first-time initialisation is not
    // async-signal-safe.
    TrackedProcessIds& cells = TrackedProcessIds::Instance();
    for (const int32_t id : {cells.companion.load(), cells.backend.load()}) {
        // An empty cell must not get through: with -1 the second kill would address every process
        // the shell may signal.
        if (id > 1) {
            ::kill(-id, SIGKILL);
            ::kill(id, SIGKILL);
        }
    }
    ::_exit(128 + signal);
}

}  // namespace

TrackedProcessIds& TrackedProcessIds::Instance()
{
    static TrackedProcessIds cells;
    return cells;
}

std::vector<std::string> QueryChildProcessIds(pid_t pid)
{
    std::vector<std::string> children;
    for (const ProcessEntry& entry : ListProcesses()) {
        if (entry.parent == pid) {
            children.push_back(std::to_string(entry.pid));
        }
    }
    return children;
}

std::vector<pid_t> QueryDescendantProcessIds(pid_t pid)
{
    return DescendantsIn(ListProcesses(), pid);
}

void ForceKillTree(pid_t pid)
{
    if (!IsSafeTarget(pid)) {
        return;
    }
    SignalGroupAndProcess(pid, SIGSTOP);
    // Stop what hangs below, top-down, until a pass finds nothing new: a process found
    // late may have forked before it was stopped.
    std::set<pid_t> stopped;
    std::vector<pid_t> order;
    // The limit keeps a tree that forks constantly from holding the loop forever; whatever was
    // found by then is still killed.
    for (int pass = 0; pass < 16; ++pass) {
        bool foundNew = false;
        for (const pid_t descendant : QueryDescendantProcessIds(pid)) {
            // Each pass returns the whole tree again, so the set lets only newcomers count as
            // progress.
            if (IsSafeTarget(descendant) && stopped.insert(descendant).second) {
                ::kill(descendant, SIGSTOP);
                order.push_back(descendant);
                foundNew = true;
            }
        }
        if (!foundNew) {
            break;
        }
    }
    // The descendants are killed from the recorded list, not a new query: once their parent is
    // dead they are re-parented and no longer appear below `pid`.
    SignalGroupAndProcess(pid, SIGKILL);
    for (const pid_t descendant : order) {
        ::kill(descendant, SIGKILL);
    }
}

void InstallStartupTerminationHandlers()
{
    static_assert(std::atomic<int32_t>::is_always_lock_free, "the handler reads the cells");
    TrackedProcessIds::Instance();  // the cells exist before any signal can arrive
    struct sigaction action {};
    action.sa_handler = EndTrackedGroupsAndExit;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &action, nullptr);
    }
}

void KillProcessTree()
{
    TrackedProcessIds& cells = TrackedProcessIds::Instance();
    for (const int32_t id : {cells.companion.load(), cells.backend.load()}) {
        if (id != -1) {
            ForceKillTree(static_cast<pid_t>(id));
        }
    }
}

}  // namespace Vorn::Shell
