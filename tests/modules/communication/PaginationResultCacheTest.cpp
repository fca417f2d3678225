// The single-entry result cache of the paged communication views, in process with a test clock:
// one build per query, the entry dropped at the last page, on a filter change and 60 s after it
// was stored, stale publishes refused, and concurrent pages of two queries.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/communication/CommunicationDurationHandlers.h"
#include "modules/communication/PaginationResultCache.h"

namespace {

using Vorn::Module::Communication::MakePaginationCacheKey;
using Vorn::Module::Communication::PaginationResultCache;
using Vorn::Module::Communication::RunPagedQuery;
using Vorn::Protocol::DurationListParams;
using Vorn::Protocol::DurationListsResponseBody;
using Cache = PaginationResultCache<DurationListsResponseBody>;

// Time stands still here until a test sets seconds, so the 60 s expiry can be crossed without
// sleeping. The count is atomic because the cache also has a worker thread, which may read the
// clock while the test moves it.
struct TestClock {
    std::atomic<int64_t> seconds{0};
    // The returned function keeps a pointer to this object, so the clock has to outlive the cache.
    // The tests declare the clock first, and locals are destroyed in reverse order.
    Cache::Clock Function()
    {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); };
    }
};

// A builder of `ranks` items named "<cluster>:<index>", counting its runs.
struct Builder {
    size_t ranks = 25;
    // Atomic because the sixteen-thread test shares one Builder among all its threads.
    std::atomic<int> runs{0};
    void operator()(const DurationListParams& params, const std::string& /*baselineId*/, DurationListsResponseBody& body)
    {
        ++runs;
        for (size_t index = 0; index < ranks; ++index) {
            Vorn::Protocol::DurationItem item;
            item.rankId = params.clusterPath + ":" + std::to_string(index);
            body.items.push_back(item);
        }
        // Added once per build, whatever ranks is, so a test can tell that advice goes out whole
        // with a page while items are cut.
        body.advice.push_back({"SDMA", 1, 2, 0, 2, 3});
    }
};

DurationListParams Params(int64_t page, int64_t size, const std::string& cluster = "c")
{
    DurationListParams params;
    params.clusterPath = cluster;
    params.operatorName = "op";
    params.currentPage = page;
    params.pageSize = size;
    return params;
}

// Sends one request through RunPagedQuery and returns the filled body. The default settled text is
// not empty, which lets the result be kept for later pages; a test passes "" to get a result that
// is answered but not held.
DurationListsResponseBody Page(Cache& cache, Builder& builder, const DurationListParams& params,
                               const std::string& baselineId = "", const std::string& settled = "settled")
{
    DurationListsResponseBody page;
    // The lambda refers to the caller's builder instead of copying it, so runs counts across
    // calls; the atomic member makes Builder uncopyable anyway.
    RunPagedQuery<DurationListsResponseBody>(
        cache, params, baselineId, settled,
        [&](const DurationListParams& p, const std::string& b, DurationListsResponseBody& body) { builder(p, b, body); },
        page);
    return page;
}

TEST(PaginationResultCache, PagesAreCutFromOneBuildAndTheLastPageDropsIt)
{
    TestClock clock;
    Cache cache(clock.Function());
    Builder builder;
    const auto first = Page(cache, builder, Params(1, 10));
    EXPECT_EQ(first.total, 25U);
    ASSERT_EQ(first.items.size(), 10U);
    EXPECT_EQ(first.items.front().rankId, "c:0");
    EXPECT_EQ(first.advice.size(), 1U);
    const auto second = Page(cache, builder, Params(2, 10));
    EXPECT_EQ(second.items.front().rankId, "c:10");
    EXPECT_EQ(second.advice.size(), 1U);
    EXPECT_EQ(builder.runs, 1);
    EXPECT_TRUE(cache.Holds());
    // With 25 items in pages of 10, page 3 starts at item 20 and has 5 left. It reaches the end,
    // so the entry goes, yet the page itself still came from the first build.
    const auto third = Page(cache, builder, Params(3, 10));
    EXPECT_EQ(third.items.size(), 5U);
    EXPECT_EQ(third.total, 25U);
    EXPECT_FALSE(cache.Holds());
    EXPECT_EQ(builder.runs, 1);

    // Unpaged: built straight, no total, the cache untouched.
    const auto whole = Page(cache, builder, Params(0, 0));
    EXPECT_EQ(whole.items.size(), 25U);
    EXPECT_FALSE(whole.total.has_value());
    EXPECT_FALSE(cache.Holds());
}

