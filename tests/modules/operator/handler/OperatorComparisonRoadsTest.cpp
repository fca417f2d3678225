// The kept comparisons of "operator/details" and "operator/statistic" against the roads they
// replace, kept here as oracles: for the details both whole lists read, sorted by name and
// start text, paired, every difference computed, every pair sorted and one page cut; for the
// statistic both lists read by their statements, matched and sorted for every page. Small pairs
// of ranks (text, profiler database and one of each) with names on one side only, tied starts
// and durations, starts of 0 and NULL, NULL durations and waits, counters on one side, two rows
// of one match key; every order, filter, top K and page of a grid, asked twice (built, then
// kept).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ReadAhead.h"
#include "database/ComparisonReadAhead.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/KeptPages.h"
#include "modules/operator/handler/KeptComparisons.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"
#include "tests/modules/operator/handler/StatisticPageOracle.h"
#include "tests/modules/operator/handler/OperatorHandlerTestSupport.h"
#include "tests/support/OperatorRowText.h"

namespace Timeline = Vorn::Module::Timeline;

namespace OperatorHandlerTest {
namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;
using OperatorDbTest::CommunicationOp;
using OperatorDbTest::Kernel;
using OperatorDbTest::OperatorRows;
using TextSummaryTest::KernelRow;
using TextSummaryTest::KernelTable;
using Vorn::Module::Summary::VirtualSummaryDataBase;

// ---- The oracle: the whole-list road, its sorts stable (ties keep the pairing's order) ----

void SortByNameAndStart(std::vector<OperatorDetailInfoRes>& rows)
{
    // The start is compared as text, so one written "10.3" comes before one written "2.125". The
    // sort is stable: rows equal in name and start keep the order their query returned them in,
    // and the pairing below depends on that.
    std::stable_sort(rows.begin(), rows.end(), [](const OperatorDetailInfoRes& a, const OperatorDetailInfoRes& b) {
        const int byName = a.name.compare(b.name);
        return byName != 0 ? byName < 0 : a.startTime < b.startTime;
    });
}

// Merges the two sorted lists by name. Rows of one name are paired first with first, second with
// second, and what one side has more of stands alone: with two Adds in the baseline and three in
// the compare list, the third Add gets an empty baseline. The lists are taken by value, so sorting
// them leaves the caller's order alone.
std::vector<OperatorDetailCmpInfoRes> PairByName(std::vector<OperatorDetailInfoRes> baseline,
                                                 std::vector<OperatorDetailInfoRes> compare)
{
    SortByNameAndStart(baseline);
    SortByNameAndStart(compare);
    std::vector<OperatorDetailCmpInfoRes> pairs;
    size_t b = 0;
    size_t c = 0;
    // Of two names, at least one is less than or equal to the other, so each turn takes a row from
    // some side and the loop ends.
    while (b < baseline.size() || c < compare.size()) {
        OperatorDetailCmpInfoRes pair;
        // The tests for an exhausted side come first and keep the index reads in range. Both flags
        // are worked out before either index moves; equal names set both and fill both halves of
        // the pair.
        const bool takeBaseline = c == compare.size() || (b < baseline.size() && baseline[b].name <= compare[c].name);
        const bool takeCompare = b == baseline.size() || (c < compare.size() && compare[c].name <= baseline[b].name);
        if (takeBaseline) {
            pair.baseline = baseline[b++];
        }
        if (takeCompare) {
            pair.compare = compare[c++];
        }
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

// Returns false as soon as one side cannot be read. The response may be partly filled by then,
// which does not matter here because Render prints a failure without looking at it.
bool WholeListRoad(VirtualSummaryDataBase& compareDb, OperatorStatisticReqParams params,
                   VirtualSummaryDataBase& baselineDb, OperatorStatisticReqParams baselineParams,
                   const std::string& baselineName, OperatorDetailInfoResponse& response)
{
    std::vector<OperatorDetailInfoRes> compareRows;
    if (!compareDb.QueryDetailList(params, compareRows, response.level, "")) {
        return false;
    }
    // Taken as a copy, because the baseline's headers are merged into this set further down.
    std::set<std::string> headers = compareDb.GetPmuHeaders();
    std::vector<OperatorDetailInfoRes> baselineRows;
    if (!baselineDb.QueryDetailList(baselineParams, baselineRows, response.level, baselineName)) {
        return false;
    }
    const std::set<std::string> baselineHeaders = baselineDb.GetPmuHeaders();
    auto pairs = PairByName(std::move(baselineRows), std::move(compareRows));
    const auto count = static_cast<int64_t>(pairs.size());
    // A positive top K limits the total, while 0 and -1 leave it at the number of pairs: a top K
    // of 3 gives 3 for 16 pairs and 2 for 2 pairs.
    response.total = params.topK > 0 ? std::min(params.topK, count) : count;
    headers.insert(baselineHeaders.begin(), baselineHeaders.end());
    response.pmuHeaders = headers;
    // At this point `headers` is the union of both sides, so taking the baseline's away leaves the
    // counters that the compare side alone has. For the two text ranks below, aicore_time_us_ is
    // on both sides and mac_ratio is left over. The algorithm needs sorted ranges, which std::set
    // gives.
    std::set<std::string> compareOnly;
    std::set_difference(headers.begin(), headers.end(), baselineHeaders.begin(), baselineHeaders.end(),
                        std::inserter(compareOnly, compareOnly.end()));
    // The differences have to be ready for all pairs before the sort, which reads its column from
    // the diff part.
    for (auto& pair : pairs) {
        QueryOpDetailInfoHandler::CalcDetailDiff(pair, baselineHeaders, compareOnly);
    }
    const auto& columns = DetailSortColumns();
    // An unknown or empty sort column falls back to duration and then ignores the requested
    // direction: it sorts in descending order even with "ascend". For a known column, anything
    // except "ascend" also means descending.
    const bool known = std::any_of(columns.begin(), columns.end(),
                                   [&params](const auto& column) { return params.orderBy == column.key; });
    const auto& column = FindSortColumn(columns, params.orderBy, "duration");
    SortRowsByColumn(pairs, column, !known || params.order != "ascend",
                     [](const OperatorDetailCmpInfoRes& row) -> const auto& { return row.diff; });
    // The top K cut comes after the sort, so it keeps the leading rows of the requested order. The
    // page is then taken from those rows, between the two bounds that LastPageRule returns.
    const size_t kept = std::min(pairs.size(), static_cast<size_t>(response.total));
    const auto [offset, end] = LastPageRule(kept, params.current, params.pageSize);
    response.data.assign(pairs.begin() + static_cast<ptrdiff_t>(offset), pairs.begin() + static_cast<ptrdiff_t>(end));
    return true;
}

// The statistic list as its statement gives it: the page statement of a comparison, which has
// no paging; a text list is in no order of the request's.
bool StatisticListByStatement(VirtualSummaryDataBase& database, OperatorStatisticReqParams params,
                              std::vector<OperatorStatisticInfoRes>& rows)
{
    // The concrete class decides which page statement runs. A database of neither class leaves
    // `read` false, which the caller treats as a failed read.
    OperatorStatisticInfoResponse page;
    bool read = false;
    if (auto* text = dynamic_cast<Vorn::Module::Summary::TextSummaryDataBase*>(&database)) {
        // `params` is a copy, so the caller still has its sort column for the final sort.
        params.orderBy.clear();
        params.order.clear();
        read = text->QueryStatisticPage(params, page);
    } else if (auto* profiler = dynamic_cast<DbSummaryDataBase*>(&database)) {
        read = profiler->QueryStatisticPage(params, page);
    }
    // The statement puts the rows of the side it reads into the compare part, also when that side
    // is the baseline.
    for (const auto& row : page.data) {
        rows.push_back(row.compare);
    }
    return read;
}

bool WholeStatisticRoad(VirtualSummaryDataBase& compareDb, OperatorStatisticReqParams params,
                        VirtualSummaryDataBase& baselineDb, OperatorStatisticReqParams baselineParams,
                        OperatorStatisticInfoResponse& response)
{
    std::vector<OperatorStatisticInfoRes> compareRows;
    std::vector<OperatorStatisticInfoRes> baselineRows;
    if (!StatisticListByStatement(compareDb, params, compareRows) ||
        !StatisticListByStatement(baselineDb, baselineParams, baselineRows)) {
        return false;
    }
    // The baseline goes in first here, the reverse of this function's own parameters. Both lists
    // have the same type, so exchanging them would compile and swap the two sides.
    auto matched = QueryOpStatisticInfoHandler::BuildStatisticCmpData(params.group, baselineRows, compareRows);
    // Counted before the list is moved into the page step below.
    const auto count = static_cast<int64_t>(matched.size());
    const int64_t top = params.topK > 0 ? std::min(params.topK, count) : count;
    response.data = OperatorHandlerTest::GetFixNumDiffCmpData(std::move(matched), params, top);
    response.total = top;
    return true;
}

// Turns an answer into one text, so a mismatch shows the total and the diff, baseline and compare
// rows at once. A failure renders as "failed" whatever the response holds, so two failures count
// as equal; the count of answers with rows in each grid guards against that.
std::string RenderStatistic(bool ok, const OperatorStatisticInfoResponse& response)
{
    if (!ok) {
        return "failed";
    }
    std::string text = "total=" + std::to_string(response.total);
    for (const auto& data : response.data) {
        for (const auto* row : {&data.diff, &data.baseline, &data.compare}) {
            text += "\n " + row->opType + "|" + row->opName + "|" + row->inputShape + "|" + row->accCore + "|" +
                    row->totalTime + "|" + row->count + "|" + row->avgTime + "|" + row->maxTime + "|" + row->minTime;
        }
    }
    return text;
}

// ---- Rendering ----

std::string RenderRow(const OperatorDetailInfoRes& row)
{
    return Vorn::Test::DetailRowText(row);
}

// Level and counter headers are part of the text, so an answer with the right rows but the wrong
// headers fails too.
std::string Render(bool ok, const OperatorDetailInfoResponse& response)
{
    if (!ok) {
        return "failed";
    }
    std::string text = "total=" + std::to_string(response.total) + " level=" + response.level + " headers=";
    for (const auto& header : response.pmuHeaders) {
        text += header + ";";
    }
    for (const auto& row : response.data) {
        text += "\n diff " + RenderRow(row.diff) + "\n base " + RenderRow(row.baseline) + "\n comp " +
                RenderRow(row.compare);
    }
    return text;
}

// ---- The ranks ----

KernelTable CompareKernels()
{
    KernelTable table({"aicore_time_us_", "mac_ratio"});
    // Row order matters: COMPARE_NULLS below finds the MatMul as id 6 and the second Cast as id 8,
    // so new rows belong after the eighth. The first two Adds tie in start and duration, which
    // tests that ties keep their order. The Add on device 1 is the longest and would lead a
    // descending list if the device were not applied. The Tick starts order differently as text:
    // 999000 is less than 11500000, but its digits sort after it.
    const std::vector<KernelRow> rows = {
        {"Add", "Add", "AI_CORE", 2000000, 5, "0", "8,16", 1, 4, {"1.5", "NA"}},
        {"Add", "Add", "AI_CORE", 2000000, 5, "0", "8,16", 0, 4, {"2", "0.5"}},
        {"Add", "AddV2", "AI_CORE", 4000000, 12.5, "0", "8,16", 0, 4, {std::nullopt, "1"}},
        {"Conv", "Conv2D", "AI_CORE", 0, 12.5, "0", "1,3", 2.5, 8, {"10", std::nullopt}},
        {"Conv", "Conv2D", "AI_VECTOR_CORE", 3000000, 7.25, "0", "1,3", 0, 8, {"NA", "0.25"}},
        {"MatMul", "MatMul", "AI_CORE", 3500000, 5, "0", "", 0, 2, {"3", "3"}},
        {"Cast", "Cast", "AI_CPU", 9000000, 5, "0", "NA", 0, 0, {"3", "NA"}},
        {"Cast", "Cast", "AI_CPU", 1500000, 3, "0", "NA", 0, 0, {"1", "1"}},
        {"hesk_allReduce", "allReduce", "TRELL", 4000000, 6, "0"},
        {"hesk_allReduce", "allReduce", "TRELL", 0, 6, "0"},
        {"hesk_send", "send", "COMMUNICATION", 5000000, 1.25, "0"},
        {"hesk_allReduce", "allReduce", "COMMUNICATION", 6000000, 2.5, "0"},
        {"Add", "Add", "AI_CORE", 5000000, 50, "1", "8,16", 0, 1, {"9", "9"}},
        {"Tick", "Tick", "AI_CORE", 999000, 1, "0", "1"},
        {"Tick", "Tick", "AI_CORE", 2125000, 2, "0", "1"},
        {"Tick", "Tick", "AI_CORE", 11500000, 3, "0", "1"},
        {"Tick", "Tick", "AI_CORE", 10300000, 4, "0", "1"},
    };
    for (const auto& row : rows) {
        table.Add(row);
    }
    return table;
}

// The second Cast has no start, the MatMul no duration.
constexpr const char* COMPARE_NULLS =
    "UPDATE kernel_detail SET start_time = NULL WHERE id = 8; UPDATE kernel_detail SET duration = NULL WHERE id = 6;";

KernelTable BaselineKernels()
{
    // One counter column against two on the compare side makes mac_ratio one-sided. Mul and
    // hesk_recv appear here alone, MatMul and hesk_send on the other side alone, and three Ticks
    // against four leave one unpaired. Two Convs share a start but not a duration, so their place
    // in the pairing rests on the stable sort.
    KernelTable table({"aicore_time_us_"});
    const std::vector<KernelRow> rows = {
        {"Add", "Add", "AI_CORE", 2000000, 4, "0", "8,16", 1, 4, {"1"}},
        {"Add", "Add", "AI_CORE", 6000000, 5, "0", "8,16", 0, 4, {"2.5"}},
        {"Conv", "Conv2D", "AI_CORE", 3000000, 10, "0", "1,3", 0, 8, {"7"}},
        {"Conv", "Conv2D", "AI_CORE", 3000000, 12.5, "0", "1,3", 0, 8, {std::nullopt}},
        {"Conv", "Conv", "AI_CORE", 2500000, 12.5, "0", "1,3", 0, 8, {"NA"}},
        {"Mul", "Mul", "AI_CORE", 7000000, 1, "0", "4,4", 0, 1, {"0"}},
        {"Cast", "Cast", "AI_CPU", 8000000, 5, "0", "NA", 0, 0, {"2"}},
        {"hesk_allReduce", "allReduce", "TRELL", 4000000, 2, "0"},
        {"hesk_recv", "recv", "COMMUNICATION", 2000000, 6, "0"},
        {"Tick", "Tick", "AI_CORE", 3000000, 1, "0", "1"},
        {"Tick", "Tick", "AI_CORE", 2135000, 1.5, "0", "1"},
        {"Tick", "Tick", "AI_CORE", 999990, 2.5, "0", "1"},
    };
    for (const auto& row : rows) {
        table.Add(row);
    }
    return table;
}

std::string CompareOperators()
{
    // Durations are nanoseconds here: 5000 is the 5 us of the text table. A kernel's position is
    // its globalTaskId in the updates below: the Convs are 4 and 5, the MatMul is 6. A kernel
    // inserted before them would send the updates to other rows.
    OperatorRows rows;
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 5000, "1000", {{"aicore_time", "1500"}}})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 5000, "NULL", {{"aicore_time", "2000"}}})
        .Add(Kernel{"Add", "AddV2", "AI_CORE", "8,16", 0, 4000000, 12500, "0", {}})
        .Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,3", 0, 0, 12500, "2500", {{"mac_ratio", "0.5"}}})
        .Add(Kernel{"Conv", "Conv2D", "AI_VECTOR_CORE", "1,3", 0, 3000000, 7250, "0", {}})
        .Add(Kernel{"MatMul", "MatMul", "AI_CORE", "", 0, 3500000, 5000, "0", {}})
        .Add(Kernel{"Cast", "Cast", "AI_CPU", "NA", 0, 9000000, 5000, "0", {}})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 1, 5000000, 50000, "0", {}})
        .Add(CommunicationOp{"hesk_allReduce__1_1", 0, 4000000, 6000})
        .Add(CommunicationOp{"hesk_allReduce__1_2", 0, 4000000, 6000})
        .Add(CommunicationOp{"hesk_send__2_1", 0, 5000000, 1250})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 999000, 1000, "0", {}})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 2125000, 2000, "0", {}})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 11500000, 3000, "0", {}})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 10300000, 4000, "0", {}});
    // The MatMul's task has no end, the second Conv's ends in half a nanosecond and the first
    // Conv waits for some; the second Add's type is a second string of the same text, so that
    // its group has the match key of the first.
    return rows.Sql() +
           "UPDATE TASK SET endNs = NULL WHERE globalTaskId = 6; UPDATE TASK SET endNs = endNs + 0.5 WHERE "
           "globalTaskId = 5; UPDATE COMPUTE_TASK_INFO SET waitNs = 2500.25 WHERE globalTaskId = 4; INSERT INTO "
           "STRING_IDS(id, value) VALUES (1999, 'Add'); UPDATE COMPUTE_TASK_INFO SET opType = 1999 WHERE globalTaskId = "
           "2;";
}

