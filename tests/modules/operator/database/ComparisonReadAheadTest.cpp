// The comparisons read ahead of their first pages: which ranks are read for once a baseline is
// announced, a request running a queued read at once, and a new baseline stopping the reads.
#include "modules/operator/DetailComparisonReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

using Vorn::Module::Summary::BackgroundReads;
using Vorn::Module::Summary::ComparedView;
using Vorn::Module::Summary::ComparisonReadAhead;
using Clock = std::chrono::steady_clock;

using Built = std::set<std::pair<std::string, ComparedView>>;

bool PollUntil(const std::function<bool()>& holds)
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!holds()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// What the reads built, one entry a rank and view; a read of `held` waits until it is let go
// or stopped.
class Builds {
public:
    ComparisonReadAhead::Build Build()
    {
        return [this](const std::string& rankId, ComparedView view, const std::atomic<bool>& stopped) {
            if (rankId == held) {
                holding.store(true);
                PollUntil([&] { return released.load() || stopped.load(); });
                if (stopped.load()) {
                    return;
                }
            }
            std::lock_guard<std::mutex> guard(mutex);
            built.insert({rankId, view});
        };
    }
    Built Taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return built;
    }

    std::string held;
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};

private:
    std::mutex mutex;
    Built built;
};

}  // namespace

TEST(ComparisonReadAheadTest, TheLastRanksNotedAreComparedOnceTheBaselineIsAnnounced)
{
    Builds builds;
    ComparisonReadAhead ahead(std::make_shared<BackgroundReads>(1, 1, 1000), builds.Build());
    for (const char* rank : {"r1", "r2", "Baseline_r0", "r3"}) {
        ahead.NoteRank(rank);
    }
    EXPECT_TRUE(builds.Taken().empty());  // nothing before a baseline
    ahead.Announce("Baseline_r0");
    // A request runs its read at once, queued or not: it finds it built.
    ahead.WaitFor("r3", ComparedView::OperatorDetails);
    EXPECT_EQ(builds.Taken().count({"r3", ComparedView::OperatorDetails}), 1U);
    ahead.WaitFor("r2", ComparedView::MemoryOperators);
    ASSERT_TRUE(PollUntil([&] { return builds.Taken().size() == 4; }));
    EXPECT_EQ(builds.Taken(), (Built{{"r2", ComparedView::OperatorDetails},
                                     {"r2", ComparedView::MemoryOperators},
                                     {"r3", ComparedView::OperatorDetails},
                                     {"r3", ComparedView::MemoryOperators}}));
    // No read of a rank pushed out, nor of the baseline's own.
    ahead.WaitFor("r1", ComparedView::OperatorDetails);
    EXPECT_EQ(builds.Taken().size(), 4U);
}

TEST(ComparisonReadAheadTest, ANewBaselineStopsTheReadsOfTheOldOne)
{
    Builds builds;
    builds.held = "r1";
    ComparisonReadAhead ahead(std::make_shared<BackgroundReads>(1, 1, 1000), builds.Build());
    ahead.NoteRank("r1");
    ahead.Announce("Baseline_a");
    ASSERT_TRUE(PollUntil([&] { return builds.holding.load(); }));
    // The running read is told to stop and waited for; the one queued behind it never runs.
    ahead.Announce("");
    EXPECT_TRUE(builds.Taken().empty());
    builds.released.store(true);
    ahead.WaitFor("r1", ComparedView::MemoryOperators);
    ahead.WaitFor("r1", ComparedView::OperatorDetails);
    EXPECT_TRUE(builds.Taken().empty());
}
