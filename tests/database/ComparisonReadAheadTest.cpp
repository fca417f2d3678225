// The comparisons read ahead of their first pages: which ranks are read for once a baseline is
// announced, a request running a queued read at once, a new baseline stopping the reads, and one
// rank id of two projects read for each project's file.
#include "database/ComparisonReadAhead.h"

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
#include <tuple>
#include <utility>

#include "database/RankResolver.h"

namespace {

using Vorn::Module::ReadAhead::Scheduler;
using Vorn::Module::ReadAhead::ComparedView;
using Vorn::Module::ReadAhead::ComparisonReadAhead;
using Vorn::Module::DbPath;
using Vorn::Module::ProjectName;
using Vorn::Module::RankId;
using Vorn::Module::RankResolver;
using Clock = std::chrono::steady_clock;

using Built = std::set<std::pair<std::string, ComparedView>>;
using BuiltInProjects = std::set<std::tuple<std::string, std::string, ComparedView>>;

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
        return [this](const ProjectName& project, const std::string& rankId, ComparedView view,
                      const std::atomic<bool>& stopped) {
            if (rankId == held) {
                holding.store(true);
                PollUntil([&] { return released.load() || stopped.load(); });
                if (stopped.load()) {
                    return;
                }
            }
            std::lock_guard<std::mutex> guard(mutex);
            built.insert({rankId, view});
            inProjects.insert({project.Text(), rankId, view});
        };
    }
    Built Taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return built;
    }
    BuiltInProjects TakenInProjects()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return inProjects;
    }

    std::string held;
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};

private:
    std::mutex mutex;
    Built built;
    BuiltInProjects inProjects;
};

}  // namespace

TEST(ComparisonReadAheadTest, TheLastRanksNotedAreComparedOnceTheBaselineIsAnnounced)
{
    Builds builds;
    ComparisonReadAhead ahead(std::make_shared<Scheduler>(1, 1), builds.Build());
    for (const char* rank : {"r1", "r2", "Baseline_r0", "r3"}) {
        ahead.NoteRank(ProjectName(), rank);
    }
    EXPECT_TRUE(builds.Taken().empty());  // nothing before a baseline
    ahead.Announce(ProjectName(), "Baseline_r0");
    // A request runs its read at once, queued or not: it finds it built.
    ahead.WaitFor(ProjectName(), "r3", ComparedView::OperatorDetails);
    EXPECT_EQ(builds.Taken().count({"r3", ComparedView::OperatorDetails}), 1U);
    ahead.WaitFor(ProjectName(), "r2", ComparedView::MemoryOperators);
    ASSERT_TRUE(PollUntil([&] { return builds.Taken().size() == 4; }));
    EXPECT_EQ(builds.Taken(), (Built{{"r2", ComparedView::OperatorDetails},
                                     {"r2", ComparedView::MemoryOperators},
                                     {"r3", ComparedView::OperatorDetails},
                                     {"r3", ComparedView::MemoryOperators}}));
    // No read of a rank pushed out, nor of the baseline's own.
    ahead.WaitFor(ProjectName(), "r1", ComparedView::OperatorDetails);
    EXPECT_EQ(builds.Taken().size(), 4U);
}

TEST(ComparisonReadAheadTest, ANewBaselineStopsTheReadsOfTheOldOne)
{
    Builds builds;
    builds.held = "r1";
    ComparisonReadAhead ahead(std::make_shared<Scheduler>(1, 1), builds.Build());
    ahead.NoteRank(ProjectName(), "r1");
    ahead.Announce(ProjectName(), "Baseline_a");
    ASSERT_TRUE(PollUntil([&] { return builds.holding.load(); }));
    // The running read is told to stop and waited for; the one queued behind it never runs.
    ahead.Announce(ProjectName(), "");
    EXPECT_TRUE(builds.Taken().empty());
    builds.released.store(true);
    ahead.WaitFor(ProjectName(), "r1", ComparedView::MemoryOperators);
    ahead.WaitFor(ProjectName(), "r1", ComparedView::OperatorDetails);
    EXPECT_TRUE(builds.Taken().empty());
}

// Two runs of one machine imported as two projects share the rank id: each project's rank is
// read for its own file, noted by the file its data came from, and a request asked in a project
// waits for that project's read only.
TEST(ComparisonReadAheadTest, ARankIdOfTwoProjectsIsReadForEachProjectsFile)
{
    auto& resolver = RankResolver::Instance();
    resolver.RegisterImport(ProjectName("cur"), RankId("host 0"), DbPath("/runs/cur/x.db"), 1);
    resolver.RegisterImport(ProjectName("base"), RankId("host 0"), DbPath("/runs/base/x.db"), 2);
    Builds builds;
    ComparisonReadAhead ahead(std::make_shared<Scheduler>(1, 1), builds.Build());
    ahead.NoteRank("host 0", "/runs/cur/x.db");
    ahead.NoteRank("host 0", "/runs/base/x.db");
    ahead.Announce(ProjectName("cur"), "Baseline_host 0");
    ahead.WaitFor(ProjectName("cur"), "host 0", ComparedView::OperatorDetails);
    EXPECT_EQ(builds.TakenInProjects().count({"cur", "host 0", ComparedView::OperatorDetails}), 1U);
    ahead.WaitFor(ProjectName("base"), "host 0", ComparedView::OperatorDetails);
    ahead.WaitFor(ProjectName("base"), "host 0", ComparedView::MemoryOperators);
    ahead.WaitFor(ProjectName("cur"), "host 0", ComparedView::MemoryOperators);
    EXPECT_EQ(builds.TakenInProjects(), (BuiltInProjects{{"base", "host 0", ComparedView::OperatorDetails},
                                                         {"base", "host 0", ComparedView::MemoryOperators},
                                                         {"cur", "host 0", ComparedView::OperatorDetails},
                                                         {"cur", "host 0", ComparedView::MemoryOperators}}));
    resolver.Clear();
}
