#pragma once
// A memoising cache for expensive loads (database queries) keyed by text.
//
//   GenericCache<std::string, Rows> cache(10, 1440, true, true, 2 GiB, 3, estimator);
//   Rows rows = cache.GetOrFetch(step, [&] { return QueryRows(step); });
//
// Entries expire after `ttlMinutes` whole minutes, the least recently stored or hit entry
// is evicted when `capacity` entries are held (0: no limit), and nothing is stored while
// the machine's free physical memory is short. Only one thread loads a given key at a
// time; others asking for it meanwhile wait for that load and get its value or its
// exception. Values are stored and returned by copy.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "framework/ServerLog.h"
#include "platform/Memory.h"

namespace Vorn::Module {

template <typename Key, typename Value, typename Clock = std::chrono::steady_clock>
class GenericCache {
public:
    using SizeEstimator = std::function<uint64_t(const Value&)>;

    GenericCache(uint64_t capacity, int64_t ttlMinutes, bool lruEnabled, bool memoryCheckEnabled,
                 uint64_t reserveBytes, uint64_t budgetDivisor, SizeEstimator sizeEstimator = {})
        : capacity(capacity),
          ttlMinutes(ttlMinutes),
          lruEnabled(lruEnabled),
          memoryCheckEnabled(memoryCheckEnabled),
          reserveBytes(reserveBytes),
          budgetDivisor(budgetDivisor),
          sizeEstimator(std::move(sizeEstimator))
    {
    }

    GenericCache(const GenericCache&) = delete;
    GenericCache& operator=(const GenericCache&) = delete;

    // A copy of the key's value: from the cache when a live entry exists, else from the load
    // in progress for the key, else from `loader()` run on this thread without any lock held.
    // A loader's exception reaches this caller and every caller waiting for the same load.
    template <typename Loader>
    Value GetOrFetch(const Key& key, Loader&& loader)
    {
        return Fetch(key, [&loader] { return std::optional<Value>(loader()); });
    }

    // As GetOrFetch, for a loader that answers std::optional<Value>: an empty answer (a load
    // that failed without throwing) is handed out as Value{} and not stored, so the next
    // request loads again.
    template <typename Loader>
    Value GetOrFetchUnlessEmpty(const Key& key, Loader&& loader)
    {
        return Fetch(key, std::forward<Loader>(loader));
    }

    // Stores a copy of the value unless free memory is short; evicts one entry first when
    // the cache is full. Replaces the value of a key that is already cached.
    void Put(const Key& key, const Value& value)
    {
        if (memoryCheckEnabled && !FitsMemoryBudget(value)) {
            Server::ServerLog::Info("GenericCache: skip caching key % due to insufficient memory.", key);
            return;
        }
        std::lock_guard<std::mutex> guard(mutex);
        const auto existing = entries.find(key);
        if (existing != entries.end()) {
            existing->second.value = value;
            existing->second.storedAt = Clock::now();
            Touch(key, existing->second);
            return;
        }
        if (capacity != 0 && entries.size() >= capacity) {
            EvictOne();
        }
        Entry entry{value, Clock::now(), {}};
        if (lruEnabled) {
            recency.push_front(key);
            entry.recencyNode = recency.begin();
        }
        entries.emplace(key, std::move(entry));
    }

    // Drops every stored entry: the inputs they were loaded from are gone or read anew. A load
    // in progress still hands its value to the callers waiting for it.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        entries.clear();
        recency.clear();
    }

    size_t Size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return entries.size();
    }

    // Threads now waiting for another thread's load. Visible for testing.
    size_t WaitingForLoad() const { return waitingForLoad.load(); }

