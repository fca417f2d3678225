// The shared scheduler of the openings' background reads: their order, a page's read run at
// once, stop of queued and running reads, the parts' threads and the kept orders' budget.
#include "common/BackgroundReads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vorn::Module::Summary::BackgroundRead;
using Vorn::Module::Summary::BackgroundReads;
using Vorn::Module::Summary::KeptOrdersBudget;
using Clock = std::chrono::steady_clock;

constexpr auto DEADLINE = std::chrono::seconds(30);

// True once `holds` does, false at the deadline.
bool PollUntil(const std::function<bool()>& holds)
{
    const auto until = Clock::now() + DEADLINE;
    while (!holds()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The names of the reads in the order their bodies started.
class Journal {
public:
    std::shared_ptr<BackgroundRead> Read(const std::string& name, std::function<void(const std::atomic<bool>&)> then = {})
    {
        return std::make_shared<BackgroundRead>([this, name, then](const std::atomic<bool>& stopped) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                names_.push_back(name);
            }
            if (then) {
                then(stopped);
            }
        });
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// A read that holds the scheduler's only reader until `open` is set or it is stopped.
std::function<void(const std::atomic<bool>&)> HoldUntil(const std::atomic<bool>& open)
{
    return [&open](const std::atomic<bool>& stopped) { PollUntil([&] { return open.load() || stopped.load(); }); };
}

TEST(BackgroundReadsTest, ReadsRunInOpeningOrderAndAPageRunsAQueuedReadAtOnce)
{
    Journal journal;
    std::atomic<bool> open{false};
    const auto reads = std::make_shared<BackgroundReads>(1, 2, 1000);
    const auto holding = journal.Read("holding", HoldUntil(open));
    const auto first = journal.Read("first");
    const auto second = journal.Read("second");
    const auto requested = journal.Read("requested");
    for (const auto& read : {holding, first, second, requested}) {
        reads->Queue(read);
    }
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 1; }));
    // The page of the last file opened does not wait for the files opened before it.
    requested->RunOrWait();
    EXPECT_TRUE(requested->Done());
    EXPECT_FALSE(first->Done());
    open.store(true);
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 4; }));
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"holding", "requested", "first", "second"}));
    // A read runs once: waiting again only waits.
    requested->RunOrWait();
    first->RunOrWait();
    EXPECT_EQ(journal.Names().size(), 4U);
    EXPECT_EQ(reads->Counts().mostReads.load(), 2U);  // the reader's and the page's
}

TEST(BackgroundReadsTest, ReadQueuedFirstRunsBeforeThoseQueuedEarlier)
{
    Journal journal;
    std::atomic<bool> open{false};
    const auto reads = std::make_shared<BackgroundReads>(1, 2, 1000);
    const auto holding = journal.Read("holding", HoldUntil(open));
    const auto opened = journal.Read("opened");
    reads->Queue(holding);
    reads->Queue(opened);
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 1; }));
    // Queued while the only reader is held: both go before the read of the opening, the later first.
    Vorn::Module::Summary::KeyedBackgroundReads<std::string> ahead(reads);
    ahead.QueueFirst("compared", [&journal](const std::atomic<bool>&) { journal.Read("compared")->RunOrWait(); });
    ahead.QueueFirst("asked", [&journal](const std::atomic<bool>&) { journal.Read("asked")->RunOrWait(); });
    open.store(true);
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 4; }));
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"holding", "asked", "compared", "opened"}));
    EXPECT_TRUE(ahead.Done("asked") && ahead.Done("compared"));
}

