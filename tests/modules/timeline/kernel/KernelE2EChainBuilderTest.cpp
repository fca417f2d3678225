/*
 * Checks how KernelE2EChainBuilder joins host and device events into chains, using a fake
 * repository that hands back prepared lists. Chains start in one of two ways: a BRQOP chain from a
 * compile-and-execute call and the launches inside it, a BRQNN chain from a hardware task whose
 * flow leads back to a launch and an operator-library call. Both then go on to the enclosing
 * dequeue, over the queue flow to the enqueue, and out to the Python operator and call. The tests
 * pin the tie rules, the output order, the dropping of duplicates and the reason given for a
 * missing link.
 */
#include "modules/timeline/kernel/KernelE2EChainBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/timeline/kernel/ComputingKernel.h"
#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"
#include "tests/support/LogCapture.h"

namespace Vorn::Test {
namespace {

namespace Stage = Module::Timeline::KernelE2EStage;
namespace FlowCategory = Module::Timeline::KernelE2EFlowCategory;
using Module::Timeline::KernelE2EChainBuilder;

constexpr uint64_t MAIN_THREAD = 1;
constexpr uint64_t WORKER_THREAD = 2;

// Moves the repository into a builder that is gone when this returns, so the chains handed back
// must keep their events alive by themselves. The fake returns its lists whatever the window says:
// events at 100-500 come back for a window of 0 to 0.
std::vector<KernelE2EChain> Build(FakeKernelE2ERepo repo)
{
    KernelE2EChainBuilder builder(std::make_unique<FakeKernelE2ERepo>(std::move(repo)));
    return builder.BuildChains({TEST_RANK, 0, 0});
}

// A Python call around an operator around an enqueue on the main thread, and the dequeue
// that the enqueue's flow leads to on the worker thread: [100, 500].
struct HostSide {
    // On the main thread the intervals nest as 0-1000, 10-900 and 20-30, so a search outward from
    // the enqueue meets the operator first and the call next. Tests recognise these events by
    // their ids, 1 to 4.
    KernelE2EStageEvent pythonCall = MakeEvent(Stage::PYTHON_CALL, 1, 0, 1000, "<built-in method run>", MAIN_THREAD);
    KernelE2EStageEvent pythonOp = MakeEvent(Stage::PYTHON_OP, 2, 10, 900, "aten::add", MAIN_THREAD);
    KernelE2EStageEvent enqueue = MakeEvent(Stage::ENQUEUE, 3, 20, 30, "Enqueue", MAIN_THREAD);
    KernelE2EStageEvent dequeue = MakeEvent(Stage::DEQUEUE, 4, 100, 500, "Dequeue", WORKER_THREAD);

    void AddTo(FakeKernelE2ERepo& repo) const
    {
        // Tests rely on this order: one erases the operator by its position, index 1, and another
        // expects the queue flow to be the first flow in the store. The events are copied here, so
        // changes to a HostSide member must be made before this call.
        repo.pythonEvents.insert(repo.pythonEvents.end(), {pythonCall, pythonOp, enqueue, dequeue});
        repo.flows.push_back(MakeFlow(FlowCategory::ASYNC_TASK_QUEUE, enqueue, dequeue));
    }
};

// The name carries brqopCompileAndExecute with other text on both sides, and a call named like
// this starts a BRQOP chain. It runs on the worker thread, as the dequeue does.
KernelE2EStageEvent BrqopCall(uint64_t id, uint64_t start, uint64_t end)
{
    return MakeEvent(Stage::VRAX_API, id, start, end, "vraxbrqopCompileAndExecuteV2", WORKER_THREAD);
}

TEST(IsBrqnnApiNameTest, PrefixesAreCaseSensitive)
{
    using Module::Timeline::IsBrqnnApiName;
    EXPECT_TRUE(IsBrqnnApiName("brqnnMatmul"));
    EXPECT_TRUE(IsBrqnnApiName("ZorbelCL@brqnnAdd"));
    // The bare prefix counts, with nothing after it. The later cases show that a match further
    // into the name, as in "xbrqnn", does not.
    EXPECT_TRUE(IsBrqnnApiName("brqnn"));
    EXPECT_FALSE(IsBrqnnApiName("BRQNNMatmul"));
    EXPECT_FALSE(IsBrqnnApiName("xbrqnn"));
    EXPECT_FALSE(IsBrqnnApiName("ZorbelCL@brqop"));
    EXPECT_FALSE(IsBrqnnApiName(""));
}

TEST(KernelE2EChainBuilderTest, EmptyListsGiveNoChainsAndAZeroCountLine)
{
    LogCapture log;
    EXPECT_TRUE(Build({}).empty());
    // The count line is written even when there is nothing to build from.
    EXPECT_TRUE(log.Contains("KernelE2E: queried 0 python events, 0 VRAX events, 0 task events, 0 flows"));
}

TEST(KernelE2EChainBuilderTest, AsksTheRepositoryInOrderWithTheEarlierLists)
{
    FakeKernelE2ERepo::Calls calls;
    FakeKernelE2ERepo repo;
    // The repository is moved into the builder below, so the calls are recorded in an object
    // outside it that the test can still read afterwards.
    repo.calls = &calls;
    HostSide host;
    host.AddTo(repo);
    repo.apiEvents = {BrqopCall(7, 150, 400), MakeEvent(Stage::LAUNCH, 8, 200, 210, "launch", WORKER_THREAD)};
    repo.hardwareTasks = {MakeEvent(Stage::HARDWARE, 9, 300, 350, "Add")};

    KernelE2EChainBuilder builder(std::make_unique<FakeKernelE2ERepo>(std::move(repo)));
    LogCapture log;
    builder.BuildChains({TEST_RANK, 100, 900});

    // The order matters because each later query takes earlier results: the task query gets the 4
    // Python and 2 API events, and the flow query gets those and the 1 task.
    EXPECT_EQ(calls.order, (std::vector<std::string>{"python", "vrax", "tasks", "flows"}));
    for (const KernelE2EQueryWindow& window : calls.windows) {
        EXPECT_EQ(window.rankId, TEST_RANK);
        EXPECT_EQ(window.startNs, 100u);
        EXPECT_EQ(window.endNs, 900u);
    }
    EXPECT_EQ(calls.taskPythonArgs, 4u);
    EXPECT_EQ(calls.taskApiArgs, 2u);
    EXPECT_EQ(calls.flowPythonArgs, 4u);
    EXPECT_EQ(calls.flowApiArgs, 2u);
    EXPECT_EQ(calls.flowTaskArgs, 1u);
    EXPECT_TRUE(log.Contains("KernelE2E: queried 4 python events, 2 VRAX events, 1 task events, 1 flows"));
}

// Two launches of one call: both chains hold the same host events, read once into the store
// the builder keeps, and the events stay readable once the builder is gone.
TEST(KernelE2EChainBuilderTest, ChainsShareTheEventsReadOnceAndOutliveTheBuilder)
{
    FakeKernelE2ERepo repo;
    HostSide host;
    host.AddTo(repo);
    const KernelE2EStageEvent first = MakeEvent(Stage::LAUNCH, 8, 200, 210, "launch", WORKER_THREAD);
    const KernelE2EStageEvent second = MakeEvent(Stage::LAUNCH, 9, 220, 230, "launch", WORKER_THREAD);
    const KernelE2EStageEvent task = MakeEvent(Stage::HARDWARE, 10, 300, 350, "Add");
    repo.apiEvents = {BrqopCall(7, 150, 400), first, second};
    repo.hardwareTasks = {task};
    // AddTo has already pushed the queue flow, so this one has index 1 in the store. Only the
    // second launch has a device flow, which leaves the first chain without a hardware task.
    repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, second, task));

