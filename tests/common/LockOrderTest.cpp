// The debug build's lock-order checker: ranked mutexes taken in rank order pass, one taken
// under a lock of its rank or above, or a helper's "with the lock held" without it, stops the
// program; a condition variable's wait gives the lock back and takes it again unnoticed.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/LockOrder.h"

namespace {

using Vorn::Module::AssertHeld;
using Vorn::Module::ConditionVariableFor;
using Vorn::Module::LockRank;
using Vorn::Module::RankedMutex;

using ManagerMutex = RankedMutex<LockRank::DATABASE_MANAGER>;
using ResolverMutex = RankedMutex<LockRank::RANK_RESOLVER>;
using PoolMutex = RankedMutex<LockRank::CONNECTION_POOL>;

#ifndef NDEBUG

TEST(LockOrder, LocksTakenInRankOrderPassAndAreHeldUntilReleased)
{
    ManagerMutex manager;
    ResolverMutex resolver;
    PoolMutex pool;
    {
        std::lock_guard managerLock(manager);
        std::lock_guard resolverLock(resolver);
        std::unique_lock poolLock(pool);
        EXPECT_TRUE(manager.HeldByThisThread());
        EXPECT_TRUE(pool.HeldByThisThread());
        poolLock.unlock();
        EXPECT_FALSE(pool.HeldByThisThread());
        AssertHeld(resolver);
        std::lock_guard again(pool);  // taken again after its release
    }
    EXPECT_FALSE(manager.HeldByThisThread());
    EXPECT_FALSE(resolver.HeldByThisThread());
    std::lock_guard later(pool);  // a higher rank alone, then nothing else
}

TEST(LockOrderDeathTest, ALockTakenUnderOneOfItsRankOrAboveStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PoolMutex pool;
            ManagerMutex manager;
            std::lock_guard poolLock(pool);
            std::lock_guard managerLock(manager);  // the pool's code calls the manager
        },
        "lock order");
    EXPECT_DEATH(
        {
            ResolverMutex first;
            ResolverMutex second;
            std::lock_guard firstLock(first);
            std::lock_guard secondLock(second);  // two locks of one rank
        },
        "lock order");
    EXPECT_DEATH(
        {
            ManagerMutex manager;
            std::lock_guard lock(manager);
            static_cast<void>(manager.try_lock());  // the plain mutex taken again by its holder
        },
        "lock order");
}

TEST(LockOrderDeathTest, AHelperCalledWithoutItsLockStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManagerMutex manager;
            AssertHeld(manager);
        },
        "without it");
    EXPECT_DEATH(
        {
            ManagerMutex manager;
            ManagerMutex other;
            std::lock_guard lock(other);
            AssertHeld(manager);  // another mutex of the rank is held, not this one
        },
        "without it");
}

TEST(LockOrder, AConditionWaitKeepsTheLockRecorded)
{
    PoolMutex pool;
    ConditionVariableFor<PoolMutex> idle;
    std::unique_lock lock(pool);
    EXPECT_FALSE(idle.wait_for(lock, std::chrono::milliseconds(1), [] { return false; }));
    EXPECT_TRUE(pool.HeldByThisThread());
    lock.unlock();
    EXPECT_FALSE(pool.HeldByThisThread());
}

// Takes its mutex once more when its thread ends, as a static object's destructor does at exit.
struct LocksWhenDestroyed {
    PoolMutex& mutex;
    bool& heldThen;
    ~LocksWhenDestroyed()
    {
        std::lock_guard lock(mutex);
        heldThen = mutex.HeldByThisThread();
    }
};

TEST(LockOrder, ALockTakenWhileTheThreadEndsIsStillRecorded)
{
    PoolMutex pool;
    bool heldThen = false;
    std::thread([&pool, &heldThen] {
        // Made before the thread's first ranked lock, so it is destroyed after the record of held locks.
        thread_local LocksWhenDestroyed last{pool, heldThen};
        std::lock_guard lock(pool);
    }).join();
    EXPECT_TRUE(heldThen);
    std::lock_guard again(pool);
}

#else

TEST(LockOrder, ReleaseBuildsUsePlainMutexes)
{
    static_assert(std::is_same_v<ManagerMutex, std::mutex>);
    static_assert(std::is_same_v<ConditionVariableFor<PoolMutex>, std::condition_variable>);
    ManagerMutex manager;
    AssertHeld(manager);  // checks nothing
}

#endif

}  // namespace
