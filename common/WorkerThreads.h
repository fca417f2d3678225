#pragma once
// Runs one piece of work on several threads at once, the caller's included, for work that takes
// its items from a shared counter until none is left: fewer threads only make it slower, so a
// thread the system cannot give is simply not started.
//
//   std::atomic<size_t> next{0};
//   RunOnWorkers(4, [&] { for (size_t i = next++; i < items.size(); i = next++) Work(items[i]); });

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace Vorn::Module {

template <typename Work>
void RunOnWorkers(size_t workers, const Work& work)
{
    // Joined on every way out, an exception of the caller's own share included.
    struct JoinAll {
        std::vector<std::thread> threads;
        ~JoinAll()
        {
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    } started;
    started.threads.reserve(workers > 1 ? workers - 1 : 0);
    for (size_t i = 1; i < workers; ++i) {
        try {
            started.threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
}

}  // namespace Vorn::Module
