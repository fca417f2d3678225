// The first request of an imported lane over most of its extent, laid out from the digest the
// import kept of the lane, against the same request laid out from the whole lane in the cache:
// for a table of windows and widths, with and without the file's lane summary.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/TableQuery.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"

namespace RenderTest {
namespace {

using EngineTest::LANE;

// Track 60 ("600" of pid "100"), 40000 ns long:
//   depth 0  800 slices of 40 ns every 50 ns; every seventh a python function
//   depth 1  slices of pseudo-random length (0-96 ns) at pseudo-random starts, some sharing a
//            start and a length with the one before (ties), some zero-length
//   depth 2  slices that end before they start, and one open to far past the trace
//   depth 5  long slices over each other (depths 3 and 4 empty), and slice id 0
// Track 61 ("601") holds a slice with a negative start: the import keeps no digest of it.
const char* DIGEST_ROWS = R"(
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (60, '600', '100', 'Main', 3);
INSERT INTO thread (track_id, tid, pid, thread_name, thread_sort_index) VALUES (61, '601', '100', 'Other', 4);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 799)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 10000 + i, 50 * i, 40, 'top', 0, 60, CASE WHEN i % 7 = 3 THEN 'python_function' ELSE 'op' END,
        50 * i + 40 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 30000 - i, (i * 7919) % 39000 - ((i * 7919) % 39000) % (CASE WHEN i % 5 = 0 THEN 20 ELSE 1 END),
        (i * 31) % 97, 'inner', 1, 60, NULL, 0 FROM n;
UPDATE slice SET end_time = timestamp + CASE WHEN id % 11 = 0 THEN 0 WHEN id % 3 = 0 THEN 48 ELSE (id * 31) % 97 END
    WHERE depth = 1 AND track_id = 60;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time)
    SELECT 40000 + i, 400 * i + 7, 0, 'backwards', 2, 60, 'op', 400 * i FROM n;
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (40500, 39990, 0, 'open', 2, 60, 'op', 4611686018427387904),
    (41001, 100, 39000, 'long', 5, 60, 'op', 39100), (41002, 8000, 20000, 'long', 5, 60, 'op', 28000),
    (41003, 8000, 20000, 'long', 5, 60, 'op', 28000), (0, 30000, 10, 'zero', 5, 60, 'op', 30010),
    (42001, -5, 10, 'negative', 0, 61, 'op', 5), (42002, 10, 10, 'later', 0, 61, 'op', 20);
)";

class LaneDigestRoadTest : public LaneFixture {
protected:
    void SetUp() override
    {
        LaneFixture::SetUp();
        OpenTrace(TraceSample(DIGEST_ROWS));
        text = std::dynamic_pointer_cast<TextTraceDatabase>(TableQuery::GetTraceDatabase(LANE));
        ASSERT_TRUE(text);
    }

    static Layout Build(const SliceQuery& query)
    {
        SliceRepoHelper helper;
        helper.SetRepository(FactoryEngine());
        return LayOut(helper, query);
    }

    // The tracks as the import's collector holds them once laid out: by start then id, python
    // functions apart, each with its stored depth.
    std::vector<CollectedTrack> CollectTracks() const
    {
        auto statement = text->CreatePreparedStatement(
            "SELECT track_id, id, timestamp, end_time, cat IS 'python_function', depth FROM slice ORDER BY "
            "track_id, timestamp, id");
        EXPECT_TRUE(statement);
        std::vector<CollectedTrack> tracks;
        auto rows = statement->ExecuteQuery();
        sqlite3_stmt* raw = statement->GetRawStatement();
        while (rows && rows->Next()) {
            const int64_t trackId = sqlite3_column_int64(raw, 0);
            const bool python = sqlite3_column_int64(raw, 4) != 0;
            auto found = std::find_if(tracks.begin(), tracks.end(), [&](const CollectedTrack& track) {
                return track.trackId == trackId && track.pythonFunctions == python;
            });
            if (found == tracks.end()) {
                found = tracks.insert(tracks.end(), CollectedTrack{trackId, python, {}});
            }
            found->slices.push_back({sqlite3_column_int64(raw, 2), sqlite3_column_int64(raw, 3),
                                     static_cast<uint64_t>(sqlite3_column_int64(raw, 1)), 0,
                                     static_cast<uint32_t>(sqlite3_column_int64(raw, 5))});
        }
        return tracks;
    }

