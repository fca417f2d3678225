// The baseline context: the file id and its waits (on a clock of the test's own), the
// cluster path, and cancelling a baseline.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/CopyStrategyConfigToBaseline.h"
#include "modules/source/SourceFileParser.h"
#include "modules/summary/ParallelStrategyAlgorithmManager.h"
#include "tests/support/TempDir.h"

using Vorn::Module::ParseState;
using Vorn::Module::ParseStatusManager;
using Vorn::Module::Global::BaselineClock;
using Vorn::Module::Global::BaselineContext;
using Vorn::Module::Global::BaselineInfo;
using Vorn::Module::Global::CancelCurrentBaseline;
using Vorn::Module::Timeline::DataBaseManager;
using namespace std::chrono_literals;

namespace {

// Time that passes only when the context sleeps.
class FakeTime {
public:
    // Both functions capture this object by pointer, so it must outlive any context that holds the
    // clock and must not be moved meanwhile.
    BaselineClock Clock()
    {
        return BaselineClock{[this] { return current; },
                             [this](BaselineClock::Clock::duration span) {
                                 // Counted before it is used, so the first sleep is number 1, both
                                 // for the odd test on the next line and for the hook.
                                 ++sleeps;
                                 // With cutShort set, odd sleeps pass half the requested span and
                                 // even ones all of it. A wait of one second then takes two
                                 // sleeps: the first moves 0.5 s, the second is asked for the
                                 // remaining 0.5 s and passes it whole.
                                 current += cutShort && sleeps % 2 == 1 ? span / 2 : span;
                                 // The hook runs after the time has moved but before the sleep
                                 // returns, so what it changes is in place when the context checks
                                 // again.
                                 if (onSleep) {
                                     onSleep(sleeps);
                                 }
                             }};
    }

    // The clock starts at the zero time point, so this is the total time slept.
    BaselineClock::Clock::duration Elapsed() const { return current - BaselineClock::Clock::time_point{}; }

    BaselineClock::Clock::time_point current{};
    int sleeps = 0;
    bool cutShort = false;  // every other sleep wakes half-way, as a signal would cut it
    // Receives the number of the sleep, counted from 1, and lets a test change states at a chosen
    // moment without a second thread.
    std::function<void(int)> onSleep;
};

// Sets just the two ids that decide the file id; the other fields keep their defaults.
BaselineInfo Info(const std::string& cardId, const std::string& rankId)
{
    BaselineInfo info;
    info.cardId = cardId;
    info.rankId = rankId;
    return info;
}

// Runs each test on its own context and fake clock, so waits of minutes finish at once and the
// shared context instance stays untouched.
class BaselineContextTest : public ::testing::Test {
protected:
    BaselineContextTest() { context.SetClock(time.Clock()); }
    // Parse states live in a process-wide manager. A state left RUNNING by one test would make
    // later tests wait for it.
    ~BaselineContextTest() override { ParseStatusManager::Instance().Reset(); }

    // Declared before the context so that it is destroyed after it, because the context's clock
    // functions point into this object.
    FakeTime time;
    BaselineContext context;
};

}  // namespace

// An empty id must not match either, although the stored id is empty too; otherwise a request
// without a file id would count as the baseline.
TEST_F(BaselineContextTest, WithoutBaselineNothingWaitsAndNoIdMatches)
{
    EXPECT_EQ(context.GetBaselineFileId(), "");
    EXPECT_EQ(time.sleeps, 0);
    EXPECT_FALSE(context.IsBaselineFileId(""));
    EXPECT_FALSE(context.IsBaselineFileId("Baseline_1"));
    EXPECT_EQ(context.GetBaselineText(), "");
}

// The rank id counts only when the card id is empty. Each SetBaseline replaces the previous one,
// and a baseline with both ids empty behaves like none.
TEST_F(BaselineContextTest, StoredIdIsTheCardIdElseTheRankId)
{
    context.SetBaseline(Info("Baseline_card", "Baseline_rank"));
    EXPECT_TRUE(context.IsBaselineFileId("Baseline_card"));
    EXPECT_FALSE(context.IsBaselineFileId("Baseline_rank"));
    EXPECT_FALSE(context.IsBaselineFileId(""));

    context.SetBaseline(Info("", "Baseline_rank"));
    EXPECT_EQ(context.GetBaselineFileId(), "Baseline_rank");

    context.SetBaseline(Info("", ""));
    EXPECT_EQ(context.GetBaselineFileId(), "");
    EXPECT_EQ(time.sleeps, 0);
}