    std::vector<KernelE2EChain> chains;
    {
        // The inner block ends the life of the builder and of the local store pointer. The checks
        // after it read names and times through the chains alone, so they hold only if the chains
        // share ownership of the events.
        KernelE2EChainBuilder builder(std::make_unique<FakeKernelE2ERepo>(std::move(repo)));
        chains = builder.BuildChains({TEST_RANK, 0, 0});
        const auto store = builder.Events();
        ASSERT_NE(store, nullptr);
        const auto& apiEvents = store->sources[1];
        ASSERT_EQ(apiEvents.size(), 3u);
        ASSERT_EQ(chains.size(), 2u);
        // Addresses are compared, not ids, because a copy of the event would have the same id. The
        // API list stays in read order: the call at 0 and the two launches at 1 and 2.
        EXPECT_EQ(chains[0].vraxApi.get(), &apiEvents[0]);
        EXPECT_EQ(chains[0].launch.get(), &apiEvents[1]);
        EXPECT_EQ(chains[1].launch.get(), &apiEvents[2]);
        // For each of the five host links, both chains must point at the very same object.
        for (const auto member : {&KernelE2EChain::pythonCall, &KernelE2EChain::pythonOp, &KernelE2EChain::enqueue,
                                  &KernelE2EChain::dequeue, &KernelE2EChain::vraxApi}) {
            ASSERT_TRUE(chains[0].*member);
            EXPECT_EQ((chains[0].*member).get(), (chains[1].*member).get());
        }
        // A flow's own endpoint copy is what the chain holds when the repository gives flows.
        EXPECT_EQ(chains[1].hardwareTask.get(), &store->flows[1].to);
    }
    EXPECT_FALSE(chains[0].hardwareTask);
    EXPECT_EQ(chains[1].hardwareTask->name, "Add");
    EXPECT_EQ(chains[1].pythonCall->name, "<built-in method run>");
    EXPECT_EQ(chains[0].enqueue->endNs, 30u);
}

TEST(KernelE2EChainBuilderTest, NoRepositoryGivesNoChains)
{
    LogCapture log;
    KernelE2EChainBuilder builder(nullptr);
    // A null repository is allowed: the result is empty and a log line tells why, so callers need
    // no check of their own.
    EXPECT_TRUE(builder.BuildChains({TEST_RANK, 0, 0}).empty());
    EXPECT_TRUE(log.Contains("KernelE2E: no event repository"));
}

// Duplicates are dropped by (id, stage, sourceId, name, startNs, endNs); the log counts the
// lists as returned.
TEST(KernelE2EChainBuilderTest, IdenticalEventsCountOnce)
{
    struct Case {
        const char* what;
        KernelE2EStageEvent second;
        size_t chains;
    };
    const KernelE2EStageEvent first = BrqopCall(7, 150, 400);
    KernelE2EStageEvent otherSource = first;
    otherSource.sourceId = "4";
    KernelE2EStageEvent otherThread = first;
    otherThread.globalTid = 99;  // not part of the identity
    KernelE2EStageEvent otherName = first;
    otherName.name = TestText(std::string(first.name) + "_fp16");
    const std::vector<Case> cases = {
        {"identical", first, 1},
        {"other thread only", otherThread, 1},
        {"other name", otherName, 2},
        {"other end", BrqopCall(7, 150, 401), 2},
        {"other start", BrqopCall(7, 149, 400), 2},
        {"other id", BrqopCall(8, 150, 400), 2},
        {"other source", otherSource, 2},
    };
    for (const Case& c : cases) {
        FakeKernelE2ERepo repo;
        repo.apiEvents = {first, c.second};
        LogCapture log;
        // A compile-and-execute call without a launch still gives one chain, so the number of
        // chains equals the number of calls left after duplicates are dropped.
        EXPECT_EQ(Build(std::move(repo)).size(), c.chains) << c.what;
        EXPECT_TRUE(log.Contains("queried 0 python events, 2 VRAX events")) << c.what;
    }

    // Of same events the first read stays, in its place, though others come between.
    FakeKernelE2ERepo repo;
    // The reads are 9, 7 on thread 99, 8, 7 on the worker thread, and 7 on thread 99 again. The
    // last two repeat the second, so 9, 7 and 8 remain in that order, and the 7 is the copy from
    // thread 99.
    repo.apiEvents = {BrqopCall(9, 100, 400), otherThread, BrqopCall(8, 150, 400), first, otherThread};
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (const auto& chain : Build(std::move(repo))) {
        kept.emplace_back(chain.vraxApi->id, chain.vraxApi->globalTid);
    }
    EXPECT_EQ(kept, (std::vector<std::pair<uint64_t, uint64_t>>{{9, WORKER_THREAD}, {7, 99}, {8, WORKER_THREAD}}));
}

