#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "server/ProcessMemorySettings.h"

namespace {

// A freed large block no longer raises the size from which blocks are mapped on their own: the
// next large one is mapped apart again (the C library's own rule would take it from the heap,
// where it stays after it is freed).
TEST(ProcessMemorySettingsTest, LargeBlocksStayMappedOnTheirOwnAfterALargerOneIsFreed)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the C library's allocator is not in use";
#else
    ASSERT_TRUE(Vorn::Server::ReturnLargeBlocksToTheSystem());
    constexpr size_t LARGER = 16U << 20U;
    constexpr size_t LARGE = 4U << 20U;
    // Written through volatile pointers, so that the compiler keeps both allocations.
    const auto touch = [](size_t bytes) {
        auto block = std::make_unique_for_overwrite<char[]>(bytes);
        volatile char* first = block.get();
        *first = 1;
        return block;
    };
    touch(LARGER).reset();
    const size_t mappedBefore = mallinfo2().hblkhd;
    const auto block = touch(LARGE);
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + LARGE);
#endif
}

}  // namespace
