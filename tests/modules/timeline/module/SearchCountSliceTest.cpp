// The shared search steps (lock ranges, lane filters) and "search/count" and "search/slice"
// on a database double.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/handler/SearchCountHandler.h"
#include "modules/timeline/handler/SearchRequestSteps.h"
#include "modules/timeline/handler/SearchSliceHandler.h"
#include "tests/modules/timeline/module/SearchDatabaseDouble.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Test::Call;
using Vorn::Test::Lane;
using Vorn::Test::LogCapture;
using Vorn::Test::MIN_TIMESTAMP;
using Vorn::Test::ScopedTraceDatabase;
using Vorn::Test::SearchDatabaseDouble;
using Vorn::Test::SearchDoubleState;
using Vorn::Protocol::SearchCountResponse;
using Vorn::Protocol::SearchSliceResponse;

// Used both as the largest end time and as the largest minimum, to reach the exact edge where
// adding the two overflows.
constexpr uint64_t MAX_U64 = std::numeric_limits<uint64_t>::max();

// ---- Lock ranges ----

TEST(CheckSearchLockRanges, FirstBadLaneDecidesAndEndBeforeStartIsTestedFirst)
{
    // "S1" and "S2" stand in for a command's two texts: the end lies before the start, and the end
    // overflows once the minimum is added. No error gives "ok".
    const auto check = [](const std::vector<Vorn::Protocol::SearchSliceItem>& items, uint64_t minimum) {
        return CheckSearchLockRanges(items, minimum, "S1", "S2").value_or("ok");
    };
    // As a signed value this is -1. The ranges are compared unsigned; otherwise the start 0 would
    // lie after this end and the cases below would give "S1".
    const auto maxEnd = static_cast<int64_t>(MAX_U64);  // as the reader stores 2^64-1
    EXPECT_EQ(check({}, 5), "ok");
    // 0 plus the largest value still fits, so this is the last accepted sum.
    EXPECT_EQ(check({Lane("r", "1", "2", 0, 0)}, MAX_U64), "ok");
    EXPECT_EQ(check({Lane("r", "1", "2", 10, 20)}, 5), "ok");
    EXPECT_EQ(check({Lane("r", "1", "2", 0, maxEnd)}, 0), "ok");
    // One more than the accepted case above it: the largest end plus 1 no longer fits in 64 bits.
    EXPECT_EQ(check({Lane("r", "1", "2", 0, maxEnd)}, 1), "S2");
    EXPECT_EQ(check({Lane("r", "1", "2", 20, 10)}, 5), "S1");
    EXPECT_EQ(check({Lane("r", "1", "2", 5, 4)}, MAX_U64), "S1");  // both apply: S1 first
    // The first lane is fine (2 + 1 = 3), the second overflows and decides. The third has its end
    // before its start but is no longer looked at.
    EXPECT_EQ(check({Lane("r", "1", "2", 1, 2), Lane("r", "1", "2", 0, maxEnd), Lane("r", "1", "2", 3, 1)}, 1),
              "S2");
}

// ---- Lane filters ----

class SearchTrackFilters : public ::testing::Test {
protected:
    // These tests work on process-wide singletons, so each one clears the databases when it ends.
    void TearDown() override { DataBaseManager::Instance().ClearAllDatabases(); }

    // Fixes the time offset, leaving the request, the lanes and the command's rule as the things a
    // test varies.
    static std::vector<SearchTrackFilter> Build(const SearchFilterRequest& request,
                                                const std::vector<Vorn::Protocol::SearchSliceItem>& items,
                                                SearchVariant variant)
    {
        return BuildSearchTrackFilters(request, items, MIN_TIMESTAMP, variant);
    }
};