// Events tied on every part of their identity but one, each read twice, shuffled: the sift
// keeps what a plain first-seen pass over the same list keeps, in the same order.
TEST(KernelE2EChainBuilderTest, IdenticalEventsAmongManyTiesKeepTheFirstRead)
{
    // The loops give 2 ids, 2 starts, 2 ends, 3 sources and 2 names, which is 48 distinct events,
    // and each is pushed twice for 96 in all.
    std::vector<KernelE2EStageEvent> events;
    for (const uint64_t id : {7, 8}) {
        for (const uint64_t start : {150, 151}) {
            for (const uint64_t end : {400, 401}) {
                for (const char* source : {"3", "4", ""}) {
                    for (const char* suffix : {"", "_fp16"}) {
                        KernelE2EStageEvent event = BrqopCall(id, start, end);
                        event.sourceId = source;
                        event.name = TestText(std::string(event.name) + suffix);
                        events.push_back(event);
                        events.push_back(event);
                    }
                }
            }
        }
    }
    // The fixed seed gives the same shuffle on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(125);
    std::shuffle(events.begin(), events.end(), random);
    for (size_t i = 0; i < events.size(); ++i) {
        // Numbered after the shuffle, so the thread id also tells the event's place in the list.
        // The comparison at the end therefore checks both which copy stayed and the order of the
        // survivors.
        events[i].globalTid = 100 + i;  // tells the copies apart; not part of the identity
    }
    using Identity = std::tuple<uint64_t, uint64_t, uint64_t, std::string, std::string>;
    // The stage is left out of this tuple because all the events here have the same one.
    std::set<Identity> seen;
    std::vector<uint64_t> expected;
    for (const KernelE2EStageEvent& event : events) {
        if (seen.emplace(event.id, event.startNs, event.endNs, event.sourceId, event.name).second) {
            expected.push_back(event.globalTid);
        }
    }
    FakeKernelE2ERepo repo;
    repo.apiEvents = events;
    std::vector<uint64_t> kept;
    for (const auto& chain : Build(std::move(repo))) {
        kept.push_back(chain.vraxApi->globalTid);
    }
    EXPECT_EQ(expected.size(), events.size() / 2);
    EXPECT_EQ(kept, expected);
}

TEST(KernelE2EChainBuilderTest, UnknownStagesAndOtherFlowCategoriesAreIgnored)
{
    FakeKernelE2ERepo repo;
    HostSide host;
    // The two extra events cover the same 100-500 as the real dequeue, but their stages are empty
    // and lower case. Taking either for a dequeue would create a tie, and the check for id 4
    // guards against that.
    repo.pythonEvents = {host.pythonCall, host.pythonOp, host.enqueue, host.dequeue,
                         MakeEvent("", 50, 100, 500, "Dequeue", WORKER_THREAD),
                         MakeEvent("dequeue", 51, 100, 500, "Dequeue", WORKER_THREAD)};
    // Neither flow may link the queue events: one has another category, the other a trailing
    // space, so categories must match exactly. The enqueue is in the Python list, but without a
    // queue flow it stays out of the chain.
    repo.flows = {MakeFlow(FlowCategory::ASYNC_NPU, host.enqueue, host.dequeue),
                  MakeFlow("async_task_queue ", host.enqueue, host.dequeue)};
    repo.apiEvents = {BrqopCall(7, 150, 400)};

    const auto chains = Build(std::move(repo));
    ASSERT_EQ(chains.size(), 1u);
    ASSERT_TRUE(chains[0].dequeue);
    EXPECT_EQ(chains[0].dequeue->id, 4u);
    EXPECT_FALSE(chains[0].enqueue);
    EXPECT_EQ(chains[0].reason, "missing enqueue (async_task_queue not found)");
}

