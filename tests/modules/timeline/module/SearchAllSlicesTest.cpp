// "search/all/slices" on a database double: request checks, the two paths, the cached
// path's sorting, name filter and paging, its fallbacks, and the cache under concurrency.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"
#include "modules/timeline/handler/SearchAllSlicesHandler.h"
#include "tests/modules/timeline/module/SearchDatabaseDouble.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::SearchAllSlicesRequest;
using Vorn::Protocol::SearchAllSlicesResponse;
using Vorn::Test::Call;
using Vorn::Test::Lane;
using Vorn::Test::LogCapture;
using Vorn::Test::ScopedTraceDatabase;
using Vorn::Test::SearchDatabaseDouble;
using Vorn::Test::SearchDoubleState;

// Upper bound for a single wait in the removal test. A wait ends as soon as its event happens, so
// a passing run never needs this long; it only turns a deadlock into a failed assertion.
constexpr auto DEADLINE = std::chrono::seconds(20);
// The same text serves as the registered file, as a lane's rank, as part of the cache keys and as
// the expected dbPath, so the tests that compare these depend on it being one constant.
constexpr const char* PATH = "/double/rank-0.db";

// Keeps the order of the response, so one comparison of names checks the sorting, the filter and
// the page limits together.
std::vector<std::string> NamesOf(const SearchAllSlicesResponse& response)
{
    std::vector<std::string> names;
    for (const auto& item : response.searchAllSlicesDetails) {
        names.push_back(item.name);
    }
    return names;
}

// Handler plus one registered database for "rank-0". Tests steer the double through the shared
// state (rows, failure switches, a load callback) and read back its counters: loads counts fills
// of the cache, searches counts queries that go to the database directly. The two counters show
// which path answered a request.
class SearchAllSlices : public Vorn::Test::SearchHandlerTest {
protected:
    // Must stay above trace: members are initialised in declaration order, and the factory below
    // takes this pointer.
    std::shared_ptr<SearchDoubleState> state = std::make_shared<SearchDoubleState>();
    ScopedTraceDatabase trace{"rank-0", PATH, SearchDatabaseDouble::Factory(state)};
    SearchAllSlicesHandler handler;

    // The database is already registered here, because members are built before SetUp runs. The
    // rows still reach it, since the double reads them from the shared state.
    void SetUp() override
    {
        SearchHandlerTest::SetUp();
        // name, start, duration; "mm" matches all but "other".
        state->slices = {{"mm_b", 30, 5}, {"Mm_a", 10, 9}, {"mm_c", 20, 1}, {"other", 5, 5}, {"xMm_d", 40, 3}};
    }

    // The defaults give a valid request for the cached path: first page of ten, by start time, no
    // lanes. "m" occurs in four of the five slices, so an unfiltered answer counts 4.
    static std::unique_ptr<SearchAllSlicesRequest> Request(const std::string& orderBy = "timestamp",
                                                           const std::string& order = "ascend",
                                                           int64_t current = 1, int64_t pageSize = 10)
    {
        auto request = std::make_unique<SearchAllSlicesRequest>();
        request->params.rankId = "rank-0";
        request->params.searchContent = "m";
        // Part of the expected numbers: with this flag off the double yields half the rows, 2
        // instead of 4, which lets a test tell the two loads apart.
        request->params.isMatchCase = true;
        request->params.orderBy = orderBy;
        request->params.order = order;
        request->params.current = current;
        request->params.pageSize = pageSize;
        return request;
    }

    // For tests that care only about the names. A missing response gives an empty list, so the
    // caller's comparison fails instead of dereferencing null.
    std::vector<std::string> Names(std::unique_ptr<SearchAllSlicesRequest> request)
    {
        const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(request));
        EXPECT_TRUE(answer.Succeeded());
        return answer.response ? NamesOf(*answer.response) : std::vector<std::string>{};
    }
};

