#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/Processors.h"

using namespace Vorn::Platform;

namespace {

// The first processor of the calling thread's affinity mask; -1 when there is none.
int FirstAllowedProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return -1;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            return cpu;
        }
    }
    return -1;
}

}  // namespace

TEST(Processors, CountsWhatTheAffinityMaskAllows)
{
    const size_t all = UsableProcessorCount();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));

    // A thread pinned to one processor (as taskset or a cpuset pins a process) may use one.
    size_t pinned = 0;
    std::thread([&pinned] {
        const int cpu = FirstAllowedProcessor();
        ASSERT_GE(cpu, 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        pinned = UsableProcessorCount();
    }).join();
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(UsableProcessorCount(), all);
}