TEST(BackgroundReadsTest, StoppedQueuedReadNeverStartsAndARunningOneIsToldToStop)
{
    Journal journal;
    std::atomic<bool> never{false};
    std::atomic<bool> sawStop{false};
    const auto reads = std::make_shared<BackgroundReads>(1, 2, 1000);
    const auto running = journal.Read("running", [&](const std::atomic<bool>& stopped) {
        HoldUntil(never)(stopped);
        sawStop.store(stopped.load());
    });
    const auto queued = journal.Read("queued");
    auto released = journal.Read("released");
    reads->Queue(running);
    reads->Queue(queued);
    reads->Queue(released);
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 1; }));
    queued->Stop();
    EXPECT_TRUE(queued->Done());
    queued->RunOrWait();  // a page of a stopped file: the read does not run
    released.reset();     // its file's database went: the queue holds it only weakly
    running->StopAndWait();
    EXPECT_TRUE(sawStop.load());
    // The reader goes on to the reads queued after; a last one shows it has passed them.
    const auto last = journal.Read("last");
    reads->Queue(last);
    ASSERT_TRUE(PollUntil([&] { return last->Done(); }));
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"running", "last"}));
}

// Many files opened at once: the reads run two at a time, their parts on the part threads and
// the reading threads only, and the scheduler starts no thread of its own per read.
TEST(BackgroundReadsTest, ManyReadsShareAFixedNumberOfThreads)
{
    const auto reads = std::make_shared<BackgroundReads>(2, 3, 1000);
    EXPECT_EQ(reads->ThreadCount(), 5U);
    std::atomic<int> partsRun{0};
    std::vector<std::shared_ptr<BackgroundRead>> queued;
    for (int file = 0; file < 40; ++file) {
        queued.push_back(std::make_shared<BackgroundRead>([&reads, &partsRun](const std::atomic<bool>&) {
            reads->RunParts(4, [&partsRun](size_t) { partsRun.fetch_add(1); });
        }));
        reads->Queue(queued.back());
    }
    ASSERT_TRUE(PollUntil([&] { return partsRun.load() == 160; }));
    for (const auto& read : queued) {
        read->RunOrWait();
    }
    EXPECT_LE(reads->Counts().mostReads.load(), 2U);
    EXPECT_LE(reads->Counts().mostParts.load(), 5U);
    EXPECT_EQ(reads->Counts().reads.load(), 0U);
}

TEST(BackgroundReadsTest, PartsEndBeforeRunPartsReturnsEvenWhenOneThrows)
{
    const auto reads = std::make_shared<BackgroundReads>(1, 2, 1000);
    std::vector<int> done(6, 0);
    reads->RunParts(6, [&done](size_t part) {
        if (part == 3) {
            throw std::runtime_error("a failed part");
        }
        done[part] = 1;
    });
    EXPECT_EQ(done, (std::vector<int>{1, 1, 1, 0, 1, 1}));
    reads->RunParts(0, [](size_t) { ADD_FAILURE() << "no part to run"; });
}

TEST(BackgroundReadsTest, BudgetDropsTheLeastRecentlyUsedAndKeepsNothingOverItAlone)
{
    KeptOrdersBudget budget(100);
    std::vector<std::string> dropped;
    const auto dropper = [&dropped](const std::string& name) { return [&dropped, name] { dropped.push_back(name); }; };
    const int a = 0;
    const int b = 0;
    const int c = 0;
    const int d = 0;
    EXPECT_TRUE(budget.Keep(&a, 60, dropper("a")));
    EXPECT_TRUE(budget.Keep(&b, 30, dropper("b")));
    budget.Touch(&a);
    EXPECT_TRUE(budget.Keep(&c, 30, dropper("c")));  // b is the least recently used
    EXPECT_EQ(dropped, (std::vector<std::string>{"b"}));
    EXPECT_EQ(budget.Bytes(), 90U);
    EXPECT_FALSE(budget.Keep(&d, 101, dropper("d")));  // over the limit alone: the others stay
    EXPECT_EQ(dropped, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(budget.Keep(&d, 100, dropper("d")));
    EXPECT_EQ(dropped, (std::vector<std::string>{"b", "a", "c"}));
    budget.Forget(&d);
    EXPECT_EQ(budget.Bytes(), 0U);
    // Kept again under one key, the bytes are counted once.
    EXPECT_TRUE(budget.Keep(&a, 40, dropper("a")));
    EXPECT_TRUE(budget.Keep(&a, 50, dropper("a")));
    EXPECT_EQ(budget.Bytes(), 50U);
}

}  // namespace