TEST(SearchAllSlicesOrderColumn, LettersDigitsAndDotUnderscoreAtColonDashWithoutDoubleDash)
{
    // A single dash is accepted, as in "d-1"; only two in a row are refused.
    for (const std::string valid : {"name", "timestamp", "duration", "s.name", "a_b@c:d-1"}) {
        EXPECT_TRUE(SearchAllSlicesHandler::IsValidOrderColumn(valid)) << valid;
    }
    // In SQL "--" starts a comment, and a space, comma, semicolon or quote ends a plain name, so
    // none of them may reach the ORDER BY text. The last entry holds the two UTF-8 bytes of a
    // non-ASCII letter, which do not count as letters here.
    for (const std::string invalid : {"", "--", "a--b", "name desc", "a,b", "a;b", "a\"b", "n\xc3\xa4me"}) {
        EXPECT_FALSE(SearchAllSlicesHandler::IsValidOrderColumn(invalid)) << invalid;
    }
    // Long input is a loop, not a recursion.
    EXPECT_TRUE(SearchAllSlicesHandler::IsValidOrderColumn(std::string(1000000, 'a')));
}

TEST_F(SearchAllSlices, BadRequestsFailWithCode1101AndTheirText)
{
    struct Case {
        std::string orderBy;
        int64_t current;
        int64_t pageSize;
        std::string text;
    };
    // The error code is the same throughout, so the logged text identifies the check that refused
    // the request. A page of -1 gets the "too big" text, not the "current page" one. Page sizes up
    // to 1000 pass, as the concurrency test below relies on, and 1001 is the first one refused.
    const std::vector<Case> cases = {
        {"--", 1, 10, "Search all slice order column name is invalid"},
        {"name desc", 1, 10, "Search all slice order column name is invalid"},
        {"a,b", 1, 10, "Search all slice order column name is invalid"},
        {"a;b", 1, 10, "Search all slice order column name is invalid"},
        {"name", -1, 10, "page size or current page is too big"},
        {"name", 1, 0, "pagesize: 0 is invalid"},
        {"name", 1, 1001, "pagesize: 1001 is invalid"},
        {"name", 0, 10, "current page: 0 is invalid"},
        {"name", 0, 0, "pagesize: 0 is invalid"},  // only the page-size text
    };
    for (const auto& test : cases) {
        // A new capture for each case, so that text logged for an earlier case cannot satisfy this
        // one.
        LogCapture log;
        const auto answer = Call<SearchAllSlicesResponse>(handler, Request(test.orderBy, "", test.current, test.pageSize));
        EXPECT_FALSE(answer.returned) << test.text;
        EXPECT_EQ(answer.ErrorCode(), 1101) << test.text;
        EXPECT_TRUE(log.Contains(test.text)) << test.text;
        // Matters for the last case, where page and page size are both 0: the size is tested first
        // and ends the checks, so the page is not reported as well.
        if (test.text.starts_with("pagesize")) {
            EXPECT_FALSE(log.Contains("current page")) << test.text;
        }
    }
    // Lock ranges come first, with this command's texts.
    auto locked = Request("--");
    // The range runs from 5 back to 1 while the order column is "--", so two checks would refuse
    // this request. Only the lock text may appear in the log.
    locked->params.metadataList = {Lane("rank-0", "1", "2", 5, 1)};
    LogCapture log;
    EXPECT_EQ(Call<SearchAllSlicesResponse>(handler, std::move(locked)).ErrorCode(), 1101);
    EXPECT_TRUE(log.Contains("Search all slice lock start time is bigger than lock end time"));
    EXPECT_FALSE(log.Contains("order column"));
    // Covers the whole test: no refused request got as far as loading the cache.
    EXPECT_EQ(state->loads, 0);
}

TEST_F(SearchAllSlices, NoDatabaseFailsWith3001)
{
    // Valid apart from its rank, so the checks pass and the failure comes from the connection
    // lookup, with its own code 3001 instead of 1101.
    auto request = Request();
    request->params.rankId = "nowhere";
    LogCapture log;
    const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(request));
    EXPECT_FALSE(answer.returned);
    EXPECT_EQ(answer.ErrorCode(), 3001);
    EXPECT_TRUE(log.Contains("Failed to get search all slices connection."));
}

