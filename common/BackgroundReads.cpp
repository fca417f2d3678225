/*
 * Runs each queued read's body at most once, on a reader thread or on the thread of the first
 * caller that needs it. Queue puts a weak reference in the queue and adds one reader task; RunNext
 * pops one reference a task and runs the read if it is still queued. Status changes and waits go
 * through the read's own mutex, so callers, readers and Stop agree on who runs the body and when
 * it is over. RunParts splits work inside a call between helpers and the caller, and
 * KeptOrdersBudget tracks bytes under a separate lock.
 */
#include "common/BackgroundReads.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace Vorn::Module::Summary {

namespace {

// Counts one running read or part while it lives, and the most seen at once.
class Counted {
public:
    Counted(std::atomic<size_t>* now, std::atomic<size_t>* most) : now_(now)
    {
        if (now_ == nullptr) {
            return;
        }
        // fetch_add gives the count before this one, hence the + 1. A failed exchange reloads
        // `seen`, so the loop ends once the stored peak is at least `running`: with 3 running and
        // a peak of 2 it writes 3, unless another thread has stored 3 or more first.
        const size_t running = now_->fetch_add(1) + 1;
        size_t seen = most->load();
        while (seen < running && !most->compare_exchange_weak(seen, running)) {
        }
    }
    ~Counted()
    {
        if (now_ != nullptr) {
            now_->fetch_sub(1);
        }
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<size_t>* now_;
};

}  // namespace

BackgroundRead::BackgroundRead(Body body) : body_(std::move(body)) {}

BackgroundRead::~BackgroundRead()
{
    StopAndWait();
}

void BackgroundRead::CountIn(std::shared_ptr<BackgroundReadCounts> counts)
{
    std::lock_guard<std::mutex> guard(mutex_);
    counts_ = std::move(counts);
}

// The one way into RUNNING. The test and the change happen under one lock, so when a page and a
// reader arrive together exactly one gets true and must then call RunClaimed; without that call,
// waiters would never wake.
bool BackgroundRead::Claim()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (status_ != Status::QUEUED) {
        return false;
    }
    status_ = stopped_.load() ? Status::DONE : Status::RUNNING;
    if (status_ == Status::DONE) {
        ended_.notify_all();
        return false;
    }
    return true;
}

void BackgroundRead::RunClaimed()
{
    {
        // The body runs without the mutex, so Stop and Done can get in meanwhile. This scope
        // closes before the status becomes DONE, so a waiter that wakes finds the read no longer
        // counted as running.
        const std::shared_ptr<BackgroundReadCounts> counts = counts_;
        if (counts) {
            counts->started.fetch_add(1);
        }
        const Counted running(counts ? &counts->reads : nullptr, counts ? &counts->mostReads : nullptr);
        try {
            body_(stopped_);
        } catch (const std::exception&) {
            // The body keeps its answer where it reads it: a throw leaves it unset.
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = Status::DONE;
    body_ = nullptr;  // what it holds goes with its work
    ended_.notify_all();
}

void BackgroundRead::RunOrWait()
{
    if (Claim()) {
        RunClaimed();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a read that ended before the wait began: it returns at once.
    ended_.wait(lock, [this] { return status_ == Status::DONE; });
}

void BackgroundRead::RunIfQueued()
{
    if (Claim()) {
        RunClaimed();
    }
}

bool BackgroundRead::Done() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return status_ == Status::DONE;
}

void BackgroundRead::Stop()
{
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_.store(true);
    // A queued read goes straight to DONE, since Claim will refuse it from now on and nobody else
    // would wake its waiters. A running body only sees the flag, and ends when it chooses to look
    // at it.
    if (status_ == Status::QUEUED) {
        status_ = Status::DONE;
        ended_.notify_all();
    }
}

void BackgroundRead::StopAndWait()
{
    Stop();
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return status_ == Status::DONE; });
}

bool KeptOrdersBudget::Keep(const void* key, uint64_t bytes, std::function<void()> drop)
{
    // The callbacks are gathered here and called after the lock is released, so one that calls
    // back into this budget does not deadlock on the mutex.
    std::vector<std::function<void()>> dropped;
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // An earlier entry under the key goes first, so its bytes are not counted twice. It is
        // gone even when the new size turns out to be over the limit, and its own `drop` is not
        // called.
        if (const auto found = byKey_.find(key); found != byKey_.end()) {
            bytes_ -= found->second->bytes;
            entries_.erase(found->second);
            byKey_.erase(found);
        }
        if (bytes <= limit_) {
            // Makes room from the least recently used end. With a limit of 100 and entries of 40
            // and 50, keeping 30 more drops the 40 (90 + 30 is over), then fits at 50 + 30 = 80.
            while (bytes_ + bytes > limit_ && !entries_.empty()) {
                bytes_ -= entries_.front().bytes;
                dropped.push_back(std::move(entries_.front().drop));
                byKey_.erase(entries_.front().key);
                entries_.pop_front();
            }
            entries_.push_back({key, bytes, std::move(drop)});
            byKey_[key] = std::prev(entries_.end());
            bytes_ += bytes;
            kept = true;
        }
    }
    for (const auto& release : dropped) {
        release();
    }
    return kept;
}