TEST(PaginationResultCache, EntriesThatEndAtOnce)
{
    struct Case {
        const char* what;
        size_t ranks;
        int64_t page;
        int64_t size;
        size_t items;
    };
    // In each case the first request already reaches the end: 1 * 25 covers 25, 1 * 10 covers 0,
    // and 5 * 10 is past 25.
    const std::vector<Case> cases = {{"page size at least the total", 25, 1, 25, 25},
                                     {"an empty result", 0, 1, 10, 0},
                                     {"a page past the end", 25, 5, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClock clock;
        Cache cache(clock.Function());
        Builder builder;
        builder.ranks = c.ranks;
        const auto page = Page(cache, builder, Params(c.page, c.size));
        EXPECT_EQ(page.items.size(), c.items);
        // total is optional, and an unset one equals no number, so the empty result must report a
        // total of 0 rather than none.
        EXPECT_EQ(page.total, c.ranks);
        EXPECT_FALSE(cache.Holds());
    }
}

TEST(PaginationResultCache, AnotherKeyOrSixtySecondsRebuild)
{
    TestClock clock;
    Cache cache(clock.Function());
    Builder builder;
    Page(cache, builder, Params(1, 10));
    DurationListParams other = Params(1, 10);
    other.rankList = {"1"};
    Page(cache, builder, other);
    EXPECT_EQ(builder.runs, 2);
    other.isCompare = true;
    Page(cache, builder, other, "base-a");
    // Only the baseline differs from the call before, so this fourth run shows that the baseline
    // id is part of the key.
    Page(cache, builder, other, "base-b");
    EXPECT_EQ(builder.runs, 4);
    Page(cache, builder, other, "base-b");
    EXPECT_EQ(builder.runs, 4);

    // The base-b entry was stored at second 0. At 59 it must survive the check, and at exactly 60
    // it must go.
    clock.seconds = 59;
    cache.ExpireNow();
    EXPECT_TRUE(cache.Holds());
    clock.seconds = 60;
    cache.ExpireNow();
    EXPECT_FALSE(cache.Holds());
    Page(cache, builder, other, "base-b");
    EXPECT_EQ(builder.runs, 5);
    // A page read does not extend the 60 s.
    clock.seconds = 120;
    // Run five stored its entry at second 60, so at 120 it is 60 s old and this request must
    // rebuild with no ExpireNow before it.
    Page(cache, builder, other, "base-b");
    EXPECT_EQ(builder.runs, 6);
}

TEST(PaginationResultCache, ResultsReadWhileAParseWritesAreNotKept)
{
    TestClock clock;
    Cache cache(clock.Function());
    Builder builder;
    builder.ranks = 12;
    // Page 1 serves 10 of 12 items and so is not the last page; the entry is missing afterwards
    // because settled is empty.
    const auto during = Page(cache, builder, Params(1, 10), "", "");
    EXPECT_EQ(during.total, 12U);
    EXPECT_EQ(during.items.size(), 10U);
    EXPECT_FALSE(cache.Holds());
    // The parse wrote more rows: the next page is cut from them.
    builder.ranks = 25;
    const auto after = Page(cache, builder, Params(2, 10), "", "settled-1");
    EXPECT_EQ(after.total, 25U);
    EXPECT_EQ(after.items.front().rankId, "c:10");
    EXPECT_EQ(builder.runs, 2);
    // Another settled state (the cluster parsed again) is another key.
    Page(cache, builder, Params(2, 10), "", "settled-2");
    EXPECT_EQ(builder.runs, 3);
    // Page 2 of three did not reach the end, so its entry is still held and going back to page 1
    // needs no build.
    Page(cache, builder, Params(1, 10), "", "settled-2");
    EXPECT_EQ(builder.runs, 3);
}

TEST(PaginationResultCache, APublishOfAnOlderGenerationIsNotStored)
{
    TestClock clock;
    Cache cache(clock.Function());
    const auto key = MakePaginationCacheKey(Params(1, 10), "", "settled");
    const auto [none, generation] = cache.Acquire(key);
    EXPECT_EQ(none, nullptr);
    // Asking for another key and then for the first again leaves the cache on the same key as at
    // the start. Comparing keys would accept the old publish; only the generation tells it apart.
    cache.Acquire(MakePaginationCacheKey(Params(1, 10, "other"), "", "settled"));
    cache.Acquire(key);  // the same key again, one generation later
    cache.Publish(key, generation, std::make_shared<DurationListsResponseBody>());
    EXPECT_FALSE(cache.Holds());
    const auto [still, now] = cache.Acquire(key);
    EXPECT_EQ(still, nullptr);
    cache.Publish(key, now, std::make_shared<DurationListsResponseBody>());
    EXPECT_TRUE(cache.Holds());
}

TEST(PaginationResultCache, SixteenThreadsPagingTwoQueriesGetTheirOwnPages)
{
    Cache cache;
    Builder builder;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 16; ++thread) {
        threads.emplace_back([&, thread] {
            const std::string cluster = thread % 2 == 0 ? "even" : "odd";
            for (int round = 0; round < 50; ++round) {
                // Rounds cycle through pages 1, 2 and 3, so threads keep replacing the other
                // query's entry and dropping their own at page 3. The number of builds depends on
                // the interleaving and is not checked.
                const int64_t page = 1 + (round % 3);
                const auto answer = Page(cache, builder, Params(page, 10, cluster));
                const std::string first = cluster + ":" + std::to_string((page - 1) * 10);
                // For page 3 of the odd query the first item must be "odd:20". The empty check has
                // to come before front(), which is undefined on an empty vector.
                if (answer.total != 25U || answer.items.empty() || answer.items.front().rankId != first) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PaginationResultCache, DestroyingAHeldCacheJoinsItsWorkerAtOnce)
{
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner scope makes the destructor run before the elapsed time is read.
        Cache cache;
        Builder builder;
        // Page 1 of 25 items leaves the entry held, which gives the worker something to wait for.
        Page(cache, builder, Params(1, 10));
        EXPECT_TRUE(cache.Holds());
    }
    // The worker was waiting 60 s for the entry; the destructor must not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