TEST_F(SearchAllSlices, CachedPathSortsAscendingOnlyForAscend)
{
    // Start times are Mm_a 10, mm_c 20, mm_b 30, xMm_d 40; the next request expects exactly the
    // reverse.
    EXPECT_EQ(Names(Request("timestamp", "ascend")), (std::vector<std::string>{"Mm_a", "mm_c", "mm_b", "xMm_d"}));
    EXPECT_EQ(Names(Request("timestamp", "descend")), (std::vector<std::string>{"xMm_d", "mm_b", "mm_c", "Mm_a"}));
    EXPECT_EQ(Names(Request("duration", "")), (std::vector<std::string>{"Mm_a", "mm_b", "xMm_d", "mm_c"}));
    // The order word is compared exactly: "ASCEND" is not "ascend", so this sorts descending by
    // duration, 9, 5, 3, 1.
    EXPECT_EQ(Names(Request("duration", "ASCEND")), (std::vector<std::string>{"Mm_a", "mm_b", "xMm_d", "mm_c"}));
    EXPECT_EQ(Names(Request("name", "ascend")), (std::vector<std::string>{"Mm_a", "mm_b", "mm_c", "xMm_d"}));
    // Runs after five sorted requests on the same entry. Getting the load order back without a
    // second load shows that sorting a request leaves the cached rows in their own order.
    EXPECT_EQ(Names(Request("", "")), (std::vector<std::string>{"mm_b", "Mm_a", "mm_c", "xMm_d"}));  // load order
    EXPECT_EQ(state->loads, 1);  // one key, one set of flags: loaded once
    EXPECT_EQ(state->searches, 0);
}

TEST_F(SearchAllSlices, CachedPathPagesAndCountsEveryMatch)
{
    // Four matches in pages of three: page 2 starts after the third row and holds only the last
    // one, while count still reports all four.
    auto second = Request("timestamp", "ascend", 2, 3);
    // The request's fileId comes back as the dbPath of each detail, whereas the dbPath of the
    // response itself is the file of the database that answered.
    second->fileId = "tag";
    const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(second));
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(NamesOf(*answer.response), (std::vector<std::string>{"xMm_d"}));
    EXPECT_EQ(answer.response->count, 4U);
    EXPECT_EQ(answer.response->pageSize, 3U);
    EXPECT_EQ(answer.response->currentPage, 2U);
    EXPECT_EQ(answer.response->dbPath, PATH);
    EXPECT_EQ(answer.response->searchAllSlicesDetails[0].dbPath, "tag");

    // Page 3 starts at row (3 - 1) * 3 = 6, beyond the four matches. That is a success with an
    // empty page and the full count, not an error.
    const auto past = Call<SearchAllSlicesResponse>(handler, Request("timestamp", "ascend", 3, 3));
    ASSERT_TRUE(past.Succeeded());
    EXPECT_EQ(past.response->count, 4U);
    EXPECT_TRUE(past.response->searchAllSlicesDetails.empty());
}

TEST_F(SearchAllSlices, NameFilterIgnoresAsciiCaseAndTheMatchFlag)
{
    auto filtered = Request("name", "ascend");
    // The request has isMatchCase set, yet "MM_" finds "Mm_a" and "mm_b". It also finds "xMm_d",
    // so the filter looks anywhere in the name, not only at its start.
    filtered->params.nameFilter = "MM_";
    const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(filtered));
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(NamesOf(*answer.response), (std::vector<std::string>{"Mm_a", "mm_b", "mm_c", "xMm_d"}));

    auto narrower = Request("name", "ascend");
    narrower->params.nameFilter = "xmM";
    EXPECT_EQ(Names(std::move(narrower)), (std::vector<std::string>{"xMm_d"}));

    auto none = Request();
    none->params.nameFilter = "zzz";
    const auto empty = Call<SearchAllSlicesResponse>(handler, std::move(none));
    ASSERT_TRUE(empty.Succeeded());
    // The count is taken after the name filter: the search content alone matches four rows, but
    // the filter leaves none.
    EXPECT_EQ(empty.response->count, 0U);
    EXPECT_TRUE(empty.response->searchAllSlicesDetails.empty());
}

