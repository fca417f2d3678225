// Slice-name search over a profiler database: the count, the n-th match and the pages agree
// with each other over the whole database and over locked lanes of every kind, the match
// forms, the choice of scope, and the edges of each operation.

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "tests/modules/timeline/dbtrace/DbTraceSearchSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using Vorn::Test::LogCapture;

// The four match forms, each with a text that matches many names, with and without a
// name filter ("MA": the names holding "ma" in any case).
std::vector<Match> ConsistencyCases()
{
    std::vector<Match> cases;
    // Seven texts under each filter give 14 cases. Some find nothing, such as the exact "%", or
    // "Add_Relu" under the filter "MA", so agreement is also checked for empty results.
    for (const std::string& filter : {std::string(), std::string("MA")}) {
        cases.push_back({false, false, "", filter});
        cases.push_back({false, false, "MATMUL", filter});
        cases.push_back({false, true, "e", filter});
        cases.push_back({true, false, "memcpy", filter});
        cases.push_back({true, true, "%", filter});
        cases.push_back({true, true, "Add_Relu", filter});
        cases.push_back({false, false, "aten::", filter});  // host calls only: no task is read
    }
    return cases;
}

std::string Describe(const Match& match)
{
    return std::string(match.isMatchExact ? "exact" : "contained") + (match.isMatchCase ? " case" : " any case") +
           " '" + match.text + "' filter '" + match.nameFilter + "'";
}

// The n-th match is the n-th row (rows that share a start time may come in any order).
void ExpectSameOrder(const std::vector<SearchSliceResponse>& matches, const std::vector<SliceDetailItem>& rows,
                     const std::string& what)
{
    // Guards the indexing below. A fatal check leaves only this helper, and the calling test goes
    // on with its next case.
    ASSERT_EQ(matches.size(), rows.size()) << what;
    std::multiset<SliceKey> fromMatches;
    std::multiset<SliceKey> fromRows;
    for (size_t n = 0; n < rows.size(); ++n) {
        // Times are compared place by place but the full keys only as multisets. Two slices that
        // start together may therefore swap places, while a lost or doubled slice still fails.
        EXPECT_EQ(matches[n].startTime, rows[n].timestamp) << what << " at " << n;
        fromMatches.insert(KeyOf(matches[n]));
        fromRows.insert(KeyOf(rows[n]));
    }
    EXPECT_EQ(fromMatches, fromRows) << what;
}

// The same rows with the same start times in the same places (rows that share a start time
// may come in any order).
void ExpectSamePage(const std::vector<SliceDetailItem>& page, const std::vector<SliceDetailItem>& expected)
{
    // Equal sizes are required first, because both lists are read with the same index.
    ASSERT_EQ(page.size(), expected.size());
    std::multiset<SliceKey> got;
    std::multiset<SliceKey> want;
    for (size_t row = 0; row < page.size(); ++row) {
        EXPECT_EQ(page[row].timestamp, expected[row].timestamp) << row;
        got.insert(KeyOf(page[row]));
        want.insert(KeyOf(expected[row]));
    }
    EXPECT_EQ(got, want);
}

std::set<std::string> Ids(const std::vector<SliceDetailItem>& rows)
{
    std::set<std::string> ids;
    for (const SliceDetailItem& row : rows) {
        // The id alone is not unique, as slices of different sources can share one; on device 2
        // both ccu_gather and the python step have id 2.
        ids.insert(row.pid + "/" + row.id);
    }
    return ids;
}

class DbTraceSearch : public SearchFixture {};

