// The first request of an imported lane, answered from a read of its window and the lane's
// summary, against the same request answered from the whole lane in the cache; and the
// background fill that follows it, with a reset arriving during the fill. The same for the
// stream and plane lanes of a profiler database, answered through its side index.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/TableQuery.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/repository/TextRepository.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"

namespace RenderTest {
namespace {

using EngineTest::LANE;

// Track 50 ("500" of pid "100"):
//   depth 0  300 slices of 80 ns every 100 ns from 1000
//   depth 1  30 ns slices inside the even ones; every fourth one a python function
//   depth 2  zero-length slices at 1020 + 100 i for i divisible by 3
//   depth 3  long slices [500, 40000], [15000, 25000], [7000, 7500] (overlapping each other)
//   depth 4  two slices of equal length and start (the later id wins a tie)
//   depth 5  slice id 0, the layout's placeholder id
// Track 51 ("501") has no slices.
const char* LANE_ROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (50, '500', '100', 'Main', 3);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (51, '501', '100', 'Idle', 4);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 1000 + i, 1000 + 100 * i, 80, 'top', 0, 50, 'op', 1080 + 100 * i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 2 FROM n WHERE i < 298)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 2000 + i, 1010 + 100 * i, 30, 'inner', 1, 50, CASE WHEN i % 8 = 0 THEN 'python_function' ELSE 'op' END,
        1040 + 100 * i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 3 FROM n WHERE i < 297)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 3000 + i, 1020 + 100 * i, 0, 'mark', 2, 50, NULL, 1020 + 100 * i FROM n;
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (4001, 500, 39500, 'long', 3, 50, 'op', 40000), (4002, 15000, 10000, 'long', 3, 50, 'op', 25000),
    (4003, 7000, 500, 'long', 3, 50, 'op', 7500), (4004, 2000, 40, 'tie', 4, 50, 'op', 2040),
    (4005, 2000, 40, 'tie', 4, 50, 'op', 2040), (0, 3000, 10, 'zero', 5, 50, 'op', 3010);
)";

struct Window {
    const char* name;
    uint64_t start;
    uint64_t end;
};

class LaneWindowRoadTest : public LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(LANE_ROWS));
    }

    static Layout Build(const SliceQuery& query)
    {
        SliceRepoHelper helper;
        helper.SetRepository(FactoryEngine());
        return LayOut(helper, query);
    }

    // Empties the cache and stores the file's summary, as the background preparation does.
    static void StoreSummary(size_t maxLongSlices)
    {
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache& cache = RepoSliceCache::Instance();
        cache.Clear();
        const auto database = TableQuery::GetTraceDatabase(LANE);
        ASSERT_TRUE(database);
        FileLaneSummary summary;
        ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*database, summary, nullptr, maxLongSlices));
        ASSERT_TRUE(cache.PutLaneSummaryIfCurrent(RepoSliceCache::CachePrefix(TextQuery(0, 0, 0)),
                                                  std::make_shared<const FileLaneSummary>(std::move(summary)),
                                                  cache.Generation()));
    }

    // The layout from the whole lane: without a summary the request reads the lane whole and
    // lays it out from the cache entry it makes.
    static Layout Cached(const SliceQuery& query)
    {
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
        Layout layout = Build(query);
        BackgroundFills::Instance().WaitIdle();
        return layout;
    }
};

TEST_F(LaneWindowRoadTest, AWindowReadLaysOutTheLaneAsTheWholeCachedLaneDoes)
{
    const std::vector<Window> windows{
        {"before the first slice", 0, 400},
        {"the first slices, unthinned", 0, 999},
        {"across the long slices only", 35000, 36000},
        {"inside two long slices", 20000, 20100},
        {"edges on zero-length slices", 1020, 1320},
        {"edges on a slice's ends", 1080, 1100},
        {"one point", 2000, 2000},
        {"ties of equal length", 1990, 2100},
        {"the whole lane, thinned", 0, 50000},
        {"past the last slice", 40001, 90000},
        {"a middle stretch, thinned", 5000, 17000},
    };
    for (const size_t maxLong : {size_t{3}, size_t{1}, LaneSummaryBuilder::MAX_LONG_SLICES}) {
        for (const Window& window : windows) {
            for (const uint64_t track : {uint64_t{50}, uint64_t{51}}) {
                SCOPED_TRACE(std::string(window.name) + ", track " + std::to_string(track) + ", " +
                             std::to_string(maxLong) + " long slices");
                const SliceQuery query = TextQuery(track, window.start, window.end);
                const Layout cached = Cached(query);
                StoreSummary(maxLong);
                const Layout windowed = Build(query);
                EXPECT_EQ(windowed, cached);
                // The window road queued the whole lane, so the next request hits the cache.
                BackgroundFills::Instance().WaitIdle();
                EXPECT_EQ(RepoSliceCache::Instance().GetIndexedSlices(std::to_string(track), RepoSliceCache::CachePrefix(query),
                                                                      query) != nullptr,
                          track == 50);
            }
        }
    }
    // Times relative to an offset read the same rows.
    const SliceQuery shifted = TextQuery(50, 19500, 19600, 500);
    const Layout cached = Cached(shifted);
    StoreSummary(3);
    EXPECT_EQ(Build(shifted), cached);
}

