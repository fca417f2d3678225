#include "framework/RequestLane.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/ServerLog.h"

namespace Vorn::Module {

struct RequestLane::State {
    struct Task {
        std::function<void()> run;
        uint64_t sequence = 0;
    };
    struct Held {
        std::function<void()> start;
        uint64_t after = 0;  // runs once the task of this sequence number has finished
    };

    // The sequence number of the last task posted that changes `name` or every state.
    uint64_t LastChangeOf(const std::string& name) const
    {
        uint64_t last = 0;
        if (const auto every = lastChange.find(EVERY_STATE); every != lastChange.end()) {
            last = every->second;
        }
        if (!name.empty()) {
            if (const auto named = lastChange.find(name); named != lastChange.end()) {
                last = std::max(last, named->second);
            }
        }
        return last;
    }

    // Takes the held starts whose changes have all finished, in the order they came.
    std::vector<std::function<void()>> TakeReleased()
    {
        std::vector<std::function<void()>> released;
        std::vector<Held> still;
        for (Held& entry : held) {
            if (entry.after <= finished) {
                released.push_back(std::move(entry.start));
            } else {
                still.push_back(std::move(entry));
            }
        }
        held = std::move(still);
        return released;
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::vector<Held> held;
    std::map<std::string, uint64_t> lastChange;
    uint64_t posted = 0;    // sequence number of the last task posted
    uint64_t finished = 0;  // sequence number of the last task finished (they finish in order)
    bool threadStarted = false;
    bool stopped = false;
};

namespace {

// A task's failure must not end the lane: the tasks behind it still run.
void RunGuarded(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        Server::ServerLog::Error("Request lane task failed, cause: ", e.what());
    } catch (...) {
        Server::ServerLog::Error("Request lane task failed, cause: unknown error");
    }
}

}  // namespace

RequestLane::RequestLane() : state(std::make_shared<State>()) {}

RequestLane::~RequestLane()
{
    Stop();
}

void RequestLane::RunInOrder(std::function<void()> task, const std::string& changes)
{
    bool startThread = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopped) {
            return;
        }
        const uint64_t sequence = ++state->posted;
        if (!changes.empty()) {
            state->lastChange[changes] = sequence;
        }
        state->tasks.push_back({std::move(task), sequence});
        startThread = !state->threadStarted;
        state->threadStarted = true;
    }
    if (startThread) {
        // The thread owns the state: the lane may go (with its session) while a task runs.
        std::thread(Run, state).detach();
    } else {
        state->wake.notify_one();
    }
}

void RequestLane::StartAfterChanges(std::function<void()> start, const std::string& reads)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const uint64_t after = state->LastChangeOf(reads);
        if (!state->stopped && after > state->finished) {
            state->held.push_back({std::move(start), after});
            return;
        }
    }
    start();
}

size_t RequestLane::Stop()
{
    std::deque<State::Task> tasks;
    std::vector<State::Held> held;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stopped) {
            return 0;
        }
        state->stopped = true;
        tasks.swap(state->tasks);
        held.swap(state->held);
    }
    state->wake.notify_all();
    const size_t dropped = tasks.size() + held.size();
    if (dropped != 0) {
        Server::ServerLog::Info("Requests dropped, their session has closed: ", dropped);
    }
    return dropped;  // the dropped requests are destroyed here, outside the lock
}

size_t RequestLane::Waiting() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->tasks.size() + state->held.size();
}

void RequestLane::Run(const std::shared_ptr<State>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state]() { return state->stopped || !state->tasks.empty(); });
        if (state->stopped) {
            return;
        }
        State::Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        RunGuarded(task.run);
        task.run = nullptr;  // what the task holds goes before the next one starts
        lock.lock();
        state->finished = task.sequence;
        std::vector<std::function<void()>> released = state->TakeReleased();
        if (released.empty()) {
            continue;
        }
        lock.unlock();
        for (const auto& start : released) {
            RunGuarded(start);
        }
        lock.lock();
    }
}

}  // namespace Vorn::Module