TEST_F(SearchAllSlices, LanesOfThisRankOrPathTakeTheLockedPathAndOthersTheCache)
{
    auto foreign = Request();
    // No lane belongs to rank-0 or its file, so no lane filter remains and the request is answered
    // as if it had no lanes.
    foreign->params.metadataList = {Lane("rank-7", "1", "2", 0, 5)};
    EXPECT_EQ(Names(std::move(foreign)).size(), 4U);  // the cache, lock ranges ignored
    EXPECT_EQ(state->loads, 1);
    EXPECT_EQ(state->searches, 0);

    // The request names no dbPath, so the path that a lane is compared with is that of the
    // database found for rank-0. A lane accepted by its path is still passed on under the
    // request's rank.
    for (const std::string rank : {"rank-0", PATH}) {
        auto own = Request();
        own->params.metadataList = {Lane(rank, "1", "2", 0, 5)};
        const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(own));
        ASSERT_TRUE(answer.Succeeded()) << rank;
        ASSERT_EQ(state->lastFilters.size(), 1U);
        EXPECT_EQ(state->lastFilters[0].rankId, "rank-0");
        // Lane times are relative to the trace start; the database gets absolute ones, here 5 plus
        // the minimum.
        EXPECT_EQ(state->lastFilters[0].lockEnd, Vorn::Test::MIN_TIMESTAMP + 5);
    }
    EXPECT_EQ(state->searches, 2);

    // The locked path queries the database directly and has nothing to fall back to, so a failed
    // search is the final answer.
    state->failSearch = true;
    auto failing = Request();
    failing->params.metadataList = {Lane("rank-0", "1", "2", 0, 5)};
    LogCapture log;
    const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(failing));
    EXPECT_FALSE(answer.returned);
    EXPECT_EQ(answer.ErrorCode(), 3119);
    EXPECT_TRUE(log.Contains("Failed to search slice details with lock range."));
}

TEST_F(SearchAllSlices, FailedLoadFallsBackAndFailedDetailsAnswerPartially)
{
    state->failLoad = true;
    {
        LogCapture log;
        const auto answer = Call<SearchAllSlicesResponse>(handler, Request());
        ASSERT_TRUE(answer.Succeeded());
        EXPECT_EQ(answer.response->count, 4U);  // from the database's own paging
        // One failed load leads to one direct search, which pages in the database instead of in
        // the cache.
        EXPECT_EQ(state->searches, 1);
        EXPECT_TRUE(log.Contains("LoadSliceCache failed."));
    }
    // Now the load and the fallback both fail. Only then does the request fail, and the response
    // carries no path.
    state->failSearch = true;
    {
        LogCapture log;
        const auto answer = Call<SearchAllSlicesResponse>(handler, Request());
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.ErrorCode(), 3119);
        EXPECT_TRUE(answer.response->dbPath.empty());
        EXPECT_TRUE(log.Contains("Failed to search slice details."));
    }
    // Loading works again, so the two failed loads left nothing that passes for a filled entry.
    // failSearch stays on, which means the success below cannot come from the fallback.
    state->failLoad = false;
    state->failDetails = true;
    LogCapture log;
    const auto answer = Call<SearchAllSlicesResponse>(handler, Request());
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->count, 4U);
    EXPECT_EQ(answer.response->searchAllSlicesDetails.size(), 1U);
    EXPECT_TRUE(log.Contains("FetchSliceDetails failed, returning partial results."));
}

