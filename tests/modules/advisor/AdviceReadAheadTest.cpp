// The advice read ahead of the first page: queued once every parse of the rank has ended, run
// on the page's thread when the page comes first (and only once), stopped by a newer import,
// and bounded to the first ranks of an import.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ParseStatusManager.h"
#include "modules/advisor/AdviceReadAhead.h"

namespace {

using Vorn::Module::ParseState;
using Vorn::Module::ParseStatusManager;
using Vorn::Module::Advisor::AdviceKind;
using Vorn::Module::Advisor::AdviceReadAhead;
namespace ReadAhead = Vorn::Module::ReadAhead;

class AdviceReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override { statuses.Reset(); }
    void TearDown() override
    {
        release.set_value();
        holder->StopAndWait();
        statuses.Reset();
    }

    // Every build so far: rank, kind and whether it ran on the test's thread.
    std::vector<std::string> Builds()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return builds;
    }

    // The scheduler's one reader waits for `release` (or the test's end) before the reads
    // queued after it.
    void HoldTheScheduler()
    {
        holder = std::make_shared<ReadAhead::Read>([future = release.get_future().share()](const std::atomic<bool>&) {
            future.wait();
        });
        scheduler->Queue(holder);
    }

    ParseStatusManager& statuses = ParseStatusManager::Instance();
    const std::thread::id testThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::string> builds;
    const std::shared_ptr<ReadAhead::Scheduler> scheduler = std::make_shared<ReadAhead::Scheduler>(1, 1);
    std::promise<void> release;
    std::shared_ptr<ReadAhead::Read> holder = std::make_shared<ReadAhead::Read>([](const std::atomic<bool>&) {});
    AdviceReadAhead readAhead{scheduler, [this](const std::string& rank, AdviceKind kind, const std::atomic<bool>&) {
                                  std::lock_guard<std::mutex> guard(mutex);
                                  builds.push_back(rank + (kind == AdviceKind::Affinity ? " affinity" : " fusion") +
                                                   (std::this_thread::get_id() == testThread ? " here" : ""));
                              }};
};

TEST_F(AdviceReadAheadTest, QueuedOnceTheRankIsInAndRunHereWhenThePageComesFirst)
{
    HoldTheScheduler();
    statuses.SetStatus("rank", ParseState::RUNNING);
    statuses.SetStatus("[Kernel]rank", ParseState::RUNNING);
    readAhead.Announce("rank");
    statuses.SetCompleted("rank");
    readAhead.WaitFor("rank", AdviceKind::Affinity);
    EXPECT_TRUE(Builds().empty()) << "the kernel table is still being written: nothing is queued";
    statuses.SetCompleted("[Kernel]rank");
    readAhead.WaitFor("rank", AdviceKind::Affinity);
    EXPECT_EQ(Builds(), std::vector<std::string>{"rank affinity here"});
    readAhead.WaitFor("rank", AdviceKind::Affinity);
    release.set_value();
    readAhead.WaitFor("rank", AdviceKind::Fusion);
    readAhead.WaitFor("other", AdviceKind::Fusion);
    const auto builds = Builds();
    ASSERT_EQ(builds.size(), 2U) << "each read runs once";
    EXPECT_EQ(builds[1].rfind("rank fusion", 0), 0U);
    release = std::promise<void>();
}

TEST_F(AdviceReadAheadTest, ANewerImportStopsTheReadsOfTheOneBefore)
{
    HoldTheScheduler();
    readAhead.Announce("old");  // its parses have ended: queued at once
    statuses.AdvanceImportGeneration();
    readAhead.WaitFor("old", AdviceKind::Affinity);
    readAhead.Announce("new");
    readAhead.WaitFor("new", AdviceKind::Affinity);
    EXPECT_EQ(Builds(), std::vector<std::string>{"new affinity here"});
    readAhead.StopAll();
    release.set_value();
    readAhead.WaitFor("new", AdviceKind::Fusion);
    // Once a read queued last has run, the reader has taken every turn before it: the stopped
    // reads never ran.
    std::promise<void> drained;
    const auto last = std::make_shared<ReadAhead::Read>([&drained](const std::atomic<bool>&) { drained.set_value(); });
    scheduler->Queue(last);
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(Builds(), std::vector<std::string>{"new affinity here"});
    release = std::promise<void>();
}

TEST_F(AdviceReadAheadTest, OnlyTheFirstRanksOfAnImportAreReadAhead)
{
    HoldTheScheduler();
    for (size_t rank = 0; rank <= AdviceReadAhead::RANKS_PER_IMPORT; ++rank) {
        readAhead.Announce("r" + std::to_string(rank));
        readAhead.Announce("r" + std::to_string(rank));  // once per rank
    }
    for (size_t rank = 0; rank <= AdviceReadAhead::RANKS_PER_IMPORT; ++rank) {
        readAhead.WaitFor("r" + std::to_string(rank), AdviceKind::Affinity);
    }
    const auto builds = Builds();
    ASSERT_EQ(builds.size(), AdviceReadAhead::RANKS_PER_IMPORT);
    EXPECT_EQ(builds.back(), "r" + std::to_string(AdviceReadAhead::RANKS_PER_IMPORT - 1) + " affinity here");
}

}  // namespace
