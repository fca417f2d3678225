/*
 * Pins down how ThreadPool orders, runs, drops and waits for tasks, and which trace id a task
 * sees. Each test builds its own pool with the worker count its scenario depends on: one worker
 * makes the queue order visible, two or more let a task wait for another. Gates and promises, not
 * sleeps, bring a worker to a known point before the test acts. Reset and ShutDown wait for
 * running tasks, so where a gate holds such a task they are called from a second thread while the
 * test opens the gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"

using Vorn::ThreadPool;
using Vorn::TraceIdManager;

namespace {

// Only an upper bound for a wait that should succeed: a passing run goes on as soon as the future
// is ready.
constexpr auto kDeadline = std::chrono::seconds(30);

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    Gate() : opened(promise.get_future().share()) {}
    // May be called once per gate; a second set_value would throw std::future_error.
    void Open() { promise.set_value(); }
    // Any number of tasks can wait through the shared future, and one that arrives after Open
    // returns immediately.
    void Wait() const { opened.wait(); }

private:
    // Must stay declared before `opened`, which the constructor initializes from this promise's
    // future.
    std::promise<void> promise;
    std::shared_future<void> opened;
};

template <typename T>
bool ReadyInTime(std::future<T>& future)
{
    return future.wait_for(kDeadline) == std::future_status::ready;
}

// Uses up the future, so it can be asked only once, and get() would block on a pending one;
// callers check ReadyInTime first. A normal result gives false, and an exception other than
// std::future_error passes through.
template <typename T>
bool IsBrokenPromise(std::future<T>& future)
{
    try {
        future.get();
    } catch (const std::future_error& error) {
        return error.code() == std::future_errc::broken_promise;
    }
    return false;
}

// A regex fragment for the part a task adds to its trace id: exactly 16 lowercase hex digits.
const std::string kFresh = "[0-9a-f]{16}";

}  // namespace

TEST(ThreadPool, OneWorkerRunsTasksInSubmissionOrder)
{
    ThreadPool pool(1);
    Gate gate;
    // Keeps the only worker busy until all 50 tasks are queued, so the order comes from the queue
    // and not from the pace of submission.
    auto blocker = pool.AddTask([&gate] { gate.Wait(); }, "");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 50; ++i) {
        // `i` is passed as an argument, so each task keeps its own number; read through the
        // reference capture it would be whatever the loop had reached by then.
        futures.push_back(pool.AddTask(
            [&](int index) {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(index);
            },
            "", i));
    }
    gate.Open();
    for (auto& future : futures) {
        ASSERT_TRUE(ReadyInTime(future));
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
}

TEST(ThreadPool, ResultsExceptionsAndArgumentCopies)
{
    ThreadPool pool(2);
    // Arguments after the trace id go to the callable: 40 + the length of "ab" = 42.
    auto sum = pool.AddTask([](int a, const std::string& b) { return a + static_cast<int>(b.size()); }, "", 40,
                            std::string("ab"));
    ASSERT_TRUE(ReadyInTime(sum));
    EXPECT_EQ(sum.get(), 42);

    // The exception must end up in the future and not escape on the worker.
    auto failing = pool.AddTask([]() -> bool { throw std::runtime_error("task failed"); }, "");
    ASSERT_TRUE(ReadyInTime(failing));
    // The worker lets go of the task first, so the exception is freed on this thread: the
    // runtime's count of its holders is invisible to the thread checker.
    pool.WaitForAllTasks();
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "task failed");
                // Rethrown so that EXPECT_THROW can still check the type once the text has been
                // compared.
                throw;
            }
        },
        std::runtime_error);

    // The pool keeps working, and a by-reference parameter gets the task's own copy.
    std::map<std::string, std::vector<std::string>> original = {{"k", {"v"}}};
    // The task's copy grows from one entry to two, while the caller's map keeps one.
    auto changed = pool.AddTask(
        [](std::map<std::string, std::vector<std::string>>& copy) {
            copy["k"].push_back("w");
            return copy["k"].size();
        },
        "", original);
    ASSERT_TRUE(ReadyInTime(changed));
    EXPECT_EQ(changed.get(), 2u);
    EXPECT_EQ(original["k"].size(), 1u);

    // A move-only argument is moved into the task and then handed over as an lvalue, hence the
    // unique_ptr& parameter.
    auto moved = pool.AddTask([](std::unique_ptr<int>& value) { return *value; }, "", std::make_unique<int>(9));
    ASSERT_TRUE(ReadyInTime(moved));
    EXPECT_EQ(moved.get(), 9);
}

// The future returned by AddTask is destroyed right away, which must not cancel the task;
// completion is seen through a separate promise that the task co-owns.
TEST(ThreadPool, DroppedFutureStillRuns)
{
    ThreadPool pool(1);
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    { (void)pool.AddTask([ran] { ran->set_value(); }, ""); }
    EXPECT_TRUE(ReadyInTime(done));
}

TEST(ThreadPool, TaskTraceIdExtendsTheSubmittersId)
{
    ThreadPool pool(2);
    auto fresh = pool.AddTask([] { return TraceIdManager::GetTraceId(); }, "");
    ASSERT_TRUE(ReadyInTime(fresh));
    EXPECT_TRUE(std::regex_match(fresh.get(), std::regex(kFresh)));

    // parent -> task -> nested task: one fresh part per level.
    ThreadPool* poolPointer = &pool;
    // The outer task blocks in child.get(), so the child needs the pool's second worker.
    auto nested = pool.AddTask(
        [poolPointer] {
            auto child = poolPointer->AddTask([] { return TraceIdManager::GetTraceId(); },
                                              TraceIdManager::GetTraceId());
            return std::make_pair(TraceIdManager::GetTraceId(), child.get());
        },
        "parent");
    ASSERT_TRUE(ReadyInTime(nested));
    const auto [own, child] = nested.get();
    EXPECT_TRUE(std::regex_match(own, std::regex("parent_" + kFresh))) << own;
    EXPECT_TRUE(std::regex_match(child, std::regex("parent_" + kFresh + "_" + kFresh))) << child;
    // rfind with position 0 is a prefix test: the 23 characters of "parent_" plus 16 digits, then
    // "_", must open the child's 40 character id.
    EXPECT_EQ(child.rfind(own + "_", 0), 0u);
}

TEST(ThreadPool, WaitForAllTasksReturnsWhenQueueAndWorkersAreIdle)
{
    ThreadPool pool(3);
    std::atomic<int> count{0};
    for (int i = 0; i < 100; ++i) {
        (void)pool.AddTask([&count] { ++count; }, "");
    }
    // The futures were thrown away, so this call is all that makes the count below reliable.
    pool.WaitForAllTasks();
    EXPECT_EQ(count.load(), 100);

    // Called from a task, it does not wait for that task itself.
    ThreadPool* poolPointer = &pool;
    auto inner = pool.AddTask(
        [poolPointer, &count] {
            (void)poolPointer->AddTask([&count] { ++count; }, "");
            poolPointer->WaitForAllTasks();
            // Read before this task ends: the 100 from above plus the one it has just queued make
            // 101.
            return count.load();
        },
        "");
    ASSERT_TRUE(ReadyInTime(inner));
    EXPECT_EQ(inner.get(), 101);
}

TEST(ThreadPool, ResetDropsQueuedTasksAndWaitsForRunningOnes)
{
    ThreadPool pool(1);
    Gate gate;
    std::promise<void> startedPromise;
    auto started = startedPromise.get_future();
    std::atomic<bool> runningFinished{false};
    auto running = pool.AddTask(
        [&] {
            // Tells the test that the worker has taken this task. Before that, Reset could find it
            // still queued and drop it too.
            startedPromise.set_value();
            gate.Wait();
            runningFinished = true;
        },
        "");
    ASSERT_TRUE(ReadyInTime(started));
    std::atomic<int> ranQueued{0};
    auto queued1 = pool.AddTask([&ranQueued] { ++ranQueued; }, "");
    auto queued2 = pool.AddTask([&ranQueued] { ++ranQueued; }, "");

    // Reset blocks until the running task ends, and that task waits for the gate this test opens,
    // so it runs on another thread. The flag is read right after Reset returns, to show which came
    // first.
    auto reset = std::async(std::launch::async, [&pool, &runningFinished] {
        pool.Reset();
        return runningFinished.load();
    });
    // The queued tasks are dropped at once: their futures break.
    ASSERT_TRUE(ReadyInTime(queued1));
    // The gate is still closed here, so the drop cannot have waited for the running task.
    ASSERT_TRUE(ReadyInTime(queued2));
    EXPECT_TRUE(IsBrokenPromise(queued1));
    EXPECT_TRUE(IsBrokenPromise(queued2));
    gate.Open();
    ASSERT_TRUE(ReadyInTime(reset));
    EXPECT_TRUE(reset.get());  // Reset returned only after the running task ended
    EXPECT_EQ(ranQueued.load(), 0);

    // A reset pool still accepts and runs new tasks.
    auto after = pool.AddTask([] { return 5; }, "");
    ASSERT_TRUE(ReadyInTime(after));
    EXPECT_EQ(after.get(), 5);
}

TEST(ThreadPool, ShutDownFinishesRunningTasksAndRunsNothingMore)
{
    ThreadPool pool(1);
    Gate gate;
    std::promise<void> startedPromise;
    auto started = startedPromise.get_future();
    auto running = pool.AddTask(
        [&] {
            startedPromise.set_value();
            gate.Wait();
            return 1;
        },
        "");
    ASSERT_TRUE(ReadyInTime(started));
    auto queued = pool.AddTask([] { return 2; }, "");

    auto shutDown = std::async(std::launch::async, [&pool] { pool.ShutDown(); });
    ASSERT_TRUE(ReadyInTime(queued));
    EXPECT_TRUE(IsBrokenPromise(queued));
    gate.Open();
    ASSERT_TRUE(ReadyInTime(shutDown));
    ASSERT_TRUE(ReadyInTime(running));
    // The task that was running at shutdown still delivers its result.
    EXPECT_EQ(running.get(), 1);

    auto late = pool.AddTask([] { return 3; }, "");  // queued, never run
    pool.WaitForAllTasks();                          // and waiting for it does not hang
    // A zero wait only polls: the late task's future is neither fulfilled nor broken, unlike that
    // of the task queued before the shutdown.
    EXPECT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    pool.ShutDown();  // a second call is harmless
}

// True once the future is ready, without waiting.
bool IsReady(const std::future<void>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(ThreadPool, AWaitingWorkerRunsQueuedHelpersButNoOrdinaryTask)
{
    // Worker A waits for task C; C queues an ordinary task and then a helper, and ends only
    // once the helper ran. The other worker is busy in C, so only A's wait can run the helper,
    // and the ordinary task stays queued until C ends.
    ThreadPool pool(2);
    // Carries C's future to the waiter, which is submitted first and so blocks in c.get() until
    // the test has added C.
    std::promise<std::future<void>> cHandle;
    // A shared future's get() gives a const reference, so the inner future stays in place and can
    // be polled without being moved out.
    const std::shared_future<std::future<void>> c = cHandle.get_future().share();
    std::promise<std::thread::id> helperThread;
    auto helperRan = helperThread.get_future().share();
    std::atomic<bool> plainRanEarly{false};
    auto waiter = pool.AddTask(
        [&pool, &c] {
            const std::future<void>& chunk = c.get();
            pool.WaitHelping([&chunk] { return IsReady(chunk); });
            return std::this_thread::get_id();
        },
        "");
    cHandle.set_value(pool.AddTask(
        [&] {
            // Queued ahead of the helper on purpose: a wait that simply took the next task would
            // run this one first and set the flag.
            pool.AddTask([&plainRanEarly, helperRan] { plainRanEarly = helperRan.wait_for(std::chrono::seconds(0)) !=
                                                                       std::future_status::ready; },
                         "");
            pool.AddHelperTask([&helperThread] { helperThread.set_value(std::this_thread::get_id()); });
            // Bounded, so if nobody runs the helper C still ends and the assertions fail instead
            // of the test hanging.
            helperRan.wait_for(kDeadline);
        },
        ""));
    ASSERT_TRUE(ReadyInTime(waiter));
    ASSERT_EQ(helperRan.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Equal thread ids prove that the helper ran inside the waiter's own WaitHelping call.
    EXPECT_EQ(helperRan.get(), waiter.get());
    // The ordinary task may still be queued here, and its verdict counts only once it has run.
    pool.WaitForAllTasks();
    EXPECT_FALSE(plainRanEarly.load());
}

TEST(ThreadPool, ResetEndsAWaitForDroppedTasks)
{
    // The one worker waits for a task queued behind it: only the reset's drop can end the wait.
    ThreadPool pool(1);
    std::promise<std::future<void>> behindHandle;
    const std::shared_future<std::future<void>> behind = behindHandle.get_future().share();
    std::promise<void> waiting;
    auto waiter = pool.AddTask(
        [&pool, &behind, &waiting] {
            const std::future<void>& task = behind.get();
            // Signalled from inside the task, so the reset below cannot come while the waiter
            // itself is still queued and would be dropped.
            waiting.set_value();
            pool.WaitHelping([&task] { return IsReady(task); });
        },
        "");
    // The only worker is taken by the waiter, so this task cannot start; its future becomes ready
    // only when the reset breaks it.
    behindHandle.set_value(pool.AddTask([] {}, ""));
    ASSERT_EQ(waiting.get_future().wait_for(kDeadline), std::future_status::ready);
    auto reset = std::async(std::launch::async, [&pool] { pool.Reset(); });
    ASSERT_TRUE(ReadyInTime(reset));
    ASSERT_TRUE(ReadyInTime(waiter));
    // The shared future yields a const reference and get() is not const, hence the cast. The
    // exception shows that the task was dropped and not run.
    EXPECT_THROW(const_cast<std::future<void>&>(behind.get()).get(), std::future_error);
}