TEST(KernelE2EChainBuilderTest, CompileAndExecuteCallGivesOneChainPerLaunchInOrder)
{
    FakeKernelE2ERepo repo;
    HostSide host;
    host.AddTo(repo);
    const auto api = BrqopCall(7, 150, 400);
    // Given out of order; expected by (start, end, id). 150-400 is inside (both ends count),
    // 390-401 ends a nanosecond late, 140-160 starts too early.
    const auto l1 = MakeEvent(Stage::LAUNCH, 31, 300, 310, "launch", MAIN_THREAD);
    const auto l2 = MakeEvent(Stage::LAUNCH, 22, 200, 260, "launch", WORKER_THREAD);
    const auto l3 = MakeEvent(Stage::LAUNCH, 21, 200, 260, "launch", WORKER_THREAD);
    const auto l4 = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", WORKER_THREAD);
    const auto l5 = MakeEvent(Stage::LAUNCH, 40, 150, 400, "launch", WORKER_THREAD);
    const auto late = MakeEvent(Stage::LAUNCH, 41, 390, 401, "launch", WORKER_THREAD);
    const auto early = MakeEvent(Stage::LAUNCH, 42, 140, 160, "launch", WORKER_THREAD);
    repo.apiEvents = {l1, late, l2, api, l3, early, l4, l5};
    const auto task = MakeEvent(Stage::HARDWARE, 90, 500, 600, "AddKernel");
    repo.hardwareTasks = {task};
    repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, l3, task));

    const auto chains = Build(std::move(repo));
    ASSERT_EQ(chains.size(), 5u);
    // Launch 40 starts first, at 150. Three start at 200: 20 ends at 250 and comes first, while 21
    // and 22 both end at 260 and are ordered by id. Launch 31 starts at 300. The late and early
    // launches have no chain.
    const std::vector<uint64_t> launchIds = {40, 20, 21, 22, 31};
    for (size_t i = 0; i < chains.size(); ++i) {
        const KernelE2EChain& chain = chains[i];
        ASSERT_TRUE(chain.launch);
        EXPECT_EQ(chain.launch->id, launchIds[i]);
        EXPECT_EQ(chain.pathType, "BRQOP");
        EXPECT_EQ(chain.vraxApi->id, 7u);
        EXPECT_EQ(chain.dequeue->id, 4u);
        EXPECT_EQ(chain.enqueue->id, 3u);
        EXPECT_EQ(chain.pythonOp->id, 2u);
        EXPECT_EQ(chain.pythonCall->id, 1u);
        // Four of these chains have no hardware task and still give no reason, so a missing task
        // on a BRQOP chain is not reported there.
        EXPECT_EQ(chain.reason, "");
        // The status is "incomplete" even for launch 21, whose chain has every link. Code that
        // reads the builder's output must not take this status as a sign of a missing link.
        EXPECT_EQ(chain.status, "incomplete");
        EXPECT_FALSE(chain.isParent);
        EXPECT_TRUE(chain.children.empty());
        EXPECT_FALSE(chain.metrics);
        EXPECT_EQ(chain.hardwareTask.has_value(), launchIds[i] == 21) << i;
    }
}

TEST(KernelE2EChainBuilderTest, CompileAndExecuteCallWithoutLaunchGivesOneChain)
{
    FakeKernelE2ERepo repo;
    // The operator-library call gives no chain of its own, because BRQNN chains start from
    // hardware tasks and there are none here.
    repo.apiEvents = {BrqopCall(7, 150, 400), MakeEvent(Stage::VRAX_API, 8, 150, 400, "brqnnAdd", WORKER_THREAD)};
    const auto chains = Build(std::move(repo));
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].vraxApi->id, 7u);
    EXPECT_FALSE(chains[0].launch);
    EXPECT_FALSE(chains[0].hardwareTask);
    // The reason names the missing dequeue and says nothing of the missing launch.
    EXPECT_EQ(chains[0].reason, "missing dequeue for brqopCompileAndExecute");
}

// Which dequeue encloses an API call at 150-400: the shortest, of equal ones the later start.
TEST(KernelE2EChainBuilderTest, PicksTheInnermostEnclosingDequeue)
{
    struct Case {
        const char* what;
        std::vector<KernelE2EStageEvent> dequeues;
        std::optional<uint64_t> expected;
    };
    // Each dequeue gets a thread of its own, numbered by its id, while the call is on the worker
    // thread. Dequeues on other threads are still expected to match, so this search goes by time
    // alone.
    const auto dq = [](uint64_t id, uint64_t start, uint64_t end) {
        return MakeEvent(Stage::DEQUEUE, id, start, end, "Dequeue", id);
    };
    // In the equal-length case all three last 350, so the one starting at 140 wins over 100 and
    // 120. In the "far back" case the three dequeues that start nearest before the call all end
    // before 400, so the search must go on past them to the one at 0-1000 and not stop at the
    // nearest start.
    const std::vector<Case> cases = {
        {"same interval", {dq(1, 150, 400)}, 1},
        {"shortest of three", {dq(1, 0, 1000), dq(2, 140, 410), dq(3, 100, 500)}, 2},
        {"equal length, later start", {dq(1, 100, 450), dq(2, 140, 490), dq(3, 120, 470)}, 2},
        {"ends a nanosecond early", {dq(1, 100, 399)}, std::nullopt},
        {"starts a nanosecond late", {dq(1, 151, 900)}, std::nullopt},
        {"long one far back behind short ones",
         {dq(1, 0, 1000), dq(2, 10, 20), dq(3, 30, 40), dq(4, 145, 160)},
         1},
        {"none around, earlier ones end before", {dq(1, 0, 100), dq(2, 110, 399)}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeKernelE2ERepo repo;
        repo.pythonEvents = c.dequeues;
        repo.apiEvents = {BrqopCall(7, 150, 400)};
        const auto chains = Build(std::move(repo));
        ASSERT_EQ(chains.size(), 1u) << c.what;
        // This must be a fatal check: the id is read through the optional below, which needs a
        // value.
        ASSERT_EQ(chains[0].dequeue.has_value(), c.expected.has_value()) << c.what;
        if (c.expected) {
            EXPECT_EQ(chains[0].dequeue->id, *c.expected) << c.what;
        }
    }
}

TEST(KernelE2EChainBuilderTest, FirstHostToDeviceFlowOfALaunchWins)
{
    FakeKernelE2ERepo repo;
    const auto launch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", WORKER_THREAD);
    const auto otherLaunch = MakeEvent(Stage::LAUNCH, 21, 300, 350, "launch", WORKER_THREAD);
    const auto first = MakeEvent(Stage::HARDWARE, 90, 500, 600, "AddKernel");
    const auto second = MakeEvent(Stage::HARDWARE, 91, 600, 700, "MulKernel");
    const auto brqnnTask = MakeEvent(Stage::HARDWARE, 92, 700, 800, "brqnnMatmulKernel");
    repo.apiEvents = {BrqopCall(7, 150, 400), launch, otherLaunch};
    repo.hardwareTasks = {first, second, brqnnTask};
    // The two directions are looked up separately. From launch 20 the first flow leads to task 90,
    // so its later flows are ignored. From task 92 the first flow leads back to launch 20,
    // although launch 21 also leads there.
    repo.flows = {MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, first),
                  MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, second),
                  MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, brqnnTask),
                  MakeFlow(FlowCategory::HOST_TO_DEVICE, otherLaunch, brqnnTask)};

    const auto chains = Build(std::move(repo));
    // Two BRQOP chains, one per launch, come before the single BRQNN chain. Tasks 90 and 91 start
    // no BRQNN chain because their names lack the prefix.
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(chains[0].hardwareTask->id, 90u);
    EXPECT_EQ(chains[1].launch->id, 21u);
    EXPECT_EQ(chains[1].hardwareTask->id, 92u);
    // The brqnn task is reached back through its own first flow.
    EXPECT_EQ(chains[2].pathType, "BRQNN");
    EXPECT_EQ(chains[2].launch->id, 20u);
}

