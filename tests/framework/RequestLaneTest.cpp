#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/RequestLane.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::EVERY_STATE;
using Vorn::Module::RequestLane;

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// What ran, in order, from any thread.
class Journal {
public:
    // Notifies under the lock: a waiter that returns may destroy the journal at once.
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
        changed.notify_all();
    }
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kDeadline, [&]() { return entries.size() >= count; });
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
};

// A lane task that runs until the test opens it.
class Gate {
public:
    Gate() : opened(promise.get_future().share()) {}
    void Open() { promise.set_value(); }
    void Wait() const { opened.wait(); }

private:
    std::promise<void> promise;
    std::shared_future<void> opened;
};

}  // namespace

TEST(RequestLane, RunsTasksOneAtATimeInPostingOrderOffTheCallersThread)
{
    RequestLane lane;
    Journal journal;
    Gate gate;
    std::vector<std::thread::id> threads(3);
    lane.RunInOrder([&]() { gate.Wait(); threads[0] = std::this_thread::get_id(); journal.Add("first"); }, "");
    // A failing task ends alone; the lane goes on.
    lane.RunInOrder([]() { throw std::runtime_error("task fails"); }, "");
    lane.RunInOrder([&]() { threads[1] = std::this_thread::get_id(); journal.Add("second"); }, "");
    lane.RunInOrder([&]() { threads[2] = std::this_thread::get_id(); journal.Add("third"); }, EVERY_STATE);
    EXPECT_TRUE(journal.Entries().empty()) << "the first task holds the lane";
    gate.Open();
    ASSERT_TRUE(journal.WaitForCount(3));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

// A start waits for the lane tasks posted before it that change what it reads, and for no
// other task.
TEST(RequestLane, StartWaitsOnlyForEarlierChangesOfWhatItReads)
{
    struct Case {
        std::string changes;
        std::string reads;
        bool held;
    };
    const std::vector<Case> cases = {
        {"", "", false},              // a view changes nothing
        {"", "strategy", false},
        {EVERY_STATE, "", true},      // an import or a baseline: everything waits
        {EVERY_STATE, "strategy", true},
        {"strategy", "strategy", true},
        {"strategy", "", false},      // a named change holds only its readers
        {"strategy", "other", false},
    };
    for (const Case& item : cases) {
        const std::string name = "changes '" + item.changes + "', reads '" + item.reads + "'";
        RequestLane lane;
        Journal journal;
        Gate gate;
        lane.RunInOrder([&]() { gate.Wait(); journal.Add("change"); }, item.changes);
        lane.StartAfterChanges([&]() { journal.Add("start"); }, item.reads);
        if (item.held) {
            EXPECT_TRUE(journal.Entries().empty()) << name;
            gate.Open();
            ASSERT_TRUE(journal.WaitForCount(2)) << name;
            EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"change", "start"})) << name;
        } else {
            EXPECT_EQ(journal.Entries(), std::vector<std::string>{"start"}) << name << ": started at once";
            gate.Open();
            ASSERT_TRUE(journal.WaitForCount(2)) << name;
        }
    }
}

// Held starts go as soon as the last change they wait for ends, before the lane's next task,
// and in the order they came; a change posted after a start does not hold it.
TEST(RequestLane, HeldStartsGoRightAfterTheirLastChange)
{
    RequestLane lane;
    Journal journal;
    Gate first;
    Gate second;
    lane.RunInOrder([&]() { first.Wait(); journal.Add("baseline"); }, EVERY_STATE);
    lane.StartAfterChanges([&]() { journal.Add("compare"); }, "");
    lane.RunInOrder([&]() { second.Wait(); journal.Add("arrangement"); }, "strategy");
    lane.StartAfterChanges([&]() { journal.Add("advice"); }, "strategy");
    lane.StartAfterChanges([&]() { journal.Add("memory"); }, "");
    first.Open();
    ASSERT_TRUE(journal.WaitForCount(3));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"baseline", "compare", "memory"}));
    second.Open();
    ASSERT_TRUE(journal.WaitForCount(5));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"baseline", "compare", "memory", "arrangement", "advice"}));
}

TEST(RequestLane, StopDropsWhatWaitsAndLetsTheRunningTaskEnd)
{
    Vorn::Test::LogCapture log;
    RequestLane lane;
    Journal journal;
    Gate gate;
    std::promise<void> running;
    lane.RunInOrder([&]() { running.set_value(); gate.Wait(); journal.Add("running"); }, EVERY_STATE);
    ASSERT_EQ(running.get_future().wait_for(kDeadline), std::future_status::ready);
    lane.RunInOrder([&]() { journal.Add("queued"); }, "");
    lane.StartAfterChanges([&]() { journal.Add("held"); }, "");
    EXPECT_EQ(lane.Waiting(), 2u);

    EXPECT_EQ(lane.Stop(), 2u);
    EXPECT_TRUE(log.Contains("Requests dropped, their session has closed: 2"));
    EXPECT_EQ(lane.Waiting(), 0u);
    lane.RunInOrder([&]() { journal.Add("late task"); }, "");
    lane.StartAfterChanges([&]() { journal.Add("late start"); }, "");
    EXPECT_EQ(journal.Entries(), std::vector<std::string>{"late start"}) << "nothing to wait for once stopped";
    gate.Open();
    ASSERT_TRUE(journal.WaitForCount(2));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"late start", "running"}));
    EXPECT_EQ(lane.Stop(), 0u);
}

// The lane's thread keeps what it needs: a lane destroyed while its task runs lets it end.
TEST(RequestLane, TaskOutlivesItsLane)
{
    Journal journal;
    Gate gate;
    std::promise<void> running;
    {
        RequestLane lane;
        lane.RunInOrder([&]() { running.set_value(); gate.Wait(); journal.Add("ended"); }, "");
        ASSERT_EQ(running.get_future().wait_for(kDeadline), std::future_status::ready);
    }
    gate.Open();
    ASSERT_TRUE(journal.WaitForCount(1));
}
