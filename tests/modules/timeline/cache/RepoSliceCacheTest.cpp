/*
 * Checks the in-process cache of timeline data: slice lists kept by file prefix and track, Python
 * slice ids and flags kept by joined track key, and indexed lanes, lane summaries and counter
 * series that are stored only while a generation number is current. Most tests build a local
 * cache, fill it through its put calls and read it back to see what hits, what was evicted and
 * what the slice count says. A slice list answers for windows it covers and for any query whose
 * start equals its end, so a window of zeros serves as the probe for a key. Later tests run many
 * threads against one cache and attach a memory budget, whose evictions show up as misses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/RepoSliceCache.h"

namespace {

using Vorn::Module::Timeline::CounterSeries;
using Vorn::Module::Timeline::FileLaneSummary;
using Vorn::Module::Timeline::IndexedSlices;
using Vorn::Module::Timeline::RepoSliceCache;
using Vorn::Module::Timeline::SimpleSlice;
using Vorn::Module::Timeline::SliceQuery;

// Slice times are in nanoseconds, so 300 * SECOND is five minutes.
constexpr uint64_t SECOND = 1000000000;
constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

// The file id goes in as the rank id, and dbPath stays unset. Such a query is filed under the rank
// id's own text unless the resolver maps it to a file, which is why the default "0" here matches
// the default prefix of Holds.
SliceQuery Window(uint64_t start, uint64_t end, uint64_t offset = 0, const std::string& fileId = "0")
{
    SliceQuery query;
    query.rankId = Vorn::Module::RankId(fileId);
    query.startTime = start;
    query.endTime = end;
    query.timeOffset = offset;
    return query;
}

// `count` slices whose ids start at `firstId`.
std::vector<SimpleSlice> Slices(uint64_t firstId, size_t count)
{
    std::vector<SimpleSlice> slices;
    for (size_t i = 0; i < count; ++i) {
        // Ids and names follow firstId, so a test can tell which put it reads back: Slices(3, 2)
        // holds op3 and op4.
        slices.push_back({firstId + i, 100 + i, 200 + i, 0, "op" + std::to_string(firstId + i)});
    }
    return slices;
}

// A window with start = end hits whatever window is cached, so this asks for the key alone. It is
// a real get: a hit makes the key the most recently used and so changes which one the next
// eviction drops.
bool Holds(RepoSliceCache& cache, const std::string& track, const std::string& prefix = "0")
{
    return !cache.GetSlices(track, prefix, Window(0, 0)).empty();
}

TEST(RepoSliceCacheTest, WidenQueryRangeKeepsAtLeast300SecondsAroundTheMiddle)
{
    struct Case {
        int32_t metaType;
        uint64_t start, end;
        uint64_t widenedStart, widenedEnd;
    };
    // The window is centred on the query's middle, 150 s to each side: 400 s..410 s has its middle
    // at 405 s and becomes 255 s..555 s. Where that would start below zero it starts at 0 and
    // still spans 300 s, so 10 s..20 s becomes 0..300 s.
    const Case cases[] = {
        {27, 10 * SECOND, 20 * SECOND, 0, MAX},  // an imported text trace is read whole
        {5, 10 * SECOND, 20 * SECOND, 0, 300 * SECOND},
        {5, 0, 10 * SECOND, 0, 300 * SECOND},
        {5, 400 * SECOND, 410 * SECOND, 255 * SECOND, 555 * SECOND},
        {5, 1000 * SECOND, 1010 * SECOND, 855 * SECOND, 1155 * SECOND},
        {5, 0, 1000 * SECOND, 0, 1000 * SECOND},  // already wider than 300 s
        {28, 299 * SECOND, 301 * SECOND, 150 * SECOND, 450 * SECOND},
        {5, MAX - 10, MAX, MAX - 5 - 150 * SECOND, MAX},  // the end does not wrap
    };
    for (const Case& c : cases) {
        SliceQuery query = Window(c.start, c.end, 7, "rank");
        query.metaType = c.metaType;
        query.trackId = 12;
        const SliceQuery widened = RepoSliceCache::WidenQueryRange(query);
        EXPECT_EQ(widened.startTime, c.widenedStart) << c.start << ".." << c.end;
        EXPECT_EQ(widened.endTime, c.widenedEnd) << c.start << ".." << c.end;
        EXPECT_EQ(widened.trackId, 12U);
        EXPECT_EQ(widened.timeOffset, 7U);
        EXPECT_EQ(widened.rankId.Text(), "rank");
    }
}

TEST(RepoSliceCacheTest, KeysJoinPrefixAndTrack)
{
    EXPECT_EQ(RepoSliceCache::MakeTrackKey("0", 12), "0@12");
    EXPECT_EQ(RepoSliceCache::MakeTrackKey("/runs/a/trace.db", MAX), "/runs/a/trace.db@18446744073709551615");

    RepoSliceCache cache;
    SliceQuery byPath = Window(0, 100, 0, "3");
    // With both set, the database path wins over the rank id: the list is found under the path and
    // not under "3".
    byPath.dbPath = Vorn::Module::DbPath("/runs/a/trace.db");
    EXPECT_EQ(RepoSliceCache::CachePrefix(byPath), "/runs/a/trace.db");
    cache.PutSlices("12", Slices(1, 2), byPath);
    EXPECT_TRUE(Holds(cache, "12", "/runs/a/trace.db"));
    EXPECT_FALSE(Holds(cache, "12", "3"));
}

// Two runs of one machine share the rank id: a lane kept for one project's file never answers
// for the other's, on the request's thread or in the background work it queues.
TEST(RepoSliceCacheTest, ARankIdsEntriesAreThoseOfTheFileItsProjectMeans)
{
    using Vorn::RequestProject;
    using Vorn::Module::DbPath;
    using Vorn::Module::ProjectName;
    using Vorn::Module::RankId;
    // The resolver is shared by the whole process. Both projects register the same rank id with
    // different files, so only the current project can decide which file "host 0" means.
    auto& resolver = Vorn::Module::RankResolver::Instance();
    resolver.RegisterImport(ProjectName("cur"), RankId("host 0"), DbPath("/runs/cur/x.db"), 1);
    resolver.RegisterImport(ProjectName("base"), RankId("host 0"), DbPath("/runs/base/x.db"), 2);
    RepoSliceCache cache;
    const SliceQuery lane = Window(0, 100, 0, "host 0");
    {
        const RequestProject::Scope asked(ProjectName("cur"));
        EXPECT_EQ(RepoSliceCache::CachePrefix(lane), "/runs/cur/x.db");
        cache.PutSlices("12", Slices(1, 2), lane);
        std::string queuedIn;
        // The job writes to a local by reference, so WaitIdle has to come before the read and
        // before the block ends; otherwise the job could write to a string that is gone. It must
        // see the project that was current when it was submitted.
        Vorn::Module::Timeline::BackgroundFills::Instance().Submit(
            "project test", [&queuedIn] { queuedIn = RequestProject::Current().Text(); });
        Vorn::Module::Timeline::BackgroundFills::Instance().WaitIdle();
        EXPECT_EQ(queuedIn, "cur");
    }
    {
        const RequestProject::Scope asked(ProjectName("base"));
        EXPECT_EQ(RepoSliceCache::CachePrefix(lane), "/runs/base/x.db");
        EXPECT_TRUE(cache.GetSlices("12", RepoSliceCache::CachePrefix(lane), lane).empty());
    }
    EXPECT_TRUE(Holds(cache, "12", "/runs/cur/x.db"));
    // Left registered, "host 0" would keep resolving to these files in later tests of the process.
    resolver.Clear();
}

TEST(RepoSliceCacheTest, AGetHitsOnlyWhenTheCachedWindowCoversTheQuery)
{
    struct Case {
        uint64_t start, end, offset;
        bool hit;
    };
    // Cached: [50, 200] with offset 1000, i.e. absolute [1050, 1200].
    const Case cases[] = {
        {50, 200, 1000, true},    {60, 190, 1000, true},  {100, 250, 1000, false},
        {40, 100, 1000, false},   {300, 300, 1000, true},  // start = end: any cached window
        {150, 300, 900, true},    // absolute [1050, 1200] although the offsets differ
        {50, 200, 900, false},    // absolute [950, 1100]
        {0, 0, 0, true},
    };
    RepoSliceCache cache;
    const std::vector<SimpleSlice> slices = Slices(1, 3);
    // A hit needs both ends inside once the offsets are added: 150..300 with offset 900 is
    // 1050..1200 and just fits, while 100..250 with offset 1000 ends at 1250, past 1200.
    cache.PutSlices("12", slices, Window(50, 200, 1000));
    for (const Case& c : cases) {
        const auto got = cache.GetSlices("12", "0", Window(c.start, c.end, c.offset));
        EXPECT_EQ(got, c.hit ? slices : std::vector<SimpleSlice>{}) << c.start << ".." << c.end << "+" << c.offset;
    }
    EXPECT_EQ(cache.GetSharedSlices("13", "0", Window(0, 0)), nullptr);
}

TEST(RepoSliceCacheTest, AnEmptyListIsNeverStored)
{
    RepoSliceCache cache;
    cache.PutSlices("12", {}, Window(0, 100));
    EXPECT_FALSE(Holds(cache, "12"));
    cache.PutSlices("12", Slices(1, 2), Window(0, 100));
    cache.PutSlices("12", {}, Window(0, 100));
    EXPECT_EQ(cache.GetSlices("12", "0", Window(0, 0)), Slices(1, 2));
    EXPECT_EQ(cache.GetSliceCount(), 2U);
}

TEST(RepoSliceCacheTest, ReplacingAListCountsNewMinusOldAndKeepsTheWindowWhenTheEndIsZero)
{
    RepoSliceCache cache;
    cache.PutSlices("12", Slices(1, 3), Window(0, 100));
    cache.PutSlices("12", Slices(10, 1), Window(0, 100));
    EXPECT_EQ(cache.GetSliceCount(), 1U);
    // An end of 0 swaps the list but leaves the recorded window at 0..100, so 10..90 hits and
    // 50..150 does not. The next put has a real end and brings its own window, 50..150.
    cache.PutSlices("12", Slices(20, 5), Window(0, 0));
    EXPECT_EQ(cache.GetSliceCount(), 5U);
    EXPECT_EQ(cache.GetSlices("12", "0", Window(10, 90)), Slices(20, 5));
    EXPECT_TRUE(cache.GetSlices("12", "0", Window(50, 150)).empty());
    cache.PutSlices("12", Slices(30, 2), Window(50, 150));
    EXPECT_EQ(cache.GetSlices("12", "0", Window(50, 150)), Slices(30, 2));
    EXPECT_EQ(cache.GetSliceCount(), 2U);
}

TEST(RepoSliceCacheTest, ANewKeyEvictsTheLeastRecentlyUsedUntilBelowCapacity)
{
    RepoSliceCache cache(5);
    cache.PutSlices("A", Slices(1, 2), Window(0, 100));
    cache.PutSlices("B", Slices(3, 2), Window(0, 100));
    cache.PutSlices("C", Slices(5, 2), Window(0, 100));
    EXPECT_EQ(cache.GetSliceCount(), 6U);  // eviction waits for the next new key

    // The capacity counts slices, not lists, and room is made before D goes in: 6 is not below 5,
    // so A leaves, and 4 + 1 = 5. Being at 5 is again not below capacity, so the next new key
    // evicts once more.
    cache.PutSlices("D", Slices(7, 1), Window(0, 100));
    EXPECT_EQ(cache.GetSliceCount(), 5U);
    EXPECT_FALSE(Holds(cache, "A"));

    EXPECT_TRUE(Holds(cache, "B"));  // B becomes the most recent: C is now the oldest
    cache.PutSlices("E", Slices(8, 1), Window(0, 100));
    EXPECT_FALSE(Holds(cache, "C"));
    EXPECT_TRUE(Holds(cache, "B"));
    EXPECT_TRUE(Holds(cache, "D"));
    EXPECT_TRUE(Holds(cache, "E"));
    EXPECT_EQ(cache.GetSliceCount(), 4U);

    cache.PutSlices("B", Slices(3, 2), Window(0, 100));  // replacing never evicts
    EXPECT_TRUE(Holds(cache, "D"));
}

TEST(RepoSliceCacheTest, ACapacityOfZeroKeepsOnlyTheNewestKey)
{
    // No count is below 0, so each new key empties the cache first and is then stored itself: the
    // newest list stays although it exceeds the capacity. The second argument limits the Python id
    // lists in the same way, counted in tracks.
    RepoSliceCache cache(0, 0);
    cache.PutSlices("A", Slices(1, 2), Window(0, 100));
    cache.PutSlices("B", Slices(3, 2), Window(0, 100));
    EXPECT_FALSE(Holds(cache, "A"));
    EXPECT_TRUE(Holds(cache, "B"));
    cache.PutPythonSliceIds("0@1", {1}, Window(0, 100));
    cache.PutPythonSliceIds("0@2", {2}, Window(0, 100));
    EXPECT_TRUE(cache.GetPythonSliceIds("0@1", Window(0, 100)).empty());
    EXPECT_EQ(cache.GetPythonSliceIds("0@2", Window(0, 100)), std::vector<uint64_t>{2});
}

TEST(RepoSliceCacheTest, PythonFunctionFlagsDefaultToZero)
{
    RepoSliceCache cache;
    EXPECT_EQ(cache.GetPythonFunctionFlag("0@12"), 0);
    cache.SetPythonFunctionFlag("0@12", RepoSliceCache::NO_PYTHON_FUNCTION);
    cache.SetPythonFunctionFlag("0@12", RepoSliceCache::HAS_PYTHON_FUNCTION);
    EXPECT_EQ(cache.GetPythonFunctionFlag("0@12"), RepoSliceCache::HAS_PYTHON_FUNCTION);
    EXPECT_EQ(cache.GetPythonFunctionFlag("0@13"), 0);
}

TEST(RepoSliceCacheTest, PythonSliceIdsHitOnlyInsideTheirWindowAndKeepThreeTracks)
{
    RepoSliceCache cache;
    const std::vector<uint64_t> ids{4, 9};
    cache.PutPythonSliceIds("0@1", ids, Window(50, 200, 1000));
    EXPECT_EQ(cache.GetPythonSliceIds("0@1", Window(60, 190, 1000)), ids);
    EXPECT_EQ(cache.GetPythonSliceIds("0@1", Window(150, 300, 900)), ids);
    EXPECT_TRUE(cache.GetPythonSliceIds("0@1", Window(300, 300, 1000)).empty());  // no start = end shortcut
    EXPECT_TRUE(cache.GetPythonSliceIds("0@1", Window(100, 250, 1000)).empty());

    cache.PutPythonSliceIds("0@5", {5}, Window(0, 0));  // no window recorded: never a hit
    EXPECT_TRUE(cache.GetPythonSliceIds("0@5", Window(0, 0)).empty());

    cache.PutPythonSliceIds("0@2", {2}, Window(0, 100));
    cache.PutPythonSliceIds("0@3", {3}, Window(0, 100));  // drops 0@1: 0@3, 0@2, 0@5 remain
    EXPECT_TRUE(cache.GetPythonSliceIds("0@1", Window(60, 190, 1000)).empty());
    // A hit renews the track, so from here the order is 0@5, 0@3, 0@2, and the next two puts drop
    // the first two.
    EXPECT_EQ(cache.GetPythonSliceIds("0@2", Window(0, 100)), std::vector<uint64_t>{2});  // now the most recent
    cache.PutPythonSliceIds("0@4", {4}, Window(0, 100));  // drops 0@5
    cache.PutPythonSliceIds("0@6", {}, Window(0, 100));   // an empty list is an entry too: drops 0@3
    EXPECT_TRUE(cache.GetPythonSliceIds("0@3", Window(0, 100)).empty());
    EXPECT_EQ(cache.GetPythonSliceIds("0@2", Window(0, 100)), std::vector<uint64_t>{2});
    EXPECT_EQ(cache.GetPythonSliceIds("0@4", Window(0, 100)), std::vector<uint64_t>{4});
}

TEST(RepoSliceCacheTest, ClearAndEraseFileDropWhatTheyName)
{
    RepoSliceCache cache;
    // One prefix begins with the other, so erasing "a" has to compare the whole file part of a key
    // and not just its first characters. The second track has an '@' of its own and must still go
    // with its file.
    for (const std::string prefix : {"a", "ab"}) {
        cache.PutSlices("1", Slices(1, 2), Window(0, 100, 0, prefix));
        cache.PutSlices("1@python_stack", Slices(5, 1), Window(0, 100, 0, prefix));
        cache.SetPythonFunctionFlag(prefix + "@1", RepoSliceCache::HAS_PYTHON_FUNCTION);
        cache.PutPythonSliceIds(prefix + "@1", {5}, Window(0, 100));
    }
    EXPECT_EQ(cache.GetSliceCount(), 6U);

    cache.EraseFile("a");
    EXPECT_FALSE(Holds(cache, "1", "a"));
    EXPECT_FALSE(Holds(cache, "1@python_stack", "a"));
    EXPECT_EQ(cache.GetPythonFunctionFlag("a@1"), 0);
    EXPECT_TRUE(cache.GetPythonSliceIds("a@1", Window(0, 100)).empty());
    EXPECT_TRUE(Holds(cache, "1", "ab"));
    EXPECT_EQ(cache.GetPythonFunctionFlag("ab@1"), RepoSliceCache::HAS_PYTHON_FUNCTION);
    EXPECT_EQ(cache.GetPythonSliceIds("ab@1", Window(0, 100)), std::vector<uint64_t>{5});
    EXPECT_EQ(cache.GetSliceCount(), 3U);

    cache.Clear();
    EXPECT_EQ(cache.GetSliceCount(), 0U);
    EXPECT_FALSE(Holds(cache, "1", "ab"));
    EXPECT_EQ(cache.GetPythonFunctionFlag("ab@1"), 0);
    EXPECT_TRUE(cache.GetPythonSliceIds("ab@1", Window(0, 100)).empty());
    cache.PutSlices("1", Slices(1, 2), Window(0, 100, 0, "ab"));  // usable after a clear
    EXPECT_TRUE(Holds(cache, "1", "ab"));
}

TEST(RepoSliceCacheTest, ConcurrentUseKeepsEveryListWholeAndTheCountExact)
{
    // Each key only ever holds lists of one length with ids starting at the key's number, so
    // any list read back must be one of them, whole. Small capacities force evictions.
    constexpr int THREADS = 16;
    constexpr int KEYS = 24;
    constexpr int ROUNDS = 400;
    // All 24 lists together hold 516 slices, 10 to 33 each, against a capacity of 200, so they
    // cannot all stay.
    RepoSliceCache cache(200, 3);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&cache, &torn, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Operations repeat every 5 rounds and keys every 24, which share no factor, so
                // within 120 rounds each thread runs each case on each key.
                const int key = (t * 7 + round) % KEYS;
                const std::string track = std::to_string(key);
                const std::string prefix = key % 2 == 0 ? "even" : "odd";
                const SliceQuery query = Window(0, 1000, 0, prefix);
                switch (round % 5) {
                    case 0:
                    case 1:
                        cache.PutSlices(track, Slices(key * 1000, 10 + key), query);
                        break;
                    case 2: {
                        const auto got = cache.GetSlices(track, prefix, query);
                        // Empty is allowed, as another thread may have evicted or erased the key;
                        // only a list with wrong contents counts as torn.
                        if (!got.empty() && got != Slices(key * 1000, 10 + key)) {
                            ++torn;
                        }
                        break;
                    }
                    case 3: {
                        const std::string trackKey = RepoSliceCache::MakeTrackKey(prefix, key);
                        cache.SetPythonFunctionFlag(trackKey, RepoSliceCache::HAS_PYTHON_FUNCTION);
                        cache.PutPythonSliceIds(trackKey, {static_cast<uint64_t>(key)}, query);
                        const auto ids = cache.GetPythonSliceIds(trackKey, query);
                        if (!ids.empty() && ids != std::vector<uint64_t>{static_cast<uint64_t>(key)}) {
                            ++torn;
                        }
                        break;
                    }
                    default:
                        // Thread 0 erases a file in round 4 of every 50, eight times in all, and
                        // thread 1 clears in round 4 of every 100, four times. These rounds all
                        // satisfy round % 5 == 4; others would never reach this case.
                        if (t == 0 && round % 50 == 4) {
                            cache.EraseFile("odd");
                        } else if (t == 1 && round % 100 == 4) {
                            cache.Clear();
                        }
                        break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn.load(), 0);
    uint64_t held = 0;
    for (int key = 0; key < KEYS; ++key) {
        // Summing real list lengths checks the count against what the cache holds, whichever
        // evictions happened. The sum is meaningful only after the joins, when no other thread
        // changes the cache between two gets.
        held += cache.GetSlices(std::to_string(key), key % 2 == 0 ? "even" : "odd", Window(0, 0)).size();
    }
    EXPECT_EQ(cache.GetSliceCount(), held);
}

TEST(RepoSliceCacheTest, TheProcessHasOneCache)
{
    RepoSliceCache* seen[2] = {};
    std::thread first([&seen] { seen[0] = &RepoSliceCache::Instance(); });
    std::thread second([&seen] { seen[1] = &RepoSliceCache::Instance(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &RepoSliceCache::Instance());
}

TEST(RepoSliceCacheTest, PutsTakenBeforeARemovalStoreNothing)
{
    RepoSliceCache cache;
    const auto lane = std::make_shared<const IndexedSlices>(IndexedSlices::Build({{1, 10, 20, 0, ""}}));
    const auto summary = std::make_shared<const FileLaneSummary>();
    const auto series = std::make_shared<const CounterSeries>();
    const std::vector<std::pair<const char*, std::function<void()>>> removals{
        {"Clear", [&cache] { cache.Clear(); }},
        {"EraseFile of another file", [&cache] { cache.EraseFile("9"); }},
    };
    for (const auto& [name, remove] : removals) {
        SCOPED_TRACE(name);
        // A put carries the generation taken before its data was read. Both removals outdate it
        // for the whole cache, so even erasing file "9" makes a put for file "0" return false and
        // store nothing.
        const uint64_t taken = cache.Generation();
        remove();
        EXPECT_FALSE(cache.PutIndexedSlicesIfCurrent("1", lane, Window(0, 100), taken));
        EXPECT_FALSE(cache.PutLaneSummaryIfCurrent("0", summary, taken));
        EXPECT_FALSE(cache.PutCounterSeriesIfCurrent("0@counter@x", series, taken));
        EXPECT_EQ(cache.GetIndexedSlices("1", "0", Window(0, 100)), nullptr);
        EXPECT_EQ(cache.GetLaneSummary("0"), nullptr);
        EXPECT_EQ(cache.GetCounterSeries("0@counter@x"), nullptr);
    }
    // Current ones store, and a removal of their file drops them with the slices.
    const uint64_t taken = cache.Generation();
    EXPECT_TRUE(cache.PutIndexedSlicesIfCurrent("1", lane, Window(0, 100), taken));
    EXPECT_TRUE(cache.PutLaneSummaryIfCurrent("0", summary, taken));
    EXPECT_TRUE(cache.PutCounterSeriesIfCurrent("0@counter@x", series, taken));
    EXPECT_EQ(cache.GetLaneSummary("0"), summary);
    // Erasing another file outdates puts still to come but leaves the entries already stored for
    // file "0" in place.
    cache.EraseFile("9");
    EXPECT_EQ(cache.GetCounterSeries("0@counter@x"), series);
    cache.EraseFile("0");
    EXPECT_EQ(cache.GetLaneSummary("0"), nullptr);
    EXPECT_EQ(cache.GetCounterSeries("0@counter@x"), nullptr);
    EXPECT_EQ(cache.GetSliceCount(), 0U);
}

}  // namespace

namespace {

using Vorn::Module::KeptMemory;

std::shared_ptr<const IndexedSlices> Indexed(uint64_t firstId, size_t count)
{
    return std::make_shared<const IndexedSlices>(IndexedSlices::Build(Slices(firstId, count)));
}

std::shared_ptr<const CounterSeries> Series(size_t samples)
{
    auto series = std::make_shared<CounterSeries>();
    for (size_t i = 0; i < samples; ++i) {
        // Integer division gives three samples in a row the same text: samples 0, 1 and 2 all read
        // {"value": 0}, so 90 samples have 30 different texts.
        series->Append(static_cast<int64_t>(i), "{\"value\": " + std::to_string(i / 3) + "}");
    }
    series->ShrinkToFit();
    return series;
}

// Lanes and counter samples share the budget with whatever else the process keeps: the least
// recently used goes first, a dropped one is a miss (its request reads it again), and what a
// file's preparation stores unasked keeps within the file's allowance.
TEST(RepoSliceCacheTest, KeptListsAndSamplesCountInTheBudgetAndDropLeastRecentlyUsed)
{
    // Measured on a list equal to those stored below, so the budget fits exactly three of them.
    const uint64_t laneBytes = Indexed(1, 100)->Bytes();
    const auto budget = std::make_shared<KeptMemory>(3 * laneBytes);
    RepoSliceCache cache(RepoSliceCache::DEFAULT_SLICE_CAPACITY, RepoSliceCache::DEFAULT_PYTHON_CAPACITY, budget);
    // One number serves until the removals at the end: evictions made by the budget do not outdate
    // it.
    const uint64_t taken = cache.Generation();
    for (const char* track : {"1", "2", "3"}) {
        ASSERT_TRUE(cache.PutIndexedSlicesIfCurrent(track, Indexed(1, 100), Window(0, 0), taken));
    }
    EXPECT_EQ(budget->Bytes(), 3 * laneBytes);
    ASSERT_NE(cache.GetIndexedSlices("1", "0", Window(0, 0)), nullptr);  // "2" is now the oldest
    ASSERT_TRUE(cache.PutIndexedSlicesIfCurrent("4", Indexed(1, 100), Window(0, 0), taken));
    EXPECT_FALSE(Holds(cache, "2"));
    EXPECT_TRUE(Holds(cache, "1"));
    EXPECT_EQ(cache.GetSliceCount(), 300U);
    EXPECT_EQ(budget->Bytes(), 3 * laneBytes);

    // Someone else's keep drops the oldest of ours; a list replaced under its key is counted once.
    const int other = 0;
    // The address of `other` identifies this keep, and the same address ends it in Forget. Holds
    // has just renewed "1", so "3" is the oldest and makes room.
    ASSERT_TRUE(budget->Keep(&other, laneBytes, [] {}));
    EXPECT_FALSE(Holds(cache, "3"));
    ASSERT_TRUE(cache.PutIndexedSlicesIfCurrent("1", Indexed(1, 100), Window(0, 0), taken));
    EXPECT_EQ(budget->Bytes(), 3 * laneBytes);
    budget->Forget(&other);

    // Unasked, at most the file's size; a list over it is not kept at all.
    const KeptMemory::AheadOf file{"/runs/rank0.db", laneBytes};
    // The allowance equals one lane, so "5" uses it up and "6" would take it to twice that. The
    // generation is still current, so the refusal comes from the allowance.
    ASSERT_TRUE(cache.PutIndexedSlicesIfCurrent("5", Indexed(1, 100), Window(0, 0, 0, "p"), taken, &file));
    EXPECT_FALSE(cache.PutIndexedSlicesIfCurrent("6", Indexed(1, 100), Window(0, 0, 0, "p"), taken, &file));
    EXPECT_FALSE(Holds(cache, "6", "p"));
    EXPECT_EQ(budget->AheadBytes(file.input), laneBytes);
    cache.GetIndexedSlices("5", "p", Window(0, 0));  // asked: the user's now
    EXPECT_EQ(budget->AheadBytes(file.input), 0U);

    const auto series = Series(90);
    EXPECT_LT(series->Bytes(), 90 * 40U);  // no string of its own per sample
    ASSERT_TRUE(cache.PutCounterSeriesIfCurrent("p@counter@mem", series, taken));
    // The limit shrinks to the series alone. It was stored last, so the lanes are all older and go
    // first, which brings the slice count to 0.
    budget->SetLimit(series->Bytes());
    EXPECT_EQ(cache.GetCounterSeries("p@counter@mem"), series);
    EXPECT_EQ(cache.GetSliceCount(), 0U);
    // A limit of 0 leaves room for nothing, so even the most recently used entry becomes a miss.
    budget->SetLimit(0);
    EXPECT_EQ(cache.GetCounterSeries("p@counter@mem"), nullptr);

    // Whatever a removal takes out is no longer counted.
    budget->SetLimit(10 * laneBytes);
    // The file part of both keys is "0", so one EraseFile takes out the lane and the samples, and
    // the budget must fall to 0. The put after it asks for the generation again, because the erase
    // has outdated the earlier number.
    ASSERT_TRUE(cache.PutIndexedSlicesIfCurrent("1", Indexed(1, 100), Window(0, 0), cache.Generation()));
    ASSERT_TRUE(cache.PutCounterSeriesIfCurrent("0@counter@mem", Series(5), cache.Generation()));
    cache.EraseFile("0");
    EXPECT_EQ(budget->Bytes(), 0U);
    ASSERT_TRUE(cache.PutIndexedSlicesIfCurrent("1", Indexed(1, 100), Window(0, 0), cache.Generation()));
    cache.Clear();
    EXPECT_EQ(budget->Bytes(), 0U);
}

}  // namespace
