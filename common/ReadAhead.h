#pragma once
// Reading ahead: work a later request would do (a file's kernel orders, a curve, the pairs of a
// comparison, a parse unit's input), done in the background as soon as its data is in, so that
// the request finds it done. Every read ahead runs on the one scheduler below: a cluster opens
// hundreds of files, and a thread and connections per file would grow with the ranks and
// compete with the import and the requests.
//
//   auto read = std::make_shared<ReadAhead::Read>([](const std::atomic<bool>& stopped) { ... });
//   ReadAhead::Scheduler::Shared()->Queue(read);   // when the data is announced
//   read->RunOrWait();    // the request it answers: still queued, it runs here at once
//   read->StopAndWait();  // a newer import, a reset, the file read anew
//
// Stop has one meaning everywhere: a queued read never starts, a running one is told to stop
// (its statements end soon after, see database/StoppableReader.h) and is waited for, so that
// what it reads may go after it.
//
// A request never waits for a read that is not its own answer: a running read that no request
// waits for pauses at its yield points (YieldPoint: every statement step of its connections,
// every part) while a request is being handled, and goes on once none is. A read a request
// waits for (RunOrWait, or a kept result the read is loading) runs on without pause.
//
// KeyedReads keeps reads by key for a view; ImportRanks says which ranks of an import are read
// ahead at all.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/KeptMemory.h"
#include "framework/RequestProject.h"
#include "framework/ThreadPool.h"

namespace Vorn::Module::ReadAhead {

// How many reads and parts run at once, how many reads started and how often one paused; the
// scheduler counts them.
struct ReadCounts {
    std::atomic<size_t> started{0};
    std::atomic<size_t> reads{0};
    std::atomic<size_t> mostReads{0};
    std::atomic<size_t> parts{0};
    std::atomic<size_t> mostParts{0};
    std::atomic<size_t> pauses{0};
};

// One read, run once: by the scheduler in its turn or by the first request that needs it.
class Read : public std::enable_shared_from_this<Read> {
public:
    using Body = std::function<void(const std::atomic<bool>& stopped)>;

    // The read runs in the project of the thread that makes it (RequestProject), when it is
    // bound to one: a rank id it reads means the file the request's project means.
    explicit Read(Body body);
    // Stops the read and waits for a running body to end.
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    // Runs the body on the calling thread unless it started (or was stopped) already, then
    // waits for its end; the read does not pause meanwhile.
    void RunOrWait();
    // The scheduler's turn: runs the body when it is still queued and not stopped.
    void RunIfQueued();
    bool Done() const;
    void Stop();
    // Stop, then wait for a running body to end.
    void StopAndWait();
    // A request waits for it: it does not pause.
    bool Wanted() const { return waiters_.load() > 0; }
    bool Stopped() const { return stopped_.load(); }
    void CountIn(std::shared_ptr<ReadCounts> counts);
    // Counts a pause of the read as it begins, then how long it lasted (YieldPoint does).
    void NotePause();
    void NotePaused(std::chrono::steady_clock::duration paused);
    // The input the read reads (a file), and its bytes: what the read keeps before a request
    // asks for it counts against them (Keep below).
    void SetInput(std::string input, uint64_t bytes);
    std::optional<KeptMemory::AheadOf> Input() const;

    // Counts a wait for the read while it lives (RunOrWait and the kept results' waits do).
    class Wanting {
    public:
        explicit Wanting(std::shared_ptr<Read> read);
        ~Wanting();
        Wanting(const Wanting&) = delete;
        Wanting& operator=(const Wanting&) = delete;

