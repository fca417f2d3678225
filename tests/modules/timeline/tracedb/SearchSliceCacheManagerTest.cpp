// The process-wide search cache store: keys, the five most recent entries, the entry lock and
// the sorting of an entry's display order.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/tracedb/SearchSliceCacheManager.h"

namespace {

using Vorn::Module::Timeline::LightSliceCache;
using Vorn::Module::Timeline::SearchCacheKey;
using Vorn::Module::Timeline::SearchSliceCacheManager;

// Exercises the process-wide cache store through its single instance, which the fixture empties
// before and after each test. GetOrCreateCache returns a handle that keeps its entry locked while
// it lives, so most tests use it as a temporary that is released at the end of the statement.
// HasCache and EraseCache take the key as text and need no handle. The sorting tests leave the
// store alone: CacheOf builds a cache by hand and the static SortCache reorders its displayOrder.
SearchCacheKey Key(const std::string& rankId)
{
    return {rankId, "", ""};
}

class SearchSliceCacheManagerTest : public ::testing::Test {
protected:
    // Entries left by an earlier test would count towards the limit of five and change which key
    // is dropped.
    void SetUp() override { manager.ClearCaches(); }
    void TearDown() override { manager.ClearCaches(); }

    SearchSliceCacheManager& manager = SearchSliceCacheManager::Instance();
};

// Rows with the given names (by name index), start times and durations, in load order.
LightSliceCache CacheOf(const std::vector<int32_t>& nameIndexes, const std::vector<uint64_t>& startTimes,
                        const std::vector<uint64_t>& durations)
{
    LightSliceCache cache;
    // Indexes 2 and 4 share the text "a", so a sort by text can be told from one by index. An
    // index outside this list, such as 9, stands for a row without a name.
    cache.names = {{1, "b"}, {2, "a"}, {3, "c"}, {4, "a"}};
    cache.nameIndexes = nameIndexes;
    cache.startTimes = startTimes;
    cache.durations = durations;
    // The row columns run in parallel, so these two get the same length as the others.
    cache.rowIds.resize(nameIndexes.size());
    cache.sourceKinds.resize(nameIndexes.size());
    for (uint32_t row = 0; row < nameIndexes.size(); ++row) {
        cache.displayOrder.push_back(row);
    }
    return cache;
}

TEST_F(SearchSliceCacheManagerTest, KeyJoinsRankPathAndTextEvenWhenThePathIsEmpty)
{
    EXPECT_EQ(SearchSliceCacheManager::MakeCacheKey("1", "/a.db", "MatMul"), "1|/a.db|MatMul");
    EXPECT_EQ(SearchSliceCacheManager::MakeCacheKey("1", "", "MatMul"), "1||MatMul");
}

TEST_F(SearchSliceCacheManagerTest, KeepsTheFiveMostRecentlyUsedEntries)
{
    for (const std::string key : {"k1", "k2", "k3", "k4", "k5", "k6"}) {
        manager.GetOrCreateCache(Key(key))->searchContent = key;
    }
    EXPECT_FALSE(manager.HasCache(Key("k1").Text()));
    for (const std::string key : {"k2", "k3", "k4", "k5", "k6"}) {
        EXPECT_TRUE(manager.HasCache(Key(key).Text())) << key;
    }
    // The order of use is now k2, k4, k5, k6, k3. Asking for k1 therefore drops k2, and asking for
    // k7 after that drops k4, while k3 survives although it is older than k4 by creation.
    EXPECT_EQ(manager.GetOrCreateCache(Key("k3"))->searchContent, "k3");  // the same entry, now the most recent
    EXPECT_TRUE(manager.GetOrCreateCache(Key("k1"))->searchContent.empty());
    EXPECT_FALSE(manager.HasCache(Key("k2").Text()));
    EXPECT_TRUE(manager.HasCache(Key("k3").Text()));
    EXPECT_TRUE(manager.GetOrCreateCache(Key("k7"))->searchContent.empty());
    EXPECT_FALSE(manager.HasCache(Key("k4").Text()));
}

TEST_F(SearchSliceCacheManagerTest, RemovingOrClearingWhileAHandleIsHeldLeavesTheHandleUsable)
{
    auto handle = manager.GetOrCreateCache(Key("k1"));
    handle->rankId = "1";
    manager.EraseCache(Key("k1").Text());  // does not wait for the handle
    EXPECT_FALSE(manager.HasCache(Key("k1").Text()));
    EXPECT_EQ(handle->rankId, "1");
    auto other = manager.GetOrCreateCache(Key("k2"));
    manager.ClearCaches();
    EXPECT_FALSE(manager.HasCache(Key("k2").Text()));
    other->rankId = "2";
    // The first handle still holds the erased k1 entry here, so the call can return only because
    // the new entry has a lock of its own.
    EXPECT_TRUE(manager.GetOrCreateCache(Key("k1"))->rankId.empty());  // a fresh entry
}

TEST_F(SearchSliceCacheManagerTest, UsersOfOneKeyTakeTheEntryInTurn)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([this, thread] {
            for (int round = 0; round < ROUNDS; ++round) {
                // The handle lives to the end of the round, so the lock covers both writes and
                // both checks.
                auto handle = manager.GetOrCreateCache(Key("shared"));
                // Unsynchronised writes of a load: another user in between would show.
                handle->rankId = std::to_string(thread);
                handle->rowIds.push_back(static_cast<uint64_t>(thread));
                EXPECT_EQ(handle->rankId, std::to_string(thread));
                EXPECT_EQ(handle->rowIds.back(), static_cast<uint64_t>(thread));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 8 threads times 200 rounds give 1600 rows; a lost push or a second entry for the key would
    // leave fewer.
    EXPECT_EQ(manager.GetOrCreateCache(Key("shared"))->rowIds.size(), static_cast<size_t>(THREADS * ROUNDS));
}

TEST_F(SearchSliceCacheManagerTest, SortsByNameStartOrDurationAscendingOnlyForAscend)
{
    struct Case {
        const char* orderBy;
        const char* order;
        std::vector<uint32_t> expected;
    };
    // Rows: 0 "b" 30 5, 1 "a" 10 7, 2 "c" 20 6, 3 a missing name (the empty text) 40 8.
    const Case cases[] = {
        {"name", "ascend", {3, 1, 0, 2}},       {"name", "descend", {2, 0, 1, 3}},
        {"timestamp", "ascend", {1, 2, 0, 3}},  {"timestamp", "", {3, 0, 2, 1}},
        {"duration", "ascend", {0, 2, 1, 3}},   {"duration", "anything", {3, 1, 2, 0}},
    };
    for (const Case& test : cases) {
        // Each case starts from a new cache, because SortCache skips a sort the cache already
        // records.
        LightSliceCache cache = CacheOf({1, 2, 3, 9}, {30, 10, 20, 40}, {5, 7, 6, 8});
        SearchSliceCacheManager::SortCache(cache, test.orderBy, test.order);
        EXPECT_EQ(cache.displayOrder, test.expected) << test.orderBy << " " << test.order;
        EXPECT_EQ(cache.sortColumn, test.orderBy);
        EXPECT_EQ(cache.sortOrder, test.order);
    }
}

TEST_F(SearchSliceCacheManagerTest, EqualNamesRankTogetherWhateverTheirIndex)
{
    // The names are "b" for row 1 and "a" for the rest. By raw index, row 2 with index 4 would
    // come last. The order among the equal names is left open.
    LightSliceCache cache = CacheOf({2, 1, 4, 2}, {1, 2, 3, 4}, {1, 1, 1, 1});
    SearchSliceCacheManager::SortCache(cache, "name", "ascend");
    EXPECT_EQ(cache.displayOrder[3], 1U);  // "b" last, the three "a" rows before it
}

TEST_F(SearchSliceCacheManagerTest, SameSortIsKeptAndAnUnknownColumnGoesBackToLoadOrder)
{
    LightSliceCache cache = CacheOf({1, 2, 3}, {30, 10, 20}, {1, 2, 3});
    SearchSliceCacheManager::SortCache(cache, "timestamp", "ascend");
    ASSERT_EQ(cache.displayOrder, (std::vector<uint32_t>{1, 2, 0}));
    // The recorded sort still says timestamp ascending, so the next call leaves 1, 2, 0 in place;
    // a real sort would now give 0, 1, 2.
    cache.startTimes = {1, 2, 3};
    SearchSliceCacheManager::SortCache(cache, "timestamp", "ascend");  // already in that order
    EXPECT_EQ(cache.displayOrder, (std::vector<uint32_t>{1, 2, 0}));

    SearchSliceCacheManager::SortCache(cache, "depth", "ascend");
    EXPECT_EQ(cache.displayOrder, (std::vector<uint32_t>{0, 1, 2}));
    // The cleared column is what lets the next timestamp sort run instead of being skipped.
    EXPECT_EQ(cache.sortColumn, "");
    SearchSliceCacheManager::SortCache(cache, "timestamp", "ascend");
    EXPECT_EQ(cache.displayOrder, (std::vector<uint32_t>{0, 1, 2}));  // sorted again, by the new start times
    // The order was already 0, 1, 2 after the reset, so the recorded column is what shows that the
    // sort took place.
    EXPECT_EQ(cache.sortColumn, "timestamp");
}

}  // namespace
