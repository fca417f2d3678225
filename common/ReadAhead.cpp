#include "common/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "framework/RequestsUnderWay.h"
#include "platform/Memory.h"

namespace Vorn::Module::ReadAhead {

namespace {

using Clock = std::chrono::steady_clock;

// A paused read looks again this often whether it may go on.
constexpr auto PAUSE_STEP = std::chrono::milliseconds(1);
// The longest pause, and how long a read then runs before it may pause again: a request that
// waits for the read through a lock of its own (not through RunOrWait) is slowed, never stuck.
constexpr auto LONGEST_PAUSE = std::chrono::seconds(1);
constexpr auto RUN_AFTER_LONGEST_PAUSE = std::chrono::milliseconds(250);
// A read that ran shorter than this is not logged.
constexpr auto LOGGED_RUN = std::chrono::milliseconds(50);

thread_local std::shared_ptr<Read> currentRead;
thread_local Clock::time_point runsFreelyUntil;

// Counts one running read or part while it lives, and the most seen at once.
class Counted {
public:
    Counted(std::atomic<size_t>* now, std::atomic<size_t>* most) : now_(now)
    {
        if (now_ == nullptr) {
            return;
        }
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

std::atomic<Clock::rep> yieldWindow{std::chrono::duration_cast<Clock::duration>(YIELD_WINDOW).count()};

// A request begun within the window may be one that answers at once: the read makes room for
// it. Past the window the request is a long one, which the read would only hold back behind it.
bool MayGoOn(const Read& read)
{
    if (read.Wanted() || read.Stopped() || RequestsUnderWay() == 0) {
        return true;
    }
    return Clock::now() - LatestRequestStart() >= Clock::duration(yieldWindow.load(std::memory_order_relaxed));
}

}  // namespace

void SetYieldWindow(std::chrono::milliseconds window)
{
    yieldWindow.store(std::chrono::duration_cast<Clock::duration>(window).count());
}

std::shared_ptr<Read> CurrentRead()
{
    return currentRead;
}

WorkFor::WorkFor(std::shared_ptr<Read> read) : previous_(std::exchange(currentRead, std::move(read))) {}

WorkFor::~WorkFor()
{
    currentRead = std::move(previous_);
}

void YieldPoint()
{
    Read* read = currentRead.get();
    if (read == nullptr || MayGoOn(*read) || Clock::now() < runsFreelyUntil) {
        return;
    }
    read->NotePause();
    const auto begun = Clock::now();
    const auto longest = begun + LONGEST_PAUSE;
    while (!MayGoOn(*read)) {
        if (Clock::now() >= longest) {
            runsFreelyUntil = Clock::now() + RUN_AFTER_LONGEST_PAUSE;
            break;
        }
        std::this_thread::sleep_for(PAUSE_STEP);
    }
    read->NotePaused(Clock::now() - begun);
}

void ReadsFrom(const std::string& path)
{
    if (!currentRead) {
        return;
    }
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    currentRead->SetInput(path, error ? 0 : static_cast<uint64_t>(bytes));
}

bool Keep(KeptMemory& budget, const void* key, uint64_t bytes, std::function<void()> drop)
{
    std::optional<KeptMemory::AheadOf> ahead;
    if (currentRead && !currentRead->Wanted()) {
        ahead = currentRead->Input();
    }
    return budget.Keep(key, bytes, std::move(drop), ahead ? &*ahead : nullptr);
}

std::optional<uint64_t> RoomAhead(const KeptMemory& budget)
{
    if (!currentRead || currentRead->Wanted()) {
        return std::nullopt;
    }
    const std::optional<KeptMemory::AheadOf> input = currentRead->Input();
    if (!input) {
        return std::nullopt;
    }
    const uint64_t kept = budget.AheadBytes(input->input);
    return input->allowance > kept ? input->allowance - kept : 0;
}

Read::Read(Body body) : body_(std::move(body)) {}

void Read::SetInput(std::string input, uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    input_ = KeptMemory::AheadOf{std::move(input), bytes};
}

std::optional<KeptMemory::AheadOf> Read::Input() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return input_;
}

Read::~Read()
{
    StopAndWait();
}

void Read::CountIn(std::shared_ptr<ReadCounts> counts)
{
    std::lock_guard<std::mutex> guard(mutex_);
    counts_ = std::move(counts);
}

void Read::NotePaused(Clock::duration paused)
{
    std::lock_guard<std::mutex> guard(mutex_);
    paused_ += paused;
}

void Read::NotePause()
{
    std::lock_guard<std::mutex> guard(mutex_);
    ++pauseCount_;
    if (counts_) {
        counts_->pauses.fetch_add(1);
    }
}

Read::Wanting::Wanting(std::shared_ptr<Read> read) : read_(std::move(read))
{
    if (read_) {
        read_->waiters_.fetch_add(1);
    }
}

Read::Wanting::~Wanting()
{
    if (read_) {
        read_->waiters_.fetch_sub(1);
    }
}

bool Read::Claim()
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

void Read::RunClaimed()
{
    // Held to the end: the last owner may let go while the body runs, and the read must not go
    // before it is marked done. A read made without an owner is never paused: nobody can want it.
    const std::shared_ptr<Read> self = weak_from_this().lock();
    {
        std::shared_ptr<ReadCounts> counts;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            counts = counts_;
        }
        if (counts) {
            counts->started.fetch_add(1);
        }
        const Counted running(counts ? &counts->reads : nullptr, counts ? &counts->mostReads : nullptr);
        const WorkFor working(self);
        const auto begun = Clock::now();
        const bool forRequest = Wanted();
        std::optional<RequestProject::Scope> asked;
        if (!project_.Empty()) {
            asked.emplace(project_);
        }
        try {
            body_(stopped_);
        } catch (const std::exception&) {
            // The body keeps its answer where it reads it: a throw leaves it unset.
        }
        LogEnd(begun, forRequest);
    }
    Body finished;  // what it holds goes with its work, outside the lock
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = Status::DONE;
    finished = std::move(body_);
    ended_.notify_all();
}

void Read::LogEnd(Clock::time_point begun, bool forRequest) const
{
    const auto ms = [](Clock::duration span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    };
    size_t pauses = 0;
    Clock::duration paused{};
    std::string input;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pauses = pauseCount_;
        paused = paused_;
        input = input_ ? input_->input : "";
    }
    // Only what took long enough to slow a request is told.
    const auto ran = Clock::now() - begun;
    if (ran < LOGGED_RUN) {
        return;
    }
    Server::ServerLog::Info("A read ahead ended", input.empty() ? "" : " (of " + input + ")", ": begun ",
                            ms(begun - made_), " ms after it was made, ", forRequest ? "for a request, " : "",
                            "ran ", ms(ran), " ms, paused ", pauses, " times for ", ms(paused), " ms, ",
                            stopped_.load() ? "stopped" : "to its end", Wanted() ? ", a request waiting" : "");
}

