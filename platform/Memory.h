#pragma once
// Free physical memory, for cache budgets.

#include <cstdint>
#include <optional>
#include <string>

namespace Vorn::Platform {

// Bytes of physical memory available to new work ("MemAvailable" of /proc/meminfo), or
// the test override when one is set; 0 when it cannot be read.
uint64_t GetFreePhysicalMemory();

// Test seam: a fixed answer for GetFreePhysicalMemory; std::nullopt removes it.
void SetFreePhysicalMemoryOverride(std::optional<uint64_t> bytes);

// "MemAvailable:   123 kB" in a /proc/meminfo text -> 123 * 1024. Visible for testing.
std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo);

}  // namespace Vorn::Platform
