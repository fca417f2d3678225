#pragma once
// A one-byte lock for sections that only move a few pointers: taken by exchanging the byte
// with 1 until the old value was 0, released by storing 0. Not recursive. Meets the standard
// lockable requirements, so std::lock_guard works with it.

#include <atomic>
#include <cstdint>
#include <thread>

namespace Vorn::Module::Timeline {

class SpinLock {
public:
    void lock() noexcept
    {
        while (held.exchange(1, std::memory_order_acquire) != 0) {
            // Wait on plain loads so the waiters do not keep stealing the cache line; give the
            // processor away while the holder may have been preempted.
            while (held.load(std::memory_order_relaxed) != 0) {
                std::this_thread::yield();
            }
        }
    }

    void unlock() noexcept { held.store(0, std::memory_order_release); }

private:
    std::atomic<uint8_t> held{0};
};

}  // namespace Vorn::Module::Timeline
