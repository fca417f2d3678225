/*
 * Exercises the registry that tracks the parse state of files and clusters, the cards of pending
 * parses and the gate that opens once an import has been answered. States move from queued through
 * running to an end state, and the tests check which moves are allowed and which states each query
 * counts as finished. The waiting calls run on a second thread while the test thread changes
 * states, so a wait can be seen first to hold and then to end. The registry is one shared
 * instance, which the fixture resets around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"

using namespace Vorn::Module;

namespace {

// Gives each test an empty registry with the import gate open; a test that needs the gate closed
// closes it itself.
class ParseStatusManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The instance outlives the tests, so states left by one would otherwise be seen by the
        // next.
        registry.Reset();
        registry.SetImportResponded();
    }
    void TearDown() override { registry.Reset(); }

    // True when the future becomes ready before a generous deadline (a hang fails the test
    // instead of blocking it).
    template <typename T>
    static bool Finishes(std::future<T>& future)
    {
        // Returns as soon as the future is ready, so the long limit costs time just when a wait
        // hangs.
        return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    // True when the future is still pending after a short look (used only to show that a
    // wait has not returned early; a slow machine can only make this pass, never fail).
    template <typename T>
    static bool StillWaiting(std::future<T>& future)
    {
        // A deferred or ready future would not report a timeout, which is why the tests start
        // their tasks with std::launch::async.
        return future.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    }

    ParseStatusManager& registry = ParseStatusManager::Instance();
};

}  // namespace

TEST_F(ParseStatusManagerTest, FileLifecycle)
{
    EXPECT_EQ(registry.GetStatus("f"), ParseState::NONE);
    // Starting takes a queued entry; an unknown file is refused and, as the next line shows, not
    // created.
    EXPECT_FALSE(registry.TryStart("f"));
    EXPECT_EQ(registry.GetStatus("f"), ParseState::NONE);  // nothing inserted

    registry.SetStatus("f", ParseState::QUEUED);
    EXPECT_TRUE(registry.TryStart("f"));
    // TryStart is the claim on a file: the first caller moves it from QUEUED to RUNNING, and a
    // second one finds it taken and must not parse it.
    EXPECT_FALSE(registry.TryStart("f"));  // only one worker
    EXPECT_EQ(registry.GetStatus("f"), ParseState::RUNNING);
    EXPECT_FALSE(registry.IsParseFinished("f"));
    EXPECT_TRUE(registry.SetCompleted("f"));
    EXPECT_EQ(registry.GetStatus("f"), ParseState::COMPLETED);
    EXPECT_TRUE(registry.IsParseFinished("f"));
    // The first completion has already ended the run, so a repeated one is refused.
    EXPECT_FALSE(registry.SetCompleted("f"));
}

TEST_F(ParseStatusManagerTest, SetCompletedOnlyFromRunningOrStopped)
{
    // A parse that was told to stop may still report its completion, so STOPPED is accepted like
    // RUNNING. A queued file has not begun, and COMPLETED and FAILED are final for this call.
    const std::vector<std::pair<int32_t, bool>> cases = {
        {ParseState::QUEUED, false}, {ParseState::RUNNING, true}, {ParseState::COMPLETED, false},
        {ParseState::FAILED, false}, {ParseState::STOPPED, true},
    };
    for (const auto& [state, completes] : cases) {
        // SetStatus overwrites whatever state the previous case left, so one key serves all cases.
        // The card has to be set anew each time because SetCompleted removes it even when it
        // refuses.
        registry.SetStatus("f", state);
        registry.SetParseCard("f", ParseCardInfo{1, {"/a"}});
        EXPECT_EQ(registry.SetCompleted("f"), completes) << state;
        EXPECT_EQ(registry.GetStatus("f"), completes ? ParseState::COMPLETED : state) << state;
        EXPECT_TRUE(registry.GetParseCard("f").filePaths.empty()) << "the card is gone either way";
    }
}

TEST_F(ParseStatusManagerTest, TakeFinalStatusAndCloseFinished)
{
    // Asking for an unknown key answers NONE and adds no entry.
    EXPECT_EQ(registry.TakeFinalStatus("unknown"), ParseState::NONE);
    EXPECT_EQ(registry.GetStatus("unknown"), ParseState::NONE);

    // State before and state after: QUEUED and RUNNING become STOPPED, the other three stay as
    // they are. The same table serves TakeFinalStatus for one key and CloseFinished for all file
    // keys.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {ParseState::QUEUED, ParseState::STOPPED},     {ParseState::RUNNING, ParseState::STOPPED},
        {ParseState::COMPLETED, ParseState::COMPLETED}, {ParseState::FAILED, ParseState::FAILED},
        {ParseState::STOPPED, ParseState::STOPPED},
    };
    for (const auto& [before, after] : cases) {
        registry.SetStatus("take", before);
        // The answer is the state from before the change, so the caller learns whether the file
        // had ended by itself or was cut off here.
        EXPECT_EQ(registry.TakeFinalStatus("take"), before);
        EXPECT_EQ(registry.GetStatus("take"), after);

        // These keys are left alone until CloseFinished below handles them together.
        registry.SetStatus("close" + std::to_string(before), before);
    }
    registry.UpdateClusterStatus("cluster", ParseState::QUEUED);
    registry.SetParseCard("card", ParseCardInfo{2, {"/p"}});
    registry.CloseFinished();
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(registry.GetStatus("close" + std::to_string(before)), after) << before;
    }
    std::string pending;
    // FindUnfinished answers 0 when something is pending and 1 when nothing is. It looks at cards
    // and files before clusters, so getting the cluster's name proves that neither a card nor an
    // unfinished file is left.
    EXPECT_EQ(registry.FindUnfinished(pending), 0);
    EXPECT_EQ(pending, "cluster") << "cluster states are untouched, cards are gone";
}

TEST_F(ParseStatusManagerTest, DerivedKernelAndMemoryKeysKeepAFileUnfinished)
{
    // A file's kernel and memory parts have entries of their own under a prefixed key. The file
    // counts as finished once its own entry and both parts have ended; a part without an entry
    // does not hold it back.
    registry.SetStatus("f", ParseState::COMPLETED);
    registry.SetStatus(std::string(KERNEL_PARSE_PREFIX) + "f", ParseState::QUEUED);
    EXPECT_FALSE(registry.IsParseFinished("f"));
    registry.SetStatus(std::string(KERNEL_PARSE_PREFIX) + "f", ParseState::FAILED);
    // STOPPED is not an end for IsParseFinished, while FAILED is: with the kernel part failed, the
    // stopped memory part alone keeps the file unfinished.
    registry.SetStatus(std::string(MEMORY_PARSE_PREFIX) + "f", ParseState::STOPPED);
    EXPECT_FALSE(registry.IsParseFinished("f"));
    registry.SetStatus(std::string(MEMORY_PARSE_PREFIX) + "f", ParseState::COMPLETED);
    EXPECT_TRUE(registry.IsParseFinished("f"));
}

TEST_F(ParseStatusManagerTest, FindUnfinishedLooksAtCardsThenFilesThenClusters)
{
    std::string pending = "untouched";
    // Nothing pending: the answer is 1 and the caller's string is not written.
    EXPECT_EQ(registry.FindUnfinished(pending), 1);
    EXPECT_EQ(pending, "untouched");

    // A card without paths (as GetParseCard inserts) is not pending.
    EXPECT_TRUE(registry.GetParseCard("empty").filePaths.empty());
    registry.SetStatus("done", ParseState::COMPLETED);
    // A stopped file is not pending for this query, although IsParseFinished would call it
    // unfinished.
    registry.SetStatus("stopped", ParseState::STOPPED);
    EXPECT_EQ(registry.FindUnfinished(pending), 1);

    // Entries are added in the reverse of the search order, cluster, then files, then card, so
    // each new kind must take over the answer from the one before.
    registry.UpdateClusterStatus("c1", ParseState::QUEUED);
    EXPECT_EQ(registry.FindUnfinished(pending), 0);
    EXPECT_EQ(pending, "c1");
    registry.SetStatus("b", ParseState::RUNNING);
    // "b" was added first but "a" is reported: among files the key order decides.
    registry.SetStatus("a", ParseState::QUEUED);
    EXPECT_EQ(registry.FindUnfinished(pending), 0);
    EXPECT_EQ(pending, "a");
    // For a card the name reported is its first path, not its key "z".
    registry.SetParseCard("z", ParseCardInfo{3, {"/z/first", "/z/second"}});
    EXPECT_EQ(registry.FindUnfinished(pending), 0);
    EXPECT_EQ(pending, "/z/first");

    const ParseCardInfo card = registry.GetParseCard("z");
    EXPECT_EQ(card.type, 3);
    EXPECT_EQ(card.filePaths.size(), 2u);
}

TEST_F(ParseStatusManagerTest, ClusterTransitions)
{
    // A request with the expected answer of UpdateClusterStatus and the expected finished flag
    // after it.
    struct Step {
        int32_t requested;
        bool applied;
        bool finishedAfter;
    };
    // The steps run in order on one key, so each starts from the state the last one left;
    // reordering them changes their meaning. Only QUEUED creates an entry, and until then the
    // cluster counts as finished. The unknown state 7 is refused, and once STOPPED is reached a
    // later FAILED no longer applies.
    const std::vector<Step> steps = {
        {ParseState::RUNNING, false, true},   // no entry
        {ParseState::COMPLETED, false, true}, // no entry
        {ParseState::QUEUED, true, false},
        {ParseState::QUEUED, false, false},   // present keys keep their state
        {ParseState::RUNNING, true, false},
        {ParseState::RUNNING, false, false},
        {7, false, false},
        {ParseState::STOPPED, true, true},    // STOPPED counts as finished for clusters
        {ParseState::FAILED, false, true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(registry.UpdateClusterStatus("cluster_1", steps[i].requested), steps[i].applied) << i;
        EXPECT_EQ(registry.IsClusterFinished("cluster_1"), steps[i].finishedAfter) << i;
    }
    registry.UpdateClusterStatus("Baseline_cluster_2", ParseState::QUEUED);
    registry.UpdateClusterStatus("other", ParseState::QUEUED);
    // Erases by key prefix: the baseline's entry goes and so reads as finished, while "other"
    // stays queued.
    registry.EraseClusterStatuses("Baseline_");
    EXPECT_TRUE(registry.IsClusterFinished("Baseline_cluster_2"));
    EXPECT_FALSE(registry.IsClusterFinished("other"));
}

// Two parses of one cluster begun at once (a parse that failed at its start, then the retry)
// get keys of their own: the first one's final state cannot pass for the second's.
TEST_F(ParseStatusManagerTest, NewClusterKeysNeverRepeat)
{
    const std::string first = ParseStatusManager::NewClusterKey("cluster");
    registry.UpdateClusterStatus(first, ParseState::QUEUED);
    registry.UpdateClusterStatus(first, ParseState::COMPLETED);
    // Seeded with the first key, so a later repeat of that one is caught too.
    std::set<std::string> keys{first};
    for (int i = 0; i < 1000; ++i) {
        const std::string key = ParseStatusManager::NewClusterKey("cluster");
        // rfind from position 0 is a prefix test. New keys must keep the cluster's name in front,
        // because EraseClusterStatuses finds them by it, as the end of this test does.
        EXPECT_EQ(key.rfind("cluster", 0), 0u) << key;
        EXPECT_TRUE(keys.insert(key).second) << key;
    }
    const std::string retry = ParseStatusManager::NewClusterKey("cluster");
    EXPECT_TRUE(registry.UpdateClusterStatus(retry, ParseState::QUEUED));
    EXPECT_FALSE(registry.IsClusterFinished(retry));
    registry.EraseClusterStatuses("cluster");
    EXPECT_TRUE(registry.IsClusterFinished(retry));
}

TEST_F(ParseStatusManagerTest, WaitParseFinishedReturnsAtOnceWhenNothingIsPending)
{
    registry.SetStatus("done", ParseState::FAILED);
    // Run on a second thread so that a hang shows as a missed deadline. An empty list, a failed
    // file and an unknown id all leave nothing to wait for.
    auto wait = std::async(std::launch::async, [this] {
        registry.WaitParseFinished({});
        registry.WaitParseFinished({"done", "unknown"});
    });
    EXPECT_TRUE(Finishes(wait));
}

TEST_F(ParseStatusManagerTest, WaitParseFinishedWakesOnCompletion)
{
    // A stopped file is still waited for, since its worker may yet report completion; that report
    // comes below.
    registry.SetStatus("a", ParseState::STOPPED);
    registry.SetStatus("b", ParseState::RUNNING);
    std::atomic<bool> returned{false};
    auto wait = std::async(std::launch::async, [&] {
        registry.WaitParseFinished({"a", "b"});
        returned = true;
    });
    ASSERT_TRUE(StillWaiting(wait));
    registry.SetCompleted("a");
    // One finish may wake the waiter, but it has to test the whole list again and go on waiting
    // for "b".
    ASSERT_TRUE(StillWaiting(wait)) << "b is still running";
    EXPECT_FALSE(returned.load());
    registry.SetCompleted("b");
    EXPECT_TRUE(Finishes(wait));
}

TEST_F(ParseStatusManagerTest, ABoundedWaitEndsAtTheFinishOrGivesUp)
{
    registry.SetStatus("done", ParseState::COMPLETED);
    // A limit of 0 still tests the state once, so files already finished give true.
    EXPECT_TRUE(registry.WaitParseFinishedFor({"done", "unknown"}, std::chrono::milliseconds(0)));
    registry.SetStatus("a", ParseState::QUEUED);
    // "b" has no entry of its own here, just a stopped memory part, and that is enough to keep it
    // pending.
    registry.SetStatus(std::string(MEMORY_PARSE_PREFIX) + "b", ParseState::STOPPED);
    EXPECT_FALSE(registry.WaitParseFinishedFor({"a"}, std::chrono::milliseconds(50)));
    EXPECT_FALSE(registry.WaitParseFinishedFor({"b"}, std::chrono::milliseconds(50))) << "a stopped part is pending";
    auto wait = std::async(std::launch::async, [this] {
        // The limit is far above the 20 seconds that Finishes allows, so a true result below
        // cannot come from the limit running out.
        return registry.WaitParseFinishedFor({"a", "b"}, std::chrono::minutes(10));
    });
    ASSERT_TRUE(StillWaiting(wait));
    // Forgetting "b" drops its memory part as well, which leaves "a" as the one thing to wait for.
    registry.Forget({"b"});
    ASSERT_TRUE(StillWaiting(wait)) << "a is still queued";
    registry.SetStatus("a", ParseState::FAILED);
    ASSERT_TRUE(Finishes(wait)) << "woken by the finish, long before its limit";
    EXPECT_TRUE(wait.get());
}

TEST_F(ParseStatusManagerTest, WaitParseFinishedSeesEveryKindOfFinish)
{
    // Each of these ends the wait (through a wake-up, or at the latest the periodic re-test).
    const std::vector<std::function<void()>> finishers = {
        [this] { registry.SetStatus("f", ParseState::FAILED); },
        [this] { registry.SetStatus("f", ParseState::COMPLETED); },
        [this] { registry.Reset(); },
    };
    for (size_t i = 0; i < finishers.size(); ++i) {
        // Puts the file back to a pending state for each round, also after the reset has emptied
        // the registry.
        registry.SetStatus("f", ParseState::STOPPED);
        auto wait = std::async(std::launch::async, [this] { registry.WaitParseFinished({"f"}); });
        ASSERT_TRUE(StillWaiting(wait)) << i;
        finishers[i]();
        ASSERT_TRUE(Finishes(wait)) << i;
    }
}

TEST_F(ParseStatusManagerTest, ManyWaitersAndCompletionsRace)
{
    // Completions racing with the start of the waits must never leave a waiter hanging.
    for (int round = 0; round < 50; ++round) {
        // A fresh id per round, so that no round starts with a file the previous one completed.
        const std::string id = "race" + std::to_string(round);
        registry.SetStatus(id, ParseState::RUNNING);
        // Either task may run first. The risky moment is a completion that falls between the
        // waiter's test of the state and its sleep; if that wake-up were lost, the wait could
        // hang. Fifty rounds give the two a chance to meet there.
        auto wait = std::async(std::launch::async, [this, id] { registry.WaitParseFinished({id}); });
        auto done = std::async(std::launch::async, [this, id] { registry.SetCompleted(id); });
        ASSERT_TRUE(Finishes(done));
        ASSERT_TRUE(Finishes(wait)) << round;
    }
}

TEST_F(ParseStatusManagerTest, ImportRespondedGate)
{
    // The fixture has opened the gate, so this wait returns at once.
    auto open = std::async(std::launch::async, [this] { registry.WaitImportResponded(); });
    EXPECT_TRUE(Finishes(open));

    registry.ClearImportResponded();
    auto gated = std::async(std::launch::async, [this] { registry.WaitImportResponded(); });
    ASSERT_TRUE(StillWaiting(gated));
    registry.SetImportResponded();
    EXPECT_TRUE(Finishes(gated));
}

// A task of an older import gives up its wait once a newer import begins, even before that
// import's reply: the newer import's reset may be waiting for the task to end.
TEST_F(ParseStatusManagerTest, AWaitOfAnOlderImportEndsWhenANewerOneBegins)
{
    // Remembered as a task would at its start, to tell later whether its import is still the
    // current one.
    const uint64_t generation = registry.GetImportGeneration();
    auto current = std::async(std::launch::async, [generation] { return WaitImportRespondedOf(generation); });
    ASSERT_TRUE(Finishes(current));
    // True tells the task that the reply is out and its import is still current, so it may go on.
    EXPECT_TRUE(current.get());

    registry.ClearImportResponded();
    auto older = std::async(std::launch::async, [generation] { return WaitImportRespondedOf(generation); });
    ASSERT_TRUE(StillWaiting(older));
    // The gate stays closed here; the change of generation alone must end the wait.
    registry.AdvanceImportGeneration();
    ASSERT_TRUE(Finishes(older));
    // False tells the task to give up.
    EXPECT_FALSE(older.get());
}

TEST_F(ParseStatusManagerTest, ForgetDropsTheIdsAndTheirPartsOnly)
{
    registry.SetStatus("gone", ParseState::COMPLETED);
    // The prefixes are written out here, so this also pins the key form under which Forget looks
    // for a file's parts.
    registry.SetStatus("[Kernel]gone", ParseState::FAILED);
    registry.SetStatus("[Memory]gone", ParseState::COMPLETED);
    registry.SetStatus("kept", ParseState::COMPLETED);
    registry.SetParseCard("gone", {5, {"a.json"}});
    // An id that was never registered is accepted and, as checked below, gets no entry.
    registry.Forget({"gone", "never-seen"});
    for (const char* id : {"gone", "[Kernel]gone", "[Memory]gone", "never-seen"}) {
        EXPECT_EQ(registry.GetStatus(id), ParseState::NONE) << id;
    }
    EXPECT_TRUE(registry.GetParseCard("gone").filePaths.empty());
    EXPECT_EQ(registry.GetStatus("kept"), ParseState::COMPLETED);
    // With its entries gone the file reads as finished, so nobody goes on waiting for a forgotten
    // file.
    EXPECT_TRUE(registry.IsParseFinished("gone"));
}

// A call waiting for a file runs once, after the change that finishes the file and its kernel
// and memory parts, on the thread that made it; a finished file runs it at once; a reset drops it.
TEST_F(ParseStatusManagerTest, WhenParseFinishedRunsOnceAfterEveryPartHasEnded)
{
    // A plain vector without a lock is enough, because the calls run on the thread that changes
    // the state, which is this one.
    std::vector<std::string> calls;
    const auto note = [&calls](const std::string& text) { return [&calls, text] { calls.push_back(text); }; };
    registry.SetStatus("f", ParseState::RUNNING);
    registry.SetStatus("[Kernel]f", ParseState::RUNNING);
    registry.WhenParseFinished("f", note("f"));
    // "g" has no entry and so nothing pending: its call runs inside WhenParseFinished, before it
    // returns.
    registry.WhenParseFinished("g", note("g at once"));
    EXPECT_EQ(calls, std::vector<std::string>{"g at once"});
    // The file itself is done, but its kernel part still runs, so the call must not fire yet.
    registry.SetCompleted("f");
    // Queued before the kernel part ends, so there is no moment at which all parts look finished.
    registry.SetStatus("[Memory]f", ParseState::QUEUED);
    registry.SetStatus("[Kernel]f", ParseState::FAILED);
    EXPECT_EQ(calls.size(), 1U) << "the memory part is still queued";
    // The call may ask the registry again: it runs without the registry's lock.
    registry.WhenParseFinished("f", [&] { calls.push_back(std::to_string(registry.GetStatus("f"))); });
    registry.SetStatus("[Memory]f", ParseState::COMPLETED);
    // The last part's end fires both waiting calls in the order they were added, and the second
    // already reads the file's own state as COMPLETED.
    EXPECT_EQ(calls, (std::vector<std::string>{"g at once", "f", std::to_string(ParseState::COMPLETED)}));
    // Sets a finished state once more to show that calls already run have been removed.
    registry.SetStatus("[Memory]f", ParseState::COMPLETED);
    EXPECT_EQ(calls.size(), 3U) << "each call runs once";

    registry.SetStatus("h", ParseState::RUNNING);
    registry.WhenParseFinished("h", note("h"));
    registry.Reset();
    // Finishes the file after the reset, which would have fired the call had it still been
    // waiting.
    registry.SetStatus("h", ParseState::COMPLETED);
    EXPECT_EQ(calls.size(), 3U) << "a reset drops the waiting calls";
    registry.SetStatus("i", ParseState::RUNNING);
    registry.WhenParseFinished("i", note("i forgotten"));
    registry.Forget({"i"});
    // Forget differs from Reset here: it runs the waiting call instead of dropping it, since a
    // forgotten file counts as finished.
    EXPECT_EQ(calls.back(), "i forgotten");
}
