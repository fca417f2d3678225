#pragma once
// Polling for a state another thread or process reaches in its own time.

#include <chrono>
#include <functional>
#include <thread>

namespace Vorn::Test {

// True once `done` holds, asked every `step` until `limit` has passed.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace Vorn::Test
