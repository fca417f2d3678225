#pragma once
// Starting programs. Always an argument vector (searched in PATH like execvp), never a
// shell, so no argument can change what runs. The child gets /dev/null as standard
// input and none of the parent's other descriptors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Platform {

struct ProcessOptions {
    std::string workDir;     // empty: the parent's working folder
    std::string outputFile;  // empty: inherit; else standard output and error are appended to it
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
