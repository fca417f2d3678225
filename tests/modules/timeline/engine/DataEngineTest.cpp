// The data engine: assembly check, repository and capability lookup, sorts and flow merge.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/engine/DataEngine.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::LogCapture;

// A base repository whose answers the test sets.
class BasicRepo : public IBaseSliceRepo {
public:
    // Appends to `out` and keeps what is there, which lets the sort test see how the engine treats
    // entries the caller already had.
    void QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>& out) override
    {
        out.insert(out.end(), simple.begin(), simple.end());
    }
    // Answers one slice per requested id, in request order, with the other fields at their
    // defaults. The size of the result therefore equals the number of ids.
    void QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>& ids, std::vector<CompeteSlice>& out) override
    {
        for (uint64_t id : ids) {
            CompeteSlice slice;
            slice.id = id;
            out.push_back(slice);
        }
    }
    // Succeeds for any query. The name "detail" tells this answer apart from the "found" that the
    // time point lookup of FullRepo gives.
    bool QuerySliceDetail(const SliceQuery&, CompeteSlice& out) override
    {
        out.name = "detail";
        return true;
    }

    // Also the source for the category and range query of FullRepo, so one assignment sets both
    // answers.
    std::vector<SimpleSlice> simple;
};

// Every capability, each call counted.
class FullRepo : public BasicRepo,
                 public IPythonFuncSlice,
                 public ITextSlice,
                 public IFindSliceByTimepointAndName,
                 public IFindSliceByNameList,
                 public FlowRepoInterface,
                 public SimulationSliceRepoInterface {
public:
    // The fixed answers in this class are markers: a 7 or a 4 in a result shows that the engine
    // reached this repository and passed its answer on.
    void QuerySliceIds(const SliceQuery&, std::vector<uint64_t>& out) override { out.push_back(7); }
    // The list is filled before the answer is returned, so even a false answer leaves entries
    // behind. The sort test needs this to tell a sorted list from an untouched one.
    bool QuerySliceByCatAndRange(const SliceQuery&, std::vector<SimpleSlice>& out) override
    {
        out.insert(out.end(), simple.begin(), simple.end());
        return catAndRangeAnswer;
    }
    uint64_t QueryPythonFunction(const SliceQuery&) override { return 4; }
    void QueryCompeteSliceByRange(const SliceQuery&, std::vector<CompeteSlice>& out) override { out.emplace_back(); }
    void QueryThreadInfo(const ThreadInfoQuery&, ThreadInfoMap& out) override { out[1] = {"p", "t"}; }
    bool FindSliceByTimepointAndName(const SliceQuery&, CompeteSlice& out) override
    {
        out.name = "found";
        return true;
    }
    bool FindSliceByNameList(const NameListQuery&, std::vector<CompeteSlice>& out) override
    {
        out.emplace_back();
        return true;
    }
    // May append nothing, when `flows` is empty, and the call is still counted. That separates
    // "asked and found nothing" from "not asked".
    void QueryFlowPoint(const FlowQuery&, std::vector<FlowPoint>& out) override
    {
        ++flowCalls;
        out.insert(out.end(), flows.begin(), flows.end());
    }
    // Appends one default point whatever `flows` holds, as does the query by flow id, so the
    // number of points equals the number of calls that got through.
    void QueryFlowPointByRange(const FlowQuery&, std::vector<FlowPoint>& out) override
    {
        ++flowCalls;
        out.emplace_back();
    }
    void QueryFlowPointByFlowId(const FlowQuery&, std::vector<FlowPoint>& out) override
    {
        ++flowCalls;
        out.emplace_back();
    }
    void QuerySliceFlag(const SliceQuery&, std::vector<CompeteSlice>& out) override { out.emplace_back(); }

    bool catAndRangeAnswer = true;
    std::vector<FlowPoint> flows;
    // Raised by the three flow point queries alone; calls to the other capabilities leave it
    // unchanged.
    int flowCalls = 0;
};

