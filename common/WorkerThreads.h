#pragma once
// Runs work on several threads at once, the caller's included: the one place threads of a
// request are started, joined and their failures carried back.
//
// - RunOnWorkers: the same work on a few threads, for work that takes its items from a shared
//   counter until none is left. Fewer threads only make it slower, so a thread the system
//   cannot give is simply not started.
// - ForEachIndex: items 0 .. count-1 taken from such a counter.
// - ForEachPart: a range of positions cut into consecutive parts, numbered in range order, so
//   per-part results joined by part number give what one pass in order would.
// - RunEachOnItsOwnThread: items that wait for one another, so every one needs a thread of its
//   own; nothing runs unless every thread can be had.
//
// The first exception any thread throws is thrown again to the caller once every thread has
// been joined. Every thread works in the caller's project (RequestProject): a rank id read on a
// worker means the same file as on the request's own thread.
//
// Threads are bounded by the processors: RunOnWorkers and ForEachIndex start at most
// WorkerThreadCount(workers) threads, so a fan-out asked for 8 threads runs on two on a
// two-processor machine. Items are worked and parts numbered the same way whatever the threads,
// so an answer never depends on how many there were.
//
// The import pools are sized apart from this budget and live as long as the process: the
// parse-task pool one thread a processor (at most 64), the profiler-database, kernel, memory and
// source parsers 4 threads each, the simulation parser 8, the snapshot parser 2, the leak parser
// and the project import's two pools 1 each, the framework's shared pool one a processor (at least
// 4). Their threads mostly wait on files and SQLite writes. A fan-out started on a pool thread (an
// import's post-step) takes its own WorkerThreadCount() threads beside the pool's: while imports
// run, the threads at work can exceed the processors by the pools' sizes, never by a fan-out's.
//
//   ForEachIndex(items.size(), 4, [&](size_t i) { Work(items[i]); });
//   std::vector<std::vector<Row>> parts(WorkerPartCount(items.size()));
//   ForEachPart(items.size(), [&](size_t part, size_t first, size_t last) { ... });

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/ReadAhead.h"
#include "framework/RequestProject.h"
#include "platform/Processors.h"

