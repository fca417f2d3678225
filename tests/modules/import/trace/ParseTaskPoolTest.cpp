// The parser pools: sizes, one shared parser per class, one-thread pools.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/import/trace/BRQGraphDebugJsonFileParser.h"
#include "modules/import/trace/ParseTaskPool.h"

using namespace Vorn::Module::Timeline;

namespace {

// A count of 0 is what the standard library reports when the hardware's thread count is unknown;
// the pool then falls back to 4.
TEST(ParseTaskPool, SizeFollowsTheHardwareUpTo64)
{
    EXPECT_EQ(ParseTaskPool::ThreadCountFor(8), 8U);
    EXPECT_EQ(ParseTaskPool::ThreadCountFor(128), 64U);
    EXPECT_EQ(ParseTaskPool::ThreadCountFor(0), 4U);
}

TEST(ParseTaskPool, ThreadsAskingFirstShareOneParserPerClass)
{
    std::vector<const TraceFileParser*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element of a vector sized beforehand, so no lock is needed.
        threads.emplace_back([&seen, i] {
            seen[i] = i % 2 == 0 ? &ParseTaskPool::Instance().GetParser<TraceFileParser>()
                                 : &ParseTaskPool::Instance().GetParser<BRQGraphDebugJsonFileParser>();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t i = 2; i < seen.size(); ++i) {
        // Even slots must equal seen[0] and odd ones seen[1]; seen[6], for example, is compared
        // with seen[0].
        EXPECT_EQ(seen[i], seen[i % 2]);
    }
    EXPECT_NE(seen[0], seen[1]);
    ParseTaskPool::Instance().ResetParsers();
}

TEST(ParserThreadPools, TasksOfAOneThreadPoolNeverOverlap)
{
    for (auto* holder : {&ParserThreadPools::GetSingleThreadPool(), &ParserThreadPools::GetClusterThreadPool()}) {
        auto pool = holder->GetPool();
        std::atomic<int> active{0};
        std::atomic<int> most{0};
        for (int i = 0; i < 50; ++i) {
            pool->AddTask(
                [&active, &most] {
                    // Two tasks running at once would make this 2, which most then records. The
                    // yield below gives another thread the chance to overlap.
                    const int now = ++active;
                    most = std::max(most.load(), now);
                    std::this_thread::yield();
                    --active;
                },
                "");
        }
        // The tasks hold references to both counters, so they must finish before this iteration
        // ends.
        pool->WaitForAllTasks();
        EXPECT_EQ(most, 1);
    }
    EXPECT_NE(ParserThreadPools::GetSingleThreadPool().GetPool(), ParserThreadPools::GetClusterThreadPool().GetPool());
}

}  // namespace
