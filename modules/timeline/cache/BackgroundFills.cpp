/*
 * Runs keyed tasks one at a time on a single worker thread. Submit queues under the mutex and
 * wakes the worker, Run takes tasks in queue order and executes them unlocked, and the destructor
 * sets the stop flag, empties the queue and joins.
 */
#include "modules/timeline/cache/BackgroundFills.h"

#include <exception>

#include "framework/RequestProject.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

BackgroundFills& BackgroundFills::Instance()
{
    static BackgroundFills fills;
    return fills;
}

BackgroundFills::BackgroundFills() : worker([this] { Run(); }) {}

BackgroundFills::~BackgroundFills()
{
    {
        const std::lock_guard<std::mutex> held(mutex);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    worker.join();
}

bool BackgroundFills::Submit(const std::string& key, std::function<void()> task)
{
    {
        const std::lock_guard<std::mutex> held(mutex);
        if (stopping || !pending.insert(key).second) {
            return false;
        }
        // The project is read here, on the submitting thread, and put in force around the task on
        // the worker.
        queue.emplace_back(key, [project = RequestProject::Current(), work = std::move(task)] {
            const RequestProject::Scope asked(project);
            work();
        });
    }
    wake.notify_one();
    return true;
}

void BackgroundFills::WaitIdle()
{
    std::unique_lock<std::mutex> held(mutex);
    idle.wait(held, [this] { return (queue.empty() && !running) || stopping; });
}

bool BackgroundFills::Stopping()
{
    const std::lock_guard<std::mutex> held(mutex);
    return stopping;
}

void BackgroundFills::Run()
{
    std::unique_lock<std::mutex> held(mutex);
    while (true) {
        wake.wait(held, [this] { return stopping || !queue.empty(); });
        if (stopping) {
            break;
        }
        auto [key, task] = std::move(queue.front());
        queue.pop_front();
        // Set under the lock that covered the pop, so WaitIdle cannot mistake the gap before the
        // task starts for idleness.
        running = true;
        // Released so the task itself can call Submit or Stopping, which take this mutex.
        held.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            Server::ServerLog::Error("Background lane fill failed: ", error.what());
        } catch (...) {
            Server::ServerLog::Error("Background lane fill failed.");
        }
        held.lock();
        running = false;
        // Freed only now, so a key submitted while its task runs is refused.
        pending.erase(key);
        if (queue.empty()) {
            idle.notify_all();
        }
    }
    running = false;
    idle.notify_all();
}

}  // namespace Vorn::Module::Timeline