// Stands in for the real factory with maps the test fills. A key that is not registered gives a
// null repository, which is the case the engine has to handle, and the lookups are recorded so
// that a test can see which keys were asked for.
class FakeFactory : public RepositoryFactoryInterface {
public:
    std::shared_ptr<IBaseSliceRepo> GetSliceRepo(int32_t key) const override
    {
        // Counted before the search, so a lookup that finds nothing shows up too.
        ++sliceLookups;
        const auto found = slices.find(key);
        return found == slices.end() ? nullptr : found->second;
    }
    std::shared_ptr<SimulationSliceRepoInterface> GetSimulationSliceRepo(int32_t key) const override
    {
        // The key is recorded but does not influence the answer. A wrong key would still return
        // the repository, so a test has to check simulationKeys to notice it.
        simulationKeys.push_back(key);
        return simulation;
    }
    std::shared_ptr<FlowRepoInterface> GetFlowRepo(int32_t key) const override
    {
        const auto found = flows.find(key);
        return found == flows.end() ? nullptr : found->second;
    }

    std::unordered_map<int32_t, std::shared_ptr<IBaseSliceRepo>> slices;
    std::unordered_map<int32_t, std::shared_ptr<FlowRepoInterface>> flows;
    std::shared_ptr<SimulationSliceRepoInterface> simulation;
    // Mutable because the lookups are const in the interface but must leave a trace.
    mutable int sliceLookups = 0;
    mutable std::vector<int32_t> simulationKeys;
};

// Sets just the meta type, the field that selects the repository; the fakes ignore the rest of the
// query.
SliceQuery QueryOf(int32_t metaType)
{
    SliceQuery query;
    query.metaType = metaType;
    return query;
}

FlowQuery FlowQueryOf(int32_t metaType)
{
    FlowQuery query;
    query.metaType = metaType;
    return query;
}

// The other fields keep their defaults, so two points made with the same id compare equal.
FlowPoint PointWithId(uint64_t id)
{
    FlowPoint point;
    point.id = id;
    return point;
}

