/*
 * Checks that ForEachPart splits a range into adjoining parts, as many as PartCount says, and that
 * an exception thrown in one part reaches the caller only after the others have ended.
 */
#include "modules/timeline/kernel/KernelE2EParallel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

namespace Parallel = Vorn::Module::Timeline::KernelE2EParallel;

TEST(KernelE2EParallelTest, PartsCoverTheRangeOnceInOrder)
{
    for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{100000}, size_t{250001}}) {
        SCOPED_TRACE(count);
        // This minimum must be the one given to ForEachPart, since bounds is sized by the one and
        // indexed by the other. Each part writes only its own slot, so no lock is needed.
        const size_t parts = Parallel::PartCount(count, 1000);
        std::vector<std::pair<size_t, size_t>> bounds(parts);
        Parallel::ForEachPart(
            count, [&bounds](size_t part, size_t first, size_t last) { bounds[part] = {first, last}; }, 1000);
        size_t next = 0;
        for (const auto& [first, last] : bounds) {
            EXPECT_EQ(first, next);
            EXPECT_LE(first, last);
            next = last;
        }
        EXPECT_EQ(next, count);
        // A count of 0 still makes a part, with empty bounds.
        EXPECT_GE(parts, 1U);
        EXPECT_LE(parts, Parallel::MAX_WORKERS);
    }
}

TEST(KernelE2EParallelTest, APartsExceptionReachesTheCallerAfterEveryPartEnded)
{
    std::mutex lock;
    size_t ended = 0;
    const size_t parts = Parallel::PartCount(64, 1);
    EXPECT_THROW(Parallel::ForEachPart(
                     64,
                     [&](size_t part, size_t, size_t) {
                         {
                             const std::lock_guard<std::mutex> guard(lock);
                             ++ended;
                         }
                         // The count is raised before the throw, so the failing part is included.
                         if (part + 1 == parts) {
                             throw std::runtime_error("part failed");
                         }
                     },
                     1),
                 std::runtime_error);
    EXPECT_EQ(ended, parts);
}

}  // namespace