    private:
        std::shared_ptr<Read> read_;
    };

private:
    enum class Status { QUEUED, RUNNING, DONE };
    // Under the lock: a queued read not stopped becomes running (true); a stopped one is done.
    bool Claim();
    void RunClaimed();
    void LogEnd(std::chrono::steady_clock::time_point begun, bool forRequest) const;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    Status status_ = Status::QUEUED;
    std::atomic<bool> stopped_{false};
    std::atomic<size_t> waiters_{0};
    Body body_;
    const ProjectName project_ = RequestProject::Current();
    std::shared_ptr<ReadCounts> counts_;
    std::optional<KeptMemory::AheadOf> input_;
    // For the log line of its end: when it was made, its pauses and how long they lasted.
    const std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    size_t pauseCount_ = 0;
    std::chrono::steady_clock::duration paused_{};
};

// The read the calling thread works for (its body, or a part of it); null elsewhere.
std::shared_ptr<Read> CurrentRead();

// Marks the calling thread as working for `read` while it lives (a part of the read on another
// thread); `read` may be null.
class WorkFor {
public:
    explicit WorkFor(std::shared_ptr<Read> read);
    ~WorkFor();
    WorkFor(const WorkFor&) = delete;
    WorkFor& operator=(const WorkFor&) = delete;

private:
    std::shared_ptr<Read> previous_;
};

// Where a read ahead may pause: on a thread that works for a read no request waits for, while a
// request begun less than the yield window ago is being handled, it returns once none is, the
// read is wanted or stopped, or a pause has lasted its longest (the read then runs on a while
// before it pauses again, so that work a request waits for through some other lock still ends).
// Anywhere else it returns at once.
void YieldPoint();

// How long after a request began reads ahead make room for it: what answers within it (a page,
// a repeat, a new order) is not slowed by them, and a long request does not hold them back.
inline constexpr std::chrono::milliseconds YIELD_WINDOW{100};
// Test seam: the window is `window` from now on.
void SetYieldWindow(std::chrono::milliseconds window);

// Names the file the calling thread's read reads (its bytes counted from the file on disk); no
// effect outside a read.
void ReadsFrom(const std::string& path);

// Keeps `bytes` under `key` in `budget` as KeptMemory::Keep does. Kept by a read ahead that no
// request waits for, they also count against the read's input (ReadsFrom): a file's reads ahead
// keep no more than the file's bytes until a request uses what they keep.
bool Keep(KeptMemory& budget, const void* key, uint64_t bytes, std::function<void()> drop);

// What the calling thread's read may still keep of its input before a request asks for it;
// nothing when it is not limited (no read, one a request waits for, or no input named).
std::optional<uint64_t> RoomAhead(const KeptMemory& budget);

// Where a read leaves what it read, for the requests that wait on it.
template <typename T>
class Result {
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

class Scheduler;

// Reads ahead of the requests that need them, one a key (a file, a view of a file): a request
// waits for its key's read, running it at once while it is still queued; a read queued again
// under its key stops the one before.
//
//   KeyedReads<std::string> ahead(Scheduler::Shared());
//   ahead.Queue(path, [](const std::atomic<bool>& stopped) { ... });   // when the file is announced
//   ahead.Wait(path);                                                  // a request
template <typename Key>
class KeyedReads {
public:
    explicit KeyedReads(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
    ~KeyedReads() { ForgetIf([](const Key&) { return true; }); }
    KeyedReads(const KeyedReads&) = delete;
    KeyedReads& operator=(const KeyedReads&) = delete;

    void Queue(const Key& key, Read::Body body);
    // Queue, unless a read of the key is queued or running: that one goes on, and false.
    bool QueueUnlessPending(const Key& key, Read::Body body);
    // The same, ahead of the reads queued before: what the user has just asked for.
    void QueueFirst(const Key& key, Read::Body body);
    // Keeps `body` under `key` as Queue does without handing it to the scheduler yet (a request
    // for it runs it at once); the scheduler's Queue of the read returned starts it.
    std::shared_ptr<Read> Hold(const Key& key, Read::Body body);
    void Wait(const Key& key)
    {
        if (const std::shared_ptr<Read> read = Find(key)) {
            read->RunOrWait();
        }
    }
    // The key's read, if one is queued or running or has run.
    std::shared_ptr<Read> Find(const Key& key)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = ahead_.find(key);
        return found == ahead_.end() ? nullptr : found->second;
    }
    // No read of the key is queued or running.
    bool Done(const Key& key)
    {
        const std::shared_ptr<Read> read = Find(key);
        return read == nullptr || read->Done();
    }
    // Stops the reads whose keys `matches` holds for and waits for those running; all are told
    // first, so that none runs on while another is waited for.
    void ForgetIf(const std::function<bool(const Key&)>& matches)
    {
        std::vector<std::shared_ptr<Read>> stopping;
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
    void ForgetAll()
    {
        ForgetIf([](const Key&) { return true; });
    }
    const std::shared_ptr<Scheduler>& Reads() const { return scheduler_; }

private:
    std::shared_ptr<Scheduler> scheduler_;
    std::mutex mutex_;
    std::map<Key, std::shared_ptr<Read>> ahead_;
};

// The parse states' import generation: a rank noted under an older one is an earlier import's.
uint64_t ImportGenerationNow();

// Which ranks of an import are read ahead: no more than the kept results they fill are worth.
// The first `count` ranks noted (or the last `count`, for reads that follow the ranks the user
// opened last), of the newest import only: noting a rank of a newer import forgets the ranks of
// the imports before it. `Rank` is what names a rank to its reads (a rank id, or a rank id with
// its project), compared with ==.
//
//   ImportRanks ranks(2, ImportRanks::Kept::FIRST);
//   const auto noted = ranks.Note(rankId);
//   reads.ForgetIf(keys of noted.dropped);   // stopped and waited for
//   if (noted.admitted) { queue the rank's reads }
enum class KeptRanks { FIRST, LAST };

template <typename Rank>
class ImportRanksOf {
public:
    using Kept = KeptRanks;
    struct Noted {
        bool admitted = false;
        // Ranks no longer read ahead: an earlier import's, or the one the last ones push out.
        std::vector<Rank> dropped;
    };

    ImportRanksOf(size_t count, Kept kept) : count_(count), kept_(kept) {}