TEST_F(SearchTrackFilters, PythonStackLanesAreRecognised)
{
    // A lane's tid and what the builder must make of it. metaType describes the lane, while
    // queryMetaType is the type to query, and for a Python stack the two differ.
    struct Case {
        std::string tid;
        std::string threadId;
        std::string metaType;
        std::string queryMetaType;
        bool pythonStack;
    };
    // "python_stack:text:7" keeps what follows the second colon as thread 7, and "python_stack:42"
    // becomes the fixed thread "pytorch". With nothing after the prefix the lane is not a Python
    // stack: the tid stays as sent and both types are the ordinary one.
    const std::vector<Case> cases = {
        {"python_stack:text:7", "7", "TEXT", "PYTORCH_API_PYTHON_STACK", true},
        {"python_stack:42", "pytorch", "PYTORCH_API", "PYTORCH_API_PYTHON_STACK", true},
        {"python_stack:", "python_stack:", "VRAX_API", "VRAX_API", false},
        {"python_stack:text:", "python_stack:text:", "VRAX_API", "VRAX_API", false},
        {"9", "9", "VRAX_API", "VRAX_API", false},
    };
    for (const auto& test : cases) {
        const auto filters = Build({"r1", "", ""}, {Lane("r1", "3", test.tid, 10, 20)}, SearchVariant::SLICE);
        ASSERT_EQ(filters.size(), 1U) << test.tid;
        const SearchTrackFilter& filter = filters.front();
        EXPECT_EQ(filter.processId, "3");
        EXPECT_EQ(filter.threadId, test.threadId) << test.tid;
        EXPECT_EQ(filter.metaType, test.metaType) << test.tid;
        EXPECT_EQ(filter.queryMetaType, test.queryMetaType) << test.tid;
        EXPECT_EQ(filter.isPythonStack, test.pythonStack) << test.tid;
        // Lane times count from the trace start, so the filter holds them shifted by the minimum:
        // 10 and 20 become the minimum plus 10 and plus 20.
        EXPECT_EQ(filter.lockStart, MIN_TIMESTAMP + 10);
        EXPECT_EQ(filter.lockEnd, MIN_TIMESTAMP + 20);
        // The track is looked up with the translated thread, so for the first case with "7" and
        // not with the whole tid. Asking again for the same three values must give the same id.
        EXPECT_EQ(filter.trackId, TrackInfoManager::Instance().GetTrackId("r1", "3", test.threadId));
    }
}

TEST_F(SearchTrackFilters, LanesWithoutProcessOrThreadAreSkipped)
{
    // The first lane lacks a process, the second a thread. They are dropped without failing the
    // request, and the third still gets through.
    const auto filters = Build({"r1", "", ""},
                               {Lane("r1", "", "2"), Lane("r1", "1", ""), Lane("r1", "1", "2")},
                               SearchVariant::COUNT);
    ASSERT_EQ(filters.size(), 1U);
    EXPECT_EQ(filters.front().threadId, "2");
}

