#include "shell/core/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace Vorn::Shell {

namespace {

// posix_spawn attributes and file actions with their destroy calls.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t* Attributes() { return &attributes_; }
    posix_spawn_file_actions_t* Actions() { return &actions_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

std::vector<char*> PointerArray(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

std::string ExitStatus::Display() const
{
    if (!signaled) {
        return "exit code: " + std::to_string(value);
    }
    std::string text = "signal: " + std::to_string(value);
    if (const char* name = sigabbrev_np(value)) {
        text += std::string(" (SIG") + name + ")";
    }
    return text;
}

int SpawnProcess(const SpawnRequest& request, SpawnedProcess& out)
{
    if (request.argv.empty()) {
        return EINVAL;
    }
    SpawnSetup setup;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The child starts with no blocked signals and default handlers, whatever the
    // toolkit did to ours.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(setup.Attributes(), &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(setup.Attributes(), &defaults);
    if (request.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(setup.Attributes(), 0);
    }
    posix_spawnattr_setflags(setup.Attributes(), flags);

    if (request.stdinFromNull) {
        posix_spawn_file_actions_addopen(setup.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (request.captureStdout) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return errno;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        posix_spawn_file_actions_adddup2(setup.Actions(), writeEnd.Get(), STDOUT_FILENO);
    }

    std::vector<char*> argv = PointerArray(request.argv);
    std::vector<char*> envp;
    char** environment = environ;
    if (request.environment) {
        envp = PointerArray(*request.environment);
        environment = envp.data();
    }

    pid_t pid = -1;
    const int result = request.searchPath
                           ? posix_spawnp(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(), environment)
                           : posix_spawn(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(), environment);
    if (result != 0) {
        return result;
    }
    out.pid = pid;
    out.stdoutRead = std::move(readEnd);
    return 0;
}

ChildStatus PeekChildStatus(pid_t pid)
{
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return {ChildState::QueryFailed, {}, errno};
    }
    if (info.si_pid == 0) {
        return {ChildState::Running, {}, 0};
    }
    ExitStatus exit;
    exit.signaled = info.si_code != CLD_EXITED;
    exit.value = info.si_status;
    return {ChildState::Exited, exit, 0};
}

std::optional<ExitStatus> WaitForChild(pid_t pid, int& error)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        error = errno;
        return std::nullopt;
    }
    ExitStatus exit;
    if (WIFSIGNALED(status)) {
        exit.signaled = true;
        exit.value = WTERMSIG(status);
    } else {
        exit.value = WEXITSTATUS(status);
    }
    return exit;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value)
{
    std::vector<std::string> entries;
    const std::string prefix = name + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view(*entry).rfind(prefix, 0) != 0) {
            entries.emplace_back(*entry);
        }
    }
    entries.push_back(prefix + value);
    return entries;
}

int SpawnDetached(const std::vector<std::string>& argv)
{
    SpawnRequest request;
    request.argv = argv;
    request.searchPath = true;
    request.stdinFromNull = true;
    SpawnedProcess process;
    const int error = SpawnProcess(request, process);
    if (error != 0) {
        return error;
    }
    std::thread([pid = process.pid] {
        int ignored = 0;
        WaitForChild(pid, ignored);
    }).detach();
    return 0;
}

}  // namespace Vorn::Shell
