#pragma once
// One thread that runs a connection's writes in the order they were handed over, so that the
// import thread goes on handling events while SQLite writes the batches before them:
//
//   WriteBehind writer(4);                  // the thread starts
//   writer.Submit([batch] { Write(batch); }); // waits while 4 writes are queued
//   writer.Drain();                         // every write handed over has run
//
// The writes must not throw (what one throws is dropped). Destruction drains, then stops the
// thread. Submit and Drain are for one caller thread; Drain makes what the writes did visible
// to it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Vorn::Module::Timeline {

class WriteBehind {
public:
    explicit WriteBehind(size_t capacity);
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();

    void Submit(std::function<void()> write);
    void Drain();

private:
    void Run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    size_t capacity;
    bool writing = false;
    bool stopping = false;
    std::thread worker;  // last: starts after the members it uses exist
};

}  // namespace Vorn::Module::Timeline