// A failed parse is as final as a completed one, and an id without any state has nothing to wait
// for. In all three cases the id comes back without a single sleep.
TEST_F(BaselineContextTest, FinishedOrUnknownParsesAnswerAtOnce)
{
    auto& states = ParseStatusManager::Instance();
    states.SetStatus("Baseline_done", ParseState::COMPLETED);
    states.SetStatus("Baseline_failed", ParseState::FAILED);
    for (const std::string id : {"Baseline_done", "Baseline_failed", "Baseline_unknown"}) {
        context.SetBaseline(Info(id, ""));
        EXPECT_EQ(context.GetBaselineFileId(), id);
    }
    EXPECT_EQ(time.sleeps, 0);
}

// The file's own state and that of its bracketed unit must both reach an end. The file completes
// during sleep 2, but its memory unit is still queued, so the wait goes on until the unit fails
// during sleep 3: three sleeps, three seconds.
TEST_F(BaselineContextTest, RunningParseIsCheckedOnceASecondUntilItEnds)
{
    auto& states = ParseStatusManager::Instance();
    states.SetStatus("Baseline_7", ParseState::RUNNING);
    states.SetStatus("[Memory]Baseline_7", ParseState::QUEUED);  // a unit of the file still pending
    time.onSleep = [&states](int sleeps) {
        if (sleeps == 2) {
            states.SetStatus("Baseline_7", ParseState::COMPLETED);
        }
        if (sleeps == 3) {
            states.SetStatus("[Memory]Baseline_7", ParseState::FAILED);
        }
    };
    context.SetBaseline(Info("Baseline_7", ""));
    EXPECT_EQ(context.GetBaselineFileId(), "Baseline_7");
    EXPECT_EQ(time.sleeps, 3);
    EXPECT_EQ(time.Elapsed(), 3s);
}

// A stopped parse counts as unfinished, so the wait runs to its limit and yields an empty id. With
// every other sleep cut in half, 181 seconds take 362 sleeps; a context that counted sleeps in
// place of time would give up too early.
TEST_F(BaselineContextTest, UnfinishedParseGivesUpAfter181OneSecondWaits)
{
    ParseStatusManager::Instance().SetStatus("Baseline_slow", ParseState::STOPPED);  // abandoned: not finished
    time.cutShort = true;
    context.SetBaseline(Info("Baseline_slow", ""));
    EXPECT_EQ(context.GetBaselineFileId(), "");
    EXPECT_EQ(time.Elapsed(), 181s) << "a sleep cut short sleeps on for the rest of its second";
    EXPECT_EQ(time.sleeps, 2 * 181);
    EXPECT_TRUE(context.IsBaselineFileId("Baseline_slow")) << "giving up forgets nothing";
}

// Losing the baseline in the middle of a wait does not end it. Sleep 1 clears the baseline, sleeps
// 2 and 3 pass with none set, and sleep 4 sets one that has no parse state and is therefore
// returned at once.
TEST_F(BaselineContextTest, CancelWhileWaitingKeepsCheckingForANewBaseline)
{
    ParseStatusManager::Instance().SetStatus("Baseline_old", ParseState::RUNNING);
    // The hook calls back into the context from inside its own wait, so the context cannot hold a
    // non-recursive lock across a sleep if Reset and SetBaseline need that lock.
    time.onSleep = [this](int sleeps) {
        if (sleeps == 1) {
            context.Reset();
        }
        if (sleeps == 4) {
            context.SetBaseline(Info("Baseline_new", ""));
        }
    };
    context.SetBaseline(Info("Baseline_old", ""));
    EXPECT_EQ(context.GetBaselineFileId(), "Baseline_new");
    EXPECT_EQ(time.sleeps, 4);
}

