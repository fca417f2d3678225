#pragma once
// The resident set of a running process, read from /proc/<pid>/status, for benchmarks that
// watch the backend from outside:
//
//   const ProcessMemory memory = ReadProcessMemory(server.Pid());  // memory.peakMiB (VmHWM)

#include <sys/types.h>

#include <fstream>
#include <string>

namespace Vorn::Bench {

// VmHWM and VmRSS, in MiB; 0 for what cannot be read.
struct ProcessMemory {
    double peakMiB = 0;
    double residentMiB = 0;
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
        }
    }
    return memory;
}

}  // namespace Vorn::Bench