TEST(KernelE2EChainBuilderTest, BrqnnTaskGivesAFullChainThroughItsLaunch)
{
    FakeKernelE2ERepo repo;
    HostSide host;
    // Imported traces key threads by track: the Python events have no global thread id.
    for (KernelE2EStageEvent* event : {&host.pythonCall, &host.pythonOp, &host.enqueue}) {
        // With no global thread id the events are matched by their track, so all three need the
        // same track for the operator and the call to be found around the enqueue.
        event->globalTid = 0;
        event->trackId = 11;
    }
    host.AddTo(repo);
    const auto api = MakeEvent(Stage::VRAX_API, 7, 150, 400, "ZorbelCL@brqnnMatmul", WORKER_THREAD);
    const auto launch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", WORKER_THREAD);
    const auto task = MakeEvent(Stage::HARDWARE, 90, 500, 600, "brqnnMatmulKernel");
    repo.apiEvents = {api, launch};
    // The second task is named without the prefix and has no flow, so it gives no chain.
    repo.hardwareTasks = {task, MakeEvent(Stage::HARDWARE, 91, 600, 700, "MatmulKernel")};
    repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, task));

    const auto chains = Build(std::move(repo));
    ASSERT_EQ(chains.size(), 1u);
    const KernelE2EChain& chain = chains[0];
    EXPECT_EQ(chain.pathType, "BRQNN");
    EXPECT_EQ(chain.hardwareTask->id, 90u);
    EXPECT_EQ(chain.launch->id, 20u);
    EXPECT_EQ(chain.vraxApi->id, 7u);
    EXPECT_EQ(chain.dequeue->id, 4u);
    EXPECT_EQ(chain.enqueue->id, 3u);
    EXPECT_EQ(chain.pythonOp->id, 2u);
    EXPECT_EQ(chain.pythonCall->id, 1u);
    EXPECT_EQ(chain.reason, "");
}

TEST(KernelE2EChainBuilderTest, BrqnnTaskWithoutFlowHasOnlyItsTask)
{
    FakeKernelE2ERepo repo;
    // Only the first name starts with the prefix, since "AddBrqnn" has it at the end and in
    // another case. A task with the prefix gives a chain even when nothing leads to it, so it is
    // not lost from the output.
    repo.hardwareTasks = {MakeEvent(Stage::HARDWARE, 90, 500, 600, "brqnnAdd"),
                          MakeEvent(Stage::HARDWARE, 91, 500, 600, "AddBrqnn")};
    const auto chains = Build(std::move(repo));
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].hardwareTask->id, 90u);
    EXPECT_FALSE(chains[0].launch);
    EXPECT_FALSE(chains[0].vraxApi);
    EXPECT_EQ(chains[0].reason, "missing launch for brqnn hardware task");
}

// A launch at 200-250: only operator-library calls are candidates, however short another is.
TEST(KernelE2EChainBuilderTest, BrqnnLaunchIsMatchedOnlyToOperatorLibraryCalls)
{
    struct Case {
        const char* what;
        std::vector<KernelE2EStageEvent> calls;
        std::optional<uint64_t> expected;
    };
    const auto call = [](uint64_t id, uint64_t start, uint64_t end, const char* name) {
        return MakeEvent(Stage::VRAX_API, id, start, end, name, WORKER_THREAD);
    };
    // In the second case call 2 covers exactly the launch, 50 long against 200, and loses only
    // because "xbrqnnAdd" lacks the prefix. Of two valid calls the shorter wins, 110 against 200.
    // A call ending at 249 misses the launch's end at 250 by one and does not enclose it.
    const std::vector<Case> cases = {
        {"shorter compile-and-execute call inside",
         {call(1, 100, 300, "brqnnMatmul"), call(2, 190, 260, "brqopCompileAndExecute")},
         1},
        {"shorter other call inside", {call(1, 100, 300, "ZorbelCL@brqnnAdd"), call(2, 200, 250, "xbrqnnAdd")}, 1},
        {"only other calls", {call(1, 100, 300, "BRQNNMatmul"), call(2, 200, 250, "launchHelper")}, std::nullopt},
        {"shortest of two", {call(1, 100, 300, "brqnnA"), call(2, 150, 260, "brqnnB")}, 2},
        {"one ending too early", {call(1, 100, 249, "brqnnA")}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeKernelE2ERepo repo;
        const auto launch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", WORKER_THREAD);
        const auto task = MakeEvent(Stage::HARDWARE, 90, 500, 600, "brqnnKernel");
        repo.apiEvents = c.calls;
        repo.apiEvents.push_back(launch);
        repo.hardwareTasks = {task};
        repo.flows = {MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, task)};
        const auto chains = Build(std::move(repo));
        // The compile-and-execute call in the first case can add a BRQOP chain ahead of this one,
        // so the chain is found by its path type and not by its index.
        const auto brqnn = std::find_if(chains.begin(), chains.end(),
                                        [](const KernelE2EChain& chain) { return chain.pathType == "BRQNN"; });
        ASSERT_NE(brqnn, chains.end()) << c.what;
        ASSERT_EQ(brqnn->vraxApi.has_value(), c.expected.has_value()) << c.what;
        if (c.expected) {
            EXPECT_EQ(brqnn->vraxApi->id, *c.expected) << c.what;
            // No dequeue is given in this test, so once the call is found the reason moves on to
            // the next missing link.
            EXPECT_EQ(brqnn->reason, "missing dequeue for brqnn API") << c.what;
        } else {
            EXPECT_EQ(brqnn->reason, "missing VRAX brqnn API for launch") << c.what;
        }
    }
}

