#pragma once
// A hold of the test build's modules ends when the test creates its release file, from outside
// this process: polled, for at most a minute.

#include <chrono>
#include <filesystem>
#include <thread>

namespace Vorn::Test {

inline void WaitForReleaseFile(const std::filesystem::path& releaseFile)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(releaseFile) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace Vorn::Test