private:
    template <typename Loader>
    Value Fetch(const Key& key, Loader&& loader)
    {
        if (auto hit = Lookup(key)) {
            Server::ServerLog::Info("GenericCache hit by key: %.", key);
            return std::move(*hit);
        }

        std::promise<Value> promise;
        {
            std::unique_lock<std::mutex> guard(inflightMutex);
            const auto running = inflight.find(key);
            if (running != inflight.end()) {
                std::shared_future<Value> pending = running->second;
                guard.unlock();
                ++waitingForLoad;
                struct Done {
                    std::atomic<size_t>& count;
                    ~Done() { --count; }
                } done{waitingForLoad};
                return pending.get();
            }
            inflight.emplace(key, promise.get_future().share());
        }

        try {
            std::optional<Value> loaded = loader();
            Value value = loaded ? std::move(*loaded) : Value{};
            if (loaded) {
                Put(key, value);
            }
            promise.set_value(value);
            EndLoad(key);
            return value;
        } catch (const std::exception& error) {
            Server::ServerLog::Error("GenericCache fetch failed for key: %, error: %", key, error.what());
            promise.set_exception(std::current_exception());
            EndLoad(key);
            throw;
        } catch (...) {
            Server::ServerLog::Error("GenericCache fetch failed for key: %, unknown error", key);
            promise.set_exception(std::current_exception());
            EndLoad(key);
            throw;
        }
    }

    struct Entry {
        Value value;
        typename Clock::time_point storedAt;
        typename std::list<Key>::iterator recencyNode;
    };

    static constexpr int64_t kNanosecondsPerMinute = 60000000000LL;

    std::optional<Value> Lookup(const Key& key)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = entries.find(key);
        if (found == entries.end()) {
            return std::nullopt;
        }
        const int64_t ageNanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - found->second.storedAt).count();
        if (ageNanoseconds / kNanosecondsPerMinute < ttlMinutes) {
            Touch(key, found->second);
            return found->second.value;
        }
        if (lruEnabled) {
            recency.erase(found->second.recencyNode);
        }
        entries.erase(found);
        return std::nullopt;
    }

    // Moves the key to the front of the recency list. Called with `mutex` held.
    void Touch(const Key& key, Entry& entry)
    {
        if (!lruEnabled) {
            return;
        }
        recency.erase(entry.recencyNode);
        recency.push_front(key);
        entry.recencyNode = recency.begin();
    }

    // Called with `mutex` held and at least one entry present.
    void EvictOne()
    {
        if (lruEnabled && !recency.empty()) {
            const auto victim = entries.find(recency.back());
            if (victim != entries.end()) {
                entries.erase(victim);
            }
            recency.pop_back();
            return;
        }
        entries.erase(entries.begin());
    }

    bool FitsMemoryBudget(const Value& value) const
    {
        const uint64_t available = ::Vorn::Platform::GetFreePhysicalMemory();
        if (available == 0 || available <= reserveBytes) {
            return false;
        }
        uint64_t budget = available - reserveBytes;
        if (budgetDivisor != 0) {
            budget = std::min(budget, available / budgetDivisor);
        }
        if (sizeEstimator) {
            const uint64_t estimated = sizeEstimator(value);
            Server::ServerLog::Info("GenericCache: estimated bytes %, memory budget %.", estimated, budget);
            return budget >= estimated;
        }
        return budget != 0;
    }

    void EndLoad(const Key& key)
    {
        std::lock_guard<std::mutex> guard(inflightMutex);
        inflight.erase(key);
    }

    const uint64_t capacity;
    const int64_t ttlMinutes;
    const bool lruEnabled;
    const bool memoryCheckEnabled;
    const uint64_t reserveBytes;
    const uint64_t budgetDivisor;
    const SizeEstimator sizeEstimator;

    std::mutex mutex;  // guards entries and recency
    std::unordered_map<Key, Entry> entries;
    std::list<Key> recency;  // most recently stored or hit first

    std::mutex inflightMutex;  // guards inflight; never held together with mutex
    std::unordered_map<Key, std::shared_future<Value>> inflight;
    std::atomic<size_t> waitingForLoad{0};
};

}  // namespace Vorn::Module