// Track 56 ("506"): slice 10001 [10000, 10100] whose children overlap each other and its ends,
// one of them long ([2000, 10005]); slices far apart make the clicked window narrow.
const char* CLICK_ROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (56, '506', '100', 'Click', 8);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (10001, 10000, 100, 'parent', 0, 56, 'op', 10100), (10002, 50000, 10, 'far', 0, 56, 'op', 50010),
    (10003, 0, 5, 'first', 0, 56, 'op', 5), (10011, 9990, 30, 'early', 1, 56, 'op', 10020),
    (10012, 10010, 20, 'inside', 1, 56, 'op', 10030), (10013, 10050, 10, 'inside', 1, 56, 'op', 10060),
    (10014, 10090, 110, 'late', 1, 56, 'op', 10200), (10015, 2000, 8005, 'long', 1, 56, 'op', 10005),
    (10016, 10020, 5, 'python', 1, 56, 'python_function', 10025), (10021, 10012, 4, 'deep', 2, 56, 'op', 10016);
)";

class DetailClickWindowTest : public LaneWindowRoadTest {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(std::string(LANE_ROWS) + CLICK_ROWS));
    }

    // The clicked slice's duration and self time.
    static std::pair<uint64_t, uint64_t> Click(uint64_t id, uint64_t track, const std::string& dbPath = "")
    {
        RenderEngine engine;
        engine.SetDataEngine(FactoryEngine());
        Vorn::Protocol::ThreadDetailParams params;
        params.rankId = LANE;
        params.dbPath = dbPath;
        params.id = std::to_string(id);
        params.metaType = "TEXT";
        Vorn::Protocol::UnitThreadDetailResponse detail;
        engine.QueryThreadDetail(params, detail, track);
        return {detail.duration, detail.selfTime};
    }

    // The lane read whole into the cache, as a click on it without a summary does.
    static void KeepLane(uint64_t track)
    {
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
        SliceRepoHelper helper;
        helper.SetRepository(FactoryEngine());
        std::vector<SimpleSlice> slices;
        helper.QueryTrackSlices(TextQuery(track, 0, 0), slices);
        ASSERT_TRUE(LaneKept(track));
    }

    static bool LaneKept(uint64_t track)
    {
        const SliceQuery whole = TextQuery(track, 0, 0);
        return RepoSliceCache::Instance().GetIndexedSlices(std::to_string(track), RepoSliceCache::CachePrefix(whole),
                                                           whole) != nullptr;
    }
};