    // Notes `rank` of the current import.
    Noted Note(const Rank& rank)
    {
        Noted noted;
        std::lock_guard<std::mutex> guard(mutex_);
        FollowImportLocked(noted.dropped);
        const auto found = std::find(ranks_.begin(), ranks_.end(), rank);
        if (kept_ == Kept::FIRST) {
            noted.admitted = found != ranks_.end() || ranks_.size() < count_;
            if (found == ranks_.end() && noted.admitted) {
                ranks_.push_back(rank);
            }
            return noted;
        }
        if (found != ranks_.end()) {
            ranks_.erase(found);
        }
        ranks_.push_back(rank);
        while (ranks_.size() > count_) {
            noted.dropped.push_back(ranks_.front());
            ranks_.pop_front();
        }
        noted.admitted = !ranks_.empty();
        return noted;
    }
    // Forgets the ranks of an earlier import, if the import changed: those forgotten.
    std::vector<Rank> FollowImport()
    {
        std::vector<Rank> dropped;
        std::lock_guard<std::mutex> guard(mutex_);
        FollowImportLocked(dropped);
        return dropped;
    }
    // Noted under the current import and still read ahead.
    bool Holds(const Rank& rank)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return generation_ == ImportGenerationNow() && std::find(ranks_.begin(), ranks_.end(), rank) != ranks_.end();
    }
    // The ranks read ahead, the first noted first.
    std::vector<Rank> Ranks()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return {ranks_.begin(), ranks_.end()};
    }
    // Forgets every rank (a reset); the ranks noted before.
    std::vector<Rank> Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Rank> dropped(ranks_.begin(), ranks_.end());
        ranks_.clear();
        return dropped;
    }

private:
    // Under the lock: the ranks of an earlier import are dropped.
    void FollowImportLocked(std::vector<Rank>& dropped)
    {
        const uint64_t generation = ImportGenerationNow();
        if (generation == generation_) {
            return;
        }
        dropped.insert(dropped.end(), ranks_.begin(), ranks_.end());
        ranks_.clear();
        generation_ = generation;
    }

    const size_t count_;
    const Kept kept_;
    std::mutex mutex_;
    uint64_t generation_ = 0;
    std::deque<Rank> ranks_;  // the first noted first
};

using ImportRanks = ImportRanksOf<std::string>;

// The process's scheduler of reads ahead: a fixed number run at a time, in the order queued
// (or ahead of the others, for what the user has just asked for); their parts share a fixed
// number of part threads.
class Scheduler {
public:
    static constexpr size_t READS_AT_ONCE = 2;
    static constexpr size_t PART_THREADS = 4;

    // The process's scheduler; its holders keep it alive past the end of the process's statics.
    static std::shared_ptr<Scheduler> Shared();
    Scheduler(size_t readsAtOnce, size_t partThreads);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Queues `read` behind the reads queued before it, or, `first`, ahead of them.
    void Queue(const std::shared_ptr<Read>& read, bool first = false);
    // Runs part(0) .. part(count - 1) on the part threads and the calling thread, each for the
    // calling thread's read, and returns when every one has ended. What a part throws is
    // dropped: a part tells its failure in its own result.
    void RunParts(size_t count, const std::function<void(size_t)>& part);
    const ReadCounts& Counts() const { return *counts_; }
    size_t ThreadCount() const { return readers_.ThreadCount() + parts_.ThreadCount(); }

private:
    void RunNext();

    std::shared_ptr<ReadCounts> counts_ = std::make_shared<ReadCounts>();
    std::mutex mutex_;
    std::deque<std::weak_ptr<Read>> queue_;
    // Last, so that their threads end before the queue goes.
    ThreadPool parts_;
    ThreadPool readers_;
};

template <typename Key>
std::shared_ptr<Read> KeyedReads<Key>::Hold(const Key& key, Read::Body body)
{
    auto read = std::make_shared<Read>(std::move(body));
    ForgetIf([&key](const Key& other) { return other == key; });
    std::lock_guard<std::mutex> guard(mutex_);
    ahead_[key] = read;
    return read;
}

template <typename Key>
void KeyedReads<Key>::Queue(const Key& key, Read::Body body)
{
    scheduler_->Queue(Hold(key, std::move(body)));
}

template <typename Key>
bool KeyedReads<Key>::QueueUnlessPending(const Key& key, Read::Body body)
{
    auto read = std::make_shared<Read>(std::move(body));
    std::shared_ptr<Read> ended;  // what it holds goes outside the lock
    {
        // Looked at and replaced under one lock: two callers never both queue.
        std::lock_guard<std::mutex> guard(mutex_);
        std::shared_ptr<Read>& held = ahead_[key];
        if (held != nullptr && !held->Done()) {
            return false;
        }
        ended = std::exchange(held, read);
    }
    scheduler_->Queue(read);
    return true;
}

template <typename Key>
void KeyedReads<Key>::QueueFirst(const Key& key, Read::Body body)
{
    scheduler_->Queue(Hold(key, std::move(body)), true);
}

}  // namespace Vorn::Module::ReadAhead
