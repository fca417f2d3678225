#pragma once
// Whole results of a view kept for its pages, repeats and exports, so that a later page is cut
// from memory instead of recomputed.
//
//   KeptRows<Row> kept(4, EstimateBytes);   // or KeptResults<Result> for rows with a count
//   auto rows = kept.GetOrBuild(importGeneration, keyText, parseFinished, [&] { return Build(); });
//
// The caller's key holds every input of the result but the paging. The import generation goes
// into the key too, so a result built before an import or reset is never served after it, and
// the first request of a new generation frees every kept result. What is kept counts in the one
// budget of kept memory (KeptMemory), least recently used dropped first across every view and
// file; a result dropped is built again by the next request for it. Besides, nothing is kept
// while physical memory is short (2 GiB stay free, at most a third of what is free), a list
// holds at most `capacity` results, and a result unused for half an hour goes.
//
// A build is run once a key at a time: a request asking for a key being built waits for that
// build, and a read ahead building it no longer pauses for requests (ReadAhead::YieldPoint).
// A read ahead stopped half way answers nothing: the request waiting for it builds the key.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/KeptMemory.h"
#include "common/ReadAhead.h"
#include "framework/ServerLog.h"
#include "platform/Memory.h"

namespace Vorn::Module {

// Any kept result (rows with what else their view answers, such as a count); KeptRows below is
// the usual one, a plain list of rows.
template <typename Result>
class KeptResults {
public:
    using Rows = Result;
    using Shared = std::shared_ptr<const Rows>;
    using Builder = std::function<std::optional<Rows>()>;

    static constexpr int64_t LIFETIME_MINUTES = 30;
    static constexpr uint64_t RESERVED_BYTES = 2147483648ULL;  // 2 GiB
    static constexpr uint64_t BUDGET_DIVISOR = 3;

    KeptResults(uint64_t capacity, std::function<uint64_t(const Rows&)> estimateBytes,
                std::shared_ptr<KeptMemory> budget = KeptMemory::Shared())
        : store_(std::make_shared<Store>(capacity, std::move(estimateBytes), std::move(budget)))
    {
    }
    ~KeptResults() { Clear(); }
    KeptResults(const KeptResults&) = delete;
    KeptResults& operator=(const KeptResults&) = delete;

    // The kept rows of the key, else `build()`'s, kept when `keep` (an input still being written
    // is answered but not kept); null when the build failed.
    Shared GetOrBuild(uint64_t generation, const std::string& key, bool keep, const Builder& build)
    {
        if (!keep) {
            return Share(build);
        }
        return GetOrBuildDeciding(generation, key, [&build](bool&) { return build(); });
    }

    // As GetOrBuild, for rows that tell only once built whether they may be kept: `build` sets
    // its flag false for rows answered (to this request and those waiting for the build) but not
    // kept. A key is built once at a time either way.
    using DecidingBuilder = std::function<std::optional<Rows>(bool& keep)>;
    Shared GetOrBuildDeciding(uint64_t generation, const std::string& key, const DecidingBuilder& build)
    {
        FollowGeneration(generation);
        const std::string fullKey = std::to_string(generation) + KEY_SEPARATOR + key;
        std::promise<Shared> promise;
        for (;;) {
            if (Shared hit = Lookup(fullKey)) {
                return hit;
            }
            std::unique_lock<std::mutex> guard(store_->mutex);
            const auto running = store_->building.find(fullKey);
            if (running == store_->building.end()) {
                store_->building.emplace(fullKey, Building{promise.get_future().share(), ReadAhead::CurrentRead()});
                break;
            }
            const Building pending = running->second;
            guard.unlock();
            if (Shared answer = AnswerOf(pending); answer || !StoppedHalfWay(pending)) {
                return answer;
            }
            // A read ahead told to stop (a newer import, a new baseline) gave its build up
            // half way: that says nothing of this key, which is built here instead.
        }
        try {
            bool keep = true;
            Shared built = Share([&build, &keep] { return build(keep); });
            if (built && keep) {
                Put(fullKey, built);
            }
            promise.set_value(built);
            EndBuild(fullKey);
            return built;
        } catch (...) {
            promise.set_exception(std::current_exception());
            EndBuild(fullKey);
            throw;
        }
    }

