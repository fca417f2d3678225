#pragma once
// The reads a profiler database's opening starts in the background (its counter map, its
// kernel orders) share one small scheduler: a cluster opens hundreds of files, and a thread,
// connections and kept orders per file would grow with the ranks without bound and compete with
// the import itself. A fixed number of reads run at a time, in the order the files were opened;
// their parts share a fixed number of part threads; the kept orders of every file share one
// memory budget, the least recently used file's dropped first.
//
//   auto read = std::make_shared<BackgroundRead>([](const std::atomic<bool>& stopped) { ... });
//   reads->Queue(read);   // at the opening
//   read->RunOrWait();    // a page: still queued, it runs here at once
//   read->Stop();         // queued: it never starts; running: it is told to stop
//
// KeyedBackgroundReads keeps such reads by key for the views that read ahead of a request.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/ThreadPool.h"

namespace Vorn::Module::Summary {

// How many reads and parts run at once, and how many reads started; the scheduler counts them.
struct BackgroundReadCounts {
    std::atomic<size_t> started{0};
    std::atomic<size_t> reads{0};
    std::atomic<size_t> mostReads{0};
    std::atomic<size_t> parts{0};
    std::atomic<size_t> mostParts{0};
};

// One read of one file, run once: by the scheduler in its turn or by the first page that needs it.
class BackgroundRead {
public:
    using Body = std::function<void(const std::atomic<bool>& stopped)>;

    explicit BackgroundRead(Body body);
    // Stops the read and waits for a running body to end: the file may go after it.
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // Runs the body on the calling thread unless it started (or was stopped) already, then
    // waits for its end.
    void RunOrWait();
    // The scheduler's turn: runs the body when it is still queued and not stopped.
    void RunIfQueued();
    bool Done() const;
    void Stop();
    // Stop, then wait for a running body to end.
    void StopAndWait();
    void CountIn(std::shared_ptr<BackgroundReadCounts> counts);

private:
    enum class Status { QUEUED, RUNNING, DONE };
    // Under the lock: a queued read not stopped becomes running (true); a stopped one is done.
    bool Claim();
    void RunClaimed();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    Status status_ = Status::QUEUED;
    std::atomic<bool> stopped_{false};
    Body body_;
    std::shared_ptr<BackgroundReadCounts> counts_;
};

// Where a background read leaves what it read, for the pages that wait on it.
template <typename T>
class BackgroundResult {
public:
    void Set(std::shared_ptr<const T> value)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        value_ = std::move(value);
    }
    std::shared_ptr<const T> Get() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

// The bytes kept by every file's orders, within one limit: keeping more drops the least recently
// used others first; orders over the limit alone are not kept.
class KeptOrdersBudget {
public:
    explicit KeptOrdersBudget(uint64_t limit) : limit_(limit) {}

    // Keeps `bytes` under `key` as the most recently used; `drop` is called (outside the lock)
    // when they are dropped to make room. False when they are not kept.
    bool Keep(const void* key, uint64_t bytes, std::function<void()> drop);
    void Touch(const void* key);
    void Forget(const void* key);
    uint64_t Bytes() const;
    uint64_t Limit() const { return limit_; }

private:
    struct Entry {
        const void* key = nullptr;
        uint64_t bytes = 0;
        std::function<void()> drop;
    };
    const uint64_t limit_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // least recently used first
    std::unordered_map<const void*, std::list<Entry>::iterator> byKey_;
    uint64_t bytes_ = 0;
};

class BackgroundReads;

// Reads done ahead of the requests that need them, one a key (a file, a view of a file): a
// request waits for its key's read, running it at once while it is still queued; a read queued
// again under its key stops the one before.
//
//   KeyedBackgroundReads<std::string> ahead(BackgroundReads::Shared());
//   ahead.Queue(path, [](const std::atomic<bool>& stopped) { ... });   // when the file is announced
//   ahead.Wait(path);                                                  // a request
template <typename Key>
class KeyedBackgroundReads {
public:
    explicit KeyedBackgroundReads(std::shared_ptr<BackgroundReads> reads) : reads_(std::move(reads)) {}
    ~KeyedBackgroundReads() { ForgetIf([](const Key&) { return true; }); }
    KeyedBackgroundReads(const KeyedBackgroundReads&) = delete;
    KeyedBackgroundReads& operator=(const KeyedBackgroundReads&) = delete;

