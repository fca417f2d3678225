#pragma once
// A process's CPU use over time, from every thread's /proc/<pid>/task/<tid>/schedstat (time on a
// core and time runnable but waiting for one, in nanoseconds), sampled on a thread of its own:
//
//   Vorn::Bench::CpuProfileSampler sampler(server.Pid(), std::chrono::milliseconds(20));
//   ... the work ...
//   const auto bins = sampler.Stop(std::chrono::milliseconds(200));
//
// Each bin gives the cores the process ran on, the cores' worth of its threads that were ready
// but waited for a core (other work of the machine, or more threads than cores), and the most
// threads that ran for over a millisecond in one sample. Threads born between two samples count
// from their start, so short-lived ones (SQLite's sorter helpers) are not lost.

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace Vorn::Bench {

struct CpuBin {
    double startSeconds = 0;
    double runCores = 0;
    double waitCores = 0;
    size_t busyThreads = 0;
};

class CpuProfileSampler {
public:
    CpuProfileSampler(pid_t pid, std::chrono::milliseconds period)
        : pid(pid), period(period), started(std::chrono::steady_clock::now())
    {
        previous = ReadThreads();
        sampler = std::thread([this] { Loop(); });
    }
    CpuProfileSampler(const CpuProfileSampler&) = delete;
    CpuProfileSampler& operator=(const CpuProfileSampler&) = delete;
    ~CpuProfileSampler() { Join(); }

    // Stops sampling and folds the samples into bins of `width`, from the sampler's start.
    std::vector<CpuBin> Stop(std::chrono::milliseconds width)
    {
        Join();
        const double binSeconds = std::chrono::duration<double>(width).count();
        std::vector<CpuBin> bins;
        for (const Sample& sample : samples) {
            const auto index = static_cast<size_t>(sample.atSeconds / binSeconds);
            while (bins.size() <= index) {
                CpuBin bin;
                bin.startSeconds = static_cast<double>(bins.size()) * binSeconds;
                bins.push_back(bin);
            }
            CpuBin& bin = bins[index];
            bin.runCores += static_cast<double>(sample.runNs) / 1e9 / binSeconds;
            bin.waitCores += static_cast<double>(sample.waitNs) / 1e9 / binSeconds;
            bin.busyThreads = std::max(bin.busyThreads, sample.busyThreads);
        }
        return bins;
    }

private:
    struct Times {
        uint64_t runNs = 0;
        uint64_t waitNs = 0;
    };
    struct Sample {
        double atSeconds = 0;
        uint64_t runNs = 0;
        uint64_t waitNs = 0;
        size_t busyThreads = 0;
    };
    static constexpr uint64_t BUSY_NS = 1000000;

    std::map<std::string, Times> ReadThreads() const
    {
        std::map<std::string, Times> threads;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream in(entry.path() / "schedstat");
            Times times;
            if (in >> times.runNs >> times.waitNs) {
                threads[entry.path().filename().string()] = times;
            }
        }
        return threads;
    }

    void Loop()
    {
        while (!stopping.load()) {
            std::this_thread::sleep_for(period);
            const auto threads = ReadThreads();
            Sample sample;
            sample.atSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            for (const auto& [tid, times] : threads) {
                const auto before = previous.find(tid);
                const Times from = before == previous.end() ? Times{} : before->second;
                const uint64_t run = times.runNs - std::min(times.runNs, from.runNs);
                sample.runNs += run;
                sample.waitNs += times.waitNs - std::min(times.waitNs, from.waitNs);
                sample.busyThreads += run > BUSY_NS ? 1 : 0;
            }
            previous = threads;
            samples.push_back(sample);
        }
    }

    void Join()
    {
        stopping.store(true);
        if (sampler.joinable()) {
            sampler.join();
        }
    }

    const pid_t pid;
    const std::chrono::milliseconds period;
    const std::chrono::steady_clock::time_point started;
    std::map<std::string, Times> previous;
    std::vector<Sample> samples;
    std::atomic<bool> stopping{false};
    std::thread sampler;
};

}  // namespace Vorn::Bench
