#pragma once
// Runs one measured step in a child process of its own, so that its peak RSS is the step's
// alone. The child's text comes back through a pipe:
//
//   const ChildResult result = RunInChild([] { return std::to_string(Measure()); });
//   // result.output == "1.25", result.peakKiB == the child's maximum resident set

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

namespace Vorn::Bench {

struct ChildResult {
    std::string output;
    long peakKiB = 0;
};

// Throws when the child cannot be started, `work` throws in it, or it does not exit with 0.
inline ChildResult RunInChild(const std::function<std::string()>& work)
{
    // Text still buffered would be written again by the child.
    std::fflush(stdout);
    std::cout.flush();
    int channel[2];
    if (pipe(channel) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        close(channel[0]);
        int code = 0;
        try {
            const std::string text = work();
            code = write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2;
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            code = 1;
        }
        _exit(code);
    }
    close(channel[1]);
    ChildResult result;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(channel[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a benchmark child failed");
    }
    result.peakKiB = usage.ru_maxrss;
    return result;
}

// The seconds `work` measured, run in a child process of its own, with that child's peak RSS.
struct TimedChild {
    double seconds = 0;
    long peakMiB = 0;
};

inline TimedChild SecondsInChild(const std::function<double()>& work)
{
    const ChildResult result = RunInChild([&work] { return std::to_string(work()); });
    return {std::stod(result.output), result.peakKiB / 1024};
}

}  // namespace Vorn::Bench
