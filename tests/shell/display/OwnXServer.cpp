#include "tests/shell/display/OwnXServer.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "shell/core/ChildProcess.h"

namespace ShellTest {

namespace {

// The first line the descriptor delivers (without its line feed); empty when it ends first.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

}  // namespace

OwnXServer::OwnXServer()
{
    // Xvfb picks a free display number itself and writes it to standard output once it
    // accepts connections.
    Vorn::Shell::SpawnRequest request;
    request.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    request.searchPath = true;
    request.captureStdout = true;
    request.stdinFromNull = true;
    Vorn::Shell::SpawnedProcess process;
    if (Vorn::Shell::SpawnProcess(request, process) != 0) {
        return;
    }
    pid_ = process.pid;
    const std::string number = ReadLine(process.stdoutRead.Get());
    if (!number.empty()) {
        name_ = ":" + number;
    }
}

OwnXServer::~OwnXServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        Vorn::Shell::WaitForChild(pid_, ignored);
    }
}

void OwnXServer::End()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
    }
}

}  // namespace ShellTest
