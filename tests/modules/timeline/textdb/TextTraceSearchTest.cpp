// Slice-name search over an imported rank: count and N-th match with and without lane
// windows, the paged list on both roads, and the light cache with its detail reads.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/modules/timeline/tracedb/SearchCalls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StatementLog.h"

using Vorn::Module::Timeline::LightSliceCache;
using Vorn::Module::Timeline::SearchTrackFilter;
using Vorn::Module::Timeline::SliceRowRef;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Protocol::SearchAllSlicesParams;
using Vorn::Protocol::SearchAllSlicesResponse;
using Vorn::Protocol::SearchCountParams;
using Vorn::Protocol::SearchSliceItem;
using Vorn::Protocol::SearchSliceParams;
using Vorn::Protocol::SearchSliceResponse;
using Vorn::Protocol::SliceDetailItem;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

// Trace start handed to the searches that report times, so a start comes back as its distance from
// it: slice 1 at 1100 reads as 100 and slice 5 at 1500 as 500. The lane windows stay in the
// trace's absolute times. Slice 6 at 900 lies below it, which separates the roads: the whole-trace
// count and the N-th match include that slice, while the paged list leaves it out.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Threads 7 (track 1) and 8 (track 2) of process 1; slices by id:
//   1 MatMul     track 1  1100-1200  depth 0
//   2 matmul_v2  track 1  1150-1180  depth 1  python_function
//   3 Mat%Mul    track 1  1300-1400  depth 0  cpu_op
//   4 MatXul     track 2  1100-1200  depth 0
//   5 MatMul     track 2  1500-1600  depth 2
//   6 MatMul     track 2   900-950   depth 0  (before the minimum timestamp)
//   7 MatMul     track 1  1190-1260  depth 0  python_function
const char* SEARCH_ROWS = R"SQL(
INSERT INTO thread (track_id, tid, pid, thread_name) VALUES (1, '7', '1', 'a'), (2, '8', '1', 'b');
INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES
    (1, 1100, 100, 'MatMul', 0, 1, NULL, 1200), (2, 1150, 30, 'matmul_v2', 1, 1, 'python_function', 1180),
    (3, 1300, 100, 'Mat%Mul', 0, 1, 'cpu_op', 1400), (4, 1100, 100, 'MatXul', 0, 2, NULL, 1200),
    (5, 1500, 100, 'MatMul', 2, 2, NULL, 1600), (6, 900, 50, 'MatMul', 0, 2, NULL, 950),
    (7, 1190, 70, 'MatMul', 0, 1, 'python_function', 1260);
)SQL";

// Bounds are absolute trace times, and a slice has to lie wholly inside them: slice 7 (1190-1260)
// drops out of [1000, 1250] though it starts within. The python flag selects a different set of
// slices on the same track, so track 1 takes two windows to be covered: slice 1 is found through
// the plain one and slice 2 through the python one.
SearchTrackFilter Window(uint64_t trackId, bool python, uint64_t start, uint64_t end)
{
    SearchTrackFilter window;
    window.trackId = trackId;
    window.isPythonStack = python;
    window.lockStart = start;
    window.lockEnd = end;
    return window;
}

// Track 1 plain and python-function lanes in [1000, 1250], track 2 plain in [1000, 2000].
const std::vector<SearchTrackFilter> WINDOWS{Window(1, false, 1000, 1250), Window(1, true, 1000, 1250),
                                             Window(2, false, 1000, 2000)};

// With exact set the text must be the whole name, otherwise it may stand anywhere in it; matchCase
// decides on letter case independently. With "mul" and neither flag set, six of the seven rows
// match, all but MatXul.
struct Match {
    bool exact;
    bool matchCase;
    std::string text;
};

// Leaves nameFilter and metadataList empty, which means no second filter and no locked lanes; a
// test that needs either sets it on the returned value.
SearchCountParams CountParams(const Match& match)
{
    SearchCountParams params;
    params.isMatchExact = match.exact;
    params.isMatchCase = match.matchCase;
    params.rankId = "r";
    params.searchContent = match.text;
    return params;
}

