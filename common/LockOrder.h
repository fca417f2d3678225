#pragma once
// The lock order the database headers state, checked where a debug build can. A mutex of a
// ranked kind records itself in its thread's list of held locks; taking one asserts that every
// ranked lock the thread holds ranks below it, so the stated order holds and a plain mutex is
// never taken twice by one thread. AssertHeld checks the precondition of a "with the lock held"
// helper. A build with NDEBUG (Release) checks nothing: a RankedMutex is a plain std::mutex there.
//
//   RankedMutex<LockRank::DATABASE_MANAGER> mutex;   // DataBaseManager's
//   std::lock_guard lock(mutex);
//   RankResolver::Instance().Resolve(...);            // ranks above the manager: fine
//   // a pool's lock held, then the manager's taken   -> assert "lock order"
//   AssertHeld(mutex);                                // first line of a ...Locked helper
//
// A condition variable waits on such a mutex as ConditionVariableFor<decltype(mutex)>.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

#ifndef NDEBUG
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#endif

namespace Vorn::Module {

// Lower ranks are taken first (DataBaseManager.h): the manager, then RankResolver, then a
// pool; the manager's file-work lock is taken last of all.
enum class LockRank : uint8_t {
    DATABASE_MANAGER = 1,  // DataBaseManager::mutex
    RANK_RESOLVER = 2,     // RankResolver::mutex
    CONNECTION_POOL = 3,   // DBConnectionPool::mutex
    FILE_WORK = 4,         // DataBaseManager::fileWorkMutex: code holding it calls nothing that locks
};

#ifdef NDEBUG

template <LockRank>
using RankedMutex = std::mutex;

template <typename Mutex>
inline void AssertHeld(const Mutex& /*mutex*/)
{
}

#else

namespace LockOrderDetail {

struct HeldLock {
    LockRank rank = LockRank::DATABASE_MANAGER;
    const void* mutex = nullptr;
};

// The ranked locks one thread holds, in the order it took them. Ranks only rise, so a thread
// holds at most one a rank. It has no destructor: a static object destroyed at exit (after the
// thread's own thread_local objects are gone) may still take and release a ranked lock.
struct HeldLocks {
    static constexpr size_t CAPACITY = 8;
    std::array<HeldLock, CAPACITY> locks{};
    size_t count = 0;

    const HeldLock* begin() const { return locks.data(); }
    const HeldLock* end() const { return locks.data() + count; }
};
static_assert(std::is_trivially_destructible_v<HeldLocks>);

// The ranked locks the calling thread holds (debug builds only).
inline HeldLocks& HeldByThisThread()
{
    thread_local HeldLocks held;
    return held;
}

inline void CheckOrder(LockRank rank)
{
    for (const HeldLock& held : HeldByThisThread()) {
        assert(held.rank < rank && "lock order: a lock of this rank or above is held by this thread");
        static_cast<void>(held);
    }
}

inline void Taken(LockRank rank, const void* mutex)
{
    HeldLocks& held = HeldByThisThread();
    assert(held.count < HeldLocks::CAPACITY && "more ranked locks held than there are ranks");
    if (held.count < HeldLocks::CAPACITY) {
        held.locks[held.count++] = {rank, mutex};
    }
}

inline void Released(const void* mutex)
{
    HeldLocks& held = HeldByThisThread();
    size_t index = held.count;
    while (index > 0 && held.locks[index - 1].mutex != mutex) {
        --index;
    }
    assert(index > 0 && "unlock of a ranked mutex this thread does not hold");
    if (index == 0) {
        return;
    }
    std::copy(held.locks.begin() + index, held.locks.begin() + held.count, held.locks.begin() + index - 1);
    --held.count;
}

inline bool IsHeld(const void* mutex)
{
    const HeldLocks& held = HeldByThisThread();
    return std::any_of(held.begin(), held.end(), [mutex](const HeldLock& lock) { return lock.mutex == mutex; });
}

}  // namespace LockOrderDetail

// A std::mutex of one rank of the lock order (Lockable, for std::lock_guard, std::unique_lock
// and ConditionVariableFor).
template <LockRank Rank>
class RankedMutex {
public:
    RankedMutex() = default;
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock()
    {
        LockOrderDetail::CheckOrder(Rank);
        mutex_.lock();
        LockOrderDetail::Taken(Rank, this);
    }
    bool try_lock()
    {
        LockOrderDetail::CheckOrder(Rank);
        if (!mutex_.try_lock()) {
            return false;
        }
        LockOrderDetail::Taken(Rank, this);
        return true;
    }
    void unlock()
    {
        LockOrderDetail::Released(this);
        mutex_.unlock();
    }
    bool HeldByThisThread() const { return LockOrderDetail::IsHeld(this); }

private:
    std::mutex mutex_;
};

template <LockRank Rank>
inline void AssertHeld(const RankedMutex<Rank>& mutex)
{
    assert(mutex.HeldByThisThread() && "a helper that needs the lock held was called without it");
    static_cast<void>(mutex);
}

#endif

// The condition variable that waits on `Mutex`: std::condition_variable on a plain mutex, the
// general one on a checked RankedMutex.
template <typename Mutex>
using ConditionVariableFor =
    std::conditional_t<std::is_same_v<Mutex, std::mutex>, std::condition_variable, std::condition_variable_any>;

}  // namespace Vorn::Module
