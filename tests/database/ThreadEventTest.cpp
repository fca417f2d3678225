// The sort index of pipe threads.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/ThreadEvent.h"

using Vorn::Module::Timeline::Trace::ThreadEvent;

namespace {

int32_t SortIndexOf(const std::string& name)
{
    ThreadEvent thread;
    thread.threadName = name;
    thread.sortIndex = 5;  // whatever the record held before is replaced
    thread.SetPipeSortIndex();
    return thread.sortIndex;
}

TEST(ThreadEventTest, PipeNamesGetTheirPlaceAndEveryOtherNameZero)
{
    // A name has to match as a whole and in case: MTE, MTE10 and "MTE1 " get 0 although MTE1 has
    // place 3. The last entry gives its length as 5 so that the null byte stays part of the name;
    // built from the bare literal it would be MTE2 and get 6.
    const std::vector<std::pair<std::string, int32_t>> cases{
        {"SCALAR", 1}, {"FLOWCTRL", 2}, {"MTE1", 3},   {"CUBE", 4},   {"FIXP", 5},    {"MTE2", 6},
        {"VECTOR", 7}, {"MTE3", 8},     {"CACHEMISS", 9}, {"scalar", 0}, {"Scalar", 0},  {"MTE", 0},
        {"MTE10", 0},  {"MTE1 ", 0},    {" CUBE", 0},  {"", 0},       {"MainThread", 0},
        {std::string("MTE2\0", 5), 0},
    };
    for (const auto& [name, index] : cases) {
        EXPECT_EQ(SortIndexOf(name), index) << '"' << name << '"';
    }
}

TEST(ThreadEventTest, LookupsNeverGrowThePipeOrder)
{
    for (int i = 0; i < 5000; ++i) {
        SortIndexOf("thread " + std::to_string(i));
    }
    // A lookup that inserted the names it misses would leave up to 5000 more entries here.
    EXPECT_EQ(ThreadEvent::GetPipeOrder().size(), 9U);
}

TEST(ThreadEventTest, ConcurrentFirstCallsAllSeeTheFinishedOrder)
{
    // The first use in this process happens on these threads at once.
    const std::vector<std::string> names{"SCALAR", "MTE2", "CACHEMISS", "other", "VECTOR", "CUBE", "MTE3", ""};
    // Thread t writes slots t * 8 to t * 8 + 7, so no two threads share an element and no lock is
    // needed; -1 is no valid result, so a slot left unwritten shows.
    std::vector<int32_t> results(names.size() * 8, -1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (size_t n = 0; n < names.size(); ++n) {
                results[t * names.size() + n] = SortIndexOf(names[n]);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<int32_t> expected{1, 6, 9, 0, 7, 4, 8, 0};
    for (size_t t = 0; t < 8; ++t) {
        EXPECT_EQ(std::vector<int32_t>(results.begin() + t * names.size(), results.begin() + (t + 1) * names.size()),
                  expected);
    }
}

}  // namespace