TEST_F(DbTraceSearch, WholeDatabaseCountPagesAndNthMatchAgree)
{
    OpenSearchDb();
    for (const Match& match : ConsistencyCases()) {
        uint64_t total = 0;
        const std::vector<SliceDetailItem> rows = AllPages(PageParams(match), {}, &total);
        // The total that comes with a page respects the name filter, so this holds for every case.
        // The separate count request does not when the whole database is searched, which is why
        // the checks below are split.
        EXPECT_EQ(total, rows.size()) << Describe(match);
        if (match.nameFilter.empty()) {
            EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(match), {}), rows.size()) << Describe(match);
        }
        // Equal neighbours pass, since the comparison asks only that no row starts before the one
        // ahead of it.
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.timestamp < b.timestamp;
        })) << Describe(match);
        if (match.nameFilter.empty()) {
            // The n-th match has no name filter.
            ExpectSameOrder(AllMatches(SliceParams(match)), rows, Describe(match));
        } else {
            // Nor has the whole-database count request: its filter is left out.
            Match unfiltered = match;
            unfiltered.nameFilter.clear();
            EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(match), {}),
                      Vorn::Test::SearchCount(*database, CountParams(unfiltered), {}));
        }
    }
}

TEST_F(DbTraceSearch, TrackCountPagesAndNthMatchAgreeOverLanesOfEveryKind)
{
    OpenSearchDb();
    const Tracks tracks = EveryLaneKind();
    for (const Match& match : ConsistencyCases()) {
        uint64_t total = 0;
        std::vector<SliceDetailItem> rows = AllPages(PageParams(match), tracks, &total);
        // Over lanes the count request does respect the name filter, so it is compared here for
        // filtered cases too, unlike in the whole-database test.
        EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(match), tracks), rows.size()) << Describe(match);
        EXPECT_EQ(total, rows.size()) << Describe(match);
        // Read from the back the rows must rise in time, which means that they run newest first.
        EXPECT_TRUE(std::is_sorted(rows.rbegin(), rows.rend(), [](const auto& a, const auto& b) {
            return a.timestamp < b.timestamp;
        })) << Describe(match);
        // The n-th match counts from the oldest slice also over lanes, so the rows are turned
        // round before the two are compared.
        if (match.nameFilter.empty()) {
            std::reverse(rows.begin(), rows.end());  // the track pages run newest first
            ExpectSameOrder(AllMatches(SliceParams(match), tracks), rows, Describe(match));
        }
    }
}

TEST_F(DbTraceSearch, EverySourceIsFoundOverTheWholeDatabaseAndOverItsLane)
{
    OpenSearchDb();
    // Both totals below are 82, but not from the same slices. The lanes hold 3 + 2 + 64 = 69 of
    // the 70 tasks, because stream 4 is not listed, and make up for it with the second device's
    // operator in the group lane.
    const Match everything{false, false, "", ""};
    // Device 1: 70 tasks, 1 communication task, 1 operator, 1 CCU, 2 runtime calls, 1 marker,
    // 3 framework calls, 2 OS runtime calls, 1 DPU task.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(everything), {}), 82U);
    // The lanes: stream 2 (3 tasks), stream 3 (2), stream 5 (64), the group's operators (2: the
    // group lane has no device condition), plane 0's task, CCU 1, thread 7's runtime calls (2),
    // framework calls (1 and 1 python-stack), thread 8's (1), OS runtime calls (2), marker (1),
    // DPU lane (1).
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(everything), EveryLaneKind()), 82U);

    // A marker on a task's connection names the task on its lane, not in the whole database.
    const Match marker{true, true, "range marker", ""};
    // The one match here is the marker itself, found as a slice of its own.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(marker), {}), 1U);
    // The one match here is the task on stream 3, which takes the marker's message as its name.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(marker), {Track("Zorbel Hardware", "1", "3")}), 1U);
}

