// Lane layouts, cached track reads and thread slices of SliceRepoHelper, over imported-trace
// databases through the data engine and over an in-memory repository.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/render/RenderTestSupport.h"

namespace RenderTest {
namespace {

constexpr int32_t TEXT = 27;

// Track 4 ("400" of pid "100"): slices 20..26 nested at depths 0..6, slice 20 + d spanning
// [10000 + 10 d, 20000 - 10 d], named n<d>; and python-function slice 27 [10000, 10001].
const char* NESTED_TRACK = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (4, '400', '100', 'Worker', 2);
WITH RECURSIVE d(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM d WHERE x < 6)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 20 + x, 10000 + 10 * x, 10000 - 20 * x, 'n' || x, x, 4, 'cpu_op', 20000 - 10 * x FROM d;
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    VALUES (27, 10000, 1, 'py', 0, 4, 'python_function', 10001);
)";

class SliceRepoHelperTest : public LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(NESTED_TRACK));
    }

    // A helper over the data engine with the whole-track repository under meta type 27.
    static SliceRepoHelper WholeTrackHelper()
    {
        SliceRepoHelper helper;
        helper.SetRepository(EngineOver({{TEXT, std::make_shared<WholeTrackRepository>()}}));
        return helper;
    }

    static SliceRepoHelper FactoryHelper()
    {
        SliceRepoHelper helper;
        helper.SetRepository(FactoryEngine());
        return helper;
    }
};

TEST_F(SliceRepoHelperTest, APlainLaneLeavesOutPythonFunctionSlicesOnlyWhenTheTrackHasThem)
{
    // Track 1 holds python-function slice 1 (depth 0) and aten::add 2 (depth 1); the
    // repository hands both out as simple slices.
    SliceRepoHelper helper = WholeTrackHelper();
    Layout flagged;
    helper.BuildThreadStack(TextQuery(1, 0, 100000), flagged.ids, flagged.depthCount, flagged.depths);
    EXPECT_EQ(flagged.ids, (SliceIdSet{2}));
    EXPECT_EQ(flagged.depthCount, 2U);
    // Both levels held the placeholder once; the later pair (depth 1) gives its depth.
    EXPECT_EQ(flagged.depths, (SliceDepthMap{{0, 1}, {2, 1}}));
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag(TrackKey(1)), RepoSliceCache::HAS_PYTHON_FUNCTION);

    // The same slices under a track key whose flag says it has no python functions. A cache of
    // the test's own: the file's preparation, which the process's cache starts, would lay the
    // lane out from its own read (no python functions) if it ended before the lane is read.
    RepoSliceCache own;
    own.SetPythonFunctionFlag(TrackKey(1), RepoSliceCache::NO_PYTHON_FUNCTION);
    SliceRepoHelper unflaggedHelper(own);
    unflaggedHelper.SetRepository(EngineOver({{TEXT, std::make_shared<WholeTrackRepository>()}}));
    Layout unflagged;
    unflaggedHelper.BuildThreadStack(TextQuery(1, 0, 100000), unflagged.ids, unflagged.depthCount, unflagged.depths);
    EXPECT_EQ(unflagged.ids, (SliceIdSet{1, 2}));
    EXPECT_EQ(unflagged.depthCount, 2U);
}

TEST_F(SliceRepoHelperTest, EveryRoadOfAPlainLaneTellsWhetherTheTrackHasPythonFunctions)
{
    // The first layout starts the file's background preparation; once it ends, the lane is laid
    // out from the lane summary or the kept whole lane, which read no python-function slices.
    SliceRepoHelper helper = WholeTrackHelper();
    for (const char* road : {"first read", "after the file's preparation"}) {
        SCOPED_TRACE(road);
        RepoSliceCache::Instance().SetPythonFunctionFlag(TrackKey(1), 0);
        Layout layout;
        helper.BuildThreadStack(TextQuery(1, 0, 100000), layout.ids, layout.depthCount, layout.depths);
        EXPECT_EQ(layout.ids, (SliceIdSet{2}));
        EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag(TrackKey(1)), RepoSliceCache::HAS_PYTHON_FUNCTION);
        BackgroundFills::Instance().WaitIdle();
    }
    RepoSliceCache::Instance().SetPythonFunctionFlag(TrackKey(4), 0);
    Layout nested;
    helper.BuildThreadStack(TextQuery(4, 0, 100000), nested.ids, nested.depthCount, nested.depths);
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag(TrackKey(4)), RepoSliceCache::HAS_PYTHON_FUNCTION);
    RepoSliceCache::Instance().SetPythonFunctionFlag(TrackKey(2), 0);
    Layout plain;
    helper.BuildThreadStack(TextQuery(2, 0, 100000), plain.ids, plain.depthCount, plain.depths);
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag(TrackKey(2)), RepoSliceCache::NO_PYTHON_FUNCTION);
}