std::string BaselineOperators()
{
    // The text baseline's kernels again, with times in nanoseconds. The Cast has a NULL wait where
    // the compare side has 0, and no kernel carries mac_ratio, so that counter stays one-sided.
    OperatorRows rows;
    rows.Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 2000000, 4000, "1000", {{"aicore_time", "1000"}}})
        .Add(Kernel{"Add", "Add", "AI_CORE", "8,16", 0, 6000000, 5000, "0", {}})
        .Add(Kernel{"Conv", "Conv2D", "AI_CORE", "1,3", 0, 3000000, 10000, "0", {{"aicore_time", "7000"}}})
        .Add(Kernel{"Conv", "Conv", "AI_CORE", "1,3", 0, 2500000, 12500, "0", {}})
        .Add(Kernel{"Mul", "Mul", "AI_CORE", "4,4", 0, 7000000, 1000, "0", {}})
        .Add(Kernel{"Cast", "Cast", "AI_CPU", "NA", 0, 8000000, 5000, "NULL", {}})
        .Add(CommunicationOp{"hesk_allReduce__1_1", 0, 4000000, 2000})
        .Add(CommunicationOp{"hesk_recv__3_1", 0, 2000000, 6000})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 3000000, 1000, "0", {}})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 2135000, 1500, "0", {}})
        .Add(Kernel{"Tick", "Tick", "AI_CORE", "1", 0, 999990, 2500, "0", {}});
    return rows.Sql();
}

