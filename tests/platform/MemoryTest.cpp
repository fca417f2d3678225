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
