#include "tests/support/ServerProcess.h"
#include "tests/support/FileDescriptors.h"
#include "tests/support/TestFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/Process.h"

extern char** environ;

namespace Vorn::Test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{20};
constexpr int kLaunchAttempts = 3;
constexpr const char kListeningLine[] = "Start server successfully.";

}  // namespace

int FindFreePort()
{
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context);
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    return acceptor.local_endpoint().port();
}

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args, const std::string& workDir)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult result;
    if (auto captured = Platform::RunAndCapture(argv, workDir)) {
        result.exitCode = captured->exitCode;
        result.output = captured->output;
    }
    return result;
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs, int port, std::string program)
    : program(std::move(program)), ownedFolder(std::in_place, "pendrask-server"), root(ownedFolder->Path()), port(port)
{
    StartOnFreePort(extraArgs, port == 0);
}

ServerProcess::ServerProcess(const std::filesystem::path& workFolder, std::vector<std::string> extraArgs,
                             std::string program)
    : program(std::move(program)), root(workFolder)
{
    StartOnFreePort(extraArgs, true);
}

void ServerProcess::StartOnFreePort(const std::vector<std::string>& extraArgs, bool pickPort)
{
    for (int attempt = 0; attempt < (pickPort ? kLaunchAttempts : 1); ++attempt) {
        if (pickPort) {
            this->port = FindFreePort();
        }
        if (!Launch(extraArgs)) {
            return;
        }
        listening = AwaitListening();
        if (listening || !pickPort || !exitCode.has_value()) {
            return;  // listening, or a failure the caller wants to see
        }
        // The port was taken between the pick and the listen: try another one.
    }
}

ServerProcess::~ServerProcess()
{
    Kill();
}

bool ServerProcess::Launch(const std::vector<std::string>& extraArgs)
{
    std::vector<std::string> args{program, "--wsPort=" + std::to_string(port),
                                  "--logPath=" + LogFolder().string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    logSizesAtLaunch.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), ec)) {
        logSizesAtLaunch[entry.path()] = entry.file_size(ec);
    }

    const std::string outputPath = (root / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid = -1;
        return false;
    }
    exitCode.reset();
    return true;
}

bool ServerProcess::AwaitListening()
{
    const Clock::time_point deadline = Clock::now() + START_TIMEOUT;
    while (Clock::now() < deadline) {
        if (ReadLog().find(kListeningLine) != std::string::npos) {
            return true;
        }
        if (PollExit()) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

bool ServerProcess::PollExit()
{
    if (pid <= 0) {
        return true;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done != pid) {
        return false;
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid = -1;
    return true;
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!PollExit()) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return exitCode;
}

bool ServerProcess::LimitOpenFiles(size_t count)
{
    if (pid <= 0) {
        return false;
    }
    const rlimit limit{static_cast<rlim_t>(count), static_cast<rlim_t>(count)};
    return ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

size_t ServerProcess::OpenFileCount() const
{
    return pid > 0 ? OpenDescriptors(pid).size() : 0;
}

size_t ServerProcess::FreeDescriptorNumber(size_t skipped) const
{
    const auto open = OpenDescriptors(pid);
    size_t number = 0;
    for (size_t free = 0;; ++number) {
        if (open.count(number) == 0 && free++ == skipped) {
            return number;
        }
    }
}

void ServerProcess::Kill()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        exitCode = -1;
        pid = -1;
    }
}

std::string ServerProcess::ReadLog() const
{
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), ec)) {
        if (entry.is_regular_file(ec)) {
            const auto earlier = logSizesAtLaunch.find(entry.path());
            const std::string content = ReadFile(entry.path());
            const size_t skip = earlier == logSizesAtLaunch.end() ? 0 : static_cast<size_t>(earlier->second);
            text += skip <= content.size() ? content.substr(skip) : content;
        }
    }
    return text;
}

size_t ServerProcess::CountInLog(std::string_view text) const
{
    if (text.empty()) {
        return 0;
    }
    const std::string log = ReadLog();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool ServerProcess::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (ReadLog().find(text) != std::string::npos) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace Vorn::Test