// Without a factory each query must log one warning and return its empty result: nothing, false or
// 0. The outputs start non-empty, because with empty ones a query that cleared its list would go
// unnoticed.
TEST(DataEngineTest, AnUnassembledEngineWarnsAndLeavesEveryOutputUntouched)
{
    DataEngine engine;
    std::vector<SimpleSlice> simple{SimpleSlice{9, 1, 2, 0, "kept"}};
    std::vector<CompeteSlice> compete(1);
    CompeteSlice detail;
    detail.name = "kept";
    std::vector<uint64_t> ids{5};
    ThreadInfoMap threads{{3, {"p", "t"}}};
    std::vector<FlowPoint> points{PointWithId(2)};
    const SliceQuery query = QueryOf(27);
    const FlowQuery flowQuery = FlowQueryOf(27);

    struct Case {
        std::string warning;
        std::function<bool()> call;  // false when the result is not the empty one
    };
    // The comma operator lets queries without a return value yield true, so their check rests on
    // the log and on the outputs compared after the loop. Queries with a result return whether it
    // is the empty one. The expected texts are exact, including the different wording for the name
    // list.
    const std::vector<Case> cases{
        {"Failed to query simple slice.Data engine not assembly",
         [&] { return engine.QuerySimpleSlice(query, simple), true; }},
        {"Failed to query compete slice.Data engine not assembly",
         [&] { return engine.QueryCompeteSlice(query, {1}, compete), true; }},
        {"Failed to query slice detail.Data engine not assembly",
         [&] { return !engine.QuerySliceDetail(query, detail); }},
        {"Failed to query slice ids.Data engine not assembly", [&] { return engine.QuerySliceIds(query, ids), true; }},
        {"Failed to query slice by cat and range.Data engine not assembly",
         [&] { return !engine.QuerySliceByCatAndRange(query, simple); }},
        {"Failed to query python function.Data engine not assembly",
         [&] { return engine.QueryPythonFunction(query) == 0; }},
        {"Failed to query compete slice by range.Data engine not assembly",
         [&] { return engine.QueryCompeteSliceByRange(query, compete), true; }},
        {"Failed to query thread info.Data engine not assembly",
         [&] { return engine.QueryThreadInfo(ThreadInfoQuery{"f", 27}, threads), true; }},
        {"Failed to query slice by time point.Data engine not assembly",
         [&] { return !engine.FindSliceByTimepointAndName(query, detail); }},
        {"Failed to query slice by name list.The data engine is not assembled.",
         [&] { return !engine.FindSliceByNameList(NameListQuery{}, compete); }},
        {"Failed to query flow point.Data engine not assembly",
         [&] { return engine.QueryFlowPoint(flowQuery, points), true; }},
        {"Failed to query flow point by range.Data engine not assembly",
         [&] { return engine.QueryFlowPointByRange(flowQuery, points), true; }},
        {"Failed to query flow point by flow id.Data engine not assembly",
         [&] { return engine.QueryFlowPointByFlowId(flowQuery, points), true; }},
        {"Failed to query slice flag.Data engine not assembly",
         [&] { return engine.QuerySliceFlag(query, compete), true; }},
    };
    for (const Case& testCase : cases) {
        // A new capture per case limits the records to the call under test, so the size of 1 holds
        // for each query separately.
        LogCapture log;
        EXPECT_TRUE(testCase.call()) << testCase.warning;
        // Fatal, because the next two lines read the first record.
        ASSERT_EQ(log.Records().size(), 1U) << testCase.warning;
        EXPECT_EQ(log.Records()[0].level, Vorn::LogLevel::WARN);
        EXPECT_EQ(log.Records()[0].message, testCase.warning);
    }
    // Several cases share an output, such as `simple` for both slice queries, so one comparison
    // after the loop covers them all.
    EXPECT_EQ(simple, (std::vector<SimpleSlice>{SimpleSlice{9, 1, 2, 0, "kept"}}));
    EXPECT_EQ(compete.size(), 1U);
    EXPECT_EQ(detail.name, "kept");
    EXPECT_EQ(ids, std::vector<uint64_t>{5});
    EXPECT_EQ(threads.size(), 1U);
    EXPECT_EQ(points, std::vector<FlowPoint>{PointWithId(2)});
}

// Two gaps are covered: no repository under the key (6, and 29 for flows) and a repository that
// lacks the requested capability (0). Both must stay silent, in contrast to the missing factory,
// which warns.
TEST(DataEngineTest, AMissingRepositoryOrCapabilityGivesAnEmptyResultWithoutALog)
{
    auto factory = std::make_shared<FakeFactory>();
    factory->slices[0] = std::make_shared<BasicRepo>();  // no capability beyond the base
    DataEngine engine;
    engine.SetRepositoryFactory(factory);
    LogCapture log;

    std::vector<SimpleSlice> simple;
    engine.QuerySimpleSlice(QueryOf(6), simple);
    CompeteSlice detail;
    EXPECT_FALSE(engine.QuerySliceDetail(QueryOf(6), detail));
    // The repository under 0 is found here but does not implement the Python function interface,
    // so the engine falls back to 0.
    EXPECT_EQ(engine.QueryPythonFunction(QueryOf(0)), 0U);
    EXPECT_FALSE(engine.QuerySliceByCatAndRange(QueryOf(0), simple));
    std::vector<CompeteSlice> compete;
    NameListQuery names;
    names.names = {"a"};
    names.metaType = 0;
    EXPECT_FALSE(engine.FindSliceByNameList(names, compete));
    engine.QueryCompeteSliceByRange(QueryOf(0), compete);
    std::vector<FlowPoint> points;
    engine.QueryFlowPoint(FlowQueryOf(0), points);
    engine.QueryFlowPointByRange(FlowQueryOf(29), points);
    // The factory's simulation repository was left null, so this covers a missing repository on
    // that path too.
    engine.QuerySliceFlag(QueryOf(0), compete);

    EXPECT_TRUE(simple.empty());
    EXPECT_TRUE(compete.empty());
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(log.Records().empty());
    // The base capability of the registered repository still answers.
    EXPECT_TRUE(engine.QuerySliceDetail(QueryOf(0), detail));
    EXPECT_EQ(detail.name, "detail");
}