TEST_F(SearchAllSlices, AnEntryIsReloadedWhenTheFlagsOrTheTimeOffsetChange)
{
    ASSERT_EQ(Names(Request()).size(), 4U);
    ASSERT_EQ(Names(Request()).size(), 4U);
    EXPECT_EQ(state->loads, 1);
    // The match flag is not part of the cache key. A request with other flags therefore finds the
    // same entry, must refill it, and gets 2 rows instead of the 4 loaded before.
    auto otherFlags = Request();
    otherFlags->params.isMatchCase = false;
    EXPECT_EQ(Names(std::move(otherFlags)).size(), 2U);
    EXPECT_EQ(state->loads, 2);
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1, 2);
    EXPECT_EQ(Names(Request()).size(), 4U);
    EXPECT_EQ(state->loads, 3);
}

TEST_F(SearchAllSlices, SixKeysKeepTheLastFive)
{
    auto& manager = SearchSliceCacheManager::Instance();
    // Entries are kept under the file that answered.
    const auto keyOf = [](int number) { return SearchCacheKey{"rank-0", PATH, "m" + std::to_string(number)}.Text(); };
    for (int number = 1; number <= 6; ++number) {
        auto request = Request();
        request->params.searchContent = "m" + std::to_string(number);
        Call<SearchAllSlicesResponse>(handler, std::move(request));
    }
    // The cache holds five entries, so adding "m6" pushed out "m1", the oldest.
    EXPECT_FALSE(manager.HasCache(keyOf(1)));
    for (int number = 2; number <= 6; ++number) {
        EXPECT_TRUE(manager.HasCache(keyOf(number))) << number;
    }
    // Asking for "m1" again puts it back and pushes out "m2", which is now the oldest.
    auto first = Request();
    first->params.searchContent = "m1";
    Call<SearchAllSlicesResponse>(handler, std::move(first));
    EXPECT_TRUE(manager.HasCache(keyOf(1)));
    EXPECT_FALSE(manager.HasCache(keyOf(2)));
}

// ---- The cache and the database manager under concurrency ----

