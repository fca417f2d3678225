#include "shell/core/ChildProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace Vorn::Shell {

namespace {

// What a child that could not start its program exits with.
constexpr int kExecFailedStatus = 127;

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

// Moves a close-on-exec descriptor to 3 or above, so that setting up the child's
// standard streams can never overwrite it (the shell may start with one of them closed).
int AboveStandardStreams(int fd)
{
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// Answers 0 or the error number.
int OpenPipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    readEnd.Reset(AboveStandardStreams(fds[0]));
    writeEnd.Reset(AboveStandardStreams(fds[1]));
    return readEnd.Valid() && writeEnd.Valid() ? 0 : EMFILE;
}

// The files to try, in order: the program as given, or, when searching, the name in each
// folder of PATH (an empty entry is the working folder), as execvp searches.
std::vector<std::string> ProgramCandidates(const SpawnRequest& request)
{
    const std::string& name = request.argv.front();
    if (!request.searchPath || name.empty() || name.find('/') != std::string::npos) {
        return {name};
    }
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    size_t begin = 0;
    for (;;) {
        const size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string_view folder = folders.substr(begin, end - begin);
        candidates.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + name);
        if (end == folders.size()) {
            return candidates;
        }
        begin = end + 1;
    }
}

// Everything the child needs between fork and exec, prepared before forking: the parent
// runs other threads, so the child may only make async-signal-safe calls (no allocation,
// no locks) until it execs.
struct ExecPlan {
    std::vector<char*> argv;
    char** envp = nullptr;
    std::vector<const char*> programs;
    pid_t parent = -1;
    bool endWithParent = false;
    bool ownProcessGroup = false;
    bool stdinFromNull = false;
    int stdoutTarget = -1;  // becomes the child's standard output
    int errorReport = -1;   // receives the error number when the program cannot start
    sigset_t toDefault;     // signals whose disposition is reset even when ignored
};

[[noreturn]] void ReportAndExit(int errorReport, int error)
{
    const ssize_t ignored = ::write(errorReport, &error, sizeof error);
    (void)ignored;
    ::_exit(kExecFailedStatus);
}

// Caught signals go back to their defaults too, although exec would do it: a signal
// arriving between unblocking and exec must not run one of the shell's handlers (which
// would end the shell's children from inside this one).
void ResetSignalDispositions(const sigset_t& toDefault)
{
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) {
            continue;
        }
        const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (caught || sigismember(&toDefault, sig) == 1) {
            ::sigaction(sig, &defaults, nullptr);
        }
    }
}

bool SearchGoesOn(int error)
{
    return error == EACCES || error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
           error == ETIMEDOUT;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const ExecPlan& plan)
{
    if (plan.endWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            ReportAndExit(plan.errorReport, errno);
        }
        // The parent ended before the request took effect: no signal will come.
        if (::getppid() != plan.parent) {
            ::_exit(kExecFailedStatus);
        }
    }
    if (plan.ownProcessGroup && ::setpgid(0, 0) != 0) {
        ReportAndExit(plan.errorReport, errno);
    }
    if (plan.stdinFromNull) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0 || (fd != STDIN_FILENO && ::dup2(fd, STDIN_FILENO) < 0)) {
            ReportAndExit(plan.errorReport, errno);
        }
        if (fd != STDIN_FILENO) {
            ::close(fd);
        }
    }
    if (plan.stdoutTarget >= 0 && ::dup2(plan.stdoutTarget, STDOUT_FILENO) < 0) {
        ReportAndExit(plan.errorReport, errno);
    }
    ResetSignalDispositions(plan.toDefault);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    bool denied = false;
    int error = ENOENT;
    for (const char* program : plan.programs) {
        ::execve(program, plan.argv.data(), plan.envp);
        error = errno;
        denied = denied || error == EACCES;
        if (!SearchGoesOn(error)) {
            ReportAndExit(plan.errorReport, error);
        }
    }
    ReportAndExit(plan.errorReport, denied ? EACCES : error);
}

// The error number the child reported, or 0 when its program started (the report pipe
// closed on exec without a word).
int ReadStartError(int fd)
{
    int error = 0;
    ssize_t n;
    do {
        n = ::read(fd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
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
    const std::vector<std::string> candidates = ProgramCandidates(request);
    std::vector<char*> envp;
    ExecPlan plan;
    plan.argv = PointerArray(request.argv);
    plan.envp = environ;
    if (request.environment) {
        envp = PointerArray(*request.environment);
        plan.envp = envp.data();
    }
    for (const std::string& candidate : candidates) {
        plan.programs.push_back(candidate.c_str());
    }
    plan.parent = ::getpid();
    plan.endWithParent = request.endWithParent;
    plan.ownProcessGroup = request.ownProcessGroup;
    plan.stdinFromNull = request.stdinFromNull;
    // The child starts with default handlers for these, whatever the toolkit did to ours.
    sigemptyset(&plan.toDefault);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) {
        sigaddset(&plan.toDefault, sig);
    }

    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (request.captureStdout) {
        if (const int error = OpenPipe(readEnd, writeEnd); error != 0) {
            return error;
        }
        plan.stdoutTarget = writeEnd.Get();
    }
    UniqueFd reportRead;
    UniqueFd reportWrite;
    if (const int error = OpenPipe(reportRead, reportWrite); error != 0) {
        return error;
    }
    plan.errorReport = reportWrite.Get();

    // No handler of ours may run in the child: every signal stays blocked from the fork
    // until the child has reset the dispositions.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        RunChild(plan);
    }
    const int forkError = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reportWrite.Reset();
    writeEnd.Reset();
    if (forkError != 0) {
        return forkError;
    }
    if (const int startError = ReadStartError(reportRead.Get()); startError != 0) {
        int ignored = 0;
        WaitForChild(pid, ignored);
        return startError;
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