struct OrderCase {
    std::string orderBy;
    std::string order;
};
using Filters = std::vector<std::pair<std::string, std::string>>;

// `params` set to one comparison request of a grid; the name it fails under.
std::string SetCase(OperatorStatisticReqParams& params, const std::string& rankId, const std::string& group,
                    const OrderCase& order, int64_t topK, const Filters& filters, int64_t current, int64_t pageSize)
{
    // Filters are added to what `params` already holds, so the caller passes a new request each
    // time. The device is not set here; the grids resolve it per rank. The returned label gives
    // the number of filters, not their values: the sets with name "Add" and with name "_" both
    // read "filters 1".
    params.isCompare = true;
    params.rankId = rankId;
    params.group = group;
    params.topK = topK;
    params.current = current;
    params.pageSize = pageSize;
    params.orderBy = order.orderBy;
    params.order = order.order;
    for (const auto& [column, value] : filters) {
        params.filters.push_back({column, value});
    }
    return group + " by " + order.orderBy + " " + order.order + " top " + std::to_string(topK) + " filters " +
           std::to_string(filters.size()) + " page " + std::to_string(current) + "/" + std::to_string(pageSize);
}

class OperatorComparisonRoadsTest : public OperatorHandlerFixture {
protected:
    void SetUp() override
    {
        OperatorHandlerFixture::SetUp();
        // The singleton's range is narrower than the data: kernels starting at 0, 999000, 10300000
        // and 11500000 lie outside it, so starts before its minimum and after its maximum are
        // covered too.
        Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000000, 9000000);
    }

    // Every request of the grid through the handler, twice, against the oracle on the same
    // databases; then the first requests again, after every other order was asked.
    void ExpectSameAnswers(const std::string& rankId, const std::string& baselineId)
    {
        const std::vector<OrderCase> orders = {{"", ""},
                                               {"name", "ascend"},
                                               {"name", "descend"},
                                               {"type", "ascend"},
                                               {"accCore", "descend"},
                                               {"startTime", "ascend"},
                                               {"startTime", "descend"},
                                               {"duration", "ascend"},
                                               {"duration", "descend"},
                                               {"waitTime", "ascend"},
                                               {"blockNum", "ascend"},
                                               {"opType", "ascend"}};
        const std::vector<Filters> filterSets = {
            {}, {{"name", "Add"}}, {{"type", "a"}, {"accCore", "CORE"}}, {{"name", "_"}}};
        // {1, 2} first: a first page of an order not sorted yet is picked alone.
        const std::vector<std::pair<int64_t, int64_t>> pages = {{1, 2}, {1, 10}, {2, 3}, {6, 2}};
        size_t answered = 0;
        // A whole round is asked before anything is repeated: 2 groups x 12 orders x 2 top K
        // values x 4 filter sets x 4 pages = 768 requests.
        for (int repeat = 0; repeat < 2; ++repeat) {
            for (const std::string group : {"Operator", "Communication Operator"}) {
                for (const auto& order : orders) {
                    for (const int64_t topK : {int64_t{-1}, int64_t{3}}) {
                        for (const auto& filters : filterSets) {
                            // Page 6 with two rows a page starts at row 11, beyond the three rows
                            // that a top K of 3 leaves, so the handling of a page past the end is
                            // compared as well.
                            for (const auto& [current, pageSize] : pages) {
                                OperatorDetailInfoRequest request;
                                auto& params = request.params;
                                const std::string what =
                                    SetCase(params, rankId, group, order, topK, filters, current, pageSize);
                                const auto rank = LookupRank(rankId);
                                // The handler gets the request without a device and has to resolve
                                // it; the oracle calls the databases directly and needs it filled
                                // in. The baseline's parameters are a copy with the baseline's own
                                // device and still carry the compare rank's id.
                                auto oracleParams = params;
                                oracleParams.deviceId = rank.deviceId;
                                auto baselineParams = oracleParams;
                                baselineParams.deviceId = Vorn::Module::RankResolver::Instance().DeviceOf(
                                    Vorn::RequestProject::Current(), Vorn::Module::RankId(baselineId), false);
                                OperatorDetailInfoResponse expected;
                                const bool expectedOk =
                                    WholeListRoad(*rank.database, oracleParams,
                                                  *Timeline::GetSummaryDatabase(Vorn::Module::FileId(baselineId), false), baselineParams,
                                                  baselineId, expected);
                                OperatorDetailInfoResponse kept;
                                // Each request gets a new handler object, so a comparison kept for
                                // the second round has to live outside the handler.
                                const bool keptOk = QueryOpDetailInfoHandler().HandleDetailCmpDataRequest(request, kept);
                                // EXPECT lets the grid run on after a mismatch, so one run shows
                                // each combination that differs.
                                EXPECT_EQ(Render(keptOk, kept), Render(expectedOk, expected)) << what;
                                answered += keptOk && !kept.data.empty() ? 1 : 0;
                            }
                        }
                    }
                }
            }
        }
        // The grid compares answers with rows, not failures alone.
        EXPECT_GT(answered, 200u);
    }

    void ExpectSameStatistics(const std::string& rankId, const std::string& baselineId)
    {
        const std::vector<OrderCase> orders = {{"", ""},          {"totalTime", "ascend"}, {"totalTime", "descend"},
                                               {"count", "ascend"}, {"avgTime", "descend"}, {"opType", "ascend"},
                                               {"opName", "descend"}, {"accCore", "ascend"}, {"name", "ascend"}};
        const std::vector<Filters> filterSets = {
            {}, {{"opType", "Add"}}, {{"opName", "C"}}};
        // One round here is 3 groups x 9 orders x 2 top K values x 3 filter sets x 2 pages = 324
        // requests. The oracle reads both lists anew for each of them, so its answer does not
        // depend on an earlier request.
        size_t answered = 0;
        for (int repeat = 0; repeat < 2; ++repeat) {
            for (const std::string group : {"Operator Type", "Input Shape", "Communication Operator Type"}) {
                for (const auto& order : orders) {
                    for (const int64_t topK : {int64_t{-1}, int64_t{2}}) {
                        for (const auto& filters : filterSets) {
                            for (const auto& [current, pageSize] : {std::pair{1, 10}, std::pair{2, 2}}) {
                                OperatorStatisticInfoRequest request;
                                auto& params = request.params;
                                const std::string what =
                                    SetCase(params, rankId, group, order, topK, filters, current, pageSize);
                                const auto rank = LookupRank(rankId);
                                auto oracleParams = params;
                                oracleParams.deviceId = rank.deviceId;
                                auto baselineParams = oracleParams;
                                baselineParams.deviceId = Vorn::Module::RankResolver::Instance().DeviceOf(
                                    Vorn::RequestProject::Current(), Vorn::Module::RankId(baselineId), false);
                                OperatorStatisticInfoResponse expected;
                                const bool expectedOk = WholeStatisticRoad(
                                    *rank.database, oracleParams, *Timeline::GetSummaryDatabase(Vorn::Module::FileId(baselineId), false),
                                    baselineParams, expected);
                                OperatorStatisticInfoResponse kept;
                                const bool keptOk =
                                    QueryOpStatisticInfoHandler().HandleStatisticCmpDataRequest(request, kept);
                                EXPECT_EQ(RenderStatistic(keptOk, kept), RenderStatistic(expectedOk, expected)) << what;
                                answered += keptOk && !kept.data.empty() ? 1 : 0;
                            }
                        }
                    }
                }
            }
        }
        // The grid compares answers with rows, not failures alone.
        EXPECT_GT(answered, 100u);
    }
};

