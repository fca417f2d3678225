#pragma once
// Splits a range of positions into consecutive parts and works them on a few threads at once,
// the caller's thread included. Parts are numbered in range order, so per-part results joined
// by part number give what one pass in order would.
//
//   std::vector<std::vector<Row>> parts(KernelE2EParallel::PartCount(items.size()));
//   KernelE2EParallel::ForEachPart(items.size(), [&](size_t part, size_t first, size_t last) { ... });

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Vorn::Module::Timeline::KernelE2EParallel {

// Below this many positions a part is not worth a thread.
inline constexpr size_t MIN_PART_SIZE = 16384;
// The machine is shared: never more threads than this for one request.
inline constexpr size_t MAX_WORKERS = 8;

inline size_t WorkerCount()
{
    // Asking the system reads a file each time, so it is asked once.
    static const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MAX_WORKERS);
    return count;
}

// How many parts ForEachPart cuts `count` positions into; at least one.
inline size_t PartCount(size_t count, size_t minPartSize = MIN_PART_SIZE)
{
    return std::clamp<size_t>(count / std::max<size_t>(minPartSize, 1), 1, WorkerCount());
}

// Calls work(part, first, last) once for each part of [0, count). The first exception a part
// throws is thrown again here, once every part has ended.
template <typename Work>
void ForEachPart(size_t count, Work&& work, size_t minPartSize = MIN_PART_SIZE)
{
    const size_t parts = PartCount(count, minPartSize);
    const auto bounds = [count, parts](size_t part) { return count * part / parts; };
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&](size_t part) {
        try {
            work(part, bounds(part), bounds(part + 1));
        } catch (...) {
            const std::lock_guard<std::mutex> guard(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    for (size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(run, part);
        } catch (const std::system_error&) {
            run(part);  // no thread to be had: this one works the part
        }
    }
    run(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace Vorn::Module::Timeline::KernelE2EParallel