// The repository appends to the caller's entry and the engine then sorts the whole list. Depth 0
// holds id 3 (start 2) and id 2 (start 9), depth 1 holds id 1 and depth 2 holds id 4, which was
// there first. The result is 3, 2, 1, 4.
TEST(DataEngineTest, SlicesAreSortedByDepthThenStartIncludingWhatTheCallerHadInTheList)
{
    auto repository = std::make_shared<FullRepo>();
    repository->simple = {SimpleSlice{1, 5, 6, 1, ""}, SimpleSlice{2, 9, 10, 0, ""}, SimpleSlice{3, 2, 3, 0, ""}};
    auto factory = std::make_shared<FakeFactory>();
    factory->slices[27] = repository;
    DataEngine engine;
    engine.SetRepositoryFactory(factory);

    std::vector<SimpleSlice> out{SimpleSlice{4, 1, 2, 2, ""}};
    engine.QuerySimpleSlice(QueryOf(27), out);
    std::vector<uint64_t> ids;
    for (const SimpleSlice& slice : out) {
        ids.push_back(slice.id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{3, 2, 1, 4}));

    // Ids 3 and 1 share depth 0 and start 7, so the smaller id comes first; id 9 starts at 4 and
    // leads. The expected order is 9, 1, 3.
    repository->simple = {SimpleSlice{3, 7, 8, 0, ""}, SimpleSlice{1, 7, 8, 0, ""}, SimpleSlice{9, 4, 5, 0, ""}};
    out.clear();
    EXPECT_TRUE(engine.QuerySliceByCatAndRange(QueryOf(27), out));
    ids.clear();
    for (const SimpleSlice& slice : out) {
        ids.push_back(slice.id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{9, 1, 3}));

    // A false answer leaves the list as the repository left it.
    repository->catAndRangeAnswer = false;
    out.clear();
    EXPECT_FALSE(engine.QuerySliceByCatAndRange(QueryOf(27), out));
    // The repository's own order begins with 3, whereas a sorted list would begin with 9.
    EXPECT_EQ(out.front().id, 3U);
}

// The repository under 27 is asked first, and the one under 29 only if the list is still empty
// afterwards. What counts is the list and not what 27 added, so an entry the caller brought along
// also stops the second query.
TEST(DataEngineTest, ProfilerFlowsAreAskedOnlyWhenImportedTraceFlowsLeaveTheListEmpty)
{
    struct Case {
        bool withTextRepository;
        std::vector<FlowPoint> textPoints;
        std::vector<FlowPoint> preFilled;
        int expectedDbCalls;
        size_t expectedSize;
    };
    const std::vector<Case> cases{
        {true, {}, {}, 1, 1},                           // nothing imported: profiler flows
        {true, {PointWithId(1)}, {}, 0, 1},              // imported flows found
        {true, {}, {PointWithId(5)}, 0, 1},              // a pre-filled list never reaches key 29
        {false, {}, {}, 0, 0},                           // no repository under 27: nothing asked
    };
    for (const Case& testCase : cases) {
        auto text = std::make_shared<FullRepo>();
        text->flows = testCase.textPoints;
        auto db = std::make_shared<FullRepo>();
        db->flows = {PointWithId(29)};
        auto factory = std::make_shared<FakeFactory>();
        // Without an entry under 27 the engine ends there. The repository under 29 is registered
        // in every case, so the count of 0 calls shows that it was skipped, not absent.
        if (testCase.withTextRepository) {
            factory->flows[27] = text;
        }
        factory->flows[29] = db;
        DataEngine engine;
        engine.SetRepositoryFactory(factory);

        std::vector<FlowPoint> out = testCase.preFilled;
        // No flow repository is registered under 0, so a lookup by the query's meta type would
        // find nothing and the first case would fail.
        FlowQuery query = FlowQueryOf(0);  // the meta type is not consulted
        engine.QueryFlowPoint(query, out);
        EXPECT_EQ(db->flowCalls, testCase.expectedDbCalls);
        EXPECT_EQ(out.size(), testCase.expectedSize);
    }
}