TEST_F(DbTraceSearch, MatchFormsCaseLiteralTextFilterAndEmptyText)
{
    OpenSearchDb();
    // Counts over the whole database, for device 1 unless another rank is given.
    const auto count = [this](const Match& match, const std::string& rankId = "1") {
        return Vorn::Test::SearchCount(*database, CountParams(match, rankId), {});
    };
    const auto ids = [this](const Match& match) { return Ids(AllPages(PageParams(match))); };
    // "ABC" and "abc": the same slices without match-case, different ones with it.
    EXPECT_EQ(ids({false, false, "MATMUL"}), ids({false, false, "matmul"}));
    EXPECT_EQ(ids({true, false, "MATMUL"}), ids({true, false, "matmul"}));
    // With match-case the two spellings must select different slices, which shows that the flag
    // reaches the statement and not only the request.
    EXPECT_NE(ids({false, true, "MATMUL"}), ids({false, true, "matmul"}));
    EXPECT_NE(ids({true, true, "MatMul"}), ids({true, true, "matmul"}));
    EXPECT_EQ(count({false, false, "MATMUL"}), 3U);  // task MatMul, framework calls aten::matmul and MatMul
    EXPECT_EQ(count({false, true, "matmul"}), 1U);   // aten::matmul
    // Device 1 has no slice named exactly "matmul"; aten::matmul only contains it. The same search
    // finds one on device 2, so the rank decides which tasks are read.
    EXPECT_EQ(count({true, true, "matmul"}), 0U);
    EXPECT_EQ(count({true, true, "matmul"}, "2"), 1U);  // the task of device 2
    // The task and the framework call named MatMul. aten::matmul is not counted because an exact
    // match needs the whole name.
    EXPECT_EQ(count({true, false, "matmul"}), 2U);

    // "_" and "%" are the names' own characters in every form.
    EXPECT_EQ(count({true, true, "Add_Relu"}), 1U);  // not AddXRelu
    EXPECT_EQ(count({true, false, "add_relu"}), 1U);
    EXPECT_EQ(count({false, true, "d_R"}), 1U);
    // Were "_" a wildcard, AddXRelu would match as well and the count would be 2.
    EXPECT_EQ(count({false, false, "D_r"}), 1U);
    // As a pattern this would find "load 100%"; taken literally it matches no name.
    EXPECT_EQ(count({true, true, "load 1%"}), 0U);
    EXPECT_EQ(count({true, true, "%"}), 0U);
    EXPECT_EQ(count({false, true, "%"}), 1U);  // load 100%

    // The name filter ignores case and matches contained text whatever the flags.
    uint64_t filtered = 0;
    // Match-case is on and the filter is in capitals, yet it finds the same three slices as a
    // search for "matmul" that ignores case.
    EXPECT_EQ(AllPages(PageParams({false, true, "", "MATMUL"}), {}, &filtered).size(), 3U);
    EXPECT_EQ(filtered, 3U);
    EXPECT_EQ(ids({false, true, "", "MATMUL"}), ids({false, false, "matmul"}));
    // The same filter gives 3 over the lanes too, where the count request applies it.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams({false, true, "", "MATMUL"}), EveryLaneKind()), 3U);

    // An empty contained text matches every name, an empty exact one only the empty name.
    EXPECT_EQ(count({false, true, ""}), 82U);
    EXPECT_EQ(count({true, true, ""}), 1U);
    EXPECT_EQ(count({true, false, ""}), 1U);
}

TEST_F(DbTraceSearch, ScopeFollowsTheTrackListAndTheRequestedLanes)
{
    OpenSearchDb();
    const Match memcpy{true, true, "Memcpy", ""};
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(memcpy), {}), 2U);  // tasks 4 and 5

    // Lanes were asked for, none of this rank: nothing is searched, nothing is touched.
    SearchCountParams count = CountParams(memcpy);
    // One lane entry in the request together with an empty track list means that lanes were wanted
    // but none belongs to this rank. Without the entry the same empty list means the whole
    // database.
    count.metadataList.emplace_back();
    EXPECT_EQ(Vorn::Test::SearchCount(*database, count, {}), 0U);

    SearchSliceParams slice = SliceParams(memcpy);
    slice.metadataList.emplace_back();
    SearchSliceResponse sliceOut;
    sliceOut.pid = "untouched";
    // Reported as success although no slice was found, so a caller cannot tell from the result
    // alone that the output was filled.
    EXPECT_TRUE(Vorn::Test::SearchNth(*database, slice, 0, OFFSET, sliceOut, {}));
    EXPECT_EQ(sliceOut.pid, "untouched");
    EXPECT_EQ(sliceOut.startTime, 0U);

    SearchAllSlicesParams page = PageParams(memcpy);
    page.metadataList.emplace_back();
    SearchAllSlicesResponse pageOut;
    // A value no search here would produce, so that any write to the count shows. The text put
    // into pid above does the same for the n-th match.
    pageOut.count = 777;
    EXPECT_TRUE(database->SearchAllSlicesDetails(page, pageOut, OFFSET, {}));
    EXPECT_TRUE(pageOut.searchAllSlicesDetails.empty());
    EXPECT_EQ(pageOut.count, 777U);
    // Even the paging fields stay unset; a search that ran would have put 20 here.
    EXPECT_EQ(pageOut.pageSize, 0U);
}