TEST_F(OperatorComparisonRoadsTest, TextRanks)
{
    // The NULLs go into the compare rank alone. It is registered as "cur" but asked for as
    // "[DRAVIK]cur__0", while the baseline is used under its registered name. The baseline is set
    // before the grid because the requests do not name it.
    RegisterText("cur", CompareKernels(), COMPARE_NULLS);
    RegisterText("base", BaselineKernels());
    SetBaseline("base");
    ExpectSameAnswers("[DRAVIK]cur__0", "base");
    ExpectSameStatistics("[DRAVIK]cur__0", "base");
}

TEST_F(OperatorComparisonRoadsTest, ProfilerDatabases)
{
    // Unlike the text rank, a profiler rank is asked for by the very name it is registered under.
    Register("cur", Build(CompareOperators(), {}, "cur"), "0");
    Register("base", Build(BaselineOperators(), {}, "base"), "0");
    SetBaseline("base");
    ExpectSameAnswers("cur", "base");
    ExpectSameStatistics("cur", "base");
}

// A page asked while the read ahead builds its comparison waits for it and is answered by it, also
// when an import's end moves the rows' epoch before the read is done: the page reads neither side
// again (the pairing it answers from is the one kept under the epoch it came in with), and its
// answer is the whole-list road's.
TEST_F(OperatorComparisonRoadsTest, APageThatWaitsForTheReadAheadIsAnsweredByIt)
{
    namespace ReadAhead = Vorn::Module::ReadAhead;
    namespace Summary = Vorn::Module::Summary;
    Register("cur", Build(CompareOperators(), {}, "cur"), "0");
    Register("base", Build(BaselineOperators(), {}, "base"), "0");
    SetBaseline("base");
    const Vorn::Module::ProjectName project("");
    // Atomic, because the read counts its build while this thread is inside the handler, waiting
    // for it.
    std::atomic<int> built{0};
    OperatorDetailInfoRequest request;
    SetCase(request.params, "cur", "Operator", {"", ""}, -1, {}, 1, 10);
    // Taken before the read is announced: the check of the epoch and the lookup of the kept
    // pairing at the end both start from this value.
    const uint64_t arrival = Summary::OperatorRowsEpoch();
    OperatorDetailInfoResponse page;
    bool answered = false;
    {
        // The read waits until the page waits for it, builds, and then the epoch moves.
        const ReadAhead::ComparedViewRegistration moving(
            ReadAhead::ComparedView::OperatorDetails, "[Operator]",
            [&built](const Vorn::Module::ProjectName& project, const std::string& rankId,
                     const std::atomic<bool>& stopped) {
                // Holds the build back until a page has marked this read as wanted, so that the
                // page has to wait for it. The 30 seconds bound the loop if no page does; the
                // build then goes ahead and the test does not hang.
                const auto read = ReadAhead::CurrentRead();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (read != nullptr && !read->Wanted() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const bool kept = QueryOpDetailInfoHandler::PrepareComparison(project, rankId, stopped);
                built += kept ? 1 : 0;
                // The epoch moves after the build but before the read returns, so the waiting page
                // resumes under an epoch one higher than the one it came in with.
                Summary::AdvanceOperatorRowsEpoch();
                return kept;
            },
            [] {});
        // The rank is noted before the baseline is announced, so both sides are known when the
        // read is to start. StopAll comes while `moving` is still registered.
        auto& readAhead = ReadAhead::ComparisonReadAhead::Instance();
        readAhead.NoteRank(project, "cur");
        readAhead.Announce(project, "base");
        answered = QueryOpDetailInfoHandler().HandleDetailCmpDataRequest(request, page);
        readAhead.StopAll();
    }
    // The process's own build of the view again, for the tests after this one.
    static std::optional<ReadAhead::ComparedViewRegistration> restored;
    // The registration is static because a local one would end with the test. It is also put back
    // ahead of the assertions: a failing ASSERT_TRUE leaves the test at once and would skip this
    // step.
    restored.reset();
    restored.emplace(ReadAhead::ComparedView::OperatorDetails, "[Operator]",
                     &QueryOpDetailInfoHandler::PrepareComparison, [] { KeptComparisons::Instance(); });

    ASSERT_TRUE(answered);
    // Counts builds made through the read; one made by the page itself would not show up here,
    // which is why the kept pairing is looked up as well.
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(Summary::OperatorRowsEpoch(), arrival + 1);
    const auto rank = LookupRank("cur");
    auto& baselineDb = *Timeline::GetSummaryDatabase(Vorn::Module::FileId("base"), false);
    auto baselineParams = request.params;
    baselineParams.deviceId = Vorn::Module::RankResolver::Instance().DeviceOf(
        Vorn::RequestProject::Current(), Vorn::Module::RankId("base"), false);
    // The key has to be put together as the handler does it: the kind of list with the request,
    // then the compare side, then the baseline. In another order the lookup finds nothing and the
    // test fails although the page was right.
    const std::string key = KeptComparisons::QueryKey("details", request.params) +
                            KeptComparisons::SideKey(*rank.database, request.params) +
                            KeptComparisons::SideKey(baselineDb, baselineParams);
    EXPECT_NE(KeptComparisons::Instance().DetailPairings().Find(arrival, key), nullptr)
        << "the page built a pairing of its own under the moved epoch";
    OperatorDetailInfoResponse expected;
    const bool expectedOk =
        WholeListRoad(*rank.database, request.params, baselineDb, baselineParams, "base", expected);
    EXPECT_EQ(Render(answered, page), Render(expectedOk, expected));
    // Two empty answers would also be equal, so rows are required.
    EXPECT_FALSE(page.data.empty());
}

TEST_F(OperatorComparisonRoadsTest, ATextRankAgainstAProfilerDatabase)
{
    // The sides are of different classes here, so the oracle reads its statistic lists through the
    // text branch for the compare rank and the profiler branch for the baseline. One source holds
    // microseconds and the other nanoseconds, which makes this the test of both kinds meeting in
    // one pair.
    RegisterText("cur", CompareKernels(), COMPARE_NULLS);
    Register("base", Build(BaselineOperators(), {}, "base"), "0");
    SetBaseline("base");
    ExpectSameAnswers("[DRAVIK]cur__0", "base");
    ExpectSameStatistics("[DRAVIK]cur__0", "base");
}

}  // namespace
}  // namespace OperatorHandlerTest
