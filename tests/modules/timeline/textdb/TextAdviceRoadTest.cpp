// The advice reads over an imported trace that keep their rows for every order equal the
// statements they stand for. The fusion matches read in one narrow pass and ordered in memory
// equal the fusion statement's rows for every order column, direction, page and window, on
// kernels with ties, runs across lanes and over skipped kernels, NULL and odd values; where
// the pass cannot order as the statement does, it hands the request back. The affinity calls
// read straight into the flat call table equal the ordered statement's outermost calls.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/AffinityCallTable.h"
#include "modules/timeline/sql/FusionRunScan.h"
#include "modules/timeline/textdb/TextAffinityScan.h"
#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"

using Vorn::Module::Advisor::AdvisorQueryParams;
using Vorn::Module::Advisor::FusionRule;
using Vorn::Module::Timeline::FusionMatch;
using Vorn::Module::Timeline::FusionScanOutcome;
using Vorn::Module::Timeline::TextTraceDatabase;
using namespace TextQueryTest;

namespace {

using Texts = std::vector<std::string>;

constexpr uint64_t MINIMUM = 1000;

AdvisorQueryParams Page(const std::string& orderBy, const std::string& order, uint64_t current, uint64_t size)
{
    AdvisorQueryParams params;
    params.orderBy = orderBy;
    params.order = order;
    params.currentPage = current;
    params.pageSize = size;
    params.rankId = "rank0";
    params.deviceId = "0";
    return params;
}

const std::vector<FusionRule>& Rules()
{
    static const std::vector<FusionRule> rules{{{"Cast", "LayerNorm", "Cast"}, "LayerNorm"},
                                               {{"Relu"}, "FastRelu"},
                                               {{"Cast", "LayerNorm"}, "CastNorm"}};
    return rules;
}

// A kernel of `device` with its slice on `track`: start in ns, duration in us.
void AddKernel(Scenario& scenario, int64_t track, const std::string& name, const std::string& type, int64_t start,
               int64_t durationUs, const std::string& core = "AI_CORE", const std::string& device = "0")
{
    KernelRow kernel;
    kernel.name = name;
    kernel.opType = type;
    kernel.core = core;
    kernel.start = start;
    kernel.duration = durationUs;
    kernel.deviceId = device;
    scenario.Add(kernel).Add(SliceRow(track, start, durationUs * 1000, name));
}

// Device 0's kernels on tracks 1 ("10" of process "9"), 2 ("9" of process "10") and 3 ("9"
// of process "9"), in (track, start) order:
//   1: Cast Relu(5 us) LayerNorm Cast | 2: [trell] LayerNorm Cast Relu(5 us) NULL Relu(5 us)
//   3: Cast LayerNorm Cast LayerNorm
// The run at track 1's last Cast goes on over track 2's first kernels (the TRELL one is no part
// of the sequence); names repeat, durations tie; device 1's Relu is not the rank's.
Scenario& AddFusionKernels(Scenario& scenario)
{
    scenario.Add(ProcessRow("9", "Zorbel Hardware")).Add(ProcessRow("10", "Zorbel Hardware"));
    scenario.Add(ThreadRow(1, "10", "9", "Stream 10")).Add(ThreadRow(2, "9", "10", "Stream 9"));
    scenario.Add(ThreadRow(3, "9", "9", "Stream 9b")).Add(ThreadRow(4, "4", "9", "Stream 4"));
    AddKernel(scenario, 1, "CastA", "Cast", 2000, 1);
    AddKernel(scenario, 1, "ReluA", "Relu", 2100, 5);
    AddKernel(scenario, 1, "NormA", "LayerNorm", 2200, 1);
    AddKernel(scenario, 1, "CastA", "Cast", 2300, 1);
    AddKernel(scenario, 2, "Trell", "Cast", 1500, 1, "TRELL");
    AddKernel(scenario, 2, "NormB", "LayerNorm", 1600, 2);
    AddKernel(scenario, 2, "CastB", "Cast", 1700, 1);
    AddKernel(scenario, 2, "ReluA", "Relu", 1800, 5);
    AddKernel(scenario, 2, "Nothing", "", 1900, 1);
    AddKernel(scenario, 2, "ReluB", "Relu", 1950, 5);
    AddKernel(scenario, 3, "CastA", "Cast", 3000, 2);
    AddKernel(scenario, 3, "NormB", "LayerNorm", 3100, 2);
    AddKernel(scenario, 3, "CastC", "Cast", 3200, 2);
    AddKernel(scenario, 3, "NormA", "LayerNorm", 3300, 2);
    AddKernel(scenario, 4, "ReluD", "Relu", 3400, 1, "AI_CORE", "1");
    return scenario.Add("UPDATE kernel_detail SET op_type = NULL WHERE name = 'Nothing';");
}

std::string Describe(const Vorn::Protocol::FusibleOperatorItem& row)
{
    return row.id + "|" + std::to_string(row.startTime) + "|" + std::to_string(row.duration) + "|" + row.pid + "|" +
           row.tid + "|" + std::to_string(row.depth) + "|" + row.name + "|" + row.originOpList + "|" + row.fusedOp +
           "|" + row.rankId;
}

// The statement's rows of the page, and the count of all rows.
Texts StatementRows(TextTraceDatabase& database, const AdvisorQueryParams& params)
{
    Vorn::Protocol::FusibleOperatorResult result;
    EXPECT_TRUE(database.QueryFusibleOperators(params, Rules(), result, MINIMUM));
    Texts texts;
    for (const auto& item : result.data) {
        texts.push_back(Describe(item));
    }
    texts.push_back("count " + std::to_string(result.data.empty() ? 0 : result.count));
    return texts;
}

// The same page cut from the matches ordered in memory; "statement" where the pass hands the
// request back.
Texts MatchRows(TextTraceDatabase& database, const AdvisorQueryParams& params)
{
    std::vector<FusionMatch> matches;
    const FusionScanOutcome outcome = database.QueryFusionMatches(params, Rules(), MINIMUM, matches);
    EXPECT_NE(outcome, FusionScanOutcome::Failed);
    if (outcome != FusionScanOutcome::Answered) {
        return {"statement"};
    }
    const auto order = Vorn::Module::Timeline::OrderFusionMatches(matches, params.orderBy, params.order);
    EXPECT_TRUE(order.has_value());
    Texts texts;
    const uint64_t first = (params.currentPage - 1) * params.pageSize;
    for (uint64_t i = first; order && i < order->size() && i - first < params.pageSize; ++i) {
        texts.push_back(Describe(Vorn::Module::Timeline::ToFusibleOperatorItem(matches[(*order)[i]].row, "rank0")));
    }
    texts.push_back("count " + std::to_string(texts.empty() ? 0 : matches.size()));
    return texts;
}

struct RoadCase {
    const char* name;
    std::string extraSql;
    bool onePass;  // the matches are read and ordered without the statement
};

TEST(TextAdviceRoadTest, FusionMatchesEqualTheStatementOnEveryOrderPageAndWindow)
{
    const std::vector<RoadCase> cases{
        {"plain", "", true},
        {"two kernels of a lane at one start", "UPDATE slice SET timestamp = 2000 WHERE name = 'ReluA' AND "
                                               "track_id = 1; UPDATE kernel_detail SET start_time = 2000 WHERE "
                                               "name = 'ReluA' AND start_time = 2100;",
         false},
        {"a matched kernel's slice without a duration",
         "UPDATE slice SET duration = NULL WHERE name = 'ReluA' AND track_id = 2;", false},
        {"a lane without a process", "UPDATE thread SET pid = NULL WHERE track_id = 3;", false},
        {"a matched kernel of a real start", "UPDATE kernel_detail SET start_time = 2000.5 WHERE start_time = 2000; "
                                             "UPDATE slice SET timestamp = 2000.5 WHERE timestamp = 2000;",
         false},
        {"a depth past 32 bits", "UPDATE slice SET depth = 5000000000 WHERE name = 'ReluB';", false},
        {"an unmatched slice with odd values", "UPDATE slice SET duration = NULL, depth = -3 WHERE name = 'NormB' "
                                               "AND track_id = 3;",
         true},
    };
    const std::vector<std::pair<std::string, std::string>> orders{
        {"startTime", "ASC"}, {"startTime", "DESC"}, {"duration", "ASC"}, {"duration", "DESC"}, {"pid", "ASC"},
        {"pid", "DESC"},      {"tid", "ASC"},        {"tid", "DESC"},     {"name", "ASC"},     {"name", "DESC"}};
    for (const RoadCase& road : cases) {
        Scenario scenario;
        AddFusionKernels(scenario).Add(road.extraSql);
        TextTraceDatabase& database = scenario.Open();
        for (const auto& [orderBy, order] : orders) {
            const std::string label = std::string(road.name) + " by " + orderBy + " " + order;
            const Texts whole = StatementRows(database, Page(orderBy, order, 1, INT64_MAX));
            EXPECT_GT(whole.size(), 5U) << label;
            const auto matched = [&](const AdvisorQueryParams& params) {
                const Texts rows = MatchRows(database, params);
                EXPECT_EQ(rows == Texts{"statement"}, !road.onePass) << label;
                return road.onePass ? rows : StatementRows(database, params);
            };
            EXPECT_EQ(matched(Page(orderBy, order, 1, INT64_MAX)), whole) << label;
            for (uint64_t page = 1; page <= whole.size() / 3 + 1; ++page) {
                const AdvisorQueryParams params = Page(orderBy, order, page, 3);
                EXPECT_EQ(matched(params), StatementRows(database, params)) << label << " page " << page;
            }
            AdvisorQueryParams window = Page(orderBy, order, 1, 100);
            window.startTime = 850;  // absolute 1850 .. 3150: kernels ending inside it count
            window.endTime = 2150;
            EXPECT_EQ(matched(window), StatementRows(database, window)) << label << " window";
        }
    }
}

TEST(TextAdviceRoadTest, FusionMatchesOfADeviceWithoutRunsOrKernels)
{
    Scenario scenario;
    AddFusionKernels(scenario);
    TextTraceDatabase& database = scenario.Open();
    AdvisorQueryParams other = Page("duration", "DESC", 1, 10);
    other.deviceId = "7";
    std::vector<FusionMatch> matches;
    EXPECT_EQ(database.QueryFusionMatches(other, Rules(), MINIMUM, matches), FusionScanOutcome::Answered);
    EXPECT_TRUE(matches.empty());
    EXPECT_EQ(database.QueryFusionMatches(Page("duration", "DESC", 1, 10), {}, MINIMUM, matches),
              FusionScanOutcome::Answered);
    EXPECT_TRUE(matches.empty());
    EXPECT_EQ(database.QueryFusionMatches(Page("duration", "DESC", 1, 10), {{{"Gelu"}, "FastGelu"}}, MINIMUM,
                                          matches),
              FusionScanOutcome::Answered);
    EXPECT_TRUE(matches.empty());
}

// The table's calls and listed positions as the maps of the statement's road describe them.
Texts Describe(const Vorn::Module::Timeline::AffinityCallTable& table)
{
    std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> calls;
    std::map<uint64_t, std::vector<uint32_t>> hits;
    Vorn::Module::Timeline::AppendFlowDetails(table, calls, hits);
    Texts texts;
    for (const auto& [track, trackCalls] : calls) {
        for (const auto& call : trackCalls) {
            texts.push_back(std::to_string(track) + ": " + call.id + "|" + call.name + "|" +
                            std::to_string(call.timestamp) + "|" + std::to_string(call.duration) + "|" + call.pid +
                            "|" + call.tid + "|" + std::to_string(call.depth));
        }
    }
    for (const auto& [track, positions] : hits) {
        if (positions.empty()) {
            continue;  // the statement's road keeps a lane without listed calls as an empty list
        }
        std::string text = std::to_string(track) + " hits:";
        for (const uint32_t position : positions) {
            text += " " + std::to_string(position);
        }
        texts.push_back(text);
    }
    return texts;
}

// Without the import's indexes the statement walks the slices by row id; with them, along the
// lane index: either hands calls of one start (on track 3) to its sort in row-id order. Through
// another index of the file it may not: the calls of one start send the request to the statement.
TEST(TextAdviceRoadTest, AffinityCallTableEqualsTheOrderedStatementsOutermostCalls)
{
    const std::vector<std::pair<std::string, bool>> indexes{
        {"", true},
        {"CREATE INDEX track_id_timestamp_end_time_index ON slice (timestamp, end_time, track_id);"
         "CREATE INDEX track_id_cat_index ON slice (track_id, cat);",
         true},
        {"CREATE INDEX by_lane_and_start ON slice (track_id, timestamp);", false}};
    for (const auto& [indexSql, onePass] : indexes) {
        Scenario scenario;
        scenario.Add(ProcessRow("100", "python")).Add(ProcessRow("99", "python"));
        scenario.Add(ThreadRow(7, "101", "100", "a")).Add(ThreadRow(3, "102", "100", "b"));
        scenario.Add(ThreadRow(-2, "103", "99", "c")).Add(ThreadRow(0, "104", "99", "d"));
        // Track 3: calls nested, one inside a call that ends where the next starts, two of one
        // start (the shorter written second), a call of no end.
        scenario.Add(SliceRow(3, 1000, 100, "aten::rsqrt", "cpu_op"));
        scenario.Add(SliceRow(3, 1010, 10, "aten::mul", "cpu_op"));
        scenario.Add(SliceRow(3, 1100, 50, "aten::mul", "cpu_op"));
        scenario.Add(SliceRow(3, 1100, 20, "aten::type_as", "cpu_op"));
        scenario.Add(SliceRow(3, 1150, 0, "aten::gelu", "cpu_op"));
        scenario.Add(SliceRow(3, 1160, 10, "ATEN::gelu", "cpu_op"));           // not taken: LIKE is case sensitive
        scenario.Add(SliceRow(3, 1170, 10, "aten::view", "python_function"));  // not an operator slice
        scenario.Add(SliceRow(3, 1180, 10, "npu::format", "cpu_op"));
        // Tracks -2 and 0 read as one lane key; track 7 starts before the minimum; track 5 has
        // no lane, and a call of a text track joins none.
        scenario.Add(SliceRow(-2, 2000, 10, "aten::view", "cpu_op"));
        scenario.Add(SliceRow(0, 1990, 10, "aten::transpose", "cpu_op"));
        scenario.Add(SliceRow(0, 2010, 10, "aten::transpose", "cpu_op"));
        scenario.Add(SliceRow(7, 900, 200, "aten::silu", "cpu_op"));
        scenario.Add(SliceRow(7, 950, 10, "aten::silu", "cpu_op"));
        scenario.Add(SliceRow(5, 1000, 10, "aten::gelu", "cpu_op"));
        scenario.Add(SliceRow(7, 1200, 10, "aten::gelu", "cpu_op"));
        scenario.Add("UPDATE slice SET end_time = NULL WHERE name = 'npu::format';"
                     "UPDATE slice SET track_id = 'seven' WHERE timestamp = 1200;" + indexSql);
        TextTraceDatabase& database = scenario.Open();
        const std::set<std::string> listed{"aten::rsqrt", "aten::mul",      "aten::gelu",
                                           "aten::view",  "aten::transpose", "aten::silu"};
        const auto isListed = [&listed](const std::string& name) { return listed.count(name) != 0; };
        const std::vector<std::pair<uint64_t, uint64_t>> windows{{0, 0}, {5, 5}, {100, 160}, {0, 1}};
        for (const auto& [start, end] : windows) {
            const std::string label = indexSql + " " + std::to_string(start) + ".." + std::to_string(end);
            AdvisorQueryParams params = Page("", "", 1, 10);
            params.startTime = start;
            params.endTime = end;
            std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> calls;
            std::map<uint64_t, std::vector<uint32_t>> hits;
            ASSERT_TRUE(database.QueryAffinityApi(params, listed, MINIMUM, calls, hits));
            const Texts expected = Describe(Vorn::Module::Timeline::ToAffinityCallTable(calls, hits));
            Vorn::Module::Timeline::AffinityCallTable scanned;
            const auto outcome = Vorn::Module::Timeline::ScanTextAffinityCallTable(
                database, {params.startTime, params.endTime, MINIMUM}, isListed, scanned);
            const bool tied = start == end || start == 100;  // the two calls of one start are inside
            EXPECT_EQ(outcome == Vorn::Module::Timeline::AffinityScanOutcome::Answered, onePass || !tied) << label;
            if (outcome == Vorn::Module::Timeline::AffinityScanOutcome::Answered) {
                EXPECT_EQ(Describe(scanned), expected) << label;
            }
            Vorn::Module::Timeline::AffinityCallTable table;
            ASSERT_TRUE(database.QueryAffinityCallTable(params, listed, MINIMUM, table));
            EXPECT_EQ(Describe(table), expected) << label;
            if (start == end) {
                EXPECT_GE(expected.size(), 8U) << label;
            }
        }
    }
}

}  // namespace
