#include "framework/ThreadPool.h"

#include <algorithm>

#include "platform/Processors.h"

namespace Vorn {

namespace {
// The pool whose worker the current thread is, if any.
thread_local const ThreadPool* currentPool = nullptr;
}

void TaskQueue::Push(std::function<void()>&& entry, bool helper)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({std::move(entry), helper});
}

bool TaskQueue::TryPop(std::function<void()>& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty()) {
        return false;
    }
    entry = std::move(entries.front().run);
    entries.pop_front();
    return true;
}

bool TaskQueue::TryPopHelper(std::function<void()>& entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = std::find_if(entries.begin(), entries.end(), [](const Entry& queued) { return queued.helper; });
    if (found == entries.end()) {
        return false;
    }
    entry = std::move(found->run);
    entries.erase(found);
    return true;
}

bool TaskQueue::Empty()
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.empty();
}

size_t TaskQueue::Clear()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(entries);
    }
    return dropped.size();  // entries (and their packaged tasks) die outside the lock
}

ThreadPool::ThreadPool(size_t threadCount)
{
    const size_t count = std::max<size_t>(1, threadCount);
    workers.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        workers.emplace_back([this] { WorkerLoop(); });
    }
}

ThreadPool::~ThreadPool()
{
    ShutDown();
}

ThreadPool* ThreadPool::Instance()
{
    static ThreadPool pool(std::max<size_t>(4, Platform::UsableProcessorCount()));
    return &pool;
}

void ThreadPool::WorkerLoop()
{
    currentPool = this;
    for (;;) {
        std::function<void()> entry;
        {
            std::unique_lock<std::mutex> lock(poolMutex);
            condition.wait(lock, [this, &entry] { return stopping || taskQueue.TryPop(entry); });
            if (!entry) {
                return;  // stopping with nothing taken
            }
            ++running;
        }
        entry();
        entry = nullptr;  // release the task's state before reporting idle
        {
            std::lock_guard<std::mutex> lock(poolMutex);
            --running;
        }
        idleCondition.notify_all();
    }
}

void ThreadPool::AddHelperTask(std::function<void()> work)
{
    std::function<void()> entry = [work = std::move(work), traceId = TraceIdManager::GetTraceId()]() {
        TraceIdManager::SetTraceId(traceId.empty() ? TraceIdManager::GenerateTraceId()
                                                   : traceId + "_" + TraceIdManager::GenerateTraceId());
        try {
            work();
        } catch (...) {
            // A helper's work reports its own failures; the task it helps goes on without it.
        }
    };
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        taskQueue.Push(std::move(entry), true);
    }
    condition.notify_one();
    idleCondition.notify_all();
}

void ThreadPool::WaitHelping(const std::function<bool()>& ready)
{
    const std::string ownTraceId = TraceIdManager::GetTraceId();
    for (;;) {
        std::function<void()> helper;
        {
            std::unique_lock<std::mutex> lock(poolMutex);
            idleCondition.wait(lock, [&] { return ready() || taskQueue.TryPopHelper(helper); });
            if (!helper) {
                return;
            }
        }
        helper();
        helper = nullptr;
        TraceIdManager::SetTraceId(ownTraceId);
    }
}

bool ThreadPool::IsWorkerThread() const
{
    return currentPool == this;
}

size_t ThreadPool::RunningExceptCaller() const
{
    const size_t self = IsWorkerThread() ? 1 : 0;
    return running > self ? running - self : 0;
}

void ThreadPool::WaitForAllTasks()
{
    std::unique_lock<std::mutex> lock(poolMutex);
    // Once shut down, queued tasks never run: waiting for them would never end.
    idleCondition.wait(lock, [this] { return (stopping || taskQueue.Empty()) && RunningExceptCaller() == 0; });
}

void ThreadPool::Reset()
{
    taskQueue.Clear();
    std::unique_lock<std::mutex> lock(poolMutex);
    // Dropped tasks' futures are ready now: a WaitHelping on them looks again.
    idleCondition.notify_all();
    idleCondition.wait(lock, [this] { return RunningExceptCaller() == 0; });
}

void ThreadPool::ShutDown()
{
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (stopping) {
            return;
        }
        stopping = true;
    }
    taskQueue.Clear();
    {
        // Taken once after the drop, so that a WaitHelping between its look and its wait
        // cannot miss the notice below.
        std::lock_guard<std::mutex> lock(poolMutex);
    }
    condition.notify_all();
    idleCondition.notify_all();
    for (auto& worker : workers) {
        if (worker.joinable()) {
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach();  // a task shutting its own pool down cannot join itself
            } else {
                worker.join();
            }
        }
    }
}

}  // namespace Vorn