TEST_F(BaselineContextTest, ASettledReadSeesTheBaselineBeforeOrAfterAChangeNeverBetween)
{
    auto& states = ParseStatusManager::Instance();
    std::string read = "unread";
    // Starting from "unread" separates a callback that received an empty id from one that never
    // ran.
    context.ReadSettled([&read](const std::string& id) { read = id; });
    EXPECT_EQ(read, "") << "no baseline";
    context.SetBaseline(Info("Baseline_1", ""));
    context.ReadSettled([&read](const std::string& id) { read = id; });
    EXPECT_EQ(read, "Baseline_1");

    // A read asked while the baseline changes to one still parsing gets the new one, once read.
    std::atomic<bool> changing{true};
    // Set before the reader thread starts, since the fake clock has no locking. Baseline_2
    // completes only in a sleep after the change has ended, so the reader must go through at least
    // one wait to get it.
    time.onSleep = [&states, &changing](int) {
        if (!changing.load()) {
            states.SetStatus("Baseline_2", ParseState::COMPLETED);
        }
    };
    // The optional lets the test end the change at a chosen point with reset() and not at the end
    // of the scope.
    std::optional<BaselineContext::Change> change(std::in_place, context);
    auto reader = std::async(std::launch::async, [this, &changing] {
        std::string seen = "unread";
        context.ReadSettled([&seen, &changing](const std::string& id) {
            EXPECT_FALSE(changing.load()) << "read in the middle of a change";
            seen = id;
        });
        return seen;
    });
    // This wait runs in real time, as the reader is a real thread. A timeout is the expected
    // result: the read has to stay blocked while the change is open.
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "the change is waited for";
    // Between these two calls there is no baseline at all, which is the state a settled read must
    // never report.
    context.Reset();
    context.SetBaseline(Info("Baseline_2", ""));
    // Queued before the change ends, so the released reader finds a baseline that is still
    // parsing.
    states.SetStatus("Baseline_2", ParseState::QUEUED);
    // Cleared before the change is released. In the opposite order the reader could run its
    // callback while the flag is still true and fail the check there.
    changing = false;
    change.reset();
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reader.get(), "Baseline_2");
}

// Reset drops the parse states belonging to the baseline's cluster path, including the one with
// "#step" appended, and a cluster without a state counts as finished. The other cluster stays
// queued, which shows that not everything is wiped.
TEST_F(BaselineContextTest, ResetForgetsTheClusterAndItsParseStates)
{
    auto& states = ParseStatusManager::Instance();
    states.UpdateClusterStatus("/runs/base/cluster#step", ParseState::QUEUED);
    states.UpdateClusterStatus("/runs/current/cluster", ParseState::QUEUED);
    context.SetBaselineText("/runs/base/cluster");
    EXPECT_EQ(context.GetBaselineText(), "/runs/base/cluster");
    EXPECT_EQ(context.GetBaselineFileId(), "") << "a cluster baseline has no file id";

    context.Reset();
    EXPECT_EQ(context.GetBaselineText(), "");
    EXPECT_TRUE(states.IsClusterFinished("/runs/base/cluster#step"));
    EXPECT_FALSE(states.IsClusterFinished("/runs/current/cluster"));
}

// Cancelling works on the shared context, so this test uses that too. The file id, cluster path
// and source file path go in both rounds, while the id's registered database path goes only when
// release is true. That round comes last, so no alias is left for later tests.
TEST(BaselineCancel, TraceDatabasesAreReleasedOnlyWhenAsked)
{
    auto& context = BaselineContext::Instance();
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release);
        Vorn::Module::RankResolver::Instance().RegisterFileIdAlias(Vorn::Module::FileId("Baseline_9"),
                                                                   Vorn::Module::DbPath("/runs/base/trace.db"));
        context.SetBaseline(Info("Baseline_9", ""));
        context.SetBaselineText("/runs/base/cluster");

        Vorn::Module::Source::SourceFileParser::Instance().SetBaselineFilePath("/runs/base/op.bin");

        CancelCurrentBaseline(release);
        EXPECT_EQ(Vorn::Module::RankResolver::Instance()
                      .PathOf(Vorn::RequestProject::Current(), Vorn::Module::RankId("Baseline_9"))
                      .Text(),
                  release ? "" : "/runs/base/trace.db");
        EXPECT_EQ(Vorn::Module::Source::SourceFileParser::Instance().GetBaselineFilePath(), "");
        EXPECT_FALSE(context.IsBaselineFileId("Baseline_9"));
        EXPECT_EQ(context.GetBaselineText(), "");
    }
}