// A click on a lane not kept whole reads the clicked slice's window alone when it is narrow, and
// gives the self time the whole kept lane gives.
TEST_F(DetailClickWindowTest, ANarrowClickReadsItsWindowAndGivesTheKeptLanesSelfTime)
{
    struct Clicked {
        uint64_t id;
        uint64_t track;
        bool narrow;
    };
    // 10001: children clipped to it and merged, 50 ns covered; tops with and without children,
    // a python function's child left out, an inner slice over zero-length marks, the ties and a
    // long slice over them (too wide to read alone).
    const std::vector<Clicked> clicks{{10001, 56, true}, {10011, 56, true}, {10003, 56, true}, {1002, 50, true},
                                      {1000, 50, true},  {1003, 50, true},  {2006, 50, true},  {4004, 50, true},
                                      {4003, 50, true},  {4001, 50, false}};
    for (const size_t maxLong : {size_t{1}, size_t{3}, LaneSummaryBuilder::MAX_LONG_SLICES}) {
        for (const Clicked& click : clicks) {
            SCOPED_TRACE("slice " + std::to_string(click.id) + ", " + std::to_string(maxLong) + " long slices");
            KeepLane(click.track);
            const auto kept = Click(click.id, click.track);
            StoreSummary(maxLong);
            EXPECT_EQ(Click(click.id, click.track), kept);
            BackgroundFills::Instance().WaitIdle();
            EXPECT_EQ(LaneKept(click.track), !click.narrow);
        }
    }
    EXPECT_EQ(Click(10001, 56), (std::pair<uint64_t, uint64_t>{100, 50}));
    EXPECT_EQ(Click(1002, 50), (std::pair<uint64_t, uint64_t>{80, 50}));

    // A click naming the rank's own file takes the same road; one naming another file does not.
    const std::string own = FileOfRank(Vorn::Module::RankId(LANE)).Text();
    StoreSummary(3);
    EXPECT_EQ(Click(10001, 56, own), (std::pair<uint64_t, uint64_t>{100, 50}));
    BackgroundFills::Instance().WaitIdle();
    EXPECT_FALSE(LaneKept(56));
    StoreSummary(3);
    Click(10001, 56, own + "-other");
    EXPECT_FALSE(LaneKept(56));
    const SliceQuery other = [&] {
        SliceQuery query = TextQuery(56, 0, 0);
        query.dbPath = Vorn::Module::DbPath(own + "-other");
        return query;
    }();
    EXPECT_NE(RepoSliceCache::Instance().GetIndexedSlices("56", RepoSliceCache::CachePrefix(other), other), nullptr);
}

TEST_F(LaneWindowRoadTest, TheLaneSummaryKnowsTheHeightTheLongSlicesAndIdZero)
{
    const auto database = TableQuery::GetTraceDatabase(LANE);
    ASSERT_TRUE(database);
    FileLaneSummary summary;
    ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*database, summary, nullptr, 3));
    ASSERT_TRUE(summary.contains(50));
    EXPECT_FALSE(summary.contains(51));
    const TrackLaneSummary& lane = summary.at(50);
    EXPECT_EQ(lane.levelCount, 6U);
    EXPECT_TRUE(lane.holdsIdZero);
    EXPECT_EQ(lane.shortLimit, 500U);
    ASSERT_EQ(lane.longSlices.size(), 3U);
    EXPECT_EQ(lane.longSlices[0].id, 4001U);
    EXPECT_EQ(lane.longSlices[1].id, 4003U);
    // 300 + 150 - 38 python functions + 100 + 3 + 2 + 1
    EXPECT_EQ(lane.sliceCount, 518U);
}

TEST_F(LaneWindowRoadTest, AResetDuringABackgroundFillDropsWhatTheFillRead)
{
    RepoSliceCache& cache = RepoSliceCache::Instance();
    auto repository = std::make_shared<MemoryRepository>();
    repository->slices = {{1, 10, 20, 0, ""}, {2, 30, 40, 0, ""}};
    const SliceQuery query = TextQuery(7, 0, 100);

    repository->duringQuery = [&cache] { cache.Clear(); };
    TextLaneWindows::QueueLaneFill(repository, query);
    BackgroundFills::Instance().WaitIdle();
    EXPECT_EQ(repository->simpleCalls, 1);
    EXPECT_EQ(cache.GetIndexedSlices("7", RepoSliceCache::CachePrefix(query), query), nullptr);
    EXPECT_EQ(cache.GetSliceCount(), 0U);

    // Without the reset the fill stores the lane; a fill queued before a reset never reads.
    repository->duringQuery = nullptr;
    TextLaneWindows::QueueLaneFill(repository, query);
    BackgroundFills::Instance().WaitIdle();
    EXPECT_NE(cache.GetIndexedSlices("7", RepoSliceCache::CachePrefix(query), query), nullptr);
    cache.EraseFile(RepoSliceCache::CachePrefix(query));
    EXPECT_EQ(cache.GetSliceCount(), 0U);
}

// ---- Whole lanes kept by the file's preparation ----