TEST(KernelE2EChainBuilderTest, ReasonNamesTheFirstMissingHostLink)
{
    struct Case {
        const char* what;
        bool enqueueFlow;
        uint64_t enqueueThread;
        bool pythonEvents;
        const char* brqopReason;
        const char* brqnnReason;
    };
    // Reasons follow the links back from the call, and the first gap is the one named. Without the
    // queue flow the enqueue is missing, and nothing is said of the Python call behind it. In the
    // last case the operator is missing as well, but the reason speaks only of the call.
    const std::vector<Case> cases = {
        {"complete", true, MAIN_THREAD, true, "", ""},
        {"no queue flow", false, MAIN_THREAD, true, "missing enqueue (async_task_queue not found)",
         "missing enqueue (async_task_queue not found)"},
        {"enqueue without thread key", true, 0, true, "missing python call", "missing python call"},
        {"no Python events", true, MAIN_THREAD, false, "missing python call", "missing python call"},
    };
    for (const Case& c : cases) {
        FakeKernelE2ERepo repo;
        HostSide host;
        // Set before the event is copied into the list and the flow, so both copies carry it. A
        // zero thread id leaves the enqueue without a key to find the main-thread events by.
        host.enqueue.globalTid = c.enqueueThread;
        repo.pythonEvents = {host.enqueue, host.dequeue};
        if (c.pythonEvents) {
            repo.pythonEvents.insert(repo.pythonEvents.end(), {host.pythonCall, host.pythonOp});
        }
        if (c.enqueueFlow) {
            repo.flows.push_back(MakeFlow(FlowCategory::ASYNC_TASK_QUEUE, host.enqueue, host.dequeue));
        }
        const auto launch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", WORKER_THREAD);
        const auto task = MakeEvent(Stage::HARDWARE, 90, 500, 600, "brqnnKernel");
        // The launch at 200-250 lies inside both calls. The BRQOP chain goes from call 7 to the
        // launch, while the BRQNN chain goes from the task back to the launch and then to call 8,
        // the only operator-library call. Both calls lie in the same dequeue, which is why the two
        // reasons agree in each case.
        repo.apiEvents = {BrqopCall(7, 150, 400), MakeEvent(Stage::VRAX_API, 8, 160, 300, "brqnnMatmul"), launch};
        repo.hardwareTasks = {task};
        repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, task));

        const auto chains = Build(std::move(repo));
        ASSERT_EQ(chains.size(), 2u) << c.what;
        EXPECT_EQ(chains[0].pathType, "BRQOP");
        EXPECT_EQ(chains[0].reason, c.brqopReason) << c.what;
        EXPECT_EQ(chains[1].pathType, "BRQNN");
        EXPECT_EQ(chains[1].vraxApi->id, 8u);
        EXPECT_EQ(chains[1].reason, c.brqnnReason) << c.what;
        EXPECT_EQ(chains[1].pythonCall.has_value(), std::string(c.brqnnReason).empty()) << c.what;
    }
}

// Without a Python operator around the enqueue, the Python call is sought around the enqueue.
TEST(KernelE2EChainBuilderTest, PythonCallIsSoughtAroundTheOperatorElseTheEnqueue)
{
    HostSide host;
    // A second call around the enqueue only, shorter than the one around the operator.
    const auto innerCall = MakeEvent(Stage::PYTHON_CALL, 5, 15, 40, "<built-in method inner>", MAIN_THREAD);
    for (bool withOperator : {true, false}) {
        FakeKernelE2ERepo repo;
        host.AddTo(repo);
        repo.pythonEvents.push_back(innerCall);
        if (!withOperator) {
            // The repository is new in each round and AddTo filled it first, so index 1 is the
            // operator.
            repo.pythonEvents.erase(repo.pythonEvents.begin() + 1);  // the operator
        }
        repo.apiEvents = {BrqopCall(7, 150, 400)};
        const auto chains = Build(std::move(repo));
        ASSERT_EQ(chains.size(), 1u);
        EXPECT_EQ(chains[0].pythonOp.has_value(), withOperator);
        EXPECT_EQ(chains[0].pythonCall->id, withOperator ? 1u : 5u);
    }
}

// The reference answer, by looking at every event: the shortest enclosing candidate, of
// equal ones the later start (starts are distinct here).
std::optional<uint64_t> InnermostByScan(const KernelE2EStageEvent& target,
                                        const std::vector<KernelE2EStageEvent>& events, bool brqnnOnly)
{
    const KernelE2EStageEvent* best = nullptr;
    for (const KernelE2EStageEvent& event : events) {
        // This uses the same name check as the builder, so the comparison tests only the search.
        // The name rule has its own test above.
        if (brqnnOnly && !Module::Timeline::IsBrqnnApiName(event.name)) {
            continue;
        }
        // Both ends are inclusive: an event with the same start and end as the target counts as
        // enclosing it.
        if (event.startNs > target.startNs || event.endNs < target.endNs) {
            continue;
        }
        const uint64_t duration = event.endNs - event.startNs;
        if (best == nullptr || duration < best->endNs - best->startNs ||
            (duration == best->endNs - best->startNs && event.startNs > best->startNs)) {
            best = &event;
        }
    }
    return best != nullptr ? std::optional<uint64_t>(best->id) : std::nullopt;
}

