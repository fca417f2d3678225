/*
 * Checks how chains fold into rows: first those sharing an API call, then the resulting rows
 * sharing a Python call. Most tests feed small hand-made chains to GroupChains and look at
 * positions, parent keys and the stages a group row carries. One runs KernelE2EChainBuilder on a
 * fake repository to see what repeated zero ids do. The last compares the index-based PlanGroups
 * with GroupedByIdMaps, a simple map-based reference, over many input orders, using PlanText to
 * make both plans comparable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/KernelE2EChainClassifier.h"
#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"

namespace Vorn::Test {
namespace {

namespace Stage = Module::Timeline::KernelE2EStage;
using Module::Timeline::KernelE2EChainBuilder;
using Module::Timeline::KernelE2ERowPlan;

// A chain through API call `apiId` (none when 0) under Python call `callId` (none when 0),
// with its own launch and task.
KernelE2EChain MakeChain(uint64_t apiId, uint64_t callId, uint64_t launchId, const char* pathType = "BRQOP")
{
    // Ids of the other stages are offsets of the given ones, so a test can tell whose stage it
    // sees: call 1 has enqueue 101, API call 7 has dequeue 207, launch 11 has task 1011.
    KernelE2EChain chain;
    chain.pathType = pathType;
    // Zero stands for absent here, so this helper cannot make an event whose id is 0; ChainOf can.
    if (callId != 0) {
        chain.pythonCall = MakeEvent(Stage::PYTHON_CALL, callId, 0, 1000, "<built-in method run>", 1);
        chain.enqueue = MakeEvent(Stage::ENQUEUE, callId + 100, 20, 30, "Enqueue", 1);
    }
    if (apiId != 0) {
        chain.dequeue = MakeEvent(Stage::DEQUEUE, apiId + 200, 100, 500, "Dequeue", 2);
        chain.vraxApi = MakeEvent(Stage::VRAX_API, apiId, 150, 400, "brqopCompileAndExecute", 2);
    }
    chain.launch = MakeEvent(Stage::LAUNCH, launchId, 200, 250, "launch", 2);
    chain.hardwareTask = MakeEvent(Stage::HARDWARE, launchId + 1000, 500, 600, "AddKernel");
    // A recognisable reason, to show that members keep theirs while the group row starts with an
    // empty one.
    chain.reason = "kept";
    return chain;
}

// Reads only the top level of the rows given. A group row has no launch and shows as 0, so the
// result also tells groups from plain chains.
std::vector<uint64_t> LaunchIds(const std::vector<KernelE2EChain>& rows)
{
    std::vector<uint64_t> ids;
    for (const KernelE2EChain& row : rows) {
        ids.push_back(row.launch ? row.launch->id : 0);
    }
    return ids;
}

TEST(KernelE2EGroupChainsTest, EmptyInputGivesEmptyOutput)
{
    EXPECT_TRUE(GroupChains({}).empty());
}

TEST(KernelE2EGroupChainsTest, ChainsSharingAnApiCallFoldIntoOneRow)
{
    // Three launches of API call 7 (each under its own Python call), and a chain of its own.
    std::vector<KernelE2EChain> input = {MakeChain(7, 1, 11), MakeChain(9, 2, 12), MakeChain(7, 3, 13),
                                         MakeChain(7, 4, 14)};
    // The event is copied, changed and put back, since events held by chains are shared and not
    // edited in place. Only this member loses its source id.
    KernelE2EStageEvent unsourced = *input[2].vraxApi;
    unsourced.sourceId = "";
    input[2].vraxApi = unsourced;

    const auto rows = GroupChains(input);
    ASSERT_EQ(rows.size(), 2u);

    // The group takes the place of its first member, launch 11, so the chain with launch 12 that
    // came between the members moves behind it.
    const KernelE2EChain& group = rows[0];
    EXPECT_TRUE(group.isParent);
    EXPECT_EQ(group.pathType, "BRQOP");
    EXPECT_EQ(group.parentKey, "");
    // Grouping does not evaluate: the row still has the default status and no metrics until a
    // classifier looks at it.
    EXPECT_EQ(group.status, "incomplete");
    EXPECT_EQ(group.reason, "");
    EXPECT_FALSE(group.metrics);
    EXPECT_EQ(group.vraxApi->id, 7u);
    EXPECT_EQ(group.pythonCall->id, 1u);  // the first member's host stages
    EXPECT_EQ(group.enqueue->id, 101u);
    EXPECT_EQ(group.dequeue->id, 207u);
    // Launch and task differ from member to member, so the group row has neither and they stay on
    // the children.
    EXPECT_FALSE(group.launch);
    EXPECT_FALSE(group.hardwareTask);
    EXPECT_EQ(LaunchIds(group.children), (std::vector<uint64_t>{11, 13, 14}));
    EXPECT_EQ(group.children[0].parentKey, "3:VRAX_API:7");
    // The key is built from the member's own event as source, stage and id, with "unknown" for an
    // empty source. The missing source does not keep the chain out of the group, as grouping goes
    // by id.
    EXPECT_EQ(group.children[1].parentKey, "unknown:VRAX_API:7");
    EXPECT_EQ(group.children[2].parentKey, "3:VRAX_API:7");
    for (const KernelE2EChain& member : group.children) {
        EXPECT_FALSE(member.isParent);
        EXPECT_EQ(member.reason, "kept");
        EXPECT_TRUE(member.hardwareTask);
    }

    const KernelE2EChain& single = rows[1];
    EXPECT_FALSE(single.isParent);
    EXPECT_EQ(single.parentKey, "");
    EXPECT_EQ(single.launch->id, 12u);
}

TEST(KernelE2EGroupChainsTest, ApiCallGroupsUnderOnePythonCallBecomeAGroupOfGroups)
{
    // Python call 1 leads to API calls 7 (two launches) and 8 (two launches) and a chain of
    // its own through API call 9; Python call 2 stands alone.
    const std::vector<KernelE2EChain> input = {MakeChain(7, 1, 11), MakeChain(8, 1, 21), MakeChain(7, 1, 12),
                                               MakeChain(5, 2, 31), MakeChain(8, 1, 22), MakeChain(9, 1, 41)};

    // The API level turns the six chains into four rows: group 7 (launches 11, 12), group 8 (21,
    // 22), chain 31 and chain 41. The Python level then joins the three rows of call 1 and leaves
    // chain 31, the only one of call 2, as it is.
    const auto rows = GroupChains(input);
    ASSERT_EQ(rows.size(), 2u);

    const KernelE2EChain& callGroup = rows[0];
    EXPECT_TRUE(callGroup.isParent);
    EXPECT_EQ(callGroup.pythonCall->id, 1u);
    // Rows under one Python call can have different API calls, so this level carries the Python
    // call alone, unlike an API call group, which also shows enqueue, dequeue and API call.
    EXPECT_FALSE(callGroup.enqueue);
    EXPECT_FALSE(callGroup.dequeue);
    EXPECT_FALSE(callGroup.vraxApi);
    EXPECT_EQ(callGroup.parentKey, "");
    ASSERT_EQ(callGroup.children.size(), 3u);
    const std::vector<uint64_t> apiIds = {7, 8, 9};
    for (size_t i = 0; i < apiIds.size(); ++i) {
        EXPECT_EQ(callGroup.children[i].vraxApi->id, apiIds[i]);
        // Each child names its direct parent: the API call groups point to the Python call, and
        // their own members, checked below, to the API call.
        EXPECT_EQ(callGroup.children[i].parentKey, "3:PYTHON_CALL:1");
    }
    EXPECT_TRUE(callGroup.children[0].isParent);
    EXPECT_EQ(LaunchIds(callGroup.children[0].children), (std::vector<uint64_t>{11, 12}));
    EXPECT_EQ(callGroup.children[0].children[0].parentKey, "3:VRAX_API:7");
    EXPECT_TRUE(callGroup.children[1].isParent);
    EXPECT_EQ(LaunchIds(callGroup.children[1].children), (std::vector<uint64_t>{21, 22}));
    // API call 9 has a single launch, so no group of one is made; the chain itself becomes a child
    // beside the two groups.
    EXPECT_FALSE(callGroup.children[2].isParent);
    EXPECT_EQ(callGroup.children[2].launch->id, 41u);

    EXPECT_FALSE(rows[1].isParent);
    EXPECT_EQ(rows[1].launch->id, 31u);
}

// The path type is not part of the grouping key, so chains of different types can share a row. The
// row shows the first member's type and each member keeps its own.
TEST(KernelE2EGroupChainsTest, GroupRowTakesTheFirstMembersPathType)
{
    const std::vector<KernelE2EChain> input = {MakeChain(0, 0, 10, "BRQNN"), MakeChain(7, 1, 11, "BRQNN"),
                                               MakeChain(7, 2, 12, "BRQOP")};
    const auto rows = GroupChains(input);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].pathType, "BRQNN");
    EXPECT_EQ(rows[1].children[1].pathType, "BRQOP");

    // Without API calls the API level does nothing, and the same rule is seen on a group made at
    // the Python level.
    const std::vector<KernelE2EChain> byCall = {MakeChain(0, 1, 11, "BRQOP"), MakeChain(0, 1, 12, "BRQNN")};
    EXPECT_EQ(GroupChains(byCall)[0].pathType, "BRQOP");
}

// An absent id must not count as a shared one: otherwise these three chains would fold into a
// single row.
TEST(KernelE2EGroupChainsTest, ChainsWithoutApiCallAndPythonCallStayPlain)
{
    // Operator-library chains whose launch was not found have neither.
    const std::vector<KernelE2EChain> input = {MakeChain(0, 0, 11, "BRQNN"), MakeChain(0, 0, 12, "BRQNN"),
                                               MakeChain(0, 0, 13, "BRQNN")};
    const auto rows = GroupChains(input);
    EXPECT_EQ(LaunchIds(rows), (std::vector<uint64_t>{11, 12, 13}));
    for (const KernelE2EChain& row : rows) {
        EXPECT_FALSE(row.isParent);
        EXPECT_EQ(row.parentKey, "");
    }
}

// A profiler API call or launch without connection id (NULL) comes with id 0. Grouping and
// the flow maps compare ids only, so unrelated calls without one meet in one group row with
// the first call's host stages on top, and launches without one share the first one's task.
TEST(KernelE2EGroupChainsTest, EventsWithoutConnectionIdShareOneGroupRowAndTask)
{
    FakeKernelE2ERepo repo;
    // Slot 0 uses times from 0 and row ids from 10, slot 1 times from 10000 and row ids from 20.
    // Only the API call and the launch have the same id, 0, in both.
    for (uint64_t slot = 0; slot < 2; ++slot) {
        const uint64_t t = slot * 10000;
        const uint64_t rowId = 10 * (slot + 1);
        // The enqueues last 10 and 60 units (20 to 30, and 10020 to 10080), so a duration tells
        // which call it came from.
        const auto enqueue = MakeEvent(Stage::ENQUEUE, rowId + 2, t + 20, t + 30 + slot * 50, "Enqueue", 1);
        const auto dequeue = MakeEvent(Stage::DEQUEUE, rowId + 3, t + 100, t + 500, "Dequeue", 2);
        const auto launch = MakeEvent(Stage::LAUNCH, 0, t + 200, t + 250, "launch", 2);
        const auto task = MakeEvent(Stage::HARDWARE, 90 + slot, t + 600, t + 700, "AddKernel");
        repo.pythonEvents.push_back(MakeEvent(Stage::PYTHON_CALL, rowId, t, t + 1000, "<built-in method run>", 1));
        repo.pythonEvents.insert(repo.pythonEvents.end(), {enqueue, dequeue});
        repo.apiEvents.push_back(MakeEvent(Stage::VRAX_API, 0, t + 150, t + 400, "brqopCompileAndExecute", 2));
        repo.apiEvents.push_back(launch);
        repo.hardwareTasks.push_back(task);
        repo.flows.push_back(MakeFlow(Module::Timeline::KernelE2EFlowCategory::ASYNC_TASK_QUEUE, enqueue, dequeue));
        // Both flows start at launch id 0 but lead to tasks 90 and 91. A lookup by launch id alone
        // cannot tell them apart.
        repo.flows.push_back(MakeFlow(Module::Timeline::KernelE2EFlowCategory::HOST_TO_DEVICE, launch, task));
    }
    KernelE2EChainBuilder builder(std::make_unique<FakeKernelE2ERepo>(std::move(repo)));
    const auto chains = builder.BuildChains({TEST_RANK, 0, 0});
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[1].pythonCall->id, 20u);  // each call finds its own host side
    EXPECT_EQ(chains[1].hardwareTask->id, 90u);  // but the first id-0 launch's task

    const auto rows = GroupChains(chains);
    // Both API calls have id 0, so the chains fold at the API level although their Python calls,
    // 10 and 20, differ.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isParent);
    EXPECT_EQ(rows[0].pythonCall->id, 10u);
    ASSERT_EQ(rows[0].children.size(), 2u);
    EXPECT_EQ(rows[0].children[1].parentKey, "3:VRAX_API:0");

    const Module::Timeline::KernelE2EChainClassifier classifier;
    const auto group = classifier.EvaluateChain(rows[0]);
    EXPECT_EQ(group.id, "3:VRAX_API:0");
    EXPECT_EQ(group.enqueueTime, std::optional<uint64_t>(10));  // the first call's; the second's 60 is gone
    EXPECT_EQ(group.endToEndTime, std::optional<uint64_t>(250));
    const auto second = classifier.EvaluateChain(rows[0].children[1]);
    EXPECT_FALSE(second.enqueueTime);
    EXPECT_FALSE(second.prepareTime);
}

// One level of grouping as maps of event ids made it, kept as the reference.
std::vector<KernelE2ERowPlan> GroupedByIdMaps(std::vector<KernelE2ERowPlan> rows,
                                              const std::vector<std::optional<uint64_t>>& ids,
                                              KernelE2ERowPlan::Kind kind)
{
    // Counting comes first, so that the second pass knows at an id's first row whether a group is
    // needed and can put it in that place.
    std::unordered_map<uint64_t, uint32_t> counts;
    for (const auto& row : rows) {
        // The ids are looked up by chain index, not by the row's place, so the rows may come in
        // any order. For a group row this is its first member's chain.
        if (ids[row.chain]) {
            ++counts[*ids[row.chain]];
        }
    }
    std::vector<KernelE2ERowPlan> grouped;
    std::unordered_map<uint64_t, size_t> positions;
    for (auto& row : rows) {
        const auto& id = ids[row.chain];
        if (!id || counts.at(*id) < 2) {
            grouped.push_back(std::move(row));
            continue;
        }
        // The position is stored only for a new id, and is the index the group is about to be
        // pushed at. With ids 7, 9, 7 the first row opens a group at 0, the second stays plain at
        // 1, and the third finds position 0 and becomes a member.
        const auto [position, isFirst] = positions.try_emplace(*id, grouped.size());
        if (isFirst) {
            KernelE2ERowPlan group;
            group.kind = kind;
            // The group stands for its first member's chain. The next level reads this chain's
            // Python call id, so it decides which Python call the whole group goes under.
            group.chain = row.chain;
            grouped.push_back(std::move(group));
        }
        grouped[position->second].members.push_back(std::move(row));
    }
    return grouped;
}

// A plan as text: kind, chain, and its members in brackets.
std::string PlanText(const std::vector<KernelE2ERowPlan>& rows)
{
    // Recursive, so nested groups show as nested brackets. The space after each row keeps chains 1
    // and 2 from reading like chain 12.
    std::string text;
    for (const auto& row : rows) {
        text += std::to_string(static_cast<int>(row.kind)) + ":" + std::to_string(row.chain);
        if (!row.members.empty()) {
            text += "[" + PlanText(row.members) + "]";
        }
        text += " ";
    }
    return text;
}

// A chain with the API call and Python call of those ids, each left out when absent.
KernelE2EChain ChainOf(std::optional<uint64_t> apiId, std::optional<uint64_t> callId)
{
    // Optional ids rather than zero for absent, so that a real id 0 can be told from a missing
    // call.
    KernelE2EChain chain;
    if (apiId) {
        chain.vraxApi = MakeEvent(Stage::VRAX_API, *apiId, 150, 400, "brqopCompileAndExecute", 2);
    }
    if (callId) {
        chain.pythonCall = MakeEvent(Stage::PYTHON_CALL, *callId, 0, 1000, "<built-in method run>", 1);
    }
    return chain;
}

TEST(KernelE2EGroupChainsTest, PlansGroupAsMapsOfEventIdsGroupedThem)
{
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    const std::optional<uint64_t> none;
    // Absent calls, the ids 0 and 2^64 - 1, an id used at both levels, an API call whose
    // chains lie under different Python calls, groups of one and a Python call over groups
    // and plain chains alike.
    const std::vector<std::pair<std::optional<uint64_t>, std::optional<uint64_t>>> calls{
        {7, 1},    {7, 1},    {9, 1},     {none, 1},  {0, 2},    {0, 3},     {most, most}, {most, 4},
        {5, 5},    {5, 5},    {6, 5},     {none, none}, {none, none}, {8, none}, {8, none}, {3, 0},
        {4, 0},    {4, 6},    {most, 0},  {11, 7},   {12, 8},    {12, 8},    {13, 7}};
    std::vector<KernelE2EChain> chains;
    std::vector<std::optional<uint64_t>> apiIds;
    std::vector<std::optional<uint64_t>> callIds;
    for (const auto& [api, call] : calls) {
        chains.push_back(ChainOf(api, call));
        apiIds.push_back(api);
        callIds.push_back(call);
    }
    // Keys are made once, for the chains in their original order; each round changes only the
    // order in which PlanGroups visits them.
    const auto keys = KernelE2EChainBuilder::GroupKeysOf(chains);
    std::vector<uint32_t> order(chains.size());
    std::iota(order.begin(), order.end(), 0u);
    // A fixed seed, so a failing round comes back on the next run with the same library.
    std::mt19937 random(46);
    // Order changes the plan, not just the positions. Chains 16 and 17 share API call 4 under
    // Python calls 0 and 6: if 16 comes first, their group joins chain 15 under call 0; if 17
    // does, it carries call 6 and stays out of that group.
    for (int round = 0; round < 30; ++round) {
        // Made anew in each round because the reference moves the rows out. Round 0 runs in the
        // original order, as shuffling comes last.
        std::vector<KernelE2ERowPlan> rows(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            rows[i].chain = order[i];
        }
        // The inner call groups by API call and the outer one groups its rows by Python call.
        // Swapping them would nest the levels the other way round.
        const auto expected =
            GroupedByIdMaps(GroupedByIdMaps(std::move(rows), apiIds, KernelE2ERowPlan::Kind::API_CALL_GROUP), callIds,
                            KernelE2ERowPlan::Kind::PYTHON_CALL_GROUP);
        ASSERT_EQ(PlanText(KernelE2EChainBuilder::PlanGroups(keys, order)), PlanText(expected)) << "round " << round;
        std::shuffle(order.begin(), order.end(), random);
    }
}

}  // namespace
}  // namespace Vorn::Test
