#pragma once
// Starting programs. Always an argument vector (searched in PATH like execvp), never a
// shell, so no argument can change what runs. The child gets /dev/null as standard
// input and none of the parent's other descriptors.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Platform {

// Ends a program that RunProcess started with it, together with everything that program
// started: the child runs in a process group of its own, and Stop kills that group. A stop
// asked before the start makes the start fail. One handle serves one run.
class ProcessStopHandle {
public:
    void Stop();
    bool StopRequested() const;

    // Used by RunProcess: false when a stop was already asked (the group is then ended).
    bool Attach(int processGroup);
    void Detach();

private:
    mutable std::mutex mutex;
    int group = -1;
    bool stopped = false;
};

struct ProcessOptions {
    std::string workDir;     // empty: the parent's working folder
    std::string outputFile;  // empty: inherit; else standard output and error are appended to it
    ProcessStopHandle* stop = nullptr;  // given: the child leads a process group the handle can end
};

// Runs argv[0] with `argv` and waits for it. Returns its exit code, or -1 when it cannot
// be started (no program, bad working folder, output file not writable) or was ended by a
// signal.
int RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

struct CapturedOutput {
    int exitCode = -1;       // as RunProcess; -1 for a signal
    std::string output;      // standard output, at most maxBytes of it
    bool truncated = false;  // more output came than was kept
};

// Runs argv[0] with `argv`, reads its standard output through a pipe to the end and waits
// for it. Standard error is inherited. Output beyond `maxBytes` is read and dropped, so a
// talkative child never blocks. Nothing when the program cannot be started.
std::optional<CapturedOutput> RunAndCapture(const std::vector<std::string>& argv, const std::string& workDir = "",
                                            size_t maxBytes = 16 * 1024 * 1024);

// Raises the process's limit of open files to its hard limit: a cluster import keeps one
// database pool per file open. The soft limit in force afterwards; 0 when it cannot be read.
uint64_t RaiseOpenFileLimit();

}  // namespace Vorn::Platform
