#pragma once
// A place in a long road (a parse begun, a rank about to be announced) where a test of the
// whole backend puts a step of its own: to hold the road there while it sends the request
// whose order against that point no request could otherwise choose. Empty outside such tests.
//
//   static StepSlot& BeforeAnnounce();             // visible for testing
//   BeforeAnnounce().Run(dbPath);                   // the road: runs the step, if any
//   BeforeAnnounce().Set([](const std::string&) { ... });   // a test; nullptr takes it out

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Vorn::Module {

class StepSlot {
public:
    using Step = std::function<void(const std::string& path)>;

    void Set(Step step)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        step_ = std::move(step);
    }

    // Outside the lock: a step may take itself out, or hold the road for long.
    void Run(const std::string& path) const
    {
        Step step;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            step = step_;
        }
        if (step) {
            step(path);
        }
    }

private:
    mutable std::mutex mutex_;
    Step step_;
};

}  // namespace Vorn::Module