namespace Vorn::Module {

// The machine is shared: never more threads than this for one piece of work.
inline constexpr size_t MAX_WORKER_THREADS = 8;
// Below this many positions a part of ForEachPart is not worth a thread.
inline constexpr size_t MIN_WORKER_PART_SIZE = 16384;

// The divisor of the processor count for work that leaves half the processors to the other
// requests: WorkerThreadCount(most, HALVING_DIVISOR).
inline constexpr size_t HALVING_DIVISOR = 2;

namespace WorkerThreadsDetail {
inline std::atomic<size_t> processorCountOverride{0};
}

// Test seam: ProcessorCount answers `count`, so that a test runs a fan-out as a machine of that
// many processors would; 0 gives the system's count back.
inline void SetProcessorCountOverride(size_t count)
{
    WorkerThreadsDetail::processorCountOverride.store(count);
}

// The processors this process may run on (or the test override).
inline size_t ProcessorCount()
{
    // Asked of the system once: fan-outs are sized many times a request.
    static const size_t count = Platform::UsableProcessorCount();
    const size_t fixed = WorkerThreadsDetail::processorCountOverride.load(std::memory_order_relaxed);
    return fixed != 0 ? fixed : count;
}

// The threads a piece of work may take: the processors (the processor count divided by
// `divisor` for work that leaves room to other requests), at least one and at most `most`.
inline size_t WorkerThreadCount(size_t most = MAX_WORKER_THREADS, size_t divisor = 1)
{
    return std::clamp<size_t>(ProcessorCount() / std::max<size_t>(divisor, 1), 1, std::max<size_t>(most, 1));
}

// How many parts ForEachPart cuts `count` positions into: at least one, at most `maxParts`.
inline size_t WorkerPartCount(size_t count, size_t minPartSize = MIN_WORKER_PART_SIZE,
                              size_t maxParts = WorkerThreadCount())
{
    return std::clamp<size_t>(count / std::max<size_t>(minPartSize, 1), 1, std::max<size_t>(maxParts, 1));
}

// The first exception of several threads, kept to be thrown again once they have ended.
class FirstFailure {
public:
    template <typename Work>
    void Run(const Work& work) noexcept
    {
        try {
            work();
        } catch (...) {
            const std::lock_guard<std::mutex> guard(lock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }

    void Rethrow() const
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    std::mutex lock;
    std::exception_ptr failure;
};

// Threads started for one piece of work, joined on every way out.
class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() { JoinAll(); }

    void Reserve(size_t count) { threads.reserve(count); }

    // False when the system gives no thread.
    template <typename Work>
    bool Start(const Work& work)
    {
        try {
            threads.emplace_back(work);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void JoinAll()
    {
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }

private:
    std::vector<std::thread> threads;
};

// Calls work() on `workers` threads at most, the caller's included, and no more than the
// processors (WorkerThreadCount). The threads work for the caller's read ahead, if it runs one:
// they pause with it (ReadAhead::YieldPoint).
template <typename Work>
void RunOnWorkers(size_t workers, const Work& work)
{
    FirstFailure failure;
    const auto guarded = [&failure, &work, read = ReadAhead::CurrentRead(), project = RequestProject::Current()] {
        const ReadAhead::WorkFor working(read);
        const RequestProject::Scope asked(project);
        failure.Run(work);
    };
    const size_t threads = WorkerThreadCount(workers);
    JoinedThreads started;
    started.Reserve(threads - 1);
    for (size_t i = 1; i < threads; ++i) {
        if (!started.Start(guarded)) {
            break;
        }
    }
    guarded();
    started.JoinAll();
    failure.Rethrow();
}

// Calls work(index) once for each index of [0, count) on `workers` threads at most (and no more
// than the processors); an item that throws does not keep the others from being worked.
template <typename Work>
void ForEachIndex(size_t count, size_t workers, const Work& work)
{
    std::atomic<size_t> next{0};
    FirstFailure failure;
    RunOnWorkers(std::min(workers, count), [&] {
        for (size_t index = next++; index < count; index = next++) {
            failure.Run([&work, index] { work(index); });
        }
    });
    failure.Rethrow();
}

// Calls work(part, first, last) once for each of the WorkerPartCount(count, minPartSize,
// maxParts) consecutive parts of [0, count), each part on a thread of its own where the
// processors allow one.
template <typename Work>
void ForEachPart(size_t count, const Work& work, size_t minPartSize = MIN_WORKER_PART_SIZE,
                 size_t maxParts = WorkerThreadCount())
{
    const size_t parts = WorkerPartCount(count, minPartSize, maxParts);
    ForEachIndex(parts, parts, [&work, count, parts](size_t part) {
        work(part, count * part / parts, count * (part + 1) / parts);
    });
}

// Calls work(index) for every index of [0, count), each on a thread of its own and all at
// once, for items that wait for one another. When not every thread can be had, none works and
// the answer is false; else true when every item returned true.
template <typename Work>
bool RunEachOnItsOwnThread(size_t count, const Work& work)
{
    std::mutex lock;
    std::condition_variable started;
    bool decided = false;
    bool go = false;
    std::vector<char> succeeded(count, 0);
    FirstFailure failure;
    const ProjectName project = RequestProject::Current();
    {
        JoinedThreads threads;
        threads.Reserve(count);
        const auto openGate = [&](bool all) {
            {
                const std::lock_guard<std::mutex> guard(lock);
                decided = true;
                go = all;
            }
            started.notify_all();
        };
        bool all = true;
        for (size_t index = 0; index < count && all; ++index) {
            all = threads.Start([&, index] {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    started.wait(guard, [&decided] { return decided; });
                    if (!go) {
                        return;
                    }
                }
                const RequestProject::Scope asked(project);
                failure.Run([&] { succeeded[index] = work(index) ? 1 : 0; });
            });
        }
        openGate(all);
        threads.JoinAll();
        if (!all) {
            return false;
        }
    }
    failure.Rethrow();
    return std::all_of(succeeded.begin(), succeeded.end(), [](char one) { return one != 0; });
}

}  // namespace Vorn::Module