// Cancelling blocks while the baseline's parse runs and returns once it completes. It then removes
// the states of the file and of its bracketed unit, leaving other files alone.
TEST(BaselineCancel, WaitsForTheRunningParseThenForgetsItsStates)
{
    auto& context = BaselineContext::Instance();
    auto& states = ParseStatusManager::Instance();
    states.SetStatus("Baseline_5", ParseState::RUNNING);
    states.SetStatus("[Kernel]Baseline_5", ParseState::FAILED);
    states.SetStatus("Baseline_other", ParseState::RUNNING);
    context.SetBaseline(Info("Baseline_5", ""));
    auto cancel = std::async(std::launch::async, [] { CancelCurrentBaseline(true); });
    EXPECT_EQ(cancel.wait_for(50ms), std::future_status::timeout) << "the parse is waited for";
    ASSERT_TRUE(states.SetCompleted("Baseline_5"));
    ASSERT_EQ(cancel.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(context.IsBaselineFileId("Baseline_5"));
    EXPECT_EQ(states.GetStatus("Baseline_5"), ParseState::NONE);
    EXPECT_EQ(states.GetStatus("[Kernel]Baseline_5"), ParseState::NONE);
    EXPECT_EQ(states.GetStatus("Baseline_other"), ParseState::RUNNING) << "only the baseline's states go";
    // Baseline_other is still RUNNING, and without the fixture class nothing else would clear it.
    states.Reset();
}

// Strategies are kept per database path, while the copy is asked for by cluster path. The two
// connection pools provide the link: the configuration stored under current.db must turn up under
// baseline.db.
TEST(BaselineStrategy, ClusterBaselineTakesOverTheCurrentClustersConfiguration)
{
    using Vorn::Module::Summary::ParallelStrategyAlgorithmManager;
    Vorn::Test::TempDir folder("pendrask-strategy");
    auto& databases = DataBaseManager::Instance();
    auto& strategies = ParallelStrategyAlgorithmManager::Instance();
    const std::string currentPath = (folder / "current.db").string();
    const std::string baselinePath = (folder / "baseline.db").string();
    databases.CreateClusterConnectionPool("/runs/current/cluster", currentPath, Vorn::Module::Timeline::DataType::TEXT);
    databases.CreateClusterConnectionPool("/runs/base/cluster", baselinePath, Vorn::Module::Timeline::DataType::TEXT);
    Vorn::Protocol::ParallelStrategyConfig config;
    config.algorithm = "vllm(tp-pp-dp-ep)";
    config.tpSize = 4;
    config.ppSize = 2;
    config.dpSize = 8;
    std::string error;
    strategies.AddOrUpdateAlgorithm(currentPath, config, error);
    BaselineContext::Instance().SetBaselineText("/runs/base/cluster");

    Vorn::Module::Global::CopyStrategyConfigToBaseline("/runs/current/cluster");
    EXPECT_EQ(strategies.GetStrategyConfig(baselinePath), config);

    // Without a current cluster nothing is copied.
    strategies.Clear();
    // The strategies were cleared just before, since the configuration from the first copy would
    // otherwise still be there and hide the result. No pool knows this cluster path, so the
    // baseline keeps a default configuration.
    Vorn::Module::Global::CopyStrategyConfigToBaseline("/runs/unknown/cluster");
    EXPECT_EQ(strategies.GetStrategyConfig(baselinePath), Vorn::Protocol::ParallelStrategyConfig{});

    // These managers outlive the test, so their state is undone by hand. The databases are cleared
    // while the temporary folder, a local, still exists.
    BaselineContext::Instance().SetBaselineText("");
    databases.ClearAllDatabases();
    strategies.Clear();
}