TEST_F(SearchAllSlices, RequestsOfOneKeyNeverInterleaveOnTheEntry)
{
    for (int number = 0; number < 40; ++number) {
        state->slices.push_back({"mm_" + std::to_string(number), static_cast<uint64_t>(100 + number), 1});
    }
    // Odd and even requests load different rows into the same entry; each answer must see
    // its own complete load ("depth" carries the entry's size at detail time).
    constexpr int THREADS = 6;
    // Six threads with twenty rounds make 120 requests on one handler and one cache entry.
    constexpr int ROUNDS = 20;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        // The loop variable is captured by value because it changes while the threads run. The
        // counter is shared by reference and outlives them, since they are joined below.
        threads.emplace_back([this, thread, &wrong] {
            for (int round = 0; round < ROUNDS; ++round) {
                // The largest accepted page size, so every row fits on one page and the number of
                // details must equal the count.
                auto request = Request("duration", "ascend", 1, 1000);
                // Flips from round to round and between neighbouring threads, so requests keep
                // finding the entry filled for the other flag.
                request->params.isMatchCase = (thread + round) % 2 == 0;
                // The four matches from SetUp plus the forty added rows make 44; with the flag off
                // the double yields half of them, 22.
                const size_t expected = request->params.isMatchCase ? 44 : 22;
                const auto answer = Call<SearchAllSlicesResponse>(handler, std::move(request));
                // The order of the tests matters: the response is read only after success, and
                // back() only once the size is known to equal a non-zero number.
                if (!answer.Succeeded() || answer.response->count != expected ||
                    answer.response->searchAllSlicesDetails.size() != expected ||
                    answer.response->searchAllSlicesDetails.back().depth != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SearchAllSlices, ClearingAllDatabasesLeavesNoEntry)
{
    ASSERT_EQ(Names(Request()).size(), 4U);
    const std::string key = SearchCacheKey{"rank-0", PATH, "m"}.Text();
    ASSERT_TRUE(SearchSliceCacheManager::Instance().HasCache(key));
    // The cache is never told directly; clearing the databases must drop the entries that were
    // loaded from them.
    DataBaseManager::Instance().ClearAllDatabases();
    EXPECT_FALSE(SearchSliceCacheManager::Instance().HasCache(key));
}

TEST_F(SearchAllSlices, DeletingAFileErasesTheEntriesLoadedForIt)
{
    auto& manager = SearchSliceCacheManager::Instance();
    ASSERT_EQ(Names(Request()).size(), 4U);
    auto byPath = Request();
    byPath->params.dbPath = PATH;
    ASSERT_EQ(Names(std::move(byPath)).size(), 4U);
    // Put straight into the cache, without a request or a database, as an entry of another file
    // that the deletion must leave alone.
    manager.GetOrCreateCache({"rank-1", "/double/rank-1.db", "m"});
    DataBaseManager::Instance().DeleteFileDatabases(PATH);
    // One request above named the rank only and the other the path. No entry may remain under
    // either form of the key.
    EXPECT_FALSE(manager.HasCache(SearchCacheKey{"rank-0", "", "m"}.Text()));
    EXPECT_FALSE(manager.HasCache(SearchCacheKey{"rank-0", PATH, "m"}.Text()));
    EXPECT_TRUE(manager.HasCache(SearchCacheKey{"rank-1", "/double/rank-1.db", "m"}.Text()));
}

// The load asks the database manager for something, as a profiler load asks for devices,
// once a removal has started: a removal must not wait for the load, nor the load for it.
TEST_F(SearchAllSlices, RemovalsCompleteWhileACachedSearchIsLoading)
{
    for (const bool clearAll : {false, true}) {
        // Declared before the two async futures below. Those futures wait for their tasks when
        // destroyed, so even if an assertion ends the test early, both promises outlive the tasks
        // that use them.
        std::promise<void> loading;
        std::promise<void> removalStarted;
        // A shared future can be copied, which a plain one cannot, so the callback can hold its
        // own copy and stay copyable itself.
        auto removalStartedFuture = removalStarted.get_future().share();
        state->onLoad = [&loading, removalStartedFuture] {
            // Tells the test that the load is under way. A promise can be set only once, so the
            // callback is good for a single load and is replaced in each round.
            loading.set_value();
            if (removalStartedFuture.wait_for(DEADLINE) == std::future_status::ready) {
                // The result does not matter, only that the call returns while a removal is
                // running.
                Vorn::Module::RankResolver::Instance().FindRankDeviceId(Vorn::Module::DbPath(PATH),
                                                                        Vorn::Module::RankId("rank-0"));
            }
        };
        // The launch policy is needed: a deferred task would not start until someone waits for it,
        // and wait_for would then never report ready.
        auto search = std::async(std::launch::async, [this] {
            return Call<SearchAllSlicesResponse>(handler, Request()).Succeeded();
        });
        // Holds the removal back until the load has begun; otherwise it could finish before there
        // was anything to collide with.
        ASSERT_EQ(loading.get_future().wait_for(DEADLINE), std::future_status::ready);
        auto removal = std::async(std::launch::async, [&removalStarted, clearAll] {
            // Set just before the removal, so that the load's lookup runs alongside it.
            removalStarted.set_value();
            if (clearAll) {
                DataBaseManager::Instance().ClearAllDatabases();
            } else {
                DataBaseManager::Instance().DeleteFileDatabases(PATH);
            }
        });
        ASSERT_EQ(removal.wait_for(DEADLINE), std::future_status::ready) << "clearAll " << clearAll;
        ASSERT_EQ(search.wait_for(DEADLINE), std::future_status::ready) << "clearAll " << clearAll;
        // The search still answers although its database was removed in the middle of the load.
        EXPECT_TRUE(search.get());
        // The load ends around the removal and must not leave its entry behind for a database that
        // is gone.
        EXPECT_FALSE(SearchSliceCacheManager::Instance().HasCache(SearchCacheKey{"rank-0", PATH, "m"}.Text()));
        // The callback refers to promises of this round, which end with the loop body, so it must
        // not stay in the state.
        state->onLoad = nullptr;
        // The first round removed the pool; give the second its database back.
        DataBaseManager::Instance().CreateTraceConnectionPool("rank-0", PATH, SearchDatabaseDouble::Factory(state));
    }
}

}  // namespace
