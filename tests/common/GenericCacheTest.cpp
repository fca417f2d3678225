/*
 * Tests GenericCache for hits, expiry, eviction, the memory budget, failing loaders and concurrent
 * requests. Time and free memory are both replaced: ManualClock moves only when a test advances
 * it, and the platform override supplies the free memory figure. Most checks go through Fetch,
 * whose load counter tells a stored value from a new one. The concurrent tests use RaceTwoRequests
 * to hold one load open until a second request waits for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/GenericCache.h"
#include "platform/Memory.h"
#include "tests/support/LogCapture.h"

using testing::Contains;
using Vorn::Module::GenericCache;
using Vorn::Test::LogCapture;

namespace {

constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// A clock the test moves by hand.
struct ManualClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;

    // One value is shared by the whole process, so SetUp has to reset it. It is atomic because
    // cache calls on several threads may read it.
    static inline std::atomic<int64_t> nowNanoseconds{0};
    static time_point now() { return time_point(duration(nowNanoseconds.load())); }
    static void Advance(duration step) { nowNanoseconds += step.count(); }
};

using Rows = std::vector<int>;
using Cache = GenericCache<std::string, Rows, ManualClock>;

class GenericCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ManualClock::nowNanoseconds = 0;
        // Plenty of memory by default, so a test that isn't about the budget doesn't depend on the
        // machine it runs on.
        Vorn::Platform::SetFreePhysicalMemoryOverride(64 * kGiB);
    }
    // The override outlives the fixture object, so it has to be withdrawn here or it would reach
    // later tests.
    void TearDown() override { Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt); }

    // Fetches `key`, counting loads in `loads`; the value is {n} where n is the load number.
    static Rows Fetch(Cache& cache, const std::string& key, int& loads)
    {
        // The loader runs only on a miss, so a second result of {1} must be the stored value; a
        // reload would give {2}.
        return cache.GetOrFetch(key, [&loads] { return Rows{++loads}; });
    }
};

}  // namespace

TEST_F(GenericCacheTest, HitsAreServedFromTheCacheAndLogged)
{
    LogCapture log;
    // The arguments are the capacity, the lifetime in minutes, a flag, the switch for the memory
    // check, the reserve in bytes and the divisor for free memory. The third is true throughout
    // these tests.
    Cache cache(10, 1440, true, false, 0, 3);
    int loads = 0;
    EXPECT_EQ(Fetch(cache, "step1", loads), Rows{1});
    EXPECT_EQ(Fetch(cache, "step1", loads), Rows{1});
    EXPECT_EQ(loads, 1);
    // Two fetches give one hit message, as the first was a miss.
    EXPECT_THAT(log.Messages(), Contains("GenericCache hit by key: step1.").Times(1));
}

TEST_F(GenericCacheTest, EntriesExpireAfterTheirLifetime)
{
    Cache cache(10, 1440, true, false, 0, 3);
    int loads = 0;
    Fetch(cache, "k", loads);
    ManualClock::Advance(std::chrono::minutes(1439) + std::chrono::seconds(59));
    // This hit must not renew the lifetime. If it did, the entry would still be fresh one second
    // later, when the test expects a reload.
    Fetch(cache, "k", loads);
    EXPECT_EQ(loads, 1) << "1439 min 59 s is still fresh";
    ManualClock::Advance(std::chrono::seconds(1));
    EXPECT_EQ(Fetch(cache, "k", loads), Rows{2}) << "1440 min is expired";
    // The reloaded value replaces the expired entry under the same key.
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(GenericCacheTest, FullCacheEvictsTheLeastRecentlyUsedKey)
{
    Cache cache(10, 1440, true, false, 0, 3);
    int loads = 0;
    for (int i = 0; i < 10; ++i) {
        Fetch(cache, "k" + std::to_string(i), loads);
    }
    Fetch(cache, "k0", loads);  // a hit makes k0 the most recent; k1 is now the oldest
    // The eleventh key needs a place, so k1 goes and the size stays at 10.
    Fetch(cache, "k10", loads);
    EXPECT_EQ(cache.Size(), 10u);
    EXPECT_EQ(loads, 11);
    Fetch(cache, "k0", loads);
    EXPECT_EQ(loads, 11) << "k0 survived";
    // This comes last because the fetch loads k1 again and so evicts another key.
    Fetch(cache, "k1", loads);
    EXPECT_EQ(loads, 12) << "k1 was evicted";
}

TEST_F(GenericCacheTest, ZeroCapacityNeverEvicts)
{
    Cache cache(0, 1440, true, false, 0, 3);
    int loads = 0;
    // A capacity of 0 means no limit, not a cache that holds nothing.
    for (int i = 0; i < 50; ++i) {
        Fetch(cache, "k" + std::to_string(i), loads);
    }
    EXPECT_EQ(cache.Size(), 50u);
}

TEST_F(GenericCacheTest, BudgetFollowsTheFreeMemoryFigure)
{
    struct Case {
        uint64_t available;
        uint64_t estimated;
        bool stored;
    };
    // Reserve 2 GiB, divisor 3: with 3 GiB free the budget is 1 GiB.
    const std::vector<Case> cases = {
        {3 * kGiB, kGiB, true},
        {3 * kGiB, kGiB + 1, false},
        {2 * kGiB, 0, false},
        {2 * kGiB + 1, 0, true},
        {0, 0, false},  // memory status unavailable
        {12 * kGiB, 4 * kGiB, true},
        {12 * kGiB, 4 * kGiB + 1, false},  // the divisor limits: 12/3 = 4 GiB
    };
    // The budget is the smaller of free memory minus the reserve and free memory over the divisor.
    // With 12 GiB free that is min(10, 4) = 4 GiB. An estimate equal to the budget fits, but a
    // budget of 0 refuses even an estimate of 0, as the cases at 2 GiB and one byte above show.
    for (const auto& c : cases) {
        Vorn::Platform::SetFreePhysicalMemoryOverride(c.available);
        LogCapture log;
        Cache cache(10, 1440, true, true, 2 * kGiB, 3, [&c](const Rows&) { return c.estimated; });
        int loads = 0;
        EXPECT_EQ(Fetch(cache, "k", loads), Rows{1}) << "the value is returned whether or not it is stored";
        EXPECT_EQ(cache.Size(), c.stored ? 1u : 0u) << c.available << " " << c.estimated;
        const auto skipNote = Contains("GenericCache: skip caching key k due to insufficient memory.");
        // Comparing with !c.stored checks both directions: the note must appear on a refusal and
        // be absent when the value is stored.
        EXPECT_EQ(testing::Value(log.Messages(), skipNote), !c.stored);
    }

    Vorn::Platform::SetFreePhysicalMemoryOverride(3 * kGiB);
    LogCapture log;
    Cache cache(10, 1440, true, true, 2 * kGiB, 3, [](const Rows&) { return uint64_t{123}; });
    cache.Put("k", Rows{1});
    EXPECT_THAT(log.Messages(), Contains("GenericCache: estimated bytes 123, memory budget 1073741824."));
}

TEST_F(GenericCacheTest, WithoutEstimatorOnlyAZeroBudgetRefuses)
{
    // One byte above the reserve leaves a budget of one byte, which is enough when there is no
    // estimate to compare with it.
    Vorn::Platform::SetFreePhysicalMemoryOverride(2 * kGiB + 1);
    Cache cache(10, 1440, true, true, 2 * kGiB, 3);
    cache.Put("k", Rows{1});
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(GenericCacheTest, LoaderFailureReachesTheCallerAndIsNotCached)
{
    LogCapture log;
    Cache cache(10, 1440, true, false, 0, 3);
    // The lambda needs its return type spelled out, since a body that only throws would be deduced
    // as void.
    EXPECT_THROW(cache.GetOrFetch("k", []() -> Rows { throw std::runtime_error("disk gone"); }), std::runtime_error);
    EXPECT_THAT(log.Messages(), Contains("GenericCache fetch failed for key: k, error: disk gone"));
    // The loader runs again here, so the first failure left nothing under the key. An int carries
    // no message, hence the "unknown error" text.
    EXPECT_THROW(cache.GetOrFetch("k", []() -> Rows { throw 42; }), int);
    EXPECT_THAT(log.Messages(), Contains("GenericCache fetch failed for key: k, unknown error"));
    int loads = 0;
    EXPECT_EQ(Fetch(cache, "k", loads), Rows{1});
}

namespace {

// Runs a load on a second thread and a request for the same key on a third one; the first
// load returns only once the second request is waiting for it.
template <typename Loader>
void RaceTwoRequests(Cache& cache, Loader firstLoad, std::future<Rows>& first, std::future<Rows>& second,
                     std::atomic<int>& loads)
{
    std::promise<void> loading;
    auto loadingStarted = loading.get_future();
    // firstLoad is copied because this function returns while the thread may still need it. The
    // cache and the counter are held by reference and must outlive both futures.
    first = std::async(std::launch::async, [&cache, &loads, &loading, firstLoad] {
        return cache.GetOrFetch("k", [&] {
            ++loads;
            loading.set_value();
            // Real time is used, as ManualClock stands still here. The limit keeps a cache that
            // never makes the second request wait from hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (cache.WaitingForLoad() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            return firstLoad();
        });
    });
    // The second request may start only once the first is inside its loader; otherwise it could
    // become the one that loads.
    loadingStarted.wait();
    second = std::async(std::launch::async, [&cache, &loads] {
        return cache.GetOrFetch("k", [&loads] {
            ++loads;
            // A result of 99 would show that the second loader ran instead of sharing the first
            // load.
            return Rows{99};
        });
    });
}

}  // namespace

TEST_F(GenericCacheTest, ConcurrentRequestsForOneKeyLoadOnce)
{
    // The order of declaration matters: a future from std::async waits for its thread when
    // destroyed, so both threads end before the cache and counter go away.
    Cache cache(10, 1440, true, false, 0, 3);
    std::atomic<int> loads{0};
    std::future<Rows> first;
    std::future<Rows> second;
    RaceTwoRequests(cache, [] { return Rows{7}; }, first, second, loads);
    EXPECT_EQ(first.get(), Rows{7});
    EXPECT_EQ(second.get(), Rows{7});
    EXPECT_EQ(loads.load(), 1);
    // The count of waiting requests must fall back to zero once the load is over.
    EXPECT_EQ(cache.WaitingForLoad(), 0u);
}

TEST_F(GenericCacheTest, ConcurrentRequestsShareTheLoadersException)
{
    Cache cache(10, 1440, true, false, 0, 3);
    std::atomic<int> loads{0};
    std::future<Rows> first;
    std::future<Rows> second;
    RaceTwoRequests(cache, []() -> Rows { throw std::runtime_error("query failed"); }, first, second, loads);
    // Each get() rethrows what its own thread caught, so both requests saw the one failure.
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_THROW(second.get(), std::runtime_error);
    EXPECT_EQ(loads.load(), 1);
}
