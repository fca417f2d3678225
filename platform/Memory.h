#pragma once
// Free and total physical memory, for cache budgets, and handing freed memory back to the system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vorn::Platform {

// Bytes of physical memory available to new work ("MemAvailable" of /proc/meminfo), or
// the test override when one is set; 0 when it cannot be read.
uint64_t GetFreePhysicalMemory();

// Bytes of physical memory the machine has ("MemTotal" of /proc/meminfo); 0 when it cannot be
// read.
uint64_t GetTotalPhysicalMemory();

// Test seam: a fixed answer for GetFreePhysicalMemory; std::nullopt removes it.
void SetFreePhysicalMemoryOverride(std::optional<uint64_t> bytes);

// "MemAvailable:   123 kB" in a /proc/meminfo text -> 123 * 1024. Visible for testing.
std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo);
// The same for any field of that text ("MemTotal").
std::optional<uint64_t> ParseMemInfoBytes(const std::string& meminfo, const std::string& field);

// Hands the allocator's free pages back to the system (every arena's, not only the top of the
// main heap). Worker threads of a large import free most of what they took, but their arenas
// keep it mapped; called once a rank's import is over. False where nothing can be handed back
// (also under a sanitizer, whose allocator stands in for the C library's).
bool ReturnFreedMemory();

// Room of `bytes` taken from the system itself, not from the allocator: its pages are zero and
// resident only once written, and ReleasePages gives them all back at once. For large lists a
// worker thread fills and another frees, which the allocator would keep in the worker's heap.
// Null when the system has no room.
void* TakePages(size_t bytes);
// Gives back room TakePages took, of the same `bytes`.
void ReleasePages(void* room, size_t bytes);

// Writes a byte into every page of `room`, so that the system maps them now: the threads of a
// large list's parts each take their pages' faults, which one thread would take in turn. The
// room must be writable and hold nothing yet.
void TouchPages(void* room, size_t bytes);
// The system's page size in bytes.
size_t PageSize();

}  // namespace Vorn::Platform