// Beside track 50: track 52 with ties of equal start, NULL ends and depths, a negative depth
// and group ids of text, integer and NULL; track 53 with a slice of NULL start and track 55
// with a negative start (neither can be ordered in memory as the read orders them); track 54
// with slices but no thread row (the registry does not know it).
const char* PREPARED_ROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (52, '502', '100', 'Edges', 5);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (53, '503', '100', 'NullStart', 6);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (55, '505', '100', 'Negative', 7);
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time, group_id) VALUES
    (6003, 900, 10, 'b', 0, 52, NULL, 910, 'g1'), (6001, 900, 10, 'a', 0, 52, NULL, 910, 7),
    (6002, 900, 50, 'c', NULL, 52, 'op', NULL, NULL), (6004, 950, 5, 'd', -2, 52, 'op', 955, ''),
    (6005, 100, 1, 'e', 1, 52, 'python_function', 101, NULL),
    (7001, NULL, 10, 'n', 0, 53, NULL, 10, NULL), (7002, 50, 10, 'm', 0, 53, NULL, 60, NULL),
    (8001, 500, 10, 'u', 0, 54, NULL, 510, NULL),
    (9001, -5, 10, 'v', 0, 55, NULL, 5, NULL), (9002, 20, 10, 'w', 0, 55, NULL, 30, NULL);
)";

// What a file's preparation keeps before any request stays within the file's size: a table of
// padding makes the file large enough for every lane it keeps.
const char* PREPARED_FILE_PADDING = R"(
CREATE TABLE padding (bytes BLOB);
INSERT INTO padding VALUES (zeroblob(1048576));
)";

class PreparedLanesTest : public LaneWindowRoadTest {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(std::string(LANE_ROWS) + PREPARED_ROWS + PREPARED_FILE_PADDING));
    }

    static std::string Path() { return TableQuery::GetTraceDatabase(LANE)->GetDbPath(); }

    // What a lane's first request without a summary reads and caches.
    static std::vector<SimpleSlice> WholeRead(uint64_t track)
    {
        std::vector<SimpleSlice> read;
        TextRepository().QuerySimpleSlice(RepoSliceCache::WidenQueryRange(TextQuery(track, 0, 1000)), read);
        return read;
    }
};

TEST_F(PreparedLanesTest, KeptLanesAreTheWholeLaneReadsWithinTheBudget)
{
    const auto database = TableQuery::GetTraceDatabase(LANE);
    ASSERT_TRUE(database);
    const std::vector<uint64_t> tracks{1, 2, 3, 50, 51, 52, 53, 54, 55};
    // 518 slices on track 50, 5 on track 52: the budget of 100 drops track 50 as soon as it
    // passes it, the budget of 3 drops every lane growing past it.
    for (const uint64_t budget : {TextLaneWindows::MAX_PREPARED_LANE_SLICES, uint64_t{100}, uint64_t{3}}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        RepoSliceCache& cache = RepoSliceCache::Instance();
        cache.Clear();
        FileLaneSummary plain;
        FileLaneSummary summary;
        TextLaneWindows::FileLanes lanes;
        ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*database, plain, nullptr));
        ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*database, summary, nullptr,
                                                      LaneSummaryBuilder::MAX_LONG_SLICES, &lanes, budget));
        ASSERT_EQ(summary.size(), plain.size());
        for (const auto& [track, lane] : plain) {
            EXPECT_EQ(summary.at(track).sliceCount, lane.sliceCount);
            EXPECT_EQ(summary.at(track).levelCount, lane.levelCount);
        }
        uint64_t held = 0;
        for (const auto& [track, slices] : lanes) {
            held += slices.size();
        }
        EXPECT_LE(held, budget);
        EXPECT_FALSE(lanes.contains(53));
        EXPECT_FALSE(lanes.contains(55));
        EXPECT_EQ(lanes.contains(50), budget > 518);
        if (budget > 5) {
            EXPECT_TRUE(lanes.contains(52));
        }

        // Lanes of tracks the registry does not know (54) give no read and are not stored.
        size_t known = 0;
        for (const auto& [track, slices] : lanes) {
            known += WholeRead(track).empty() ? 0 : 1;
        }
        EXPECT_TRUE(lanes.contains(54) || budget < TextLaneWindows::MAX_PREPARED_LANE_SLICES);
        EXPECT_EQ(TextLaneWindows::StoreLanes(cache, LANE, Path(), lanes, cache.Generation()), known);
        for (const uint64_t track : tracks) {
            SCOPED_TRACE("track " + std::to_string(track));
            const auto stored = cache.GetIndexedSlices(std::to_string(track), LANE, TextQuery(track, 0, 1000));
            if (!lanes.contains(track) || WholeRead(track).empty()) {
                EXPECT_EQ(stored, nullptr);
                continue;
            }
            ASSERT_NE(stored, nullptr);
            const IndexedSlices expected = IndexedSlices::Build(WholeRead(track));
            EXPECT_EQ(stored->slices, expected.slices);
            EXPECT_EQ(stored->holdsIdZero, expected.holdsIdZero);
            EXPECT_EQ(stored->depths.size(), expected.depths.size());
        }
    }
}

