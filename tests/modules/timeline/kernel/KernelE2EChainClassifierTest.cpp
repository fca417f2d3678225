/*
 * Builds event chains with hand-picked timestamps and checks the stage times, status, id and name
 * that KernelE2EChainClassifier derives from them. MakeTimedChain turns a StageTimes into a chain;
 * tests then change or remove stages, and the group tests pass several chains through GroupChains
 * before evaluating the resulting rows. EvaluateChain serves the checks on computed values,
 * GetChainMetrics those on the result kept in the chain itself. Many expected numbers rest on the
 * StageTimes defaults, so changing one default shifts results in several tests.
 */
#include "modules/timeline/kernel/KernelE2EChainClassifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"

namespace Vorn::Test {
namespace {

namespace Stage = Module::Timeline::KernelE2EStage;
using Module::Timeline::KernelE2EChainClassifier;
using Module::Timeline::KernelE2EChainMetrics;
using Times = std::optional<uint64_t>;

// Compared with the diagnostic as a whole string, so a rewording in the classifier has to be
// repeated here.
constexpr const char* FALLBACK_TEXT = "VRAX Launch not found, fallback to DEQUEUE_END";

// The defaults run in stage order, and a case overrides only the fields it is about. Designated
// initializers must follow the declaration order, so reordering these fields breaks the callers.
struct StageTimes {
    uint64_t callStart = 100, callEnd = 150;
    uint64_t enqueueStart = 160, enqueueEnd = 170;
    uint64_t dequeueStart = 180, dequeueEnd = 190;
    std::optional<uint64_t> launchStart = 200, launchEnd = 230;
};

// A complete brqop chain with the given times; `id` tells chains and their events apart.
KernelE2EChain MakeTimedChain(const StageTimes& t, uint64_t id = 1, uint64_t apiId = 0)
{
    KernelE2EChain chain;
    chain.pathType = "BRQOP";
    chain.pythonCall = MakeEvent(Stage::PYTHON_CALL, id, t.callStart, t.callEnd, "<built-in method run>", 1);
    chain.pythonOp = MakeEvent(Stage::PYTHON_OP, id + 1, t.callStart, t.callEnd, "aten::add", 1);
    chain.enqueue = MakeEvent(Stage::ENQUEUE, id + 2, t.enqueueStart, t.enqueueEnd, "Enqueue", 1);
    chain.dequeue = MakeEvent(Stage::DEQUEUE, id + 3, t.dequeueStart, t.dequeueEnd, "Dequeue", 2);
    // A non-zero apiId gives several chains the same API event id, which lets GroupChains join
    // them; 0 gives the chain its own, such as 5 for id 1.
    chain.vraxApi = MakeEvent(Stage::VRAX_API, apiId != 0 ? apiId : id + 4, t.dequeueStart, t.dequeueEnd,
                              "brqopCompileAndExecute", 2);
    // Only launchStart is tested, so both launch fields must be set or cleared together; launchEnd
    // is dereferenced without a check of its own.
    if (t.launchStart) {
        chain.launch = MakeEvent(Stage::LAUNCH, id + 5, *t.launchStart, *t.launchEnd, "launch", 2);
        // The task runs from 500 to 600, long after the launch, so a task time slipping into a
        // result would show: end to end would no longer be 130 for the defaults.
        chain.hardwareTask = MakeEvent(Stage::HARDWARE, id + 6, 500, 600, "AddKernel");
    }
    return chain;
}

// An empty value means that no time can be given and is not equal to 0, which is a real result for
// two stages that touch.
struct ExpectedTimes {
    Times pythonApi, prepare, enqueue, queue, pipeline2, launch, endToEnd;
};

// `what` names the case in a failure message, since the failing line here is the same for all
// callers.
void ExpectTimes(const KernelE2EChainMetrics& m, const ExpectedTimes& e, const std::string& what)
{
    EXPECT_EQ(m.pythonApiTime, e.pythonApi) << what;
    EXPECT_EQ(m.prepareTime, e.prepare) << what;
    EXPECT_EQ(m.enqueueTime, e.enqueue) << what;
    EXPECT_EQ(m.queueTime, e.queue) << what;
    EXPECT_EQ(m.pipeline2Time, e.pipeline2) << what;
    EXPECT_EQ(m.launchTime, e.launch) << what;
    EXPECT_EQ(m.endToEndTime, e.endToEnd) << what;
}

// Stages out of order empty the affected time and make the chain incomplete, while the other times
// are still reported. Disorder outranks a missing launch: without a launch and with dequeueEnd 179
// before dequeueStart 180, the status is incomplete, not fallback. A misplaced call end or launch
// start empties only its own time and leaves the status normal.
TEST(KernelE2EChainClassifierTest, StageTimesAndStatusOfPlainChains)
{
    struct Case {
        const char* what;
        StageTimes times;
        ExpectedTimes expected;
        const char* status;
        const char* diagnostic;
    };
    // Clears both launch fields, as MakeTimedChain needs. The pipeline and end-to-end times then
    // run to the dequeue end: 190 - 180 = 10 and 190 - 100 = 90.
    const auto noLaunch = [](StageTimes t) {
        t.launchStart.reset();
        t.launchEnd.reset();
        return t;
    };
    // With the defaults, prepare runs from call start to enqueue start (160 - 100 = 60), queue
    // from enqueue end to dequeue start (180 - 170 = 10), pipeline from dequeue start to launch
    // end (230 - 180 = 50) and end to end from call start to launch end (230 - 100 = 130). An
    // override moves only the times that use it: enqueueEnd 159 empties the enqueue time and makes
    // the queue time 180 - 159 = 21.
    const std::vector<Case> cases = {
        {"in order", {}, {50, 60, 10, 10, 50, 30, 130}, "normal", ""},
        {"no launch", noLaunch({}), {50, 60, 10, 10, 10, {}, 90}, "fallback", FALLBACK_TEXT},
        {"enqueue before the call", {.enqueueStart = 90}, {50, {}, 80, 10, 50, 30, 130}, "incomplete",
         "non-monotonic timestamps"},
        {"dequeue before the enqueue ends", {.dequeueStart = 165}, {50, 60, 10, {}, 65, 30, 130}, "incomplete",
         "non-monotonic timestamps"},
        {"launch ends before the dequeue starts", {.launchStart = 170, .launchEnd = 175},
         {50, 60, 10, 10, {}, 5, 75}, "incomplete", "non-monotonic timestamps"},
        {"enqueue ends before it starts", {.enqueueEnd = 159}, {50, 60, {}, 21, 50, 30, 130}, "incomplete",
         "non-monotonic timestamps"},
        {"dequeue ends before it starts, no launch", noLaunch({.dequeueEnd = 179}), {50, 60, 10, 10, {}, {}, 79},
         "incomplete", "non-monotonic timestamps"},
        {"equal times", {.enqueueStart = 100, .enqueueEnd = 170, .dequeueStart = 170}, {50, 0, 70, 0, 60, 30, 130},
         "normal", ""},
        {"call end and launch start not tested", {.callEnd = 90, .launchStart = 250, .launchEnd = 240},
         {{}, 60, 10, 10, 60, {}, 140}, "normal", ""},
    };
    const KernelE2EChainClassifier classifier;
    for (const Case& c : cases) {
        const KernelE2EChain chain = MakeTimedChain(c.times);
        const KernelE2EChainMetrics m = classifier.EvaluateChain(chain);
        ExpectTimes(m, c.expected, c.what);
        EXPECT_EQ(m.status, c.status) << c.what;
        EXPECT_EQ(m.diagnostic, c.diagnostic) << c.what;
    }
}

TEST(KernelE2EChainClassifierTest, IdentityAndTimestampsOfAPlainChain)
{
    const KernelE2EChainClassifier classifier;
    const KernelE2EChainMetrics m = classifier.EvaluateChain(MakeTimedChain({}));
    // The key comes from the hardware task, whose id is 1 + 6 = 7, even though the chain also has
    // a Python call and an API event.
    EXPECT_EQ(m.id, "3:HARDWARE:7");
    // Outside a group the Python call gives the name, not the operator "aten::add".
    EXPECT_EQ(m.opName, "<built-in method run>");
    EXPECT_EQ(m.pathType, "BRQOP");
    EXPECT_EQ(m.parentKey, "");
    EXPECT_FALSE(m.isParent);
    EXPECT_EQ(m.pythonCallStartNs, 100u);
    EXPECT_EQ(m.pythonCallEndNs, 150u);
    EXPECT_EQ(m.enqueueStartNs, 160u);
    EXPECT_EQ(m.enqueueEndNs, 170u);
    EXPECT_EQ(m.dequeueStartNs, 180u);
    EXPECT_EQ(m.dequeueEndNs, 190u);
    EXPECT_EQ(m.launchStartNs, 200u);
    EXPECT_EQ(m.launchEndNs, 230u);
}

TEST(KernelE2EChainClassifierTest, MissingHostStagesMakeAChainIncomplete)
{
    const KernelE2EChainClassifier classifier;

    KernelE2EChain noDequeue = MakeTimedChain({});
    noDequeue.dequeue.reset();
    noDequeue.reason = "missing dequeue for brqopCompileAndExecute";
    KernelE2EChainMetrics m = classifier.EvaluateChain(noDequeue);
    EXPECT_EQ(m.status, "incomplete");
    EXPECT_EQ(m.diagnostic, "missing dequeue for brqopCompileAndExecute");
    EXPECT_EQ(m.dequeueStartNs, 0u);
    // The API event still starts at 180, but it does not stand in for the missing dequeue start.
    EXPECT_FALSE(m.pipeline2Time);
    EXPECT_EQ(m.endToEndTime, Times(130));  // to the launch end

    // With no reason recorded, a missing host stage gets a general text instead.
    noDequeue.reason.clear();
    m = classifier.EvaluateChain(noDequeue);
    EXPECT_EQ(m.diagnostic, "missing python call/enqueue/dequeue");

    // The id comes from the hardware task (90), but the name from the launch, not from the task's
    // "brqnnAdd". Without a Python call end to end has no starting point, so only the launch time
    // 230 - 200 = 30 remains.
    KernelE2EChain launchOnly;
    launchOnly.pathType = "BRQNN";
    launchOnly.launch = MakeEvent(Stage::LAUNCH, 20, 200, 230, "launch");
    launchOnly.hardwareTask = MakeEvent(Stage::HARDWARE, 90, 500, 600, "brqnnAdd");
    launchOnly.reason = "missing VRAX brqnn API for launch";
    m = classifier.EvaluateChain(launchOnly);
    ExpectTimes(m, {{}, {}, {}, {}, {}, 30, {}}, "launch only");
    EXPECT_EQ(m.id, "3:HARDWARE:90");
    EXPECT_EQ(m.opName, "launch");
    EXPECT_EQ(m.status, "incomplete");
    EXPECT_EQ(m.diagnostic, "missing VRAX brqnn API for launch");

    const KernelE2EChain empty;
    m = classifier.EvaluateChain(empty);
    EXPECT_EQ(m.id, "Unknown");
    EXPECT_EQ(m.opName, "Unknown");
    EXPECT_EQ(m.status, "incomplete");
    ExpectTimes(m, {}, "empty chain");

    // With no event to build a key from, the path type serves as the id.
    KernelE2EChain typedEmpty;
    typedEmpty.pathType = "BRQNN";
    EXPECT_EQ(classifier.EvaluateChain(typedEmpty).id, "BRQNN");
}

TEST(KernelE2EChainClassifierTest, EventKeyFallsBackToUnknownSource)
{
    const KernelE2EChainClassifier classifier;
    KernelE2EStageEvent event = MakeEvent(Stage::VRAX_API, 42, 0, 0);
    EXPECT_EQ(classifier.BuildEventKey(event), "3:VRAX_API:42");
    event.sourceId.clear();
    EXPECT_EQ(classifier.BuildEventKey(event), "unknown:VRAX_API:42");
    // The largest 64-bit id must print as unsigned; a signed conversion would give -1.
    event.id = UINT64_MAX;
    EXPECT_EQ(classifier.BuildEventKey(event), "unknown:VRAX_API:18446744073709551615");
}

// Two launches of one API call, grouped: the row carries the shared host times once, sums
// the members' pipeline and launch times and takes the larger end-to-end time.
TEST(KernelE2EChainClassifierTest, ApiCallGroupSharesHostTimes)
{
    // The chains have different Python calls, 1 and 11, so API id 77 is what joins them. The
    // second one has pipeline 300 - 180 = 120, launch 60 and end to end 200.
    const KernelE2EChain first = MakeTimedChain({}, 1, 77);
    const KernelE2EChain second = MakeTimedChain({.launchStart = 240, .launchEnd = 300}, 11, 77);
    const auto rows = GroupChains({first, second});
    // Stops the test here if grouping failed, before rows[0] is read.
    ASSERT_EQ(rows.size(), 1u);
    const KernelE2EChain& group = rows[0];

    const KernelE2EChainClassifier classifier;
    const KernelE2EChainMetrics m = classifier.EvaluateChain(group);
    EXPECT_EQ(m.id, "3:VRAX_API:77");
    EXPECT_EQ(m.opName, "<built-in method run>");
    EXPECT_TRUE(m.isParent);
    ExpectTimes(m, {50, 60, 10, 10, 50 + 120, 30 + 60, 200}, "group");
    // Two launches have no single start or end, so the row holds 0.
    EXPECT_EQ(m.launchStartNs, 0u);
    EXPECT_EQ(m.launchEndNs, 0u);
    EXPECT_EQ(m.status, "normal");

    const KernelE2EChainMetrics member = classifier.EvaluateChain(group.children[1]);
    EXPECT_EQ(member.parentKey, "3:VRAX_API:77");
    EXPECT_EQ(member.id, "3:HARDWARE:17");
    EXPECT_EQ(member.opName, "AddKernel");  // members of an API-call group show their kernel
    ExpectTimes(member, {{}, {}, {}, {}, 120, 60, 200}, "member");
    EXPECT_EQ(member.enqueueStartNs, 160u);  // timestamps stay
    EXPECT_EQ(member.status, "normal");
}

// Incomplete outranks fallback, and fallback outranks normal. The stronger status sits between
// weaker ones, so a merge that just kept the first or the last member would fail.
TEST(KernelE2EChainClassifierTest, GroupStatusMergesMembersInOrder)
{
    struct Case {
        const char* what;
        std::vector<StageTimes> members;
        const char* status;
        const char* diagnostic;
    };
    StageTimes fallback;
    fallback.launchStart.reset();
    fallback.launchEnd.reset();
    StageTimes disordered;
    disordered.enqueueStart = 90;
    const std::vector<Case> cases = {
        {"normal, fallback, normal", {{}, fallback, {}}, "fallback", FALLBACK_TEXT},
        {"fallback, incomplete, fallback", {fallback, disordered, fallback}, "incomplete",
         "non-monotonic timestamps"},
        {"all normal", {{}, {}}, "normal", ""},
    };
    const KernelE2EChainClassifier classifier;
    for (const Case& c : cases) {
        std::vector<KernelE2EChain> chains;
        for (size_t i = 0; i < c.members.size(); ++i) {
            // A chain uses ids from id to id + 6, so steps of 10 keep the events of different
            // members apart (10 to 16, then 20 to 26).
            chains.push_back(MakeTimedChain(c.members[i], 10 * (i + 1), 77));
        }
        const auto rows = GroupChains(chains);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const KernelE2EChainMetrics m = classifier.EvaluateChain(rows[0]);
        EXPECT_EQ(m.status, c.status) << c.what;
        EXPECT_EQ(m.diagnostic, c.diagnostic) << c.what;
    }

    // The first incomplete member decides: a later one's text does not replace it.
    KernelE2EChain missing = MakeTimedChain({}, 20, 77);
    missing.pythonCall.reset();
    missing.reason = "missing python call";
    // The leading fallback member has a text of its own, which the first incomplete member must
    // replace.
    const auto rows = GroupChains(
        {MakeTimedChain(fallback, 10, 77), MakeTimedChain(disordered, 30, 77), missing});
    EXPECT_EQ(classifier.EvaluateChain(rows[0]).diagnostic, "non-monotonic timestamps");
}

// Python call 1 leads to API call 77 with two launches and to a chain of its own: three
// leaves, each adding its own enqueue and queue time.
TEST(KernelE2EChainClassifierTest, PythonCallGroupSumsOverEveryLeaf)
{
    KernelE2EChain a = MakeTimedChain({}, 1, 77);
    KernelE2EChain b = MakeTimedChain({.launchStart = 240, .launchEnd = 300}, 11, 77);
    KernelE2EChain c = MakeTimedChain({.enqueueStart = 155, .enqueueEnd = 175, .dequeueStart = 195,
                                       .dequeueEnd = 205, .launchStart = 210, .launchEnd = 400},
                                      21, 88);
    // Without this the calls would have ids 1, 11 and 21, and nothing would join c to the other
    // two.
    for (KernelE2EChain* chain : {&b, &c}) {
        chain->pythonCall = a.pythonCall;  // one Python call
    }
    const auto rows = GroupChains({a, b, c});
    ASSERT_EQ(rows.size(), 1u);
    const KernelE2EChain& group = rows[0];
    // The checks below take children[0] as the group of a and b and children[1] as c, so this
    // shape must hold first.
    ASSERT_EQ(group.children.size(), 2u);
    ASSERT_TRUE(group.children[0].isParent);

    const KernelE2EChainClassifier classifier;
    // The nested row shows an enqueue time of 10 for a and b together, yet this group gets 40, not
    // 30: it adds up the leaves, not the rows beneath it.
    const KernelE2EChainMetrics m = classifier.EvaluateChain(group);
    EXPECT_EQ(m.id, "3:PYTHON_CALL:1");
    EXPECT_EQ(m.opName, "<built-in method run>");
    // enqueue 10 + 10 + 20, queue 10 + 10 + 20, pipeline 50 + 120 + 205, launch 30 + 60 + 190,
    // prepare to the earliest enqueue (155), end to end the largest (300).
    ExpectTimes(m, {50, 55, 40, 40, 375, 280, 300}, "python-call group");
    EXPECT_EQ(m.enqueueStartNs, 0u);
    EXPECT_EQ(m.dequeueStartNs, 0u);
    EXPECT_EQ(m.status, "normal");

    // The nested API-call group row, asked for itself, evaluates as an API-call group.
    const KernelE2EChainMetrics nested = classifier.EvaluateChain(group.children[0]);
    EXPECT_EQ(nested.parentKey, "3:PYTHON_CALL:1");
    EXPECT_EQ(nested.id, "3:VRAX_API:77");
    EXPECT_EQ(nested.opName, "aten::add");  // operator name inside a Python-call group
    ExpectTimes(nested, {50, 60, 10, 10, 170, 90, 200}, "nested group");

    // A plain member of a Python-call group keeps all its times and shows its operator.
    const KernelE2EChainMetrics plain = classifier.EvaluateChain(group.children[1]);
    EXPECT_EQ(plain.opName, "aten::add");
    // These host times belong to this chain alone, enqueue 175 - 155 = 20 and queue 195 - 175 =
    // 20, so they are not left empty as for a member of an API-call group.
    ExpectTimes(plain, {50, 55, 20, 20, 205, 190, 300}, "plain member");
}

// The group's own Python call still gives 150 - 100 = 50, while sums with nothing to add stay
// empty instead of becoming 0.
TEST(KernelE2EChainClassifierTest, GroupWithoutMembersIsNormal)
{
    KernelE2EChain group;
    group.isParent = true;
    group.pythonCall = MakeEvent(Stage::PYTHON_CALL, 1, 100, 150, "call");
    const KernelE2EChainClassifier classifier;
    const KernelE2EChainMetrics m = classifier.EvaluateChain(group);
    EXPECT_EQ(m.status, "normal");
    EXPECT_EQ(m.diagnostic, "");
    ExpectTimes(m, {50, {}, {}, {}, {}, {}, {}}, "no members");
}

// Once GetChainMetrics has run, changes to the chain's events no longer reach its result, so the
// events must be final by then.
TEST(KernelE2EChainClassifierTest, MetricsAreEvaluatedOnceAndTravelWithCopies)
{
    const KernelE2EChainClassifier classifier;
    KernelE2EChain chain = MakeTimedChain({});
    // Copied before the first evaluation, so it carries no stored result and can be evaluated
    // afresh below.
    const KernelE2EChain copyBefore = chain;

    EXPECT_EQ(classifier.GetChainMetrics(chain).status, "normal");
    chain.launch.reset();  // a second evaluation would say "fallback"
    EXPECT_EQ(classifier.GetChainMetrics(chain).status, "normal");
    // The returned reference is to the object stored in the chain, so it must not outlive that
    // chain.
    EXPECT_EQ(&classifier.GetChainMetrics(chain), &*chain.metrics);

    // The launch is already gone from `chain`, so "normal" can only come from the copied result.
    KernelE2EChain copyAfter = chain;
    EXPECT_EQ(classifier.GetChainMetrics(copyAfter).status, "normal");

    KernelE2EChain evaluatesItself = copyBefore;
    evaluatesItself.launch.reset();
    EXPECT_EQ(classifier.GetChainMetrics(evaluatesItself).status, "fallback");

    // A group ignores what its members have stored.
    KernelE2EChain member = MakeTimedChain({}, 1, 77);
    classifier.GetChainMetrics(member);
    // Plants a status that evaluating this chain would not give. The group must still come out
    // normal, computed from the events, while the child row returns the planted value that
    // travelled through GroupChains.
    member.metrics->status = "incomplete";
    auto rows = GroupChains({member, MakeTimedChain({}, 11, 77)});
    EXPECT_EQ(classifier.GetChainMetrics(rows[0]).status, "normal");
    EXPECT_EQ(classifier.GetChainMetrics(rows[0].children[0]).status, "incomplete");
}

}  // namespace
}  // namespace Vorn::Test
