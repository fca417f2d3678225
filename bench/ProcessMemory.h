#pragma once
// The resident set and CPU time of a running process, read from /proc/<pid>, for benchmarks
// that watch the backend from outside:
//
//   const ProcessMemory memory = ReadProcessMemory(server.Pid());  // memory.peakMiB (VmHWM)
//   const double cpu = ReadProcessCpuSeconds(server.Pid());
//   const double settled = SettledResidentMiB(server.Pid());   // once it has gone quiet

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace Vorn::Bench {

// VmHWM, VmRSS and its anonymous and file parts, in MiB, and the threads, from one read of the status; 0 for what cannot
// be read.
struct ProcessMemory {
    double peakMiB = 0;
    double residentMiB = 0;
    double anonymousMiB = 0;  // RssAnon: the heap and other private pages
    double fileMiB = 0;       // RssFile: pages of mapped files
    size_t threads = 0;
};

inline ProcessMemory ReadProcessMemory(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ProcessMemory memory;
    std::string line;
    while (std::getline(status, line)) {
        const auto mib = [&line] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
        if (line.rfind("VmHWM:", 0) == 0) {
            memory.peakMiB = mib();
        } else if (line.rfind("VmRSS:", 0) == 0) {
            memory.residentMiB = mib();
        } else if (line.rfind("RssAnon:", 0) == 0) {
            memory.anonymousMiB = mib();
        } else if (line.rfind("RssFile:", 0) == 0) {
            memory.fileMiB = mib();
        } else if (line.rfind("Threads:", 0) == 0) {
            memory.threads = std::stoul(line.substr(line.find(':') + 1));
        }
    }
    return memory;
}

// User plus system CPU seconds of every thread the process ran so far (exited ones included),
// from /proc/<pid>/stat; 0 when it cannot be read.
inline double ReadProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: the fields are counted after it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // utime and stime are fields 14 and 15 of the line, the 12th and 13th after the name.
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's resident MiB once it has settled: polled until it has used under a fiftieth of
// a core over two seconds (an import's tail and its reads ahead done), `most` at most.
inline double SettledResidentMiB(pid_t pid, std::chrono::seconds most = std::chrono::seconds(180))
{
    constexpr auto WINDOW = std::chrono::seconds(2);
    constexpr double QUIET_CPU_SECONDS = 0.02 * 2;
    const auto until = std::chrono::steady_clock::now() + most;
    double cpu = ReadProcessCpuSeconds(pid);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(WINDOW);
        const double now = ReadProcessCpuSeconds(pid);
        if (now - cpu < QUIET_CPU_SECONDS) {
            break;
        }
        cpu = now;
    }
    return ReadProcessMemory(pid).residentMiB;
}

}  // namespace Vorn::Bench