TEST_F(DbTraceSearch, OperatorsAreTheRequestedDevicesUnlessTheFileHoldsOneDevice)
{
    const Match op{true, true, "trellop_allReduce", ""};
    OpenSearchDb();
    // The file holds this operator on two devices, so a count of 1 shows that the device condition
    // was applied.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(op), {}), 1U);
    const std::vector<SliceDetailItem> second = AllPages(PageParams(op, 1, 20, "2"));
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].id, "12");
    // The device id of an operator is the host name followed by the device number, here "2".
    EXPECT_EQ(second[0].deviceId, database->GetHostName() + "2");
    SearchSliceResponse nth;
    nth.rankId = "2";
    // The n-th match must apply the device condition as the pages do, and so has to arrive at the
    // same operator, id 12.
    ASSERT_TRUE(Vorn::Test::SearchNth(*database, SliceParams(op, "2"), 0, OFFSET, nth, {}));
    EXPECT_EQ(nth.id, "12");
    EXPECT_EQ(nth.tid, "21group");
}

class DbTraceSearchSingleDevice : public SearchFixture {};

TEST_F(DbTraceSearchSingleDevice, EveryOperatorIsReadAndOneDeviceIdFewerIsBound)
{
    OpenSearchDb(true);
    const Match op{true, true, "trellop_allReduce", ""};
    // With a single device the statements have no device condition for operators, so both are
    // found where the file with two devices gave 1 for this rank.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(op), {}), 2U);
    const std::vector<SliceDetailItem> rows = AllPages(PageParams(op));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].deviceId, database->GetHostName() + "1");  // the only device, written in
    EXPECT_EQ(AllMatches(SliceParams(op)).size(), 2U);
    // The statements take one value fewer here. A value bound to the wrong place would shift those
    // after it, which would show as totals that no longer agree.
    for (const Match& match : ConsistencyCases()) {
        uint64_t total = 0;
        const size_t rows = AllPages(PageParams(match), {}, &total).size();
        EXPECT_EQ(total, rows) << Describe(match);
        if (match.nameFilter.empty()) {
            EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(match), {}), total) << Describe(match);
        }
    }
}

TEST_F(DbTraceSearch, IndexOnePastTheLastMatchFailsWithItsLogLine)
{
    OpenSearchDb();
    const Match memcpy{true, true, "Memcpy", ""};
    // Once over the whole database and once over stream 4, because the two scopes use different
    // statements.
    for (const Tracks& tracks : {Tracks{}, Tracks{Track("Zorbel Hardware", "1", "4")}}) {
        const uint32_t matches = Vorn::Test::SearchCount(*database, CountParams(memcpy), tracks);
        ASSERT_GT(matches, 0U);
        LogCapture log;
        SearchSliceResponse out;
        out.rankId = "1";
        // Indexes start at 0, so with 2 matches index 1 is the last valid one and index 2 must
        // fail.
        EXPECT_TRUE(Vorn::Test::SearchNth(*database, SliceParams(memcpy), matches - 1, OFFSET, out, tracks));
        EXPECT_FALSE(Vorn::Test::SearchNth(*database, SliceParams(memcpy), matches, OFFSET, out, tracks));
        // Exactly one line for the two calls: the successful one logs nothing.
        EXPECT_EQ(log.Count("Query_slice_name. Failed to get result set."), 1U);
    }
}