TEST_F(SearchTrackFilters, EachCommandAcceptsLanesByItsOwnRule)
{
    // One lane with the request's rank, one with another rank, and one that carries the request's
    // file path in place of a rank.
    const std::vector<Vorn::Protocol::SearchSliceItem> lanes = {Lane("r1", "1", "a"), Lane("r2", "1", "b"),
                                                                Lane("/p.db", "1", "c")};
    // Joins the three fields on which the commands differ, so that one comparison shows which
    // lanes were taken, under which rank and with which base text.
    const auto keysOf = [](const std::vector<SearchTrackFilter>& filters) {
        std::vector<std::string> keys;
        for (const auto& filter : filters) {
            keys.push_back(filter.rankId + "/" + filter.threadId + "/" + filter.requestBaseText);
        }
        return keys;
    };
    const SearchFilterRequest request{"r1", "tag", "/p.db"};
    // Counting compares ranks only: the lane named by path is refused even though the request
    // carries that same path.
    EXPECT_EQ(keysOf(Build(request, lanes, SearchVariant::COUNT)), (std::vector<std::string>{"r1/a/"}));
    // Same choice of lanes as for counting, but this command passes the request's file tag on in
    // the filter.
    EXPECT_EQ(keysOf(Build(request, lanes, SearchVariant::SLICE)), (std::vector<std::string>{"r1/a/tag"}));
    // The rank is the request's for every accepted lane.
    EXPECT_EQ(keysOf(Build(request, lanes, SearchVariant::ALL_SLICES)),
              (std::vector<std::string>{"r1/a/", "r1/c/"}));

    // A host key with lanes takes every lane, each under its own rank; an unknown host key
    // gets no registry entry.
    EXPECT_TRUE(keysOf(Build({"nodeHost", "", ""}, lanes, SearchVariant::COUNT)).empty());
    // The request just above asked about this key, and that question alone must not have created
    // it.
    EXPECT_TRUE(Vorn::Module::RankResolver::Instance().HostLaneMembers("nodeHost").empty());
    // From here on the key has a lane, so the request that took no lanes before now takes all
    // three.
    Vorn::Module::RankResolver::Instance().RegisterRankLaneSource(Vorn::Module::RankId("node 1"),
                                                                  Vorn::Module::DbPath("/lane1.db"), "nodeHost");
    EXPECT_EQ(keysOf(Build({"nodeHost", "", ""}, lanes, SearchVariant::COUNT)),
              (std::vector<std::string>{"r1/a/", "r2/b/", "/p.db/c/"}));
    // The host rule does not apply to this command: even with the key registered it accepts none
    // of these lanes.
    EXPECT_TRUE(keysOf(Build({"nodeHost", "", ""}, lanes, SearchVariant::SLICE)).empty());
}

// ---- "search/count" and "search/slice" ----

class SearchCountSlice : public Vorn::Test::SearchHandlerTest {
protected:
    // Must precede trace, whose factory takes it at construction; the same holds for otherState
    // and other below.
    std::shared_ptr<SearchDoubleState> state = std::make_shared<SearchDoubleState>();
    ScopedTraceDatabase trace{"rank-0", "/double/rank-0.db", SearchDatabaseDouble::Factory(state)};
    // A second database with its own state, so an answer shows which of the two was asked.
    std::shared_ptr<SearchDoubleState> otherState = std::make_shared<SearchDoubleState>();
    ScopedTraceDatabase other{"rank-1", "/double/rank-1.db", SearchDatabaseDouble::Factory(otherState)};
    SearchCountHandler countHandler;
    SearchSliceHandler sliceHandler;

    void SetUp() override
    {
        SearchHandlerTest::SetUp();
        // The double reports this number as it stands. It differs from the two slices that match
        // "MatMul", so a count cannot be confused with a search over the rows.
        state->count = 7;
        otherState->count = 3;
        state->slices = {{"MatMul", 10, 1}, {"Add", 20, 1}, {"MatMul_v2", 30, 1}};
    }

    // The search text is fixed; tests vary only what selects the database and the lanes.
    static std::unique_ptr<Vorn::Protocol::SearchCountRequest> CountRequest(
        const std::string& rankId, const std::string& dbPath = "",
        const std::vector<Vorn::Protocol::SearchSliceItem>& lanes = {})
    {
        auto request = std::make_unique<Vorn::Protocol::SearchCountRequest>();
        request->params.rankId = rankId;
        request->params.dbPath = dbPath;
        request->params.searchContent = "MatMul";
        request->params.metadataList = lanes;
        return request;
    }

    // The index is one-based: 1 asks for the first match, and values below 1 are refused.
    static std::unique_ptr<Vorn::Protocol::SearchSliceRequest> SliceRequest(
        int32_t index, const std::string& rankId = "rank-0", const std::string& dbPath = "",
        const std::vector<Vorn::Protocol::SearchSliceItem>& lanes = {})
    {
        auto request = std::make_unique<Vorn::Protocol::SearchSliceRequest>();
        request->params.rankId = rankId;
        request->params.dbPath = dbPath;
        request->params.searchContent = "MatMul";
        request->params.index = index;
        request->params.metadataList = lanes;
        return request;
    }
};

