/*
 * Answers memory questions by reading /proc/meminfo afresh and parsing one field of it, and wraps
 * the system calls that take, fault in and give back pages. A value that cannot be read or parsed
 * travels as std::nullopt and becomes 0 in the two functions that report memory sizes. The test
 * override is the one piece of changeable shared state; it sits behind a mutex and is looked at
 * before the file is read.
 */
#include "platform/Memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under a sanitizer the C library's allocator is not the one in use: its heap holds nothing of
// ours, and trimming it can read an arena it never set up.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PENDRASK_C_ALLOCATOR_REPLACED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PENDRASK_C_ALLOCATOR_REPLACED 1
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace Vorn::Platform {

namespace {

std::mutex overrideMutex;
std::optional<uint64_t> freeMemoryOverride;

}  // namespace

std::optional<uint64_t> ParseMemInfoBytes(const std::string& meminfo, const std::string& field)
{
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t amount = 0;
        std::string unit;
        // The key is compared as a whole word with its colon, so "MemTotal" cannot match a longer
        // name that begins with it.
        if (!(fields >> key) || key != field + ":") {
            continue;
        }
        // The field is there but its number is missing or does not fit 64 bits: the search ends
        // instead of trying later lines.
        if (!(fields >> amount)) {
            return std::nullopt;
        }
        fields >> unit;
        if (unit.empty()) {
            return amount;  // a bare number is in bytes
        }
        if (unit != "kB") {
            return std::nullopt;
        }
        return amount * 1024;
    }
    return std::nullopt;
}

std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo)
{
    return ParseMemInfoBytes(meminfo, "MemAvailable");
}

namespace {

std::string ReadMemInfo()
{
    std::ifstream file("/proc/meminfo");
    if (!file) {
        return "";
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

uint64_t GetFreePhysicalMemory()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (freeMemoryOverride) {
            return *freeMemoryOverride;
        }
    }
    return ParseMemAvailable(ReadMemInfo()).value_or(0);
}

uint64_t GetTotalPhysicalMemory()
{
    return ParseMemInfoBytes(ReadMemInfo(), "MemTotal").value_or(0);
}

bool ReturnFreedMemory()
{
#if defined(__GLIBC__) && !defined(PENDRASK_C_ALLOCATOR_REPLACED)
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

void* TakePages(size_t bytes)
{
    void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated here.
    return room == MAP_FAILED ? nullptr : room;
}

void ReleasePages(void* room, size_t bytes)
{
    if (room != nullptr) {
        munmap(room, bytes);
    }
}

size_t PageSize()
{
    // The static is initialised once, even when several threads arrive together.
    static const size_t size = [] {
        const long asked = sysconf(_SC_PAGESIZE);
        return asked > 0 ? static_cast<size_t>(asked) : size_t{4096};
    }();
    return size;
}

void TouchPages(void* room, size_t bytes)
{
    // volatile keeps the compiler from dropping stores whose values nobody reads.
    auto* byte = static_cast<volatile char*>(room);
    const size_t page = PageSize();
    // With 4096-byte pages, 10000 bytes are touched at 0, 4096 and 8192.
    for (size_t at = 0; at < bytes; at += page) {
        byte[at] = 0;
    }
}

void SetFreePhysicalMemoryOverride(std::optional<uint64_t> bytes)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    freeMemoryOverride = bytes;
}

}  // namespace Vorn::Platform
