// The one scheduler of reads ahead: their order, a page's read run at once, stop of queued and
// running reads, the parts' threads, the pause of a read no request waits for, and which ranks
// of an import are read ahead.
#include "common/ReadAhead.h"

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

#include "common/ParseStatusManager.h"
#include "framework/RequestProject.h"
#include "framework/RequestsUnderWay.h"

namespace {

namespace ReadAhead = Vorn::Module::ReadAhead;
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
    std::shared_ptr<ReadAhead::Read> Read(const std::string& name, std::function<void(const std::atomic<bool>&)> then = {})
    {
        return std::make_shared<ReadAhead::Read>([this, name, then](const std::atomic<bool>& stopped) {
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

TEST(ReadAheadTest, ReadsRunInOpeningOrderAndAPageRunsAQueuedReadAtOnce)
{
    Journal journal;
    std::atomic<bool> open{false};
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 2);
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

TEST(ReadAheadTest, ReadQueuedFirstRunsBeforeThoseQueuedEarlier)
{
    Journal journal;
    std::atomic<bool> open{false};
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 2);
    const auto holding = journal.Read("holding", HoldUntil(open));
    const auto opened = journal.Read("opened");
    reads->Queue(holding);
    reads->Queue(opened);
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 1; }));
    // Queued while the only reader is held: both go before the read of the opening, the later first.
    ReadAhead::KeyedReads<std::string> ahead(reads);
    ahead.QueueFirst("compared", [&journal](const std::atomic<bool>&) { journal.Read("compared")->RunOrWait(); });
    ahead.QueueFirst("asked", [&journal](const std::atomic<bool>&) { journal.Read("asked")->RunOrWait(); });
    open.store(true);
    ASSERT_TRUE(PollUntil([&] { return journal.Names().size() == 4; }));
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"holding", "asked", "compared", "opened"}));
    EXPECT_TRUE(ahead.Done("asked") && ahead.Done("compared"));
}

// A sort queued behind a first page is queued once: a read of its key that is running or still
// queued goes on untouched; one that has run is replaced.
TEST(ReadAheadTest, AReadQueuedUnlessOnePendsLeavesAPendingOneAlone)
{
    std::atomic<bool> open{false};
    std::atomic<int> held{0};
    std::atomic<int> queued{0};
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 2);
    ReadAhead::KeyedReads<std::string> ahead(reads);
    const auto holding = [&](const std::atomic<bool>& stopped) {
        ++held;
        HoldUntil(open)(stopped);
    };
    const auto counting = [&](const std::atomic<bool>&) { ++queued; };
    ASSERT_TRUE(ahead.QueueUnlessPending("running", holding));
    ASSERT_TRUE(PollUntil([&] { return held.load() == 1; }));
    const auto running = ahead.Find("running");
    EXPECT_FALSE(ahead.QueueUnlessPending("running", holding));
    EXPECT_EQ(ahead.Find("running"), running);
    EXPECT_FALSE(running->Stopped());
    // Behind the only reader, still queued.
    ASSERT_TRUE(ahead.QueueUnlessPending("queued", counting));
    EXPECT_FALSE(ahead.QueueUnlessPending("queued", counting));
    open.store(true);
    ASSERT_TRUE(PollUntil([&] { return ahead.Done("running") && ahead.Done("queued"); }));
    EXPECT_EQ(held.load(), 1);
    EXPECT_EQ(queued.load(), 1);
    EXPECT_TRUE(ahead.QueueUnlessPending("queued", counting));
    ASSERT_TRUE(PollUntil([&] { return queued.load() == 2; }));
}