void KeptOrdersBudget::Touch(const void* key)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        // Splicing moves the node itself, so the iterator held in byKey_ stays valid.
        entries_.splice(entries_.end(), entries_, found->second);
    }
}

void KeptOrdersBudget::Forget(const void* key)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        bytes_ -= found->second->bytes;
        entries_.erase(found->second);
        byKey_.erase(found);
    }
}

uint64_t KeptOrdersBudget::Bytes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_;
}

std::shared_ptr<BackgroundReads> BackgroundReads::Shared()
{
    static const std::shared_ptr<BackgroundReads> reads =
        std::make_shared<BackgroundReads>(READS_AT_ONCE, PART_THREADS, KEPT_ORDERS_BYTES);
    return reads;
}

BackgroundReads::BackgroundReads(size_t readsAtOnce, size_t partThreads, uint64_t keptBytes)
    : kept_(std::make_shared<KeptOrdersBudget>(keptBytes)), parts_(partThreads), readers_(readsAtOnce)
{
}

BackgroundReads::~BackgroundReads()
{
    // Readers end first: a body still running may call RunParts, which hands tasks to parts_.
    readers_.ShutDown();
    parts_.ShutDown();
}

void BackgroundReads::Queue(const std::shared_ptr<BackgroundRead>& read, bool first)
{
    // Set before the read can be seen in the queue, so it is counted whichever thread runs it.
    read->CountIn(counts_);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (first) {
            queue_.push_front(read);
        } else {
            queue_.push_back(read);
        }
    }
    // One turn a queued read: the turn takes the queue's front, which a page may have run already.
    readers_.AddTask([this] { RunNext(); }, "");
}

void BackgroundReads::RunNext()
{
    std::shared_ptr<BackgroundRead> next;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) {
            return;
        }
        // The queue does not keep a read alive: one whose owner has let go locks to null, and this
        // turn does nothing. The body runs after the queue's lock is released, so others can queue
        // meanwhile.
        next = queue_.front().lock();
        queue_.pop_front();
    }
    if (next) {
        next->RunIfQueued();
    }
}

namespace {

// The parts of one RunParts, taken one at a time by whoever comes first.
struct PartRun {
    explicit PartRun(size_t total) : count(total) {}
    // Hands out each index from 0 to count - 1 once, then nothing.
    std::optional<size_t> Take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (next == count) {
            return std::nullopt;
        }
        return next++;
    }
    void End()
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++ended;
        allEnded.notify_all();
    }
    const size_t count;
    std::mutex mutex;
    std::condition_variable allEnded;
    size_t next = 0;
    size_t ended = 0;
};

// `part` is only called for a part taken, and every taken part ends before RunParts returns:
// a helper that comes later takes nothing and never touches it.
void TakeParts(PartRun& run, const std::function<void(size_t)>* part, BackgroundReadCounts& counts)
{
    while (const std::optional<size_t> taken = run.Take()) {
        {
            const Counted running(&counts.parts, &counts.mostParts);
            try {
                (*part)(*taken);
            } catch (const std::exception&) {
                // The part's own result holds its failure.
            }
        }
        run.End();
    }
}

}  // namespace

// The caller takes parts too, so count - 1 helpers are enough, and it waits only for parts that
// helpers have already taken. `run` is shared because a helper may start after this returns. A
// count of 0 adds no helper and returns at once.
void BackgroundReads::RunParts(size_t count, const std::function<void(size_t)>& part)
{
    auto run = std::make_shared<PartRun>(count);
    for (size_t helper = 1; helper < count; ++helper) {
        parts_.AddHelperTask([run, work = &part, counts = counts_] { TakeParts(*run, work, *counts); });
    }
    TakeParts(*run, &part, *counts_);
    std::unique_lock<std::mutex> lock(run->mutex);
    run->allEnded.wait(lock, [&run] { return run->ended == run->count; });
}

}  // namespace Vorn::Module::Summary