TEST_F(SearchCountSlice, CountAnswersOneItemWithTheDatabasePath)
{
    const auto answer = Call<SearchCountResponse>(countHandler, CountRequest("rank-0"));
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->totalCount, 7U);
    // Must be an ASSERT, because the lines after it read the first item.
    ASSERT_EQ(answer.response->countList.size(), 1U);
    EXPECT_EQ(answer.response->countList[0].rankId, "rank-0");
    EXPECT_EQ(answer.response->countList[0].dbPath, "/double/rank-0.db");
    EXPECT_EQ(answer.response->countList[0].count, 7U);

    // dbPath wins over rankId; the rank is echoed as sent.
    const auto byPath = Call<SearchCountResponse>(countHandler, CountRequest("rank-0", "/double/rank-1.db"));
    ASSERT_TRUE(byPath.Succeeded());
    // 3 comes from the second database, so the path chose it even though the rank in the request
    // belongs to the first.
    EXPECT_EQ(byPath.response->totalCount, 3U);
    EXPECT_EQ(byPath.response->countList[0].rankId, "rank-0");
    EXPECT_EQ(byPath.response->countList[0].dbPath, "/double/rank-1.db");
}

TEST_F(SearchCountSlice, CountOfARankWithoutDatabaseIsAZeroSuccess)
{
    const auto answer = Call<SearchCountResponse>(countHandler, CountRequest("nowhere"));
    // Unlike "search/slice", which fails with 3001 for the same rank, counting treats a missing
    // database as nothing found and still returns one item that names the rank.
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->totalCount, 0U);
    ASSERT_EQ(answer.response->countList.size(), 1U);
    EXPECT_EQ(answer.response->countList[0].rankId, "nowhere");
    EXPECT_EQ(answer.response->countList[0].dbPath, "");
    EXPECT_EQ(answer.response->countList[0].count, 0U);
}

TEST_F(SearchCountSlice, CountPassesOnlyTheAcceptedLanes)
{
    // The only lane belongs to another rank. The request still succeeds, and it reaches the
    // database without any filter.
    ASSERT_TRUE(Call<SearchCountResponse>(countHandler, CountRequest("rank-0", "", {Lane("rank-9", "1", "2")}))
                    .Succeeded());
    EXPECT_TRUE(state->lastFilters.empty());  // the database answers 0 for rejected lanes
    // One refused and one accepted lane: the thread in the remaining filter shows which of them
    // was passed on.
    ASSERT_TRUE(Call<SearchCountResponse>(countHandler,
                                          CountRequest("rank-0", "", {Lane("rank-9", "1", "2"), Lane("rank-0", "1", "3")}))
                    .Succeeded());
    ASSERT_EQ(state->lastFilters.size(), 1U);
    EXPECT_EQ(state->lastFilters[0].threadId, "3");
}

TEST_F(SearchCountSlice, BadLockRangesFailEachCommandWithItsOwnTextAndOnlyTheFirstIsLogged)
{
    // The first lane ends before it starts. The second ends at -1, which read as unsigned is the
    // largest value and overflows when the minimum is added.
    const std::vector<Vorn::Protocol::SearchSliceItem> lanes = {Lane("rank-0", "1", "2", 9, 3),
                                                                Lane("rank-0", "1", "2", 0, -1)};
    {
        LogCapture log;
        // Both lanes are bad in different ways. The first one ends the check, so its text is
        // logged once and the second lane's text not at all.
        const auto answer = Call<SearchCountResponse>(countHandler, CountRequest("rank-0", "", lanes));
        EXPECT_FALSE(answer.returned);
        // A refused request still gets a response, with result false and the error in it.
        ASSERT_NE(answer.response, nullptr);
        EXPECT_FALSE(answer.response->result);
        EXPECT_EQ(answer.ErrorCode(), 1101);
        EXPECT_EQ(log.Count("Search count lock start time is bigger than lock end time"), 1U);
        EXPECT_EQ(log.Count("lock end time is invalid"), 0U);
    }
    {
        LogCapture log;
        // Sends the overflowing lane alone, since behind the other one it would not be reached.
        const auto answer = Call<SearchSliceResponse>(sliceHandler, SliceRequest(1, "rank-0", "", {lanes[1]}));
        EXPECT_EQ(answer.ErrorCode(), 1101);
        EXPECT_TRUE(log.Contains("Search slice events lock end time is invalid"));
    }
    {
        LogCapture log;
        const auto answer = Call<SearchSliceResponse>(sliceHandler, SliceRequest(1, "rank-0", "", {lanes[0]}));
        EXPECT_EQ(answer.ErrorCode(), 1101);
        EXPECT_TRUE(log.Contains("Search slice lock start time is bigger than lock end time"));
    }
    {
        LogCapture log;
        EXPECT_EQ(Call<SearchCountResponse>(countHandler, CountRequest("rank-0", "", {lanes[1]})).ErrorCode(), 1101);
        EXPECT_TRUE(log.Contains("Search count events lock end time is invalid"));
    }
}