TEST_F(PreparedLanesTest, ThePreparationLaysOutLanesAsTheirOwnReadsAndAResetDropsIt)
{
    const std::vector<Window> windows{
        {"the first slices, unthinned", 0, 999},
        {"ties of equal length", 1990, 2100},
        {"the whole lane, thinned", 0, 50000},
        {"past the last slice", 40001, 90000},
    };
    RepoSliceCache& cache = RepoSliceCache::Instance();
    // A query naming another category excludes that category's slices, which a kept lane holds.
    for (const std::string category : {"", "python_function", "op"}) {
        for (const Window& window : windows) {
            for (const uint64_t track : {uint64_t{50}, uint64_t{52}, uint64_t{53}}) {
                SCOPED_TRACE(std::string(window.name) + ", track " + std::to_string(track) + ", category '" +
                             category + "'");
                SliceQuery query = TextQuery(track, window.start, window.end);
                query.cat = category;
                const Layout cached = Cached(query);
                cache.Clear();
                TextLaneWindows::PrepareFile(LANE, Path());
                BackgroundFills::Instance().WaitIdle();
                EXPECT_EQ(cache.GetIndexedSlices(std::to_string(track), LANE, query) != nullptr, track != 53);
                EXPECT_EQ(Build(query), cached);
            }
        }
    }
    // A preparation whose generation a reset passed stores nothing.
    cache.Clear();
    const uint64_t before = cache.Generation();
    cache.Clear();
    const auto database = TableQuery::GetTraceDatabase(LANE);
    FileLaneSummary summary;
    TextLaneWindows::FileLanes lanes;
    ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*database, summary, nullptr, LaneSummaryBuilder::MAX_LONG_SLICES,
                                                  &lanes));
    EXPECT_EQ(TextLaneWindows::StoreLanes(cache, LANE, Path(), lanes, before), 0U);
    EXPECT_EQ(cache.GetSliceCount(), 0U);
}

// ---- Profiler-database lanes ----

// Stream 6 of device 0: 400 tasks two by two at equal starts from 1000 ns, of depths 0 to 3,
// a long task of depth 1 across most of them, row id 0 at 200 s, and a task of depth 5 at 400 s
// (outside the cache window of a view near the start, inside that of a view at 400 s). Every
// third task is also on plane 1 of group 5, and one ends exactly at 2000. Every fifth task, the
// long one, row id 0 and the deep task carry a marker of domain 7 (lane "6_7"; one task carries
// two, and shows twice), one task a marker of domain 8.
const char* PROFILER_LANE_ROWS = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399)
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                 streamId, taskId, modelId, depth)
    SELECT 1000 + i, 1000 + 40 * (i / 2), 1000 + 40 * (i / 2) + (i * 37) % 300, 0, 90000 + i, 10000 + i, 42, 7, 0,
        6, i, 0, i % 4 FROM n;
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                 streamId, taskId, modelId, depth) VALUES
    (2001, 600, 30000, 0, 91001, 20001, 42, 7, 0, 6, 1, 0, 1),
    (2002, 1500, 2000, 0, 91002, 20002, 42, 7, 0, 6, 2, 0, 0),
    (0, 200000000000, 200000000500, 0, 91003, 20003, 42, 7, 0, 6, 3, 0, 0),
    (2004, 400000000000, 400000000800, 0, 91004, 20004, 42, 7, 0, 6, 4, 0, 5);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 3 FROM n WHERE i < 397)
INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName)
    SELECT 17, 10000 + i, 0, 1, 5 FROM n;
INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName) VALUES
    (17, 20002, 0, 1, 5), (17, 20004, 0, 1, 5);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 5 FROM n WHERE i < 395)
INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, domainId,
                        connectionId, depth)
    SELECT 1000, 2000, 2, 1, 0, 14, 7, 7, 7, 90000 + i, 0 FROM n;
INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, domainId,
                        connectionId, depth) VALUES
    (1, 2, 2, 1, 0, 14, 7, 7, 7, 90010, 0), (1, 2, 2, 1, 0, 14, 7, 7, 7, 91003, 0), (1, 2, 2, 1, 0, 14, 7, 7, 7, 91004, 0),
    (1, 2, 2, 1, 0, 14, 7, 7, 7, 91001, 0), (1, 2, 2, 1, 0, 14, 7, 7, 8, 90001, 0);
)";

// A repository without the first-window capability: every first request reads its widened
// window whole, as before.
class WholeReads : public IBaseSliceRepo {
public:
    explicit WholeReads(std::shared_ptr<DataEngine> dataEngine) : engine(std::move(dataEngine)) {}
    void QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out) override
    {
        engine->QuerySimpleSlice(query, out);
    }
    void QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& ids,
                           std::vector<CompeteSlice>& out) override
    {
        engine->QueryCompeteSlice(query, ids, out);
    }
    bool QuerySliceDetail(const SliceQuery& query, CompeteSlice& out) override
    {
        return engine->QuerySliceDetail(query, out);
    }

private:
    std::shared_ptr<DataEngine> engine;
};

class ProfilerLaneFirstRequestTest : public EngineTest::RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        Vorn::Module::FullDb::DbTraceSideIndex::Instance().SetFolder(folder / "sideindex");
        Open(Sample().Sql(PROFILER_LANE_ROWS));
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
    }
    void TearDown() override
    {
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
        Vorn::Module::FullDb::DbTraceSideIndex::Instance().Reset();
        Vorn::Module::FullDb::DbTraceSideIndex::Instance().SetFolder({});
        RepositoryFixture::TearDown();
    }

    static Layout Build(RepoSliceCache& cache, std::shared_ptr<IBaseSliceRepo> repository, const SliceQuery& query)
    {
        SliceRepoHelper helper(cache);
        helper.SetRepository(std::move(repository));
        return LayOut(helper, query);
    }
};

TEST_F(ProfilerLaneFirstRequestTest, TheFirstWindowLaysOutTheLaneAsItsWholeWidenedReadDoes)
{
    constexpr int32_t STREAM = 0;
    constexpr int32_t PLANE = 1;
    constexpr uint64_t SECOND = 1000000000;
    const std::vector<Window> windows{
        {"before the first task", 0, 500},
        {"equal starts, unthinned", 1000, 1999},
        {"from where a plane task ends", 2000, 2600},
        {"the busy stretch, thinned", 0, 20000},
        {"across the long task only", 25000, 29000},
        {"one point", 1480, 1480},
        {"row id 0 and nothing else", 200 * SECOND, 200 * SECOND + 1000},
        {"the deep task, its cache window leaving out the start", 400 * SECOND - 100, 400 * SECOND + 900},
        {"everything", 0, 500 * SECOND},
    };
    for (const auto& [metaType, tid] :
         {std::pair{STREAM, "6"}, std::pair{STREAM, "6_7"}, std::pair{PLANE, "5_1"}, std::pair{STREAM, "9"}}) {
        for (const Window& window : windows) {
            for (const uint64_t offset : {uint64_t{0}, uint64_t{300}}) {
                SCOPED_TRACE(std::string(window.name) + ", lane " + tid + ", offset " + std::to_string(offset));
                SliceQuery query = Query(Track("0", tid), window.start, window.end, offset);
                query.metaType = metaType;
                RepoSliceCache wholeCache;
                const Layout whole = Build(wholeCache, std::make_shared<WholeReads>(FactoryEngine()), query);
                RepoSliceCache firstCache;
                const Layout first = Build(firstCache, FactoryEngine(), query);
                EXPECT_EQ(first, whole);
                EXPECT_EQ(firstCache.GetIndexedSlices(std::to_string(query.trackId), LANE, query), nullptr)
                    << "the first request read its window only";

                // With the process's cache the widened read follows in the background, and the
                // next request, answered from it, lays out the same.
                RepoSliceCache& shared = RepoSliceCache::Instance();
                shared.Clear();
                EXPECT_EQ(Build(shared, FactoryEngine(), query), whole);
                BackgroundFills::Instance().WaitIdle();
                const bool filled = shared.GetIndexedSlices(std::to_string(query.trackId), LANE, query) != nullptr;
                EXPECT_EQ(filled, wholeCache.GetIndexedSlices(std::to_string(query.trackId), LANE, query) != nullptr);
                EXPECT_EQ(Build(shared, FactoryEngine(), query), whole);
            }
        }
    }
}