    void Queue(const Key& key, BackgroundRead::Body body);
    // The same, ahead of the reads queued before: what the user has just asked for.
    void QueueFirst(const Key& key, BackgroundRead::Body body);
    // Keeps `body` under `key` as Queue does without handing it to the scheduler yet (a request
    // for it runs it at once); the scheduler's Queue of the read returned starts it.
    std::shared_ptr<BackgroundRead> Hold(const Key& key, BackgroundRead::Body body);
    void Wait(const Key& key)
    {
        std::shared_ptr<BackgroundRead> read;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const auto found = ahead_.find(key);
            read = found == ahead_.end() ? nullptr : found->second;
        }
        if (read) {
            read->RunOrWait();
        }
    }
    // No read of the key is queued or running.
    bool Done(const Key& key)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = ahead_.find(key);
        return found == ahead_.end() || found->second->Done();
    }
    // Stops the reads whose keys `matches` holds for and waits for those running; all are told
    // first, so that none runs on while another is waited for.
    void ForgetIf(const std::function<bool(const Key&)>& matches)
    {
        std::vector<std::shared_ptr<BackgroundRead>> stopping;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (auto entry = ahead_.begin(); entry != ahead_.end();) {
                if (matches(entry->first)) {
                    stopping.push_back(std::move(entry->second));
                    entry = ahead_.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
        // Outside the lock: a request waiting for a running read looks it up under it.
        for (const auto& read : stopping) {
            read->Stop();
        }
        for (const auto& read : stopping) {
            read->StopAndWait();
        }
    }
    const std::shared_ptr<BackgroundReads>& Reads() const { return reads_; }

private:
    std::shared_ptr<BackgroundReads> reads_;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<BackgroundRead>> ahead_;
};

class BackgroundReads {
public:
    static constexpr size_t READS_AT_ONCE = 2;
    static constexpr size_t PART_THREADS = 4;
    // About 6 * 10^6 kernels' orders (84 bytes a kernel).
    static constexpr uint64_t KEPT_ORDERS_BYTES = 512ULL << 20U;

    // The process's scheduler; its holders keep it alive past the end of the process's statics.
    static std::shared_ptr<BackgroundReads> Shared();
    BackgroundReads(size_t readsAtOnce, size_t partThreads, uint64_t keptBytes);
    ~BackgroundReads();
    BackgroundReads(const BackgroundReads&) = delete;
    BackgroundReads& operator=(const BackgroundReads&) = delete;

    // Queues `read` behind the reads queued before it, or, `first`, ahead of them.
    void Queue(const std::shared_ptr<BackgroundRead>& read, bool first = false);
    // Runs part(0) .. part(count - 1) on the part threads and the calling thread, and returns
    // when every one has ended. What a part throws is dropped: a part tells its failure in its
    // own result.
    void RunParts(size_t count, const std::function<void(size_t)>& part);
    const std::shared_ptr<KeptOrdersBudget>& KeptOrders() const { return kept_; }
    const BackgroundReadCounts& Counts() const { return *counts_; }
    size_t ThreadCount() const { return readers_.ThreadCount() + parts_.ThreadCount(); }

private:
    void RunNext();

    std::shared_ptr<BackgroundReadCounts> counts_ = std::make_shared<BackgroundReadCounts>();
    std::shared_ptr<KeptOrdersBudget> kept_;
    std::mutex mutex_;
    std::deque<std::weak_ptr<BackgroundRead>> queue_;
    // Last, so that their threads end before the queue goes.
    ThreadPool parts_;
    ThreadPool readers_;
};

template <typename Key>
std::shared_ptr<BackgroundRead> KeyedBackgroundReads<Key>::Hold(const Key& key, BackgroundRead::Body body)
{
    auto read = std::make_shared<BackgroundRead>(std::move(body));
    ForgetIf([&key](const Key& other) { return other == key; });
    std::lock_guard<std::mutex> guard(mutex_);
    ahead_[key] = read;
    return read;
}

template <typename Key>
void KeyedBackgroundReads<Key>::Queue(const Key& key, BackgroundRead::Body body)
{
    reads_->Queue(Hold(key, std::move(body)));
}

template <typename Key>
void KeyedBackgroundReads<Key>::QueueFirst(const Key& key, BackgroundRead::Body body)
{
    reads_->Queue(Hold(key, std::move(body)), true);
}

}  // namespace Vorn::Module::Summary
