// Work fanned out over threads: parts cover a range once and in order, every item is worked
// once, and a failure on any thread reaches the caller after every thread has ended; items that
// wait for one another all run at once.

#include "common/WorkerThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/RequestProject.h"
#include "tests/support/ProcessorBudget.h"

namespace {

using Vorn::Module::ForEachIndex;
using Vorn::Module::ForEachPart;
using Vorn::Module::MAX_WORKER_THREADS;
using Vorn::Module::ProjectName;
using Vorn::Module::RunEachOnItsOwnThread;
using Vorn::Module::RunOnWorkers;
using Vorn::Module::WorkerPartCount;
using Vorn::Module::WorkerThreadCount;

TEST(WorkerThreadsTest, PartsCoverTheRangeOnceInOrder)
{
    for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{100000}, size_t{250001}}) {
        SCOPED_TRACE(count);
        const size_t parts = WorkerPartCount(count, 1000);
        std::vector<std::pair<size_t, size_t>> bounds(parts);
        ForEachPart(
            count, [&bounds](size_t part, size_t first, size_t last) { bounds[part] = {first, last}; }, 1000);
        size_t next = 0;
        for (const auto& [first, last] : bounds) {
            EXPECT_EQ(first, next);
            EXPECT_LE(first, last);
            next = last;
        }
        EXPECT_EQ(next, count);
        EXPECT_GE(parts, 1U);
        EXPECT_LE(parts, MAX_WORKER_THREADS);
    }
}

TEST(WorkerThreadsTest, APartsExceptionReachesTheCallerAfterEveryPartEnded)
{
    std::mutex lock;
    size_t ended = 0;
    const size_t parts = WorkerPartCount(64, 1);
    EXPECT_THROW(ForEachPart(
                     64,
                     [&](size_t part, size_t, size_t) {
                         {
                             const std::lock_guard<std::mutex> guard(lock);
                             ++ended;
                         }
                         if (part + 1 == parts) {
                             throw std::runtime_error("part failed");
                         }
                     },
                     1),
                 std::runtime_error);
    EXPECT_EQ(ended, parts);
}

// Each index once whatever the threads; a worker's exception, thrown on another thread than
// the caller's, is the caller's once the others have ended.
TEST(WorkerThreadsTest, EveryIndexOnceAndAWorkersExceptionReachesTheCaller)
{
    for (const size_t workers : {size_t{1}, size_t{3}, size_t{16}}) {
        SCOPED_TRACE(workers);
        std::vector<std::atomic<int>> worked(1000);
        ForEachIndex(worked.size(), workers, [&worked](size_t index) { ++worked[index]; });
        for (const auto& times : worked) {
            EXPECT_EQ(times.load(), 1);
        }
    }
    std::atomic<size_t> ended{0};
    EXPECT_THROW(ForEachIndex(100, 4,
                              [&ended](size_t index) {
                                  ++ended;
                                  if (index == 50) {
                                      throw std::runtime_error("item failed");
                                  }
                              }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 100U);
    std::atomic<size_t> calls{0};
    EXPECT_THROW(RunOnWorkers(4,
                              [&calls] {
                                  if (calls++ == 0) {
                                      throw std::runtime_error("worker failed");
                                  }
                              }),
                 std::runtime_error);
    EXPECT_EQ(calls.load(), 4U);
}

// A bound on the parts holds however many positions there are; no bound below one part.
TEST(WorkerThreadsTest, PartsStayWithinTheirBound)
{
    for (const size_t most : {size_t{0}, size_t{1}, size_t{3}}) {
        SCOPED_TRACE(most);
        std::atomic<size_t> parts{0};
        std::atomic<size_t> covered{0};
        ForEachPart(
            100000,
            [&](size_t, size_t first, size_t last) {
                ++parts;
                covered += last - first;
            },
            1000, most);
        EXPECT_EQ(parts.load(), std::max<size_t>(most, 1));
        EXPECT_EQ(covered.load(), 100000U);
    }
}

// A fan-out asked for more threads than the machine has processors runs on as many threads as
// there are processors, the caller's included, and still works every item once.
TEST(WorkerThreadsTest, AFanOutTakesNoMoreThreadsThanTheProcessors)
{
    for (const size_t processors : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(processors);
        const Vorn::Test::ProcessorBudget budget(processors);
        EXPECT_EQ(WorkerThreadCount(8), processors);
        std::atomic<size_t> calls{0};
        RunOnWorkers(8, [&calls] { ++calls; });
        EXPECT_EQ(calls.load(), processors);
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::vector<std::atomic<int>> worked(500);
        ForEachIndex(worked.size(), 8, [&](size_t index) {
            ++worked[index];
            const std::lock_guard<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
        });
        EXPECT_LE(threads.size(), processors);
        EXPECT_TRUE(std::all_of(worked.begin(), worked.end(), [](const auto& times) { return times.load() == 1; }));
        // Parts of a range are cut by the processors too, and still cover it once in order.
        std::vector<std::pair<size_t, size_t>> bounds(WorkerPartCount(100000, 1000));
        EXPECT_EQ(bounds.size(), processors);
        ForEachPart(
            100000, [&bounds](size_t part, size_t first, size_t last) { bounds[part] = {first, last}; }, 1000);
        EXPECT_EQ(bounds.front().first, 0U);
        EXPECT_EQ(bounds.back().second, 100000U);
    }
}

// Every item waits for the last one: they must all run at once.
TEST(WorkerThreadsTest, ItemsThatWaitForOneAnotherAllRunAtOnce)
{
    constexpr size_t ITEMS = 6;
    std::promise<void> last;
    const std::shared_future<void> lastDone = last.get_future().share();
    EXPECT_TRUE(RunEachOnItsOwnThread(ITEMS, [&](size_t index) {
        if (index + 1 == ITEMS) {
            last.set_value();
        } else {
            lastDone.wait();
        }
        return true;
    }));
    EXPECT_FALSE(RunEachOnItsOwnThread(3, [](size_t index) { return index != 1; }));
    EXPECT_TRUE(RunEachOnItsOwnThread(0, [](size_t) { return false; }));
    EXPECT_THROW(RunEachOnItsOwnThread(3,
                                       [](size_t index) -> bool {
                                           if (index == 2) {
                                               throw std::runtime_error("item failed");
                                           }
                                           return true;
                                       }),
                 std::runtime_error);
}

// A rank id means the file of the request's project on every thread of its fan-out, and the
// threads leave no binding behind.
TEST(WorkerThreadsTest, EveryThreadWorksInTheCallersProject)
{
    const Vorn::Test::ProcessorBudget budget(4);
    std::mutex lock;
    std::set<std::string> seen;
    const auto record = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        seen.insert(Vorn::RequestProject::Current().Text());
    };
    {
        const Vorn::RequestProject::Scope asked(ProjectName("cur"));
        ForEachIndex(64, 4, [&](size_t) {
            record();
            std::this_thread::yield();
        });
        RunEachOnItsOwnThread(3, [&](size_t) {
            record();
            return true;
        });
    }
    EXPECT_EQ(seen, std::set<std::string>{"cur"});
    seen.clear();
    RunOnWorkers(4, record);
    EXPECT_EQ(seen, std::set<std::string>{""});
}

}  // namespace