    // The layout from the whole lane: neither digest nor summary, so the lane is read whole
    // and laid out from the cache entry it makes.
    Layout Cached(const SliceQuery& query) const
    {
        text->SetLaneDigests(nullptr);
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
        Layout layout = Build(query);
        BackgroundFills::Instance().WaitIdle();
        RepoSliceCache::Instance().Clear();
        return layout;
    }

    void KeepDigests() const
    {
        text->SetLaneDigests(std::make_shared<const FileLaneDigests>(TextLaneWindows::DigestCollectedTracks(CollectTracks())));
    }

    void StoreSummary() const
    {
        RepoSliceCache& cache = RepoSliceCache::Instance();
        FileLaneSummary summary;
        ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*text, summary, nullptr));
        ASSERT_TRUE(cache.PutLaneSummaryIfCurrent(RepoSliceCache::CachePrefix(TextQuery(0, 0, 0)),
                                                  std::make_shared<const FileLaneSummary>(std::move(summary)),
                                                  cache.Generation()));
    }

    std::shared_ptr<TextTraceDatabase> text;
};

TEST_F(LaneDigestRoadTest, ADigestLaysOutEveryWindowAsTheWholeCachedLaneDoes)
{
    struct Window {
        uint64_t start;
        uint64_t end;
    };
    std::vector<Window> windows{{0, 40000},      {0, 80000},     {0, 999},       {0, 1000},    {100, 39100},
                                {8000, 28000},   {39990, 39990}, {40001, 90000}, {5, 30005},   {20000, 40000},
                                {0, 4611686018427387904}};
    std::mt19937_64 random(125);
    for (int i = 0; i < 24; ++i) {
        const uint64_t start = random() % 41000;
        windows.push_back({start, start + 1000 + random() % 45000});
    }
    for (const Window& window : windows) {
        for (const bool withSummary : {false, true}) {
            SCOPED_TRACE("[" + std::to_string(window.start) + ", " + std::to_string(window.end) + "]" +
                         (withSummary ? " with the summary" : " without the summary"));
            const SliceQuery query = TextQuery(60, window.start, window.end);
            const Layout cached = Cached(query);
            KeepDigests();
            if (withSummary) {
                StoreSummary();
            }
            EXPECT_EQ(Build(query), cached);
        }
    }
    // Times relative to an offset walk the same slices.
    const SliceQuery shifted = TextQuery(60, 0, 39000, 1000);
    const Layout cached = Cached(shifted);
    KeepDigests();
    EXPECT_EQ(Build(shifted), cached);
}

TEST_F(LaneDigestRoadTest, AWideWindowIsLaidOutWithoutReadingTheLanesRows)
{
    const SliceQuery whole = TextQuery(60, 0, 40000);
    const SliceQuery narrow = TextQuery(60, 20000, 20400);
    const Layout cachedWhole = Cached(whole);
    const Layout cachedNarrow = Cached(narrow);
    KeepDigests();
    StoreSummary();
    // The rows move to another track behind the digest's back: only the digest knows them.
    ASSERT_TRUE(text->ExecSql("UPDATE slice SET track_id = 99 WHERE track_id = 60"));
    EXPECT_EQ(Build(whole), cachedWhole);
    // A narrow window still reads its rows through the start index.
    EXPECT_NE(Build(narrow), cachedNarrow);
    BackgroundFills::Instance().WaitIdle();
    ASSERT_TRUE(text->ExecSql("UPDATE slice SET track_id = 60 WHERE track_id = 99"));
}

TEST_F(LaneDigestRoadTest, OnlyTheImportsOwnOrderableLanesAreDigestedAndAnySliceWriteDropsThem)
{
    KeepDigests();
    EXPECT_NE(TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), TextQuery(60, 0, 40000)), nullptr);
    // A negative start orders apart from the whole-lane read's unsigned one.
    EXPECT_EQ(TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), TextQuery(61, 0, 40000)), nullptr);
    // A track the registry does not place.
    EXPECT_EQ(TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), TextQuery(77, 0, 40000)), nullptr);
    const auto digest = TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), TextQuery(60, 0, 40000));
    ASSERT_TRUE(digest);
    FileLaneSummary summary;
    ASSERT_TRUE(TextLaneWindows::BuildLaneSummary(*text, summary, nullptr));
    EXPECT_EQ(digest->levelCount, summary.at(60).levelCount);
    EXPECT_EQ(digest->sliceCount, summary.at(60).sliceCount);
    EXPECT_TRUE(digest->holdsIdZero);

    ASSERT_TRUE(text->ReplaceSlices({}));
    EXPECT_EQ(TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), TextQuery(60, 0, 40000)), nullptr);
}