TEST_F(SliceRepoHelperTest, APythonStackLaneHoldsOnlyThePythonFunctionSlices)
{
    SliceRepoHelper helper = FactoryHelper();
    Layout python;
    helper.BuildPythonStack(TextQuery(1, 0, 100000), python.ids, python.depthCount, python.depths);
    EXPECT_EQ(python.ids, (SliceIdSet{1}));
    EXPECT_EQ(python.depthCount, 1U);
    EXPECT_EQ(python.depths, (SliceDepthMap{{0, 0}, {1, 0}}));  // the placeholder stays here
    EXPECT_EQ(RepoSliceCache::Instance().GetSlices("1@python_stack", RepoSliceCache::CachePrefix(TextQuery(1, 5, 5)), TextQuery(1, 5, 5)).size(), 1U);

    // Track 2 has none: depth count 0, the outputs as they were, the flag stored as "none".
    Layout none{{42}, 99, {{42, 7}}};
    helper.BuildPythonStack(TextQuery(2, 0, 100000), none.ids, none.depthCount, none.depths);
    EXPECT_EQ(none.ids, (SliceIdSet{42}));
    EXPECT_EQ(none.depthCount, 0U);
    EXPECT_EQ(none.depths, (SliceDepthMap{{42, 7}}));
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag(TrackKey(2)), RepoSliceCache::NO_PYTHON_FUNCTION);
}

TEST_F(SliceRepoHelperTest, ThreadSlicesKeepTheDepthsTheTextsBound)
{
    struct Case {
        const char* startDepth;
        const char* endDepth;
        std::vector<uint64_t> ids;
    };
    const Case cases[] = {
        {"2", "5", {22, 23, 24, 25}},
        {"x", "3", {20, 21, 22, 23}},  // not a number: 0
        {"0", "", {20}},               // an empty end depth is 0
        {"", "", {20, 21, 22, 23, 24, 25, 26}},
        {"-3", "1", {20, 21}},
    };
    SliceRepoHelper helper = FactoryHelper();
    for (const Case& c : cases) {
        SliceQuery query = TextQuery(4, 0, 100000);
        query.startDepth = c.startDepth;
        query.endDepth = c.endDepth;
        query.threadId = "400";
        query.processId = "100";
        std::vector<CompeteSlice> rows;
        SelfTimeMap selfTimes;
        helper.QueryThreadSlices(query, rows, selfTimes, false);
        EXPECT_EQ(EngineTest::IdsOf(rows), c.ids) << c.startDepth << ".." << c.endDepth;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().threadId, "400");
        EXPECT_EQ(rows.front().processId, "100");
        // Self times cover every kept slice of the read, whatever the depth bounds.
        EXPECT_EQ(selfTimes, (SelfTimeMap{{"n0", 20}, {"n1", 20}, {"n2", 20}, {"n3", 20}, {"n4", 20}, {"n5", 20},
                                          {"n6", 9880}}));
    }
}

TEST_F(SliceRepoHelperTest, ThreadSlicesOfThePythonStackAreOnlyThePythonFunctions)
{
    SliceRepoHelper helper = FactoryHelper();
    std::vector<CompeteSlice> rows;
    SelfTimeMap selfTimes;
    helper.QueryThreadSlices(TextQuery(4, 0, 100000), rows, selfTimes, true);
    EXPECT_EQ(EngineTest::IdsOf(rows), std::vector<uint64_t>{27});
    EXPECT_EQ(selfTimes, (SelfTimeMap{{"py", 1}}));

    // The window is offset time: [9000, 9030] + 1000 holds the starts of depths 0 to 3.
    rows.clear();
    helper.QueryThreadSlices(TextQuery(4, 9000, 9030, 1000), rows, selfTimes, false);
    EXPECT_EQ(EngineTest::IdsOf(rows), (std::vector<uint64_t>{20, 21, 22, 23}));
}

TEST_F(SliceRepoHelperTest, WithoutTheCapabilitiesEveryReadIsEmpty)
{
    SliceRepoHelper helper;
    helper.SetRepository(nullptr);
    Layout layout{{0, 5}, 99, {}};
    helper.BuildThreadStack(TextQuery(1, 0, 1000), layout.ids, layout.depthCount, layout.depths);
    EXPECT_EQ(layout.ids, (SliceIdSet{5}));  // no slice has id 0, so 0 goes; the rest stays
    EXPECT_EQ(layout.depthCount, 0U);
    EXPECT_EQ(RepoSliceCache::Instance().GetPythonFunctionFlag(TrackKey(1)), RepoSliceCache::NO_PYTHON_FUNCTION);

    std::vector<CompeteSlice> rows;
    SelfTimeMap selfTimes;
    helper.QueryThreadSlices(TextQuery(1, 0, 1000), rows, selfTimes, false);
    ThreadInfoMap threads;
    helper.QueryThreadInfo(ThreadInfoQuery{"node10", TEXT}, threads);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(threads.empty());

    SliceRepoHelper text;  // over its own imported-trace repository
    text.QueryThreadInfo(ThreadInfoQuery{"node10", TEXT}, threads);
    EXPECT_EQ(threads.size(), 4U);
}

// ---- Over an in-memory repository and a cache of the test's own ----

SimpleSlice Slice(uint64_t id, uint64_t start, uint64_t end, uint32_t depth)
{
    return SimpleSlice{id, start, end, depth, ""};
}