    // The kept rows of the key, used again; null when none are kept (nothing is built).
    Shared Find(uint64_t generation, const std::string& key)
    {
        FollowGeneration(generation);
        return Lookup(std::to_string(generation) + KEY_SEPARATOR + key);
    }

    // Forgets every kept result; a build under way still answers those waiting for it.
    void Clear()
    {
        std::vector<const void*> forgotten;
        {
            std::lock_guard<std::mutex> guard(store_->mutex);
            for (const auto& [key, entry] : store_->entries) {
                forgotten.push_back(entry.get());
            }
            store_->entries.clear();
            store_->recency.clear();
        }
        for (const void* entry : forgotten) {
            store_->budget->Forget(entry);
        }
    }
    // Forgets the kept results whose keys (as given, without the generation) `matches`.
    void ForgetIf(const std::function<bool(const std::string& key)>& matches)
    {
        std::vector<std::unique_ptr<Entry>> forgotten;  // let go outside the lock
        {
            std::lock_guard<std::mutex> guard(store_->mutex);
            for (auto entry = store_->entries.begin(); entry != store_->entries.end();) {
                const size_t separator = entry->first.find(KEY_SEPARATOR);
                if (separator == std::string::npos || !matches(entry->first.substr(separator + 1))) {
                    ++entry;
                    continue;
                }
                store_->recency.erase(entry->second->recency);
                forgotten.push_back(std::move(entry->second));
                entry = store_->entries.erase(entry);
            }
        }
        for (const auto& entry : forgotten) {
            store_->budget->Forget(entry.get());
        }
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> guard(store_->mutex);
        return store_->entries.size();
    }

    // Joins key fields; no field text can fake another key's fields.
    static constexpr char KEY_SEPARATOR = '\x1f';

private:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        Shared value;
        Clock::time_point storedAt;
        typename std::list<std::string>::iterator recency;
    };
    struct Building {
        std::shared_future<Shared> result;
        std::shared_ptr<ReadAhead::Read> builder;  // the read ahead that builds it, if one does
    };
    // Shared with the budget's drops, which may come after the list has gone.
    struct Store {
        Store(uint64_t most, std::function<uint64_t(const Rows&)> estimate, std::shared_ptr<KeptMemory> memory)
            : capacity(most), estimateBytes(std::move(estimate)), budget(std::move(memory))
        {
        }
        const uint64_t capacity;
        const std::function<uint64_t(const Rows&)> estimateBytes;
        const std::shared_ptr<KeptMemory> budget;
        std::mutex mutex;  // guards the rest
        std::unordered_map<std::string, std::unique_ptr<Entry>> entries;
        std::list<std::string> recency;  // most recently used first
        std::unordered_map<std::string, Building> building;
        uint64_t lastGeneration = 0;
    };

    // The answer of a build under way, waited for.
    static Shared AnswerOf(const Building& pending)
    {
        // The build under way is this request's answer: a read ahead making it goes on.
        const ReadAhead::Read::Wanting wanting(pending.builder);
        return pending.result.get();
    }

    static bool StoppedHalfWay(const Building& pending) { return pending.builder && pending.builder->Stopped(); }

    static Shared Share(const Builder& build)
    {
        std::optional<Rows> rows = build();
        return rows ? std::make_shared<const Rows>(std::move(*rows)) : nullptr;
    }

