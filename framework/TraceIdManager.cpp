#include "framework/TraceIdManager.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace Vorn {

namespace {
thread_local std::string currentTraceId;
}

std::string TraceIdManager::GetTraceId()
{
    return currentTraceId;
}

void TraceIdManager::SetTraceId(const std::string& id)
{
    currentTraceId = id;
}

std::string TraceIdManager::GenerateTraceId()
{
    // A random process prefix mixed with a counter: unique in the process, and unlikely
    // to repeat between runs, so log files of two runs do not share identifiers.
    static const uint64_t prefix = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<uint64_t> counter{0};
    const uint64_t value = (prefix & 0xFFFFFFFF00000000ULL) + (++counter);
    char buffer[17];
    std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace Vorn
