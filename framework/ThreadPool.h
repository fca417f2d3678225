#pragma once
// Worker pools. AddTask binds a callable to copies of its arguments, hands back a
// future, and runs the call on a worker whose trace id continues the submitter's and which
// answers the submitter's session (SessionContext).
//
// Helper tasks (AddHelperTask) take part of a running task's own work, in queue order like any
// task; a worker that waits for other tasks with WaitHelping runs queued helpers meanwhile
// instead of holding its thread idle:
//
//   pool.AddHelperTask([state] { Drain(*state); });   // the task drains the rest itself too
//   pool.WaitHelping([&] { return AllReady(futures); });

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "framework/SessionContext.h"
#include "framework/TraceIdManager.h"

namespace Vorn {

class TaskQueue {
public:
    void Push(std::function<void()>&& entry, bool helper = false);
    // Takes the front entry; false when the queue is empty.
    bool TryPop(std::function<void()>& entry);
    // Takes the first helper entry; false when none is queued.
    bool TryPopHelper(std::function<void()>& entry);
    bool Empty();
    // Drops every queued entry and returns how many there were.
    size_t Clear();

private:
    struct Entry {
        std::function<void()> run;
        bool helper = false;
    };
    std::deque<Entry> entries;
    std::mutex mutex;
};

class ThreadPool {
public:
    explicit ThreadPool(size_t threadCount);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    // The process-wide shared pool, one thread per processor (at least four).
    static ThreadPool* Instance();

    // The submitter's trace id: a task runs under "<traceId>_<fresh id>", or under the
    // fresh id alone when traceId is empty.
    template <typename F, typename... Args>
    auto AddTask(F&& callable, const std::string& traceId, Args&&... args)
        -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>&...>>
    {
        using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>&...>;
        auto bound = [call = std::forward<F>(callable),
                      arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable -> R {
            return std::apply(call, arguments);
        };
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(bound));
        std::function<void()> entry = [task, traceId, session = Server::SessionContext::Get()]() {
            const std::string fresh = TraceIdManager::GenerateTraceId();
            TraceIdManager::SetTraceId(traceId.empty() ? fresh : traceId + "_" + fresh);
            const Server::SessionContext::Scope answering(session);
            (*task)();
        };
        std::unique_lock<std::mutex> lock(poolMutex);
        taskQueue.Push(std::move(entry));
        condition.notify_one();
        auto future = task->get_future();
        return future;
    }

    // Queues a part of a running task's work: `work` must not wait for other tasks, and the
    // task that queued it must not depend on it running (it does the rest itself), since a
    // reset drops it unrun. What it throws is dropped.
    void AddHelperTask(std::function<void()> work);

    // Returns once `ready()` holds, running queued helper tasks on the calling thread while it
    // does not. `ready` is checked under the pool's lock whenever a task of the pool ends, a
    // helper is queued or the queue is dropped: it must turn true only through this pool's
    // tasks (their futures, typically), never by taking that lock.
    void WaitHelping(const std::function<bool()>& ready);

    // Returns once every queued task has run and no task is running (after ShutDown: once
    // no task is running).
    void WaitForAllTasks();
    // Drops the tasks not yet started and returns once the running ones have ended;
    // the pool keeps accepting tasks.
    void Reset();
    // Drops the queued tasks, lets the running ones end and stops the workers. Tasks added
    // later are queued but never run.
    void ShutDown();

    size_t ThreadCount() const { return workers.size(); }

private:
    void WorkerLoop();
    bool IsWorkerThread() const;
    // Tasks running on other threads than the caller's.
    size_t RunningExceptCaller() const;

    TaskQueue taskQueue;
    std::mutex poolMutex;
    std::condition_variable condition;
    std::condition_variable idleCondition;
    std::vector<std::thread> workers;
    size_t running = 0;
    bool stopping = false;
};

}  // namespace Vorn