TEST(ReadAheadTest, StoppedQueuedReadNeverStartsAndARunningOneIsToldToStop)
{
    Journal journal;
    std::atomic<bool> never{false};
    std::atomic<bool> sawStop{false};
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 2);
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
TEST(ReadAheadTest, ManyReadsShareAFixedNumberOfThreads)
{
    const auto reads = std::make_shared<ReadAhead::Scheduler>(2, 3);
    EXPECT_EQ(reads->ThreadCount(), 5U);
    std::atomic<int> partsRun{0};
    std::vector<std::shared_ptr<ReadAhead::Read>> queued;
    for (int file = 0; file < 40; ++file) {
        queued.push_back(std::make_shared<ReadAhead::Read>([&reads, &partsRun](const std::atomic<bool>&) {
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

// A read made while a request of a project is served reads in that project, on the scheduler's
// threads and in its parts, as it would on the request's own thread.
TEST(ReadAheadTest, AReadAndItsPartsWorkInTheProjectOfTheRequestThatMadeIt)
{
    using Vorn::RequestProject;
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 2);
    std::mutex lock;
    std::vector<std::string> seen;
    const auto record = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        seen.push_back(RequestProject::Current().Text());
    };
    std::shared_ptr<ReadAhead::Read> read;
    {
        const RequestProject::Scope asked(Vorn::Module::ProjectName("cur"));
        read = std::make_shared<ReadAhead::Read>([&](const std::atomic<bool>&) {
            record();
            reads->RunParts(3, [&](size_t) { record(); });
        });
    }
    reads->Queue(read);
    read->RunOrWait();
    EXPECT_EQ(seen, std::vector<std::string>(4, "cur"));
}

TEST(ReadAheadTest, PartsEndBeforeRunPartsReturnsEvenWhenOneThrows)
{
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 2);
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

// A read that no request waits for pauses at its yield points while a request is handled; a
// request that waits for it lets it go on at once, and a read runs unpaused while no request is.
TEST(ReadAheadTest, AReadNoRequestWaitsForPausesWhileARequestIsHandled)
{
    // Every request is a young one here, however slow the machine.
    ReadAhead::SetYieldWindow(std::chrono::hours(1));
    const auto reads = std::make_shared<ReadAhead::Scheduler>(1, 1);
    std::atomic<bool> passed{false};
    const auto free = std::make_shared<ReadAhead::Read>([](const std::atomic<bool>&) { ReadAhead::YieldPoint(); });
    reads->Queue(free);
    free->RunOrWait();
    EXPECT_EQ(reads->Counts().pauses.load(), 0U) << "no request under way";

    const Vorn::Module::RequestUnderWay request;
    const auto paused = std::make_shared<ReadAhead::Read>([&passed](const std::atomic<bool>&) {
        ReadAhead::YieldPoint();
        passed.store(true);
    });
    reads->Queue(paused);
    ASSERT_TRUE(PollUntil([&] { return reads->Counts().pauses.load() == 1; }));
    paused->RunOrWait();  // the request's own read: it goes on while the request still runs
    EXPECT_TRUE(passed.load());
    // A part of a read works for that read: it pauses as the read would, and not when wanted.
    const auto parted = std::make_shared<ReadAhead::Read>([&reads](const std::atomic<bool>&) {
        reads->RunParts(2, [](size_t) { ReadAhead::YieldPoint(); });
    });
    parted->RunOrWait();
    EXPECT_EQ(reads->Counts().pauses.load(), 1U);
    // Off a read, nothing pauses.
    ReadAhead::YieldPoint();
    EXPECT_EQ(reads->Counts().pauses.load(), 1U);
    // A request begun longer ago than the window is a long one: the reads go on beside it.
    ReadAhead::SetYieldWindow(std::chrono::milliseconds(0));
    const auto beside = std::make_shared<ReadAhead::Read>([](const std::atomic<bool>&) { ReadAhead::YieldPoint(); });
    reads->Queue(beside);
    ASSERT_TRUE(PollUntil([&] { return beside->Done(); }));
    EXPECT_EQ(reads->Counts().pauses.load(), 1U);
    ReadAhead::SetYieldWindow(ReadAhead::YIELD_WINDOW);
}

// The first ranks of an import, or the last, and never an older import's.
TEST(ReadAheadTest, OnlyTheFirstOrTheLastRanksOfTheNewestImportAreReadAhead)
{
    auto& statuses = Vorn::Module::ParseStatusManager::Instance();
    statuses.AdvanceImportGeneration();
    ReadAhead::ImportRanks first(2, ReadAhead::ImportRanks::Kept::FIRST);
    ReadAhead::ImportRanks last(2, ReadAhead::ImportRanks::Kept::LAST);
    const auto admitted = [](ReadAhead::ImportRanks& ranks, const std::string& rank) {
        return ranks.Note(rank).admitted;
    };
    EXPECT_TRUE(admitted(first, "r0"));
    EXPECT_TRUE(admitted(first, "r1"));
    EXPECT_FALSE(admitted(first, "r2"));
    EXPECT_TRUE(admitted(first, "r0")) << "noted again, it is still one of them";
    EXPECT_EQ(first.Ranks(), (std::vector<std::string>{"r0", "r1"}));
    for (const char* rank : {"r0", "r1", "r0"}) {
        EXPECT_TRUE(last.Note(rank).dropped.empty()) << rank;
    }
    const auto pushed = last.Note("r2");
    EXPECT_TRUE(pushed.admitted);
    EXPECT_EQ(pushed.dropped, (std::vector<std::string>{"r1"})) << "r0 was noted after r1";
    EXPECT_EQ(last.Ranks(), (std::vector<std::string>{"r0", "r2"}));

    statuses.AdvanceImportGeneration();
    EXPECT_FALSE(first.Holds("r0")) << "an older import's rank";
    const auto newer = first.Note("n0");
    EXPECT_TRUE(newer.admitted);
    EXPECT_EQ(newer.dropped, (std::vector<std::string>{"r0", "r1"}));
    EXPECT_EQ(last.FollowImport(), (std::vector<std::string>{"r0", "r2"}));
    EXPECT_TRUE(last.FollowImport().empty());
    EXPECT_TRUE(first.Holds("n0"));
    EXPECT_EQ(first.Clear(), (std::vector<std::string>{"n0"}));
    EXPECT_FALSE(first.Holds("n0"));
}

}  // namespace