TEST_F(SearchCountSlice, SliceFindsTheIndexthMatch)
{
    // "MatMul" is found in the slices at positions 0 and 2, so the second match is "MatMul_v2".
    // Its id is the position counted from 0 and its start time is 30.
    auto request = SliceRequest(2);
    request->fileId = "tag";
    const auto answer = Call<SearchSliceResponse>(sliceHandler, std::move(request));
    ASSERT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->id, "2");  // the second match is the third slice
    EXPECT_EQ(answer.response->startTime, 30U);
    EXPECT_EQ(answer.response->rankId, "rank-0");
    // The file tag of the request does not appear here; the response names the file of the
    // database that answered.
    EXPECT_EQ(answer.response->dbPath, "/double/rank-0.db");

    // The lane makes the double record a filter, through which the tag can be seen arriving as the
    // base text.
    auto locked = SliceRequest(1, "rank-0", "", {Lane("rank-0", "4", "5")});
    locked->fileId = "tag";
    ASSERT_TRUE(Call<SearchSliceResponse>(sliceHandler, std::move(locked)).Succeeded());
    ASSERT_EQ(state->lastFilters.size(), 1U);
    EXPECT_EQ(state->lastFilters[0].requestBaseText, "tag");

    // dbPath wins over rankId.
    otherState->slices = {{"MatMul", 77, 1}};
    const auto byPath = Call<SearchSliceResponse>(sliceHandler, SliceRequest(1, "rank-0", "/double/rank-1.db"));
    ASSERT_TRUE(byPath.Succeeded());
    // The start time 77 exists only in the second database; by rank the first match would have
    // started at 10.
    EXPECT_EQ(byPath.response->startTime, 77U);
    EXPECT_EQ(byPath.response->dbPath, "/double/rank-1.db");
}

TEST_F(SearchCountSlice, SliceFailures)
{
    for (const int32_t index : {0, -1}) {  // an absent or non-integer index reads as 0
        LogCapture log;
        const auto answer = Call<SearchSliceResponse>(sliceHandler, SliceRequest(index));
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.ErrorCode(), 1101) << index;
        EXPECT_TRUE(log.Contains("Search slice index is invalid"));
    }
    {
        LogCapture log;
        // A well-formed index beyond the last match passes the request check and fails only in the
        // search, hence 3120 and not 1101.
        const auto answer = Call<SearchSliceResponse>(sliceHandler, SliceRequest(3));  // two matches only
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.ErrorCode(), 3120);
        EXPECT_EQ(answer.response->error->message, "Failed to search slice name");
        EXPECT_TRUE(log.Contains("Failed to search slice name."));
    }
    {
        LogCapture log;
        // The index is valid, so this gets past the index check and fails at the connection
        // lookup.
        const auto answer = Call<SearchSliceResponse>(sliceHandler, SliceRequest(1, "nowhere"));
        EXPECT_FALSE(answer.returned);
        EXPECT_EQ(answer.ErrorCode(), 3001);
        // The rank is echoed even when the request fails.
        EXPECT_EQ(answer.response->rankId, "nowhere");
        EXPECT_TRUE(log.Contains("Search slice can't find rankId."));
    }
}

}  // namespace
