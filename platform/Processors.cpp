/*
 * Counts usable processors from the calling thread's affinity mask, capped by the hardware count.
 */
#include "platform/Processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace Vorn::Platform {

size_t UsableProcessorCount()
{
    const size_t online = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return std::max<size_t>(online, 1);
    }
    const auto mask = static_cast<size_t>(CPU_COUNT(&allowed));
    if (mask == 0) {
        return std::max<size_t>(online, 1);
    }
    // A mask of 8 with 4 online gives 4; an unknown online count (0) leaves the mask alone.
    return online == 0 ? mask : std::min(mask, online);
}

}  // namespace Vorn::Platform
