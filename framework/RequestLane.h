#pragma once
// The order in which the requests of one session run.
//
// Synchronous handlers run on the lane's own thread, one at a time, in the order their
// requests came, so the message thread only reads, checks and dispatches. Asynchronous
// requests start on the shared pool at once, unless an earlier lane task that has not
// finished changes a state they read; such a start is held until that task has finished:
//
//   "global/setBaseline" (changes EVERY_STATE), then "Memory/view/operator" (asynchronous):
//       the memory view starts once the baseline is set.
//   "parallelism/arrangement/all" (changes one named state), then "Memory/view/operator":
//       the memory view starts at once; a request that reads that state waits.
//
// Lane tasks finish in the order they were posted, so "every earlier change of the state has
// finished" is one comparison of sequence numbers.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Vorn::Module {

// The state a change names when every later request may read what it changes (an import, a
// reset, the baseline).
inline constexpr const char EVERY_STATE[] = "*";

class RequestLane {
public:
    RequestLane();
    RequestLane(const RequestLane&) = delete;
    RequestLane& operator=(const RequestLane&) = delete;
    // Stops the lane; a task that runs goes on to its end.
    ~RequestLane();

    // Runs `task` on the lane's thread after every task posted before it. `changes` names the
    // state the task changes: empty for none, EVERY_STATE for all. Dropped once stopped.
    void RunInOrder(std::function<void()> task, const std::string& changes);

    // Calls `start` once no lane task posted before it that changes `reads` or EVERY_STATE is
    // left: at once, on the calling thread, when there is none; otherwise on the lane's thread
    // right after the last such task. Called at once once stopped.
    void StartAfterChanges(std::function<void()> start, const std::string& reads);

    // Drops the tasks not yet run and the starts held (their client has gone); the task that
    // runs ends on its own. Returns how many were dropped.
    size_t Stop();

    // Lane tasks not yet run plus starts held. Visible for testing.
    size_t Waiting() const;

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state;
};

}  // namespace Vorn::Module