// Random nested and unenclosed intervals: the bounded searches find what a full scan finds.
TEST(KernelE2EChainBuilderTest, BoundedSearchesAgreeWithAFullScan)
{
    std::mt19937_64 random(46);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint64_t> starts(600);
        for (size_t i = 0; i < starts.size(); ++i) {
            // Slot i holds a start from i * 10 to i * 10 + 9, for example 30 to 39 for slot 3, so
            // no two are equal. With distinct starts the shortest-then-latest rule leaves one
            // answer, and the scan and the builder cannot differ over a tie.
            starts[i] = i * 10 + random() % 10;  // distinct
        }
        std::shuffle(starts.begin(), starts.end(), random);
        // About one interval in four may last up to 2999, and the others stay below 60. The long
        // ones enclose many later events, so the right answer often lies far behind the nearest
        // starts.
        const auto length = [&random]() { return random() % 4 == 0 ? random() % 3000 : random() % 60; };
        // Carries on through all three loops: 150 dequeues, 300 calls and 150 launches use up the
        // 600 starts, each once. A larger count in one loop needs more starts.
        size_t next = 0;
        FakeKernelE2ERepo repo;
        std::vector<KernelE2EStageEvent> dequeues;
        std::vector<KernelE2EStageEvent> calls;
        for (int i = 0; i < 150; ++i, ++next) {
            dequeues.push_back(MakeEvent(Stage::DEQUEUE, 1000 + i, starts[next], starts[next] + length(), "Dequeue"));
        }
        for (int i = 0; i < 300; ++i, ++next) {
            const char* name = i % 3 == 0 ? "brqopCompileAndExecute" : (i % 3 == 1 ? "brqnnOp" : "otherOp");
            calls.push_back(MakeEvent(Stage::VRAX_API, 2000 + i, starts[next], starts[next] + length(), name));
        }
        repo.pythonEvents = dequeues;
        repo.apiEvents = calls;
        std::vector<KernelE2EStageEvent> launches;
        for (int i = 0; i < 150; ++i, ++next) {
            const auto launch = MakeEvent(Stage::LAUNCH, 3000 + i, starts[next], starts[next] + random() % 20, "launch");
            // The task's times play no part, since its flow alone ties it to the launch.
            const auto task = MakeEvent(Stage::HARDWARE, 4000 + i, 0, 1, "brqnnKernel");
            launches.push_back(launch);
            repo.apiEvents.push_back(launch);
            repo.hardwareTasks.push_back(task);
            repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, task));
        }

        const auto chains = Build(std::move(repo));
        for (const KernelE2EChain& chain : chains) {
            if (chain.pathType == "BRQNN") {
                // Each task was given a flow from its launch, so a BRQNN chain here has a launch
                // to read.
                const auto expected = InnermostByScan(*chain.launch, calls, true);
                ASSERT_EQ(chain.vraxApi ? std::optional<uint64_t>(chain.vraxApi->id) : std::nullopt, expected)
                    << "round " << round << ", launch " << chain.launch->id;
            }
            // Runs for chains of both path types, so the dequeue search is checked from whichever
            // call the chain holds.
            if (chain.vraxApi) {
                const auto expected = InnermostByScan(*chain.vraxApi, dequeues, false);
                ASSERT_EQ(chain.dequeue ? std::optional<uint64_t>(chain.dequeue->id) : std::nullopt, expected)
                    << "round " << round << ", call " << chain.vraxApi->id;
            }
        }
    }
}

}  // namespace
}  // namespace Vorn::Test

namespace Vorn::Test {
namespace {

TEST(KernelE2EChainBuilderTest, ManyChainsBuiltInPartsKeepTheReadOrder)
{
    // Enough calls and tasks that both lists are cut into parts built at once. Calls come in
    // read order (not start order), each holding one launch; operator-library tasks follow,
    // each reached through its flow from a launch inside an operator-library call.
    constexpr uint64_t COUNT = 40000;
    FakeKernelE2ERepo repo;
    for (uint64_t i = 0; i < COUNT; ++i) {
        // 7919 and 40000 share no factor, so the product visits each of the 40000 slots once, in
        // scattered order: i = 1 gives start 791900 and i = 6 gives 751400. Slots are 100 apart
        // and calls last 50, so no call overlaps another and each holds exactly one launch.
        const uint64_t start = ((i * 7919) % COUNT) * 100;
        repo.apiEvents.push_back(BrqopCall(i + 1, start, start + 50));
        repo.apiEvents.push_back(MakeEvent(Stage::LAUNCH, COUNT + i + 1, start + 10, start + 20, "launch", WORKER_THREAD));
    }
    // The second half starts at 4000000, after the last call of the first half has ended at
    // 3999950, so the two groups cannot enclose each other's launches.
    const uint64_t base = COUNT * 100;
    for (uint64_t i = 0; i < COUNT; ++i) {
        const uint64_t start = base + i * 100;
        // Each kind of event has its own range of ids, in steps of COUNT, so an id in the checks
        // below shows both the kind of event and its place in the read order.
        repo.apiEvents.push_back(MakeEvent(Stage::VRAX_API, 3 * COUNT + i + 1, start, start + 50, "brqnnMatmul",
                                           WORKER_THREAD));
        const auto launch = MakeEvent(Stage::LAUNCH, 4 * COUNT + i + 1, start + 10, start + 20, "launch", WORKER_THREAD);
        const auto task = MakeEvent(Stage::HARDWARE, 5 * COUNT + i + 1, start + 30, start + 40, "brqnnMatmul_1", 0);
        repo.apiEvents.push_back(launch);
        repo.hardwareTasks.push_back(task);
        repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, launch, task));
    }
    const auto chains = Build(std::move(repo));
    // One BRQOP chain for each call's launch and one BRQNN chain for each task. The BRQOP chains
    // come first in the order the calls were read, then the BRQNN chains in task order, so a part
    // joined in the wrong place would shift the ids.
    ASSERT_EQ(chains.size(), 2 * COUNT);
    for (uint64_t i = 0; i < COUNT; ++i) {
        const auto& brqop = chains[i];
        ASSERT_TRUE(brqop.vraxApi && brqop.launch) << i;
        EXPECT_EQ(brqop.vraxApi->id, i + 1);
        EXPECT_EQ(brqop.launch->id, COUNT + i + 1);
        const auto& brqnn = chains[COUNT + i];
        ASSERT_TRUE(brqnn.hardwareTask && brqnn.launch && brqnn.vraxApi) << i;
        EXPECT_EQ(brqnn.hardwareTask->id, 5 * COUNT + i + 1);
        EXPECT_EQ(brqnn.launch->id, 4 * COUNT + i + 1);
        EXPECT_EQ(brqnn.vraxApi->id, 3 * COUNT + i + 1);
    }
}

