#include "modules/timeline/textdb/WriteBehind.h"

#include <utility>

namespace Vorn::Module::Timeline {

WriteBehind::WriteBehind(size_t queueCapacity) : capacity(queueCapacity == 0 ? 1 : queueCapacity), worker([this] { Run(); })
{
}

WriteBehind::~WriteBehind()
{
    Drain();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void WriteBehind::Submit(std::function<void()> write)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queue.size() < capacity; });
    queue.push_back(std::move(write));
    changed.notify_all();
}

void WriteBehind::Drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !writing; });
}

void WriteBehind::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) {
            return;  // stopping, and everything handed over has run
        }
        std::function<void()> write = std::move(queue.front());
        queue.pop_front();
        writing = true;
        lock.unlock();
        try {
            write();
        } catch (...) {
            // The writes report their own failures; a throw must not end the thread.
        }
        write = nullptr;  // what it held goes before the caller hears it has run
        lock.lock();
        writing = false;
        changed.notify_all();
    }
}

}  // namespace Vorn::Module::Timeline