void Read::RunOrWait()
{
    const Wanting wanted(weak_from_this().lock());
    if (Claim()) {
        RunClaimed();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return status_ == Status::DONE; });
}

void Read::RunIfQueued()
{
    if (Claim()) {
        RunClaimed();
    }
}

bool Read::Done() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return status_ == Status::DONE;
}

void Read::Stop()
{
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_.store(true);
    if (status_ == Status::QUEUED) {
        status_ = Status::DONE;
        ended_.notify_all();
    }
}

void Read::StopAndWait()
{
    Stop();
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return status_ == Status::DONE; });
}

uint64_t ImportGenerationNow()
{
    return ParseStatusManager::Instance().GetImportGeneration();
}

std::shared_ptr<Scheduler> Scheduler::Shared()
{
    static const std::shared_ptr<Scheduler> scheduler = std::make_shared<Scheduler>(READS_AT_ONCE, PART_THREADS);
    return scheduler;
}

Scheduler::Scheduler(size_t readsAtOnce, size_t partThreads) : parts_(partThreads), readers_(readsAtOnce) {}

Scheduler::~Scheduler()
{
    readers_.ShutDown();
    parts_.ShutDown();
}

void Scheduler::Queue(const std::shared_ptr<Read>& read, bool first)
{
    read->CountIn(counts_);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (first) {
            queue_.push_front(read);
        } else {
            queue_.push_back(read);
        }
    }
    // One turn a queued read: the turn takes the queue's front, which a request may have run
    // already.
    readers_.AddTask([this] { RunNext(); }, "");
}

void Scheduler::RunNext()
{
    std::shared_ptr<Read> next;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) {
            return;
        }
        next = queue_.front().lock();
        queue_.pop_front();
    }
    if (!next) {
        return;
    }
    next->RunIfQueued();
    // The last read ahead has ended: what the reads and the import before them freed goes back
    // to the system, so that a settled process holds what it keeps, not what it once read.
    bool idle = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        idle = queue_.empty() && counts_->reads.load() == 0;
    }
    if (idle) {
        Platform::ReturnFreedMemory();
    }
}

namespace {

// The parts of one RunParts, taken one at a time by whoever comes first.
struct PartRun {
    PartRun(size_t total, std::shared_ptr<Read> owner) : count(total), read(std::move(owner)) {}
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
    const std::shared_ptr<Read> read;  // the read the parts work for
    const ProjectName project = RequestProject::Current();  // and the project they read in
    std::mutex mutex;
    std::condition_variable allEnded;
    size_t next = 0;
    size_t ended = 0;
};

// `part` is only called for a part taken, and every taken part ends before RunParts returns:
// a helper that comes later takes nothing and never touches it.
void TakeParts(PartRun& run, const std::function<void(size_t)>* part, ReadCounts& counts)
{
    const WorkFor working(run.read);
    const RequestProject::Scope asked(run.project);
    while (const std::optional<size_t> taken = run.Take()) {
        {
            const Counted running(&counts.parts, &counts.mostParts);
            YieldPoint();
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

void Scheduler::RunParts(size_t count, const std::function<void(size_t)>& part)
{
    auto run = std::make_shared<PartRun>(count, CurrentRead());
    for (size_t helper = 1; helper < count; ++helper) {
        parts_.AddHelperTask([run, work = &part, counts = counts_] { TakeParts(*run, work, *counts); });
    }
    TakeParts(*run, &part, *counts_);
    std::unique_lock<std::mutex> lock(run->mutex);
    run->allEnded.wait(lock, [&run] { return run->ended == run->count; });
}

}  // namespace Vorn::Module::ReadAhead