TEST_F(DbTraceSearch, TrackCountsStopBeforeTheOverflowingOneWithOneWarning)
{
    constexpr uint32_t MAX = std::numeric_limits<uint32_t>::max();
    LogCapture log;
    EXPECT_EQ(DbTraceDataBase::SumTrackCounts({}), 0U);
    // A sum that reaches the largest value exactly is not an overflow, so no warning is expected
    // yet.
    EXPECT_EQ(DbTraceDataBase::SumTrackCounts({MAX - 1, 1}), MAX);
    EXPECT_FALSE(log.Contains("overflow"));
    // MAX - 5 plus 3 gives MAX - 2, and adding 5 would pass the limit. Adding stops there for
    // good: the final 1 would still fit but is not added, so the result is MAX - 2.
    EXPECT_EQ(DbTraceDataBase::SumTrackCounts({MAX - 5, 3, 5, 1}), MAX - 2);
    EXPECT_EQ(log.Count("Sum of searching slice name count is overflow."), 1U);
}

TEST_F(DbTraceSearch, PagesOfTwentyAreTheRowsOfOneLongPage)
{
    OpenSearchDb();
    const Match everything{false, false, "", ""};
    for (const Tracks& tracks : {Tracks{}, EveryLaneKind()}) {
        SearchAllSlicesResponse all;
        // A page size of 100 holds all 82 rows, which makes this one page the reference for the
        // short ones.
        ASSERT_TRUE(database->SearchAllSlicesDetails(PageParams(everything, 1, 100), all, OFFSET, tracks));
        // Page 3 covers rows 40 to 59, so at least 60 rows are needed for the ranges below to be
        // valid.
        ASSERT_GE(all.searchAllSlicesDetails.size(), 60U);
        for (const int64_t page : {1, 3}) {
            SearchAllSlicesResponse out;
            ASSERT_TRUE(database->SearchAllSlicesDetails(PageParams(everything, page, 20), out, OFFSET, tracks));
            EXPECT_EQ(out.currentPage, static_cast<uint64_t>(page));
            EXPECT_EQ(out.pageSize, 20U);
            // The count is the number of all matches, not of the rows on the page.
            EXPECT_EQ(out.count, all.count);
            ASSERT_EQ(out.searchAllSlicesDetails.size(), 20U);
            // Page 1 begins at row 0 and page 3 at (3 - 1) * 20 = 40.
            const auto first = all.searchAllSlicesDetails.begin() + (page - 1) * 20;
            ExpectSamePage(out.searchAllSlicesDetails, {first, first + 20});
        }
    }
}

TEST_F(DbTraceSearch, WholeDatabasePagesSortAsAskedAndTrackPagesRunNewestFirst)
{
    OpenSearchDb();
    // All rows fit on this page, so the order is checked over the full result and not just a part
    // of it.
    SearchAllSlicesParams params = PageParams({false, false, "", ""}, 1, 100);
    params.orderBy = "duration";
    params.order = "descend";
    SearchAllSlicesResponse whole;
    ASSERT_TRUE(database->SearchAllSlicesDetails(params, whole, OFFSET, {}));
    EXPECT_TRUE(std::is_sorted(whole.searchAllSlicesDetails.rbegin(), whole.searchAllSlicesDetails.rend(),
                               [](const auto& a, const auto& b) { return a.duration < b.duration; }));

    for (const char* order : {"ascend", "descend", ""}) {
        // The sort column is still "duration" here. Over lanes neither it nor the direction has
        // any effect: the rows run newest first in all three cases.
        params.order = order;
        SearchAllSlicesResponse tracks;
        ASSERT_TRUE(database->SearchAllSlicesDetails(params, tracks, OFFSET, EveryLaneKind()));
        // An empty list counts as sorted, so the check below would prove nothing without this.
        ASSERT_FALSE(tracks.searchAllSlicesDetails.empty());
        EXPECT_TRUE(std::is_sorted(tracks.searchAllSlicesDetails.rbegin(), tracks.searchAllSlicesDetails.rend(),
                                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }))
            << order;
    }
}