TEST(LaneDigestCodingTest, ExtremeValuesComeBackExactly)
{
    const std::vector<SimpleSlice> slices{{0, 0, 0, 0, ""},
                                          {UINT64_MAX, 0, UINT64_MAX, 0, ""},
                                          {7, 5, 3, 0, ""},
                                          {3, 5, 5, 1, ""},
                                          {1ULL << 63, 1ULL << 62, 0, 1, ""},
                                          {9, UINT64_MAX, UINT64_MAX, 3, ""}};
    LaneDigestBuilder builder;
    for (const SimpleSlice& slice : slices) {
        builder.Add(slice.id, slice.startTime, slice.endTime, slice.depth);
    }
    builder.Add(11, 20, 30, 0x80000000U);  // a negative depth read as unsigned: left out
    const LaneDigest digest = builder.Finish();
    EXPECT_EQ(digest.levelCount, 4U);
    EXPECT_EQ(digest.sliceCount, 7U);
    std::vector<SimpleSlice> back;
    digest.ForEach(UINT64_MAX, [&back](const SimpleSlice& slice) { back.push_back(slice); });
    std::vector<SimpleSlice> expected = slices;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const SimpleSlice& a, const SimpleSlice& b) { return a.depth < b.depth; });
    EXPECT_EQ(back, expected);
    back.clear();
    digest.ForEach(5, [&back](const SimpleSlice& slice) { back.push_back(slice); });
    EXPECT_EQ(back.size(), 4U);
}

// The digest's slices, depth after depth.
std::vector<SimpleSlice> DigestSlices(const LaneDigest& digest)
{
    std::vector<SimpleSlice> slices;
    digest.ForEach(UINT64_MAX, [&slices](const SimpleSlice& slice) { slices.push_back(slice); });
    return slices;
}

TEST(LaneDigestBlobTest, ABlobReadsBackAndADamagedOneIsRefused)
{
    LaneDigestBuilder builder;
    builder.Add(0, 0, 10, 0);
    builder.Add(9, 5, 3, 0);
    builder.Add(UINT64_MAX, 7, UINT64_MAX, 2);
    builder.Add(4, UINT64_MAX, 0, 2);
    const LaneDigest digest = builder.Finish();
    const std::string blob = SerializeLaneDigest(digest);
    // The stored format (also fuzz/lane_digest/seeds/two-depths.bin): files keep it.
    const unsigned char stored[] = {3, 1, 4, 2, 0, 2, 6, 0, 0, 0x14, 5, 0x12, 3, 2, 2, 15, 7, 1, 0x0f, 0xf8,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 0x0a, 2};
    EXPECT_EQ(blob, std::string(reinterpret_cast<const char*>(stored), sizeof(stored)));
    const auto back = ParseLaneDigest(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(DigestSlices(*back), DigestSlices(digest));
    EXPECT_EQ(back->levelCount, 3u);
    EXPECT_TRUE(back->holdsIdZero);
    EXPECT_EQ(back->sliceCount, 4u);
    EXPECT_TRUE(ParseLaneDigest(SerializeLaneDigest(LaneDigest{})));

    // Cut anywhere, or with a byte more, it is no digest.
    for (size_t size = 0; size < blob.size(); ++size) {
        EXPECT_FALSE(ParseLaneDigest(std::string_view(blob).substr(0, size))) << size;
    }
    EXPECT_FALSE(ParseLaneDigest(blob + '\0'));
    const auto changed = [&blob](size_t at, char value) {
        std::string copy = blob;
        copy[at] = value;
        return copy;
    };
    // levelCount 3, holdsIdZero 1, sliceCount 4, two depths; depth 0 (2 slices, 6 bytes).
    EXPECT_FALSE(ParseLaneDigest(changed(1, 2))) << "a flag of 2";
    EXPECT_FALSE(ParseLaneDigest(changed(2, 1))) << "fewer slices than the depths hold";
    EXPECT_FALSE(ParseLaneDigest(changed(3, 4))) << "more depths than levels";
    EXPECT_FALSE(ParseLaneDigest(changed(5, 3))) << "a depth's count past its bytes";
    EXPECT_FALSE(ParseLaneDigest(changed(0, 2))) << "a depth at the height";
    EXPECT_FALSE(ParseLaneDigest(std::string(11, '\xff'))) << "a varint past 64 bits";
    EXPECT_FALSE(ParseLaneDigest(std::string("\0\0\0\x80\0", 5))) << "a needless trailing varint byte";
}

}  // namespace
}  // namespace RenderTest