SliceQuery MemoryQuery(uint64_t trackId, uint64_t start, uint64_t end)
{
    SliceQuery query;
    query.trackId = trackId;
    query.startTime = start;
    query.endTime = end;
    query.rankId = Vorn::Module::RankId("0");
    return query;
}

struct MemoryLane {
    RepoSliceCache cache;
    std::shared_ptr<MemoryRepository> repository = std::make_shared<MemoryRepository>();
    SliceRepoHelper helper{cache};

    MemoryLane() { helper.SetRepository(repository); }

    Layout Thread(uint64_t trackId, uint64_t start, uint64_t end)
    {
        Layout layout;
        helper.BuildThreadStack(MemoryQuery(trackId, start, end), layout.ids, layout.depthCount, layout.depths);
        return layout;
    }
};

TEST(SliceRepoHelperMemoryTest, ThePlaceholderLeavesThePlainIdsUnlessASliceHasIdZero)
{
    MemoryLane lane;
    lane.repository->slices = {Slice(5, 0, 5, 0), Slice(6, 500000, 500010, 1)};  // 6 lies outside the view
    Layout layout = lane.Thread(1, 0, 10000);
    EXPECT_EQ(layout.ids, (SliceIdSet{5}));
    EXPECT_EQ(layout.depths, (SliceDepthMap{{5, 0}, {0, 1}}));
    EXPECT_EQ(layout.depthCount, 2U);

    lane.repository->slices = {Slice(0, 0, 5, 0), Slice(6, 500000, 500010, 1)};
    layout = lane.Thread(2, 0, 10000);
    EXPECT_EQ(layout.ids, (SliceIdSet{0}));  // a real slice 0: the id stays
    EXPECT_EQ(layout.depths, (SliceDepthMap{{0, 1}}));
}

TEST(SliceRepoHelperMemoryTest, ReadsAreCachedPerTrackAndTheFlagIsComputedOnce)
{
    MemoryLane lane;
    lane.repository->slices = {Slice(1, 0, 50, 0), Slice(2, 10, 20, 1), Slice(3, 30, 40, 1)};
    lane.repository->pythonIds = {2};

    EXPECT_EQ(lane.Thread(1, 0, 100).ids, (SliceIdSet{1, 3}));
    EXPECT_EQ(lane.Thread(1, 40, 60).ids, (SliceIdSet{1, 3}));  // inside the widened 0..300 s
    std::vector<SimpleSlice> slices;
    lane.helper.QueryTrackSlices(MemoryQuery(1, 10, 10), slices);
    EXPECT_EQ(slices, lane.repository->slices);
    EXPECT_EQ(lane.repository->simpleCalls, 1);
    EXPECT_EQ(lane.repository->flagCalls, 1);
    EXPECT_EQ(lane.repository->idCalls, 1);
    EXPECT_EQ(lane.cache.GetPythonSliceIds("0@1", MemoryQuery(1, 0, 100)), std::vector<uint64_t>{2});

    // A view beyond the widened window reads again; the flag stays.
    lane.Thread(1, 400000000000, 400000001000);
    EXPECT_EQ(lane.repository->simpleCalls, 2);
    EXPECT_EQ(lane.repository->idCalls, 2);
    EXPECT_EQ(lane.repository->flagCalls, 1);
}

TEST(SliceRepoHelperMemoryTest, TheFourthPythonTrackDropsTheLeastRecentIdList)
{
    MemoryLane lane;
    lane.repository->slices = {Slice(1, 0, 50, 0)};
    lane.repository->pythonIds = {1};
    for (const uint64_t track : {1, 2, 3, 1, 4}) {
        lane.Thread(track, 0, 100);
    }
    EXPECT_EQ(lane.repository->idCalls, 4);  // track 1 was still cached on its second view
    lane.Thread(1, 0, 100);                  // 2 went, 1 stayed
    EXPECT_EQ(lane.repository->idCalls, 4);
    lane.Thread(2, 0, 100);
    EXPECT_EQ(lane.repository->idCalls, 5);
}

TEST(SliceRepoHelperMemoryTest, PythonSlicesWithoutARangedAnswerComeFromTheIdList)
{
    MemoryLane lane;
    lane.repository->slices = {Slice(3, 30, 40, 1), Slice(1, 0, 50, 0), Slice(2, 0, 20, 1)};
    lane.repository->pythonIds = {2, 3};
    lane.repository->ranged = false;
    std::vector<SimpleSlice> python;
    lane.helper.QueryPythonFunctionSlices(MemoryQuery(1, 0, 100), python);
    EXPECT_EQ(EngineTest::IdsOf(python), (std::vector<uint64_t>{2, 3}));  // by start, then id

    Layout layout;
    lane.helper.BuildPythonStack(MemoryQuery(1, 0, 100), layout.ids, layout.depthCount, layout.depths);
    EXPECT_EQ(layout.ids, (SliceIdSet{2, 3}));
    EXPECT_EQ(layout.depthCount, 2U);  // depth 1 only, but level 0 counts
}

}  // namespace
}  // namespace RenderTest