// Sets no rank, unlike the count and page parameters. Index, minimum timestamp and windows go to
// the search as separate arguments.
SearchSliceParams SliceParams(const Match& match)
{
    SearchSliceParams params;
    params.isMatchExact = match.exact;
    params.isMatchCase = match.matchCase;
    params.searchContent = match.text;
    return params;
}

// Column and direction pass through unchecked, so a test can hand over columns the database
// refuses. The rank comes back in both rankId and deviceId of a listed slice, and resultDbPath in
// dbPath. The default page of 100 has room for all seven rows, so a test on the defaults sees the
// whole list at once.
SearchAllSlicesParams PageParams(const Match& match, const std::string& orderBy, const std::string& order,
                                 int64_t current = 1, int64_t pageSize = 100)
{
    SearchAllSlicesParams params;
    params.isMatchExact = match.exact;
    params.isMatchCase = match.matchCase;
    params.rankId = "r";
    params.searchContent = match.text;
    params.orderBy = orderBy;
    params.order = order;
    params.resultDbPath = "item/path";
    params.current = current;
    params.pageSize = pageSize;
    return params;
}

// Keeps the order of the list, so a comparison checks sorting and paging along with membership.
std::vector<std::string> Ids(const std::vector<SliceDetailItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

class TextSearchTest : public ::testing::Test {
protected:
    // Runs before a test body calls Db(), so the rows are part of the scenario when the database
    // is opened.
    void SetUp() override { scenario.Add(SEARCH_ROWS); }

    // Builds the pool id from the running test's name, so a test that drops tables or adds rows
    // does not share its id with the others. It needs a running test, as current_test_info() is
    // null outside one.
    TextTraceDatabase& Db() { return scenario.Pooled("search-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())); }

    Scenario scenario;
};

TEST_F(TextSearchTest, MatchFormsAndWindows)
{
    TextTraceDatabase& db = Db();
    struct Case {
        Match match;
        uint32_t all;
        uint32_t windowed;
    };
    // Both counts come from the same seven slices. For {false, true, "Mul"} the names of 1, 3, 5,
    // 6 and 7 contain the text, which gives 5; in the windows 3 ends too late at 1400, 6 starts at
    // 900 and 7 ends at 1260, so 1 and 5 remain. An empty text equals no name but is contained in
    // all of them: 0 and 7, with 1, 2, 4 and 5 inside the windows.
    const std::vector<Case> cases{
        {{true, true, "MatMul"}, 4, 2},     // 1, 5 in windows (7 sticks out, 6 starts before)
        {{true, false, "matmul"}, 4, 2},
        {{false, true, "Mul"}, 5, 2},       // Mat%Mul lies outside its window
        {{false, false, "mul"}, 6, 3},      // 1, 2 (python-function window), 5
        {{true, true, "Mat%Mul"}, 1, 0},    // "%" is the name's own character
        {{true, true, "Mat_ul"}, 0, 0},     // and "_" no wildcard: not MatXul
        {{false, true, "%"}, 1, 0},
        {{true, true, ""}, 0, 0},
        {{false, true, ""}, 7, 4},
        {{true, true, "matmul"}, 0, 0},     // case matters
    };
    for (const Case& c : cases) {
        // The count takes no minimum timestamp, so slice 6 at 900 is part of the whole-trace
        // figure: the 4 for MatMul are slices 1, 5, 6 and 7.
        EXPECT_EQ(Vorn::Test::SearchCount(db, CountParams(c.match), {}), c.all) << c.match.text;
        EXPECT_EQ(Vorn::Test::SearchCount(db, CountParams(c.match), WINDOWS), c.windowed) << c.match.text;
    }
    // Locked lanes that map to no track of this rank: nothing is searched.
    SearchCountParams locked = CountParams({false, false, "mul"});
    // One default entry is enough: a list that is not empty marks the search as locked, and with
    // no windows beside it the answer is 0 instead of the 6 of the whole trace.
    locked.metadataList.push_back(SearchSliceItem{});
    EXPECT_EQ(Vorn::Test::SearchCount(db, locked, {}), 0U);

    SearchCountParams filtered = CountParams({false, false, "mul"});
    // The filter narrows the search result and ignores case here: of slices 1, 2 and 5 in the
    // windows, matmul_v2 alone contains "V2" in some case.
    filtered.nameFilter = "V2";
    EXPECT_EQ(Vorn::Test::SearchCount(db, filtered, WINDOWS), 1U);
}

TEST_F(TextSearchTest, NthMatchAcrossWindowsAndOverTheWholeTrace)
{
    TextTraceDatabase& db = Db();
    // Flattens the fields of a match into one string, so one comparison covers them together. The
    // index counts from 0, and one past the last match makes the search return false, read here as
    // "none".
    const auto find = [&db](const Match& match, uint32_t index, const std::vector<SearchTrackFilter>& windows) {
        SearchSliceResponse out;
        const bool found = Vorn::Test::SearchNth(db, SliceParams(match), index, MIN_TIMESTAMP, out, windows);
        return found ? out.id + "|" + out.pid + "|" + out.tid + "|" + out.metaType + "|" + std::to_string(out.startTime) +
                           "|" + std::to_string(out.duration) + "|" + std::to_string(out.depth)
                     : std::string("none");
    };
    const Match mul{false, false, "mul"};
    EXPECT_EQ(find(mul, 0, WINDOWS), "1|1|7|TEXT|100|100|0");
    // A python-function slice is reported on a lane of its own: tid carries the prefix
    // python_stack:text: before the thread's 7, and the meta type changes with it.
    EXPECT_EQ(find(mul, 1, WINDOWS), "2|1|python_stack:text:7|PYTORCH_API_PYTHON_STACK|150|30|1");
    EXPECT_EQ(find(mul, 2, WINDOWS), "5|1|8|TEXT|500|100|2");
    EXPECT_EQ(find(mul, 3, WINDOWS), "none");
    // Equal starts: track id, then slice id.
    const Match mat{false, true, "Mat"};
    // Slices 1 and 4 both start at 1100, and track 1 goes before track 2. Two characters suffice
    // for the comparison because the ids have one digit.
    EXPECT_EQ(find(mat, 0, WINDOWS).substr(0, 2), "1|");
    EXPECT_EQ(find(mat, 1, WINDOWS).substr(0, 2), "4|");
    // Without windows (also with lock entries): time order over every slice; a start before
    // the minimum reads as 0.
    const Match exact{true, true, "MatMul"};
    EXPECT_EQ(find(exact, 0, {}), "6|1|8|TEXT|0|50|0");
    // Time order of the exact matches is 6, 1, 7, 5 (900, 1100, 1190, 1500), so index 2 is slice
    // 7. It is reported on the python lane although no window asked for that lane: the slice's own
    // category decides.
    EXPECT_EQ(find(exact, 2, {}), "7|1|python_stack:text:7|PYTORCH_API_PYTHON_STACK|190|70|0");
    EXPECT_EQ(find(exact, 4, {}), "none");
}

TEST_F(TextSearchTest, PagesOrderedByEveryAllowedColumn)
{
    TextTraceDatabase& db = Db();
    const Match mul{false, false, "mul"};
    using Key = std::function<std::string(const SliceDetailItem&)>;
    // Pads to 20 digits, the length of the largest uint64_t, so that comparing text gives numeric
    // order. Unpadded, duration 100 would sort before 30.
    const auto number = [](uint64_t value) { return std::string(20 - std::to_string(value).size(), '0') + std::to_string(value); };
    // Pairs a column name the page accepts with the field it must order by. Plain and
    // table-qualified spellings both pass: timestamp and s.timestamp are checked against the same
    // field.
    const std::vector<std::pair<std::string, Key>> columns{
        {"name", [](const SliceDetailItem& item) { return item.name; }},
        {"timestamp", [&](const SliceDetailItem& item) { return number(item.timestamp); }},
        {"s.timestamp", [&](const SliceDetailItem& item) { return number(item.timestamp); }},
        {"duration", [&](const SliceDetailItem& item) { return number(item.duration); }},
        {"id", [](const SliceDetailItem& item) { return item.id; }},
        {"t.tid", [](const SliceDetailItem& item) { return item.tid; }},
        {"pid", [](const SliceDetailItem& item) { return item.pid; }},
        {"depth", [&](const SliceDetailItem& item) { return number(item.depth); }},
    };
    for (const auto& [column, key] : columns) {
        for (const std::string order : {"ascend", "descend"}) {
            // The two roads: unlocked reads the whole trace, locked needs both an entry in
            // metadataList and the windows. With the entry alone the page would be empty.
            for (const bool locked : {false, true}) {
                SearchAllSlicesResponse out;
                SearchAllSlicesParams params = PageParams(mul, column, order);
                if (locked) {
                    params.metadataList.push_back(SearchSliceItem{});
                }
                ASSERT_TRUE(db.SearchAllSlicesDetails(params, out, MIN_TIMESTAMP, locked ? WINDOWS : std::vector<SearchTrackFilter>{}))
                    << column;
                std::vector<std::string> keys;
                for (const auto& item : out.searchAllSlicesDetails) {
                    keys.push_back(key(item));
                }
                // The expected order is the returned keys sorted again, so rows with equal keys
                // may stand in either order: slices 1, 3 and 5 all last 100. Names compare by
                // byte, which puts Mat%Mul before MatMul and both before matmul_v2.
                std::vector<std::string> sorted = keys;
                std::sort(sorted.begin(), sorted.end());
                if (order == "descend") {
                    std::reverse(sorted.begin(), sorted.end());
                }
                EXPECT_EQ(keys, sorted) << column << " " << order;
                // The whole trace: slice 6 starts before the minimum, so it is counted but never listed.
                EXPECT_EQ(out.searchAllSlicesDetails.size(), locked ? 3U : 5U) << column;
                // Locked, both figures are slices 1, 2 and 5, because slice 6 already lies outside
                // its window and cannot make rows and count differ.
                EXPECT_EQ(out.count, locked ? 3U : 6U) << column;
            }
        }
    }
}

TEST_F(TextSearchTest, PageFieldsFiltersAndRefusedColumns)
{
    TextTraceDatabase& db = Db();
    const Match mul{false, false, "mul"};
    // Both lanes of thread 7 locked: no slice twice, and the page agrees with the count.
    SearchAllSlicesParams params = PageParams(mul, "timestamp", "", 1, 2);
    // The empty direction reads as ascending. With two rows a page, the matches 1, 2 and 5 (starts
    // 100, 150 and 500) split into 1 and 2, then 5.
    params.metadataList.push_back(SearchSliceItem{});
    SearchAllSlicesResponse first;
    ASSERT_TRUE(db.SearchAllSlicesDetails(params, first, MIN_TIMESTAMP, WINDOWS));
    EXPECT_EQ(Ids(first.searchAllSlicesDetails), (std::vector<std::string>{"1", "2"}));
    // Three although the page holds two rows: the count spans all pages.
    EXPECT_EQ(first.count, 3U);
    EXPECT_EQ(first.currentPage, 1U);
    EXPECT_EQ(first.pageSize, 2U);
    // Slice 2 is a python_function slice, yet the page gives the thread's plain tid 7 and an empty
    // meta type, where the N-th match gives the python lane's tid and type.
    const SliceDetailItem& item = first.searchAllSlicesDetails[1];
    EXPECT_EQ(item.name, "matmul_v2");
    EXPECT_EQ(item.timestamp, 150U);
    EXPECT_EQ(item.duration, 30U);
    EXPECT_EQ(item.tid, "7");
    EXPECT_EQ(item.pid, "1");
    EXPECT_EQ(item.depth, 1U);
    EXPECT_EQ(item.rankId, "r");
    EXPECT_EQ(item.deviceId, "r");
    EXPECT_EQ(item.dbPath, "item/path");
    EXPECT_EQ(item.metaType, "");
    params.current = 2;
    SearchAllSlicesResponse second;
    ASSERT_TRUE(db.SearchAllSlicesDetails(params, second, MIN_TIMESTAMP, WINDOWS));
    EXPECT_EQ(Ids(second.searchAllSlicesDetails), std::vector<std::string>{"5"});

    // A name filter on both roads.
    for (const bool locked : {false, true}) {
        SearchAllSlicesParams filtered = PageParams(mul, "id", "");
        // The filter has to shrink the count along with the rows: "mul" alone would count 6 over
        // the whole trace and 3 in the windows.
        filtered.nameFilter = "V2";
        if (locked) {
            filtered.metadataList.push_back(SearchSliceItem{});
        }
        SearchAllSlicesResponse out;
        ASSERT_TRUE(db.SearchAllSlicesDetails(filtered, out, MIN_TIMESTAMP, locked ? WINDOWS : std::vector<SearchTrackFilter>{}));
        EXPECT_EQ(Ids(out.searchAllSlicesDetails), std::vector<std::string>{"2"});
        EXPECT_EQ(out.count, 1U);
    }

    // Lock entries without windows: an empty page.
    SearchAllSlicesResponse none;
    // The parameters still ask for page 2 and still carry their lock entry. The call succeeds with
    // nothing found, and the page number is echoed even so.
    ASSERT_TRUE(db.SearchAllSlicesDetails(params, none, MIN_TIMESTAMP, {}));
    EXPECT_TRUE(none.searchAllSlicesDetails.empty());
    EXPECT_EQ(none.count, 0U);
    EXPECT_EQ(none.currentPage, 2U);

    // Only result columns order the page, on both roads.
    LogCapture log;
    for (const std::string column : {"", "s.end_time", "thread_name", "name DESC, id", "u.name"}) {
        // Five columns on two roads make the 10 log lines expected below. "name DESC, id" is
        // refused although name and id are each accepted alone, so being built from allowed
        // columns is not enough.
        for (const bool locked : {false, true}) {
            SearchAllSlicesParams refused = PageParams(mul, column, "");
            if (locked) {
                refused.metadataList.push_back(SearchSliceItem{});
            }
            SearchAllSlicesResponse out;
            EXPECT_FALSE(db.SearchAllSlicesDetails(refused, out, MIN_TIMESTAMP, locked ? WINDOWS : std::vector<SearchTrackFilter>{}))
                << column;
        }
    }
    EXPECT_EQ(log.Count("Search all slices details failed!."), 10U);
}

TEST_F(TextSearchTest, LightCacheAndRowDetails)
{
    TextTraceDatabase& db = Db();
    LightSliceCache cache;
    // Seeded with a stale value to show that a load resets the sort column as well as filling the
    // row arrays.
    cache.sortColumn = "old";
    ASSERT_TRUE(db.LoadSliceCache(cache, PageParams({true, true, "MatMul"}, "", ""), MIN_TIMESTAMP));
    EXPECT_EQ(cache.rankId, "r");
    EXPECT_EQ(cache.searchContent, "MatMul");
    // The arrays are parallel, one position per match, in id order and not by time. Position 2 is
    // slice 6: row id 6, duration 50, and a start of 0 because 900 lies before the minimum. Unlike
    // the page, the cache keeps that slice.
    EXPECT_EQ(cache.rowIds, (std::vector<uint64_t>{1, 5, 6, 7}));
    EXPECT_EQ(cache.startTimes, (std::vector<uint64_t>{100, 500, 0, 190}));
    EXPECT_EQ(cache.durations, (std::vector<uint64_t>{100, 100, 50, 70}));
    // Name indexes run per row and are not shared: four rows named MatMul have four entries, so
    // index 3 finds a name too.
    EXPECT_EQ(cache.nameIndexes, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(cache.sourceKinds, (std::vector<uint8_t>{0, 0, 0, 0}));
    // After a load the display order is the position itself, and no sort column is set.
    EXPECT_EQ(cache.displayOrder, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(cache.names.at(3), "MatMul");
    EXPECT_EQ(cache.sortColumn, "");

    // False here means no match. The rows of the earlier load are dropped, yet the search text is
    // stored, so the cache describes the search that came up empty.
    EXPECT_FALSE(db.LoadSliceCache(cache, PageParams({true, true, "nothing"}, "", ""), MIN_TIMESTAMP));
    EXPECT_EQ(cache.Size(), 0U);
    EXPECT_EQ(cache.searchContent, "nothing");

    std::vector<SliceDetailItem> details;
    // The cache is empty after the load above, and the references below still resolve: rows are
    // found by their ids, not through the cached arrays. A request with no references succeeds
    // with nothing listed.
    EXPECT_TRUE(db.QuerySliceDetailsByRowIds(cache, {}, PageParams({}, "", ""), details, MIN_TIMESTAMP));
    EXPECT_TRUE(details.empty());
    // Row 99 does not exist and is skipped without failing the call, so three references give two
    // details.
    ASSERT_TRUE(db.QuerySliceDetailsByRowIds(cache, {SliceRowRef{0, 5}, SliceRowRef{0, 99}, SliceRowRef{3, 2}},
                                             PageParams({}, "", ""), details, MIN_TIMESTAMP));
    // In the page's order; one table holds every row, whatever source a reference names.
    ASSERT_EQ(Ids(details), (std::vector<std::string>{"5", "2"}));
    EXPECT_EQ(details[0].name, "MatMul");
    EXPECT_EQ(details[0].timestamp, 500U);
    EXPECT_EQ(details[0].duration, 100U);
    EXPECT_EQ(details[0].depth, 2U);
    EXPECT_EQ(details[0].tid, "8");
    EXPECT_EQ(details[0].pid, "1");
    EXPECT_EQ(details[0].deviceId, "r");
    EXPECT_EQ(details[0].dbPath, "item/path");

    // The details carry tid and pid, which live in thread, so the query fails once that table is
    // gone.
    db.ExecSql("DROP TABLE thread;");
    LogCapture log;
    EXPECT_FALSE(db.QuerySliceDetailsByRowIds(cache, {SliceRowRef{0, 5}}, PageParams({}, "", ""), details, 0));
    // A failed query leaves the caller's list as it was: the two details of the earlier call are
    // still there.
    EXPECT_EQ(details.size(), 2U);
}

// A search the database cannot run says why, for the count and the n-th match alike, and is
// never "0 found".
TEST_F(TextSearchTest, StepsFromTheKeptListAreThePlainScans)
{
    TextTraceDatabase& db = Db();
    // Ties on start times within a track and across tracks, case and non-ASCII names.
    ASSERT_TRUE(db.ExecSql("INSERT INTO slice (id, timestamp, duration, name, depth, track_id, cat, end_time) VALUES "
                           "(8, 1100, 50, 'Ärger', 0, 1, NULL, 1150), (9, 1100, 20, 'ärger_v2', 1, 2, NULL, 1120), "
                           "(10, 1300, 10, 'ÄRGER', 0, 1, 'python_function', 1310), "
                           "(11, 1500, 100, '核MatMul', 0, 2, NULL, 1600), "
                           "(12, 1100, 100, 'MatMul', 0, 1, NULL, 1200);"));
    // These searches are answered twice, by plain scans and through a kept list, and must agree at
    // every position. Start 1100 is shared by slices 1, 8 and 12 on track 1 and by 4 and 9 on
    // track 2, so a list that broke ties differently would show. No combination of text and flags
    // repeats, because the check on the number of lists needs new searches.
    const std::vector<Match> cases{
        {false, false, ""},      {false, false, "mat"}, {false, true, "Mat"},    {true, false, "matmul"},
        {true, true, "MatMul"},  {false, false, "ärger"}, {false, true, "ÄRGER"}, {true, false, "ärger"},
        {false, true, "核"},     {false, true, "%"},    {false, false, "no such name"},
    };
    // Track 1 reaches to 1400 here, not 1250, so slices 3 and 10 are both inside and tie at 1300
    // across the plain and python lanes of one track.
    const std::vector<SearchTrackFilter> windows{Window(1, false, 1000, 1400), Window(1, true, 1000, 1400),
                                                 Window(2, false, 1000, 2000)};
    for (const auto& lanes : {std::vector<SearchTrackFilter>{}, windows}) {
        for (const Match& match : cases) {
            const auto plain = Vorn::Test::OnThePlainScan(
                [&] { return Vorn::Test::EveryNthMatch(db, SliceParams(match), MIN_TIMESTAMP, lanes); });
            // Read after the plain run, so the growth measured below belongs to the second run
            // alone.
            const size_t keptBefore = Vorn::Module::Timeline::SearchMatchLists::Instance().Size();
            EXPECT_EQ(Vorn::Test::EveryNthMatch(db, SliceParams(match), MIN_TIMESTAMP, lanes), plain)
                << match.text << " over " << lanes.size() << " lanes";
            // Exactly one more list shows that the second run kept its matches. The search without
            // a match adds one as well, and the same text over other lanes counts as a new search.
            EXPECT_EQ(Vorn::Module::Timeline::SearchMatchLists::Instance().Size(), keptBefore + 1) << match.text;
        }
    }
    // The instance is shared by the whole process, so the lists are dropped before another test
    // looks at its size.
    Vorn::Module::Timeline::SearchMatchLists::Instance().Clear();
}

// A count reads ahead the head and the whole list its steps answer from, and nothing else:
// where no list can be kept, each step scans for itself and the read ahead scans for no step.
TEST_F(TextSearchTest, ReadsAheadKeepTheListsAndScanNothingWhereNoneCanBeKept)
{
    using Vorn::Module::Timeline::SearchMatchLists;
    TextTraceDatabase& db = Db();
    // The statement log listens on a raw connection, and sqlite3_db_handle returns the one a
    // prepared statement belongs to.
    sqlite3* const connection = sqlite3_db_handle(db.CreatePreparedStatement("SELECT 1")->GetRawStatement());
    auto& lists = SearchMatchLists::Instance();
    // The calls at 0 and at HEAD_ROWS together leave the two lists counted below, the head and the
    // whole list.
    const auto readAhead = [&db](const SearchSliceParams& params) {
        db.ReadSliceMatchesAhead(params, 0, MIN_TIMESTAMP);
        db.ReadSliceMatchesAhead(params, SearchMatchLists::HEAD_ROWS, MIN_TIMESTAMP);
    };
    for (const Match& match : std::vector<Match>{{false, false, "mat"}, {true, true, "no such name"}}) {
        const SearchSliceParams params = SliceParams(match);
        const auto plain = Vorn::Test::OnThePlainScan([&] {
            {
                // Lives in its own block so that it is gone before EveryNthMatch runs: the check
                // is on the statements of the read ahead, not on those of the steps.
                const Vorn::Test::StatementLog statements(connection);
                readAhead(params);
                for (const std::string& sql : statements.Statements()) {
                    // A step's scan is known by its ending, one row at a bound offset. Other
                    // statements are allowed.
                    EXPECT_FALSE(sql.ends_with(" LIMIT 1 OFFSET ?")) << "a step's scan, " << match.text;
                }
            }
            return Vorn::Test::EveryNthMatch(db, params, MIN_TIMESTAMP, {});
        });
        // Starts from no lists, so the 2 expected below counts those of this search alone.
        lists.Clear();
        {
            const LogCapture log;
            readAhead(params);
            // Reading ahead must log nothing, also for a name that has no match.
            EXPECT_EQ(log.Messages(), std::vector<std::string>{}) << match.text;
        }
        // The figure is 2 for "no such name" as well: an empty result is kept like a full one.
        EXPECT_EQ(lists.Size(), 2U) << "the head and the whole list, " << match.text;
        EXPECT_EQ(Vorn::Test::EveryNthMatch(db, params, MIN_TIMESTAMP, {}), plain) << match.text;
        // The steps gave the plain scan's answers and added no list, so the two already there were
        // enough for them.
        EXPECT_EQ(lists.Size(), 2U) << "the steps read no list again, " << match.text;
    }
    lists.Clear();
}

TEST_F(TextSearchTest, SearchesThatCannotRunSayWhy)
{
    TextTraceDatabase& db = Db();
    // A search text of any length is searched (a LIKE pattern had a limit).
    uint32_t none = 7;
    std::string unused;
    // 60000 characters exceed SQLite's default limit of 50000 for a LIKE pattern. The count starts
    // at 7, so reading 0 shows that the call wrote it.
    EXPECT_TRUE(db.QuerySliceNameCount(CountParams({false, false, std::string(60000, 'a')}), WINDOWS, none, unused));
    EXPECT_EQ(none, 0U);
    // A statement that fails while it steps: a name that cannot be computed, behind the table's name.
    ASSERT_TRUE(db.ExecSql("ALTER TABLE slice RENAME TO slice_rows; CREATE VIEW slice AS SELECT id, timestamp, "
                           "duration, CASE WHEN id = 4 THEN abs(-9223372036854775807 - 1) ELSE name END AS name, "
                           "depth, track_id, cat, end_time FROM slice_rows;"));
    // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() raises "integer
    // overflow" when the name of slice 4 is computed. The view prepares without trouble and fails
    // while rows are read. Slice 4 lies in track 2's window too, so both roads meet it.
    for (const auto& windows : {std::vector<SearchTrackFilter>{}, WINDOWS}) {
        uint32_t found = 7;
        std::string why;
        EXPECT_FALSE(db.QuerySliceNameCount(CountParams({false, false, "mat"}), windows, found, why));
        EXPECT_EQ(why, "integer overflow");
        // The count must not stay at 7 or hold the matches found before the error: a failure gives
        // 0 and puts the reason in the text.
        EXPECT_EQ(found, 0U);
        SearchSliceResponse nth;
        // Both calls report the same message, so the text is cleared to make sure the next one
        // comes from the N-th match.
        why.clear();
        // Index 0 would be slice 1, whose name can be computed, yet the error is reported and no
        // match is returned.
        EXPECT_FALSE(db.QuerySliceName(SliceParams({false, false, "mat"}), 0, 0, nth, windows, why));
        EXPECT_EQ(why, "integer overflow");
    }
    // Statements that do not prepare: a table gone.
    db.ExecSql("DROP VIEW slice; ALTER TABLE slice_rows RENAME TO slice;");
    // The slice table is back under its own name by now, so the missing thread table is the one
    // cause left for the next failure.
    db.ExecSql("DROP TABLE thread;");
    LogCapture log;
    SearchSliceResponse out;
    std::string error;
    EXPECT_FALSE(db.QuerySliceName(SliceParams({true, true, "MatMul"}), 0, 0, out, {}, error));
    EXPECT_EQ(error, "no such table: thread");
    EXPECT_TRUE(log.Contains("Query slice name failed!."));
    db.ExecSql("DROP TABLE slice;");
    uint32_t count = 7;
    // The text about thread is still in error, so the new message shows that a failing call
    // replaces it. The count falls from 7 to 0 also when the statement does not prepare.
    EXPECT_FALSE(db.QuerySliceNameCount(CountParams({true, true, "MatMul"}), {}, count, error));
    EXPECT_EQ(error, "no such table: slice");
    EXPECT_EQ(count, 0U);
}

}  // namespace
