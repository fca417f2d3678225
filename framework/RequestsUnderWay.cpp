/*
 * Keeps two process-wide atomics, the number of live RequestUnderWay objects and the clock ticks
 * of the latest start, which readers poll without a lock.
 */
#include "framework/RequestsUnderWay.h"

#include <atomic>

namespace Vorn::Module {

namespace {

std::atomic<size_t>& UnderWay()
{
    static std::atomic<size_t> count{0};
    return count;
}

std::atomic<std::chrono::steady_clock::rep>& LatestStart()
{
    static std::atomic<std::chrono::steady_clock::rep> ticks{0};
    return ticks;
}

}  // namespace

size_t RequestsUnderWay()
{
    return UnderWay().load(std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point LatestRequestStart()
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(LatestStart().load(std::memory_order_relaxed)));
}

RequestUnderWay::RequestUnderWay()
{
    // Relaxed order does not tie the two values together: another thread may see the new count
    // with an older start time.
    LatestStart().store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    UnderWay().fetch_add(1, std::memory_order_relaxed);
}

RequestUnderWay::~RequestUnderWay()
{
    UnderWay().fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace Vorn::Module
