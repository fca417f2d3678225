#pragma once
// Child processes of the shell, started from argument vectors (never through a shell).
// Children the shell tracks (backend, companion server) get a process group of their
// own, so their whole tree can be ended together, and a parent-death signal, so they
// end even when the shell dies without running its cleanup (SIGKILL, a crash). Their
// state is looked at without reaping them: an unreaped child keeps its process id, so
// the id can never name a stranger when the cleanup sends its signals.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Shell {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// How a child ended.
struct ExitStatus {
    bool signaled = false;
    int value = 0;  // exit code, or signal number when signaled

    bool IsSuccess() const { return !signaled && value == 0; }
    // "exit code: 3", or "signal: 9 (SIGKILL)".
    std::string Display() const;
};

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in PATH when searchPath
    bool searchPath = false;
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; none: inherited
    bool ownProcessGroup = false;
    // The child gets SIGTERM when its parent ends. The kernel sends it when the *thread*
    // that started the child ends, not the process: ask for it only from the main
    // thread (or another thread that lives as long as the shell).
    bool endWithParent = false;
    bool captureStdout = false;
    bool stdinFromNull = false;
};

struct SpawnedProcess {
    pid_t pid = -1;
    UniqueFd stdoutRead;  // valid when captureStdout was asked
};

// Starts the program (fork and exec; searching PATH as execvp does, without its shell
// fallback). Answers 0 and fills `out`, or the error number of the failure (also when
// the program cannot be executed; that child is reaped).
int SpawnProcess(const SpawnRequest& request, SpawnedProcess& out);

enum class ChildState { Running, Exited, QueryFailed };

struct ChildStatus {
    ChildState state = ChildState::QueryFailed;
    ExitStatus exit;  // when Exited
    int error = 0;    // when QueryFailed
};

// The state of a child without waiting and without reaping it.
ChildStatus PeekChildStatus(pid_t pid);

// Waits for the child to end and reaps it. Answers its status, or none with `error` set.
std::optional<ExitStatus> WaitForChild(pid_t pid, int& error);

// Reads everything the descriptor delivers until its end.
std::string ReadAll(int fd);

// The current environment with `name` set to `value` (any earlier entry of it removed).
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value);

// Starts a program and forgets it: a detached thread reaps it when it ends.
// Answers 0 or the error number.
int SpawnDetached(const std::vector<std::string>& argv);

}  // namespace Vorn::Shell
