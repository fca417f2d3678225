#include <gtest/gtest.h>

#include "platform/Memory.h"

using namespace Vorn::Platform;

TEST(Memory, ParsesMemAvailable)
{
    EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable:   2048 kB\n"), 2048u * 1024u);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: 0 kB\n"), 0u);
    EXPECT_FALSE(ParseMemAvailable("MemTotal: 100 kB\n").has_value());
    EXPECT_FALSE(ParseMemAvailable("MemAvailable: lots kB\n").has_value());
    EXPECT_FALSE(ParseMemAvailable("MemAvailable: 5 MB\n").has_value());
    EXPECT_FALSE(ParseMemAvailable("").has_value());
}

TEST(Memory, OverrideWinsUntilRemoved)
{
    EXPECT_GT(GetFreePhysicalMemory(), 0u);
    SetFreePhysicalMemoryOverride(12345);
    EXPECT_EQ(GetFreePhysicalMemory(), 12345u);
    SetFreePhysicalMemoryOverride(0);
    EXPECT_EQ(GetFreePhysicalMemory(), 0u);
    SetFreePhysicalMemoryOverride(std::nullopt);
    EXPECT_GT(GetFreePhysicalMemory(), 0u);
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// VmRSS of this process in bytes.
uint64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(line.find(':') + 1)) * 1024;
        }
    }
    return 0;
}

}  // namespace

// A worker thread's small blocks stay mapped in its arena after they are freed (the arena's
// top is held by a block still in use); handing them back shrinks the resident set.
TEST(Memory, FreedBlocksOfAWorkerThreadAreHandedBack)
{
    constexpr size_t BLOCK = 16 * 1024;
    constexpr size_t BLOCKS = 4096;  // 64 MiB
    std::unique_ptr<char[]> keeper;
    std::thread worker([&keeper] {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (size_t i = 0; i < BLOCKS; ++i) {
            blocks.push_back(std::make_unique<char[]>(BLOCK));  // zeroed: the pages are touched
        }
        keeper = std::make_unique<char[]>(BLOCK);
    });
    worker.join();
    const uint64_t before = ResidentBytes();
    EXPECT_TRUE(ReturnFreedMemory());
    const uint64_t after = ResidentBytes();
    EXPECT_LT(after + BLOCK * BLOCKS / 2, before) << "before " << before << ", after " << after;
    keeper.reset();
}
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator stands in for the C library's: nothing of its heap is trimmed (a
// trim of an arena the C library never set up once read through null).
TEST(Memory, NothingIsHandedBackUnderASanitizer)
{
    EXPECT_FALSE(Vorn::Platform::ReturnFreedMemory());
}
#endif