TEST_F(DbTraceSearch, SortColumnOutsideThePageColumnsIsRefusedBeforeAnySql)
{
    OpenSearchDb();
    for (const char* column : {"", ":x", "@x", "value", "startTime desc", "name;"}) {
        SearchAllSlicesParams params = PageParams({false, false, "", ""});
        params.orderBy = column;
        LogCapture log;
        SearchAllSlicesResponse out;
        EXPECT_FALSE(database->SearchAllSlicesDetails(params, out, OFFSET, {})) << column;
        // The whole log is compared, so one line and no other is allowed. A statement that failed
        // to prepare would have left its own message as well.
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Query slice name failed!."}) << column;
        EXPECT_EQ(out.count, 0U);
    }
    // "timestamp" is accepted as another name for startTime; the others are the result columns
    // themselves.
    for (const char* column : {"deviceId", "name", "pid", "metaType", "tid", "startTime", "duration", "depth",
                                      "id", "timestamp"}) {
        SearchAllSlicesParams params = PageParams({false, false, "", ""});
        params.orderBy = column;
        SearchAllSlicesResponse out;
        EXPECT_TRUE(database->SearchAllSlicesDetails(params, out, OFFSET, {})) << column;
        // A full default page out of the 82 matches, so the accepted column also led to a
        // statement that ran.
        EXPECT_EQ(out.searchAllSlicesDetails.size(), 20U) << column;
    }
}

TEST_F(DbTraceSearch, RowEndingBeforeItStartsHasNoDuration)
{
    OpenSearchDb();
    const Match addX{true, true, "AddXRelu", ""};
    const Tracks lane{Track("Zorbel Hardware", "1", "2")};
    for (const Tracks& tracks : {Tracks{}, lane}) {
        const std::vector<SliceDetailItem> rows = AllPages(PageParams(addX), tracks);
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].timestamp, 15000U);
        // The duration is unsigned, so taking a later start from an earlier end would wrap round
        // to a huge number. Such a row must give 0 in both scopes and, as checked below, from the
        // n-th match too.
        EXPECT_EQ(rows[0].duration, 0U);
        const std::vector<SearchSliceResponse> matches = AllMatches(SliceParams(addX), tracks);
        ASSERT_EQ(matches.size(), 1U);
        EXPECT_EQ(matches[0].duration, 0U);
    }
}

TEST_F(DbTraceSearch, DeviceRowsCarryTheHostKeyAndTheDeviceHostRowsTheRankId)
{
    OpenSearchDb();
    const std::string hostKey = database->GetHostName();
    // With an empty host key the device ids expected below would be plain "2" for both kinds of
    // rows, and the test could not tell them apart.
    ASSERT_FALSE(hostKey.empty());
    std::map<std::string, SliceDetailItem> byName;
    SearchAllSlicesParams params = PageParams({false, false, "", ""}, 1, 100, "2");
    SearchAllSlicesResponse out;
    ASSERT_TRUE(database->SearchAllSlicesDetails(params, out, OFFSET, {}));
    for (const SliceDetailItem& item : out.searchAllSlicesDetails) {
        EXPECT_EQ(item.rankId, "2");
        EXPECT_EQ(item.dbPath, "result.db");
        // The id is part of the key because a name alone may belong to several slices, and emplace
        // would silently keep only the first.
        byName.emplace(item.name + "@" + item.id, item);
    }
    EXPECT_EQ(byName.at("matmul@7").deviceId, hostKey + "2");
    EXPECT_EQ(byName.at("matmul@7").metaType, "Zorbel Hardware");
    EXPECT_EQ(byName.at("ccu_gather@2").deviceId, hostKey + "2");
    // A host call carries the plain rank id, without the host key that task and CCU rows have in
    // front.
    EXPECT_EQ(byName.at("LaunchKernel@100").deviceId, "2");
    EXPECT_EQ(byName.at("LaunchKernel@100").metaType, "HOST");
    EXPECT_EQ(byName.at("train.py(3): step@2").metaType, "PYTORCH_API_PYTHON_STACK");
    // A python stack call has its own lane name made from the thread, here thread 7.
    EXPECT_EQ(byName.at("train.py(3): step@2").tid, "python_stack:7");
    EXPECT_EQ(byName.at("dpu_copy@1").metaType, "DPU");
    EXPECT_EQ(byName.at("dpu_copy@1").pid, "DPU_9_0");
}

