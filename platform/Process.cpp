/*
 * Starts child programs with posix_spawnp and waits for them, either sending their output to a
 * file or collecting it through a pipe. Both ways build a list of file actions, pass it with the
 * argument vector to one spawn helper, and reap the child with one wait helper. A stop handle may
 * be shared with another thread: its mutex guards the group number and the stop flag, so a stop
 * takes effect whether it comes before, during or after the start.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; passing it on gives the child the parent's
// environment.
extern char** environ;

namespace Vorn::Platform {

namespace {

// Owns a file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd; }
    bool Valid() const { return fd >= 0; }
    void Close()
    {
        if (fd >= 0) {
            ::close(fd);
            // Forgetting the number keeps the destructor from closing it again, when it may
            // already belong to another file.
            fd = -1;
        }
    }

private:
    int fd = -1;
};

class FileActions {
public:
    FileActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~FileActions()
    {
        if (ok) {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool Ok() const { return ok; }
    posix_spawn_file_actions_t* Get() { return &actions; }
    // A failure sticks: once one action could not be added, ok stays false and Spawn refuses to
    // start a child with an incomplete setup.
    void Check(int rc) { ok = ok && rc == 0; }

private:
    posix_spawn_file_actions_t actions{};
    bool ok = false;
};

// The child starts with no blocked signals and SIGPIPE at its default, whatever the
// calling thread has set for itself.
class SpawnAttributes {
public:
    explicit SpawnAttributes(bool ownGroup = false)
    {
        initialised = posix_spawnattr_init(&attributes) == 0;
        if (!initialised) {
            return;
        }
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // The mask, the default signals and the group set below take effect only when their flags
        // are set. Group 0 makes the child's own pid its group number, which is why RunProcess can
        // hand the pid to Attach.
        const short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                               (ownGroup ? POSIX_SPAWN_SETPGROUP : 0));
        ok = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
             (!ownGroup || posix_spawnattr_setpgroup(&attributes, 0) == 0) &&
             posix_spawnattr_setflags(&attributes, flags) == 0;
    }
    ~SpawnAttributes()
    {
        if (initialised) {
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool Ok() const { return ok; }
    const posix_spawnattr_t* Get() const { return &attributes; }

private:
    posix_spawnattr_t attributes{};
    bool initialised = false;
    bool ok = false;
};

std::vector<char*> MakeArgv(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        // The pointers refer to the caller's strings, which must outlive the spawn. The cast is
        // there because posix_spawnp takes non-const pointers.
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Common actions: stdin from /dev/null, optional working folder, and (added last by the
// caller) no descriptor above 2.
void AddBaseActions(FileActions& actions, const std::string& workDir)
{
    actions.Check(posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (!workDir.empty()) {
        actions.Check(posix_spawn_file_actions_addchdir_np(actions.Get(), workDir.c_str()));
    }
}

// Starts the child; the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, FileActions& actions, bool ownGroup = false)
{
    if (argv.empty() || argv.front().empty() || !actions.Ok()) {
        return -1;
    }
    const SpawnAttributes attributes(ownGroup);
    if (!attributes.Ok()) {
        return -1;
    }
    std::vector<char*> pointers = MakeArgv(argv);
    pid_t pid = -1;
    if (posix_spawnp(&pid, pointers[0], actions.Get(), attributes.Get(), pointers.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// Waits for the child; its exit code, or -1 when a signal ended it.
int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal handled by this thread can interrupt the wait; giving up then would leave the
        // child unreaped.
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    FileActions actions;
    AddBaseActions(actions, options.workDir);
    // The parent opens the file, so a relative name is taken from the parent's working folder and
    // not from workDir. O_APPEND puts each write at the current end of the file.
    Fd output(options.outputFile.empty()
                  ? -1
                  : ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!options.outputFile.empty()) {
        if (!output.Valid()) {
            return -1;
        }
        actions.Check(posix_spawn_file_actions_adddup2(actions.Get(), output.Get(), STDOUT_FILENO));
        actions.Check(posix_spawn_file_actions_adddup2(actions.Get(), output.Get(), STDERR_FILENO));
    }
    // Must come after the two dup2 actions: actions run in the order they were added, and this one
    // closes the descriptor they copy from.
    actions.Check(posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1));
    if (options.stop != nullptr && options.stop->StopRequested()) {
        return -1;
    }
    const pid_t pid = Spawn(argv, actions, options.stop != nullptr);
    output.Close();
    if (pid < 0) {
        return -1;
    }
    if (options.stop != nullptr) {
        options.stop->Attach(pid);  // a stop asked meanwhile ends the group here
    }
    // Also reached when Attach has just killed the group, since the child still has to be reaped;
    // a child ended by that kill gives -1.
    const int code = Wait(pid);
    if (options.stop != nullptr) {
        options.stop->Detach();
    }
    return code;
}

void ProcessStopHandle::Stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    // Without a group the number is -1, and kill(-group) would then address process 1. A negative
    // argument to kill names a whole process group.
    if (group > 0) {
        ::kill(-group, SIGKILL);
    }
}

bool ProcessStopHandle::StopRequested() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
}

bool ProcessStopHandle::Attach(int processGroup)
{
    std::lock_guard<std::mutex> lock(mutex);
    group = processGroup;
    // Stop may have run between the spawn and this call, when it had no group to kill. As both
    // hold the mutex, either Stop sees the group or this sees the flag.
    if (stopped) {
        ::kill(-group, SIGKILL);
        return false;
    }
    return true;
}

void ProcessStopHandle::Detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    group = -1;
}

std::optional<CapturedOutput> RunAndCapture(const std::vector<std::string>& argv, const std::string& workDir,
                                            size_t maxBytes)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    FileActions actions;
    AddBaseActions(actions, workDir);
    actions.Check(posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO));
    actions.Check(posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1));
    const pid_t pid = Spawn(argv, actions);
    writeEnd.Close();  // the child holds the only write end now, so EOF means it closed it
    if (pid < 0) {
        return std::nullopt;
    }

    CapturedOutput result;
    char buffer[65536];
    // Reading runs to the end before the wait: a child with more output than the pipe holds would
    // block, and waiting first would never return.
    for (;;) {
        const ssize_t got = ::read(readEnd.Get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // With maxBytes 10, 8 bytes kept and 5 just read, room is 2: two bytes are appended, three
        // are dropped and truncated becomes true.
        const size_t room = maxBytes > result.output.size() ? maxBytes - result.output.size() : 0;
        const size_t keep = std::min(room, static_cast<size_t>(got));
        result.output.append(buffer, keep);
        result.truncated = result.truncated || keep < static_cast<size_t>(got);
    }
    // Closed before the wait, so that after a failed read a child still writing gets an error
    // instead of blocking on a full pipe.
    readEnd.Close();
    result.exitCode = Wait(pid);
    return result;
}

uint64_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised{limit.rlim_max, limit.rlim_max};
        // When raising fails, limit keeps the values read above and the old soft limit is
        // returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace Vorn::Platform