// Each stage's events, whichever list gives them, in list order (Python, VRAX API, tasks):
// what the chains are built from, here as text.
std::string ChainsText(const std::vector<KernelE2EChain>& chains)
{
    std::string text;
    for (const KernelE2EChain& chain : chains) {
        text += chain.pathType + "|" + chain.reason;
        for (const auto* event : {&chain.pythonCall, &chain.pythonOp, &chain.enqueue, &chain.dequeue, &chain.vraxApi,
                                  &chain.launch, &chain.hardwareTask}) {
            text += *event ? "|" + std::to_string((*event)->id) + "@" + std::to_string((*event)->globalTid) : "|-";
        }
        text += "\n";
    }
    return text;
}

TEST(KernelE2EChainBuilderTest, EventsOfAStageGiveTheSameChainsFromWhicheverListTheyCome)
{
    // Two calls on one thread with tied starts, tied launches (one read twice), a dequeue tied
    // with another, and two brqnn tasks, one of them in the Python list.
    HostSide host;
    // Covers the same 100-500 as the host's own dequeue and also has a flow from the enqueue, so
    // which of the two a chain holds depends on how the tie is settled.
    const auto tiedDequeue = MakeEvent(Stage::DEQUEUE, 5, 100, 500, "Dequeue", WORKER_THREAD);
    const auto call = BrqopCall(7, 150, 400);
    const auto tiedCall = BrqopCall(8, 150, 400);
    const auto brqnnApi = MakeEvent(Stage::VRAX_API, 9, 410, 480, "brqnnMatmul", WORKER_THREAD);
    const auto launch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", WORKER_THREAD);
    // The same event as the launch above except for the thread, which is not part of its identity.
    // The first read must stay, and the thread shown in the text tells which copy did.
    const auto tiedLaunch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch", MAIN_THREAD);  // read again
    const auto otherLaunch = MakeEvent(Stage::LAUNCH, 21, 200, 250, "launch", WORKER_THREAD);
    const auto brqnnLaunch = MakeEvent(Stage::LAUNCH, 22, 420, 430, "launch", WORKER_THREAD);
    const auto task = MakeEvent(Stage::HARDWARE, 90, 500, 600, "brqnnMatmulKernel");
    const auto pythonListTask = MakeEvent(Stage::HARDWARE, 91, 500, 600, "brqnnAddKernel");
    const auto build = [&](std::vector<KernelE2EStageEvent> python, std::vector<KernelE2EStageEvent> api,
                           std::vector<KernelE2EStageEvent> tasks) {
        FakeKernelE2ERepo repo;
        host.AddTo(repo);
        // The host's events are already in the list, so its dequeue is read before the tied one,
        // wherever a case puts that one.
        repo.pythonEvents.insert(repo.pythonEvents.end(), python.begin(), python.end());
        repo.apiEvents = std::move(api);
        repo.hardwareTasks = std::move(tasks);
        repo.flows.push_back(MakeFlow(FlowCategory::ASYNC_TASK_QUEUE, host.enqueue, tiedDequeue));
        repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, brqnnLaunch, task));
        repo.flows.push_back(MakeFlow(FlowCategory::HOST_TO_DEVICE, otherLaunch, pythonListTask));
        return ChainsText(Build(std::move(repo)));
    };
    const std::string asRead =
        build({tiedDequeue, pythonListTask}, {call, tiedCall, brqnnApi, launch, tiedLaunch, otherLaunch, brqnnLaunch},
              {task});
    // Calls 7 and 8 each hold launches 20 and 21, which gives four BRQOP chains, and the two brqnn
    // tasks give one chain each. The repeated launch adds none, and launch 22 at 420-430 lies
    // outside both calls.
    EXPECT_EQ(std::count(asRead.begin(), asRead.end(), '\n'), 2 * 2 + 2);
    struct Case {
        const char* what;
        std::vector<KernelE2EStageEvent> python;
        std::vector<KernelE2EStageEvent> api;
        std::vector<KernelE2EStageEvent> tasks;
    };
    // Each case moves events to another list but keeps the order within a stage once the lists are
    // read one after the other. In the last case, for instance, the task from the Python list is
    // put ahead of the other task. A new case must keep that order too, or its text would differ
    // because of the changed read order.
    const std::vector<Case> cases = {
        {"launches in the task list", {tiedDequeue, pythonListTask}, {call, tiedCall, brqnnApi},
         {launch, tiedLaunch, otherLaunch, brqnnLaunch, task}},
        {"the repeated launch in the task list", {tiedDequeue, pythonListTask},
         {call, tiedCall, brqnnApi, launch, otherLaunch}, {tiedLaunch, brqnnLaunch, task}},
        {"calls and a dequeue in the task list", {pythonListTask},
         {launch, tiedLaunch, otherLaunch, brqnnLaunch}, {tiedDequeue, call, tiedCall, brqnnApi, task}},
        {"every task in the task list", {tiedDequeue},
         {call, tiedCall, brqnnApi, launch, tiedLaunch, otherLaunch, brqnnLaunch}, {pythonListTask, task}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(build(test.python, test.api, test.tasks), asRead);
    }
}

}  // namespace
}  // namespace Vorn::Test