TEST_F(DbTraceSearch, TrackRowsNameTheirKindOnlyForPythonStacksAndDpuLanes)
{
    OpenSearchDb();
    std::map<std::string, SliceDetailItem> byName;
    for (const SliceDetailItem& item : AllPages(PageParams({false, false, "", ""}), EveryLaneKind())) {
        // Keyed by name alone, so among slices that share a name the first, which is the newest,
        // is kept.
        byName.emplace(item.name, item);
    }
    EXPECT_EQ(byName.at("train.py(3): step").metaType, "PYTORCH_API_PYTHON_STACK");
    EXPECT_EQ(byName.at("dpu_copy").metaType, "DPU");
    EXPECT_EQ(byName.at("aten::matmul").metaType, "");
    EXPECT_EQ(byName.at("aten::matmul").deviceId, "1");
    // Both a task and a framework call have this name. Neither kind is named over lanes, so it
    // does not matter which of them was kept.
    EXPECT_EQ(byName.at("MatMul").metaType, "");
    // CCU rows keep the host key over lanes too, while the framework call above has only the rank
    // id.
    EXPECT_EQ(byName.at("ccu_gather").deviceId, database->GetHostName() + "1");
    EXPECT_EQ(byName.at("ccu_gather").timestamp, 22000U);
}

TEST_F(DbTraceSearch, TrackWindowsKeepSlicesWhollyInsideThem)
{
    OpenSearchDb();
    const Match matMul{true, true, "MatMul", ""};
    const auto count = [&](uint64_t start, uint64_t end) {
        return Vorn::Test::SearchCount(*database, CountParams(matMul),
                                             {Track("Zorbel Hardware", "1", "2", false, start, end)});
    };
    // The task runs from 110000 to 110500 and fits a window with exactly those bounds, so both
    // ends are inclusive. Moving either bound inwards by 1 leaves the slice partly outside, and it
    // is no longer counted.
    EXPECT_EQ(count(110000, 110500), 1U);
    EXPECT_EQ(count(110001, 110500), 0U);
    EXPECT_EQ(count(110000, 110499), 0U);
}

TEST_F(DbTraceSearch, LanesWithoutPiecesCountNothingAndAloneAreNotSearched)
{
    OpenSearchDb();
    const Match everything{false, false, "", ""};
    // One known type that has no count piece and one type that does not exist; both must be
    // treated alike.
    const Tracks noPieces{Track("OVERLAP_ANALYSIS", "1", "0"), Track("NoSuchKind", "1", "0")};
    LogCapture log;
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(everything), noPieces), 0U);
    EXPECT_TRUE(log.Messages().empty());  // nothing prepared
    // A lane without a piece is passed over and does not spoil the count of the others: the 1 is
    // the CCU slice.
    EXPECT_EQ(Vorn::Test::SearchCount(*database, CountParams(everything), {Track("CCU", "CCU", "1"), noPieces[0]}), 1U);
    // Nor is the n-th match looked for: no statement, no error, no match.
    SearchSliceResponse out;
    // Here the call fails, unlike a request whose lanes all belong to another rank, which reports
    // success. The empty log also sets it apart from an index past the last match.
    EXPECT_FALSE(Vorn::Test::SearchNth(*database, SliceParams(everything), 0, OFFSET, out, noPieces));
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
}  // namespace DbTraceTest
