#pragma once
// One worker thread that fills the slice cache's side entries (lane summaries, whole lanes,
// counter samples) after a request has been answered, so the request itself reads only what
// its window needs. Work is keyed: a key already queued or running is not queued again.
// A task must check the cache's generation before it stores (see RepoSliceCache::Generation):
// a reset or re-import meanwhile makes it drop its result. Destruction drops the queued work
// and waits for the running task. A task runs in the project of the thread that queued it
// (RequestProject): the lane a request asked for is read from the file its project means.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace Vorn::Module::Timeline {

class BackgroundFills {
public:
    static BackgroundFills& Instance();

    BackgroundFills();
    ~BackgroundFills();
    BackgroundFills(const BackgroundFills&) = delete;
    BackgroundFills& operator=(const BackgroundFills&) = delete;

    // Queues the task unless its key is queued or running; true when queued. The key names the
    // file the task reads (a cache prefix), never a bare rank id.
    bool Submit(const std::string& key, std::function<void()> task);
    // Returns once nothing is queued or running (tests and benchmarks).
    void WaitIdle();
    // True while the worker is being stopped; long tasks may check it between steps.
    bool Stopping();

private:
    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::pair<std::string, std::function<void()>>> queue;
    std::set<std::string> pending;  // queued or running keys
    bool running = false;
    bool stopping = false;
    std::thread worker;  // last: starts after the members it uses exist
};

}  // namespace Vorn::Module::Timeline