// One repository is registered under several keys, so the answers alone do not reveal the key in
// every case; the recorded lookups fill that gap. Most queries use their own meta type, slice
// flags use 27 whatever the query says, and time point lookups reject 0.
TEST(DataEngineTest, LookupKeysFollowTheQueryExceptForFlagsAndTimePoints)
{
    auto repository = std::make_shared<FullRepo>();
    auto factory = std::make_shared<FakeFactory>();
    factory->slices[5] = repository;
    factory->slices[0] = repository;
    factory->flows[29] = repository;
    factory->simulation = repository;
    DataEngine engine;
    engine.SetRepositoryFactory(factory);

    CompeteSlice found;
    {
        LogCapture log;
        const int lookupsBefore = factory->sliceLookups;
        // A repository is registered under 0, so the refusal comes from the meta type itself and
        // not from a failed lookup.
        EXPECT_FALSE(engine.FindSliceByTimepointAndName(QueryOf(0), found));
        EXPECT_EQ(factory->sliceLookups, lookupsBefore);  // refused before asking the factory
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to query slice by time point.meta type is wrong!"});
    }
    EXPECT_TRUE(engine.FindSliceByTimepointAndName(QueryOf(5), found));
    EXPECT_EQ(found.name, "found");

    std::vector<CompeteSlice> flags;
    // The query says 3, but the factory must be asked for 27.
    engine.QuerySliceFlag(QueryOf(3), flags);
    EXPECT_EQ(factory->simulationKeys, std::vector<int32_t>{27});
    EXPECT_EQ(flags.size(), 1U);

    std::vector<FlowPoint> points;
    engine.QueryFlowPointByRange(FlowQueryOf(29), points);
    engine.QueryFlowPointByFlowId(FlowQueryOf(29), points);
    // Adds no point and does not fall back to 29, unlike QueryFlowPoint. The two calls before it
    // account for both points.
    engine.QueryFlowPointByRange(FlowQueryOf(27), points);  // nothing under 27
    EXPECT_EQ(points.size(), 2U);

    EXPECT_EQ(engine.QueryPythonFunction(QueryOf(5)), 4U);
    std::vector<uint64_t> ids;
    engine.QuerySliceIds(QueryOf(5), ids);
    EXPECT_EQ(ids, std::vector<uint64_t>{7});
    ThreadInfoMap threads;
    ThreadInfoQuery threadQuery;
    threadQuery.metaType = 5;
    engine.QueryThreadInfo(threadQuery, threads);
    EXPECT_EQ(threads.at(1).first, "p");
    std::vector<CompeteSlice> compete;
    // Meta type 0 is accepted here, unlike in the time point lookup. The two ids give two slices.
    engine.QueryCompeteSlice(QueryOf(0), {4, 2}, compete);
    EXPECT_EQ(compete.size(), 2U);
}

// Only the second factory has a repository, so a successful detail query shows that the engine
// asks the new one.
TEST(DataEngineTest, ANewFactoryReplacesTheOldOne)
{
    auto first = std::make_shared<FakeFactory>();
    auto second = std::make_shared<FakeFactory>();
    second->slices[0] = std::make_shared<BasicRepo>();
    DataEngine engine;
    engine.SetRepositoryFactory(first);
    engine.SetRepositoryFactory(second);
    // The count falls back to the test's own reference, which shows that the engine keeps no hold
    // on the replaced factory.
    EXPECT_EQ(first.use_count(), 1);
    CompeteSlice detail;
    EXPECT_TRUE(engine.QuerySliceDetail(QueryOf(0), detail));
}

}  // namespace