// Plane 1 of group 5 again, with tasks whose info rows name their type in the less obvious
// ways: two rows of one id (the later wins, also when it is in no plane), a type as text, real,
// negative and NULL. Task 2001 has no info row (type 0).
const char* PLANE_TYPE_ROWS = R"(
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId,
                 streamId, taskId, modelId, depth) VALUES
    (3001, 5000, 5100, 0, 93001, 30001, 42, 7, 0, 6, 1, 0, 0), (3002, 5200, 5300, 0, 93002, 30002, 42, 7, 0, 6, 2, 0, 0),
    (3003, 5400, 5500, 0, 93003, 30003, 42, 7, 0, 6, 3, 0, 0), (3004, 5600, 5700, 0, 93004, 30004, 42, 7, 0, 6, 4, 0, 0),
    (3005, 5800, 5900, 0, 93005, 30005, 42, 7, 0, 6, 5, 0, 0), (3006, 6000, 6100, 0, 93006, 30006, 42, 7, 0, 6, 6, 0, 0);
INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName) VALUES
    (17, 30001, 1, 1, 5), (17, 30001, 2, 1, 5), (17, 30002, 'abc', 1, 5), (17, 30003, 2.7, 1, 5),
    (17, 30004, -6, 1, 5), (17, 30005, NULL, 1, 5), (17, 30006, 3, 1, 5), (17, 30006, 16, NULL, NULL);
)";

class PlaneTaskTypesTest : public ProfilerLaneFirstRequestTest {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        Vorn::Module::FullDb::DbTraceSideIndex::Instance().SetFolder(folder / "sideindex");
        path = Open(Sample().Sql(PROFILER_LANE_ROWS).Sql(PLANE_TYPE_ROWS));
        FillStringsCache();
    }

    static std::vector<std::string> Compete(const SliceQuery& query, const std::vector<uint64_t>& ids)
    {
        std::vector<CompeteSlice> slices;
        FactoryEngine()->QueryCompeteSlice(query, ids, slices);
        std::vector<std::string> rows;
        for (const CompeteSlice& slice : slices) {
            rows.push_back(std::to_string(slice.id) + " " + std::to_string(slice.startTime) + " " +
                           std::to_string(slice.endTime) + " " + slice.name);
        }
        return rows;
    }

    std::string path;
};

TEST_F(PlaneTaskTypesTest, TheSideFileNamesThePlaneTasksAsTheInfoLookupDoes)
{
    auto& index = Vorn::Module::FullDb::DbTraceSideIndex::Instance();
    SliceQuery query = Query(Track("0", "5_1"), 0, 10000);
    query.metaType = 1;
    const std::vector<std::vector<uint64_t>> idSets{
        {3001, 3002, 3003, 3004, 3005, 3006, 2001, 1000, 2002, 999999},
        {3006, 3001, 3001},
        {1003, 1006, 1009},
    };

    // No side index to be had (its folder is a file): every lookup reads COMMUNICATION_TASK_INFO.
    std::ofstream(folder / "blocked") << "not a folder";
    index.SetFolder(folder / "blocked" / "sideindex");
    std::vector<std::vector<std::string>> scanned;
    for (const auto& ids : idSets) {
        scanned.push_back(Compete(query, ids));
    }
    EXPECT_FALSE(index.TaskTypes(path, {30001}).has_value());

    index.SetFolder(folder / "sideindex");
    ASSERT_TRUE(index.Build(path));
    ASSERT_TRUE(index.TaskTypes(path, {30001}).has_value());
    for (size_t i = 0; i < idSets.size(); ++i) {
        EXPECT_EQ(Compete(query, idSets[i]), scanned[i]) << "id set " << i;
    }
    // The fixture does what it says: the later row of 30001 (type 2), the row in no plane of 30006.
    const auto holds = [](const std::vector<std::string>& rows, const std::string& row) {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    EXPECT_TRUE(holds(scanned[0], "3001 5000 5100 Enqueue"));
    EXPECT_TRUE(holds(scanned[0], "3006 6000 6100 Memcpy"));
    EXPECT_EQ(scanned[1], (std::vector<std::string>{"3001 5000 5100 Enqueue", "3006 6000 6100 Memcpy"}));
}

}  // namespace
}  // namespace RenderTest
