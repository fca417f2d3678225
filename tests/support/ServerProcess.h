#pragma once
// The real backend as a child process, for end-to-end tests: started on a free port in a
// fresh temporary folder (or in a folder the caller keeps, to test a restart) with its log
// under <folder>/log, killed and reaped at the end.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"

namespace Vorn::Test {

// A port of 127.0.0.1 that is free right now (the system's pick for port 0).
int FindFreePort();

struct CommandResult {
    int exitCode = -1;   // -1 when it could not run or was ended by a signal
    std::string output;  // standard output
};

// Runs `program` with `args` in the working folder `workDir` (empty: the current one) to
// its end and captures its standard output.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = "");

class ServerProcess {
public:
    // Loading a sanitizer build's libraries from a page cache that other tests keep evicting
    // took 5-15 s on a loaded machine; a backend that fails to start ends sooner, by itself.
    static constexpr std::chrono::milliseconds START_TIMEOUT{60000};

    // Starts `program` with "--wsPort=<port>", "--logPath=<folder>/log" and `extraArgs`,
    // and waits until its log says it listens, or it ends, or START_TIMEOUT passes. With
    // port 0 a free port is picked, and picked again should another program take it first.
    explicit ServerProcess(std::vector<std::string> extraArgs = {}, int port = 0,
                           std::string program = PENDRASK_TEST_SERVER);
    // The same in `workFolder`, which the caller keeps: a second run there finds what the
    // first one stored. The log reads show only what this run wrote.
    ServerProcess(const std::filesystem::path& workFolder, std::vector<std::string> extraArgs,
                  std::string program = PENDRASK_TEST_SERVER);
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    // The server logged a successful listen.
    bool IsListening() const { return listening; }
    int Port() const { return port; }
    // The backend's process id; -1 before it started.
    pid_t Pid() const { return pid; }
    const std::filesystem::path& Folder() const { return root; }
    std::filesystem::path LogFolder() const { return root / "log"; }

    // Everything this run wrote to the log files under LogFolder() so far.
    std::string ReadLog() const;
    // How many times `text` stands in ReadLog(), the places not overlapping.
    size_t CountInLog(std::string_view text) const;
    // Waits until the log holds `text`; false at the deadline.
    bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Waits for the process to end by itself; its exit code (-1 for a signal), or nothing
    // at the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

    void Kill();

    // Lowers the running backend's limit of open files (soft and hard) to `count`; false
    // when the system refuses.
    bool LimitOpenFiles(size_t count);
    // Files the running backend has open now (sockets included); 0 when it is not running.
    size_t OpenFileCount() const;
    // The descriptor numbers the running backend has free now, lowest first: the one after
    // `skipped` free ones. A limit of open files this low leaves it `skipped` descriptors to
    // open (the system hands out the lowest free numbers first).
    size_t FreeDescriptorNumber(size_t skipped) const;

private:
    void StartOnFreePort(const std::vector<std::string>& extraArgs, bool pickPort);
    bool Launch(const std::vector<std::string>& extraArgs);
    // Waits for the listen line; false when the process ended or the deadline passed.
    bool AwaitListening();
    // Reaps the child if it has ended; true when it has.
    bool PollExit();

    std::string program;
    std::optional<TempDir> ownedFolder;
    std::filesystem::path root;
    std::map<std::filesystem::path, uintmax_t> logSizesAtLaunch;  // earlier runs' log text
    int port = 0;
    pid_t pid = -1;
    std::optional<int> exitCode;
    bool listening = false;
};

}  // namespace Vorn::Test
