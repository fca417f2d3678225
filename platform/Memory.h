#pragma once
// Free physical memory, for cache budgets, and handing freed memory back to the system.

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

// Hands the allocator's free pages back to the system (every arena's, not only the top of the
// main heap). Worker threads of a large import free most of what they took, but their arenas
// keep it mapped; called once a rank's import is over. False where nothing can be handed back.
bool ReturnFreedMemory();

}  // namespace Vorn::Platform