    void FollowGeneration(uint64_t generation)
    {
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(store_->mutex);
            changed = generation != store_->lastGeneration;
            store_->lastGeneration = generation;
        }
        if (changed) {
            Clear();
        }
    }

    Shared Lookup(const std::string& key)
    {
        const void* used = nullptr;
        Shared value;
        {
            std::lock_guard<std::mutex> guard(store_->mutex);
            const auto found = store_->entries.find(key);
            if (found == store_->entries.end()) {
                return nullptr;
            }
            Entry& entry = *found->second;
            if (Clock::now() - entry.storedAt >= std::chrono::minutes(LIFETIME_MINUTES)) {
                used = found->second.get();
                store_->recency.erase(entry.recency);
                store_->entries.erase(found);
            } else {
                store_->recency.splice(store_->recency.begin(), store_->recency, entry.recency);
                value = entry.value;
                used = &entry;
            }
        }
        if (value) {
            store_->budget->Touch(used);
        } else {
            store_->budget->Forget(used);
        }
        return value;
    }

    bool FitsFreeMemory(uint64_t bytes) const
    {
        const uint64_t available = Platform::GetFreePhysicalMemory();
        if (available <= RESERVED_BYTES) {
            return false;
        }
        return bytes <= std::min(available - RESERVED_BYTES, available / BUDGET_DIVISOR);
    }

    void Put(const std::string& key, const Shared& value)
    {
        const uint64_t bytes = store_->estimateBytes(*value);
        if (!FitsFreeMemory(bytes)) {
            Server::ServerLog::Info("Kept results: ", key.size(), "-byte key not kept, physical memory is short.");
            return;
        }
        auto entry = std::make_unique<Entry>();
        const void* id = entry.get();
        entry->value = value;
        entry->storedAt = Clock::now();
        std::vector<const void*> evicted;
        {
            std::lock_guard<std::mutex> guard(store_->mutex);
            if (const auto found = store_->entries.find(key); found != store_->entries.end()) {
                evicted.push_back(found->second.get());
                store_->recency.erase(found->second->recency);
                store_->entries.erase(found);
            }
            while (store_->capacity != 0 && store_->entries.size() >= store_->capacity) {
                const auto oldest = store_->entries.find(store_->recency.back());
                evicted.push_back(oldest->second.get());
                store_->entries.erase(oldest);
                store_->recency.pop_back();
            }
            store_->recency.push_front(key);
            entry->recency = store_->recency.begin();
            store_->entries.emplace(key, std::move(entry));
        }
        for (const void* gone : evicted) {
            store_->budget->Forget(gone);
        }
        const auto drop = [weak = std::weak_ptr<Store>(store_), key, id] { Drop(weak, key, id); };
        if (!ReadAhead::Keep(*store_->budget, id, bytes, drop)) {
            Drop(store_, key, id);
            return;
        }
        // Cleared meanwhile: what the budget counts for it is no longer kept.
        std::lock_guard<std::mutex> guard(store_->mutex);
        const auto found = store_->entries.find(key);
        if (found == store_->entries.end() || found->second.get() != id) {
            store_->budget->Forget(id);
        }
    }

    // The entry `id` of `key`, if it is still the one kept, goes.
    static void Drop(const std::weak_ptr<Store>& weak, const std::string& key, const void* id)
    {
        const std::shared_ptr<Store> store = weak.lock();
        if (!store) {
            return;
        }
        std::unique_ptr<Entry> dropped;  // let go outside the lock
        std::lock_guard<std::mutex> guard(store->mutex);
        const auto found = store->entries.find(key);
        if (found != store->entries.end() && found->second.get() == id) {
            store->recency.erase(found->second->recency);
            dropped = std::move(found->second);
            store->entries.erase(found);
        }
    }

    void EndBuild(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(store_->mutex);
        store_->building.erase(key);
    }

    std::shared_ptr<Store> store_;
};

template <typename Row>
using KeptRows = KeptResults<std::vector<Row>>;

// Appends one field to a kept result's key, length-prefixed, so that no field text can make two
// keys equal: "|3:abc".
inline void AppendKeyField(std::string& key, const std::string& field)
{
    key += '|';
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

// Bytes a text holds outside itself: none while it fits the string's own buffer.
inline uint64_t TextHeapBytes(const std::string& text)
{
    return text.capacity() > sizeof(std::string) - 1 ? text.capacity() + 1 : 0;
}

}  // namespace Vorn::Module
