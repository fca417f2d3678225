#include "server/ProcessMemorySettings.h"

// Any header of the C library names it (__GLIBC__); without one the setting below was left out.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Vorn::Server {

namespace {

constexpr int LARGE_BLOCK_BYTES = 1 << 20;

}  // namespace

bool ReturnLargeBlocksToTheSystem()
{
#if defined(__GLIBC__)
    return mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES) == 1;
#else
    return true;
#endif
}

}  // namespace Vorn::Server
