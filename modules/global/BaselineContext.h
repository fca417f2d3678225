#pragma once
// The current baseline: the project the user compares the open one against. At most one
// at a time, in one of three states:
//   none         file id and cluster path empty
//   single file  file id set (the id the project parser registered the baseline's
//                databases under, "Baseline_<id>"); usable once its parse has finished
//   cluster      cluster path set (the baseline cluster as the front end names it)
// Every operation may be called from any thread. No sleep or wait happens under the lock.
//
// A baseline change (the old one ended, the new one registered) holds the change gate for its
// whole length; a compare view reads the baseline through ReadSettled, so it finds the old
// baseline or the new one, never the registrations half gone:
//
//   const BaselineContext::Change change(context);   // the set command
//   CancelCurrentBaseline(true, change);  ...  parser->ParseBaseline(...);
//
//   context.ReadSettled([&](const std::string& id) { database = Find(id); });  // a view

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "modules/global/BaselineInfo.h"

namespace Vorn::Module::Global {

// The time source and sleep of the context's waits; tests replace both.
struct BaselineClock {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> sleepFor = [](Clock::duration span) { std::this_thread::sleep_for(span); };
};

class BaselineContext {
public:
    // Checks of a running baseline parse before GetBaselineFileId gives up, one second apart.
    static constexpr int FILE_ID_CHECKS = 181;
    // How long ending a baseline waits for its parse: as long as GetBaselineFileId would.
    static constexpr std::chrono::seconds CANCEL_WAIT{FILE_ID_CHECKS};

    // The change gate held exclusively, for as long as the object lives.
    class Change {
    public:
        explicit Change(BaselineContext& context);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        BaselineContext& context;
        std::unique_lock<std::shared_mutex> hold;
    };

    // The backend's one context.
    static BaselineContext& Instance();

    // Visible for testing: a context of its own; the backend uses Instance() only.
    BaselineContext() = default;
    BaselineContext(const BaselineContext&) = delete;
    BaselineContext& operator=(const BaselineContext&) = delete;

    // The single-file baseline's id once its parse has finished (a failed parse counts as
    // finished). Empty at once when there is none; otherwise checks once a second and gives
    // up, empty, after FILE_ID_CHECKS unfinished checks (about three minutes).
    std::string GetBaselineFileId();
    // Calls `read` with the baseline's file id as GetBaselineFileId gives it, with no baseline
    // change between the check that its parse has finished and the end of `read`: a change
    // under way is waited for, and a baseline changed meanwhile is waited for in its turn.
    // `read` gets "" when there is no usable baseline. A change waits for `read`: keep it short.
    void ReadSettled(const std::function<void(const std::string& id)>& read);
    // The single-file baseline's id whether or not its parse has finished; never waits.
    std::string GetStoredFileId();
    // True when `id` is the current baseline's file id; never waits. False for an empty id.
    bool IsBaselineFileId(const std::string& id);
    // Stores the parse outcome's file id: cardId, or rankId when cardId is empty.
    void SetBaseline(const BaselineInfo& info);
    // Forgets the baseline; a cluster baseline also drops the cluster parse states whose
    // key holds its path.
    void Reset();
    void SetBaselineText(const std::string& clusterPath);
    // The baseline cluster's path; empty when there is none. Never waits.
    std::string GetBaselineText();

    // Visible for testing: replaces the clock of the waits.
    void SetClock(BaselineClock replacement);

private:
    BaselineClock CurrentClock();
    // The stored id when its parse has finished (or there is none), else "".
    std::string UsableFileId();
    // One second by the context's clock; an early wake-up sleeps for the rest.
    static void SleepOneSecond(const BaselineClock& clock);

    std::shared_mutex changeGate;  // held by a baseline change; taken before rwLock
    // Odd while a change holds the gate; advanced as it begins and as it ends.
    std::atomic<uint64_t> changeCount{0};
    std::shared_mutex rwLock;      // guards the two texts
    std::string baselineFileId;
    std::string baselineClusterPath;

    std::mutex clockMutex;
    BaselineClock clock;
};

// Ends the current baseline: waits for its parse (at most CANCEL_WAIT, a longer wait is
// logged), releases its databases (the trace databases too when `releaseTraceDatabases`),
// forgets its parse states, then forgets it. Always completes. Holds the change gate.
void CancelCurrentBaseline(bool releaseTraceDatabases);
// The same within a baseline change that holds the gate already.
void CancelCurrentBaseline(bool releaseTraceDatabases, const BaselineContext::Change& change);

}  // namespace Vorn::Module::Global
