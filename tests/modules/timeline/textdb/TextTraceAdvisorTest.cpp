// Advice over an imported rank: AI CPU kernels, operator-library calls, dispatch, optimizer
// steps, replaceable framework APIs and fusible kernel runs.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/textdb/TextQueryTestSupport.h"
#include "tests/support/LogCapture.h"

using Vorn::Module::Advisor::AdvisorQueryParams;
using Vorn::Module::Advisor::AICpuTypeRule;
using Vorn::Module::Advisor::FusionRule;
using Vorn::Module::Timeline::TextTraceDatabase;
using Vorn::Protocol::AdvisorOpItem;
using Vorn::Protocol::FlowDetailItem;
using Vorn::Protocol::FusibleOperatorItem;
using Vorn::Protocol::FusibleOperatorResult;
using Vorn::Protocol::TraceSliceItem;
using Vorn::Test::LogCapture;
using namespace TextQueryTest;

namespace {

using Names = std::vector<std::string>;

// Origin of the rank's time axis. Stored times are absolute and reported ones are relative to it,
// so a slice stored at 2000 comes back with startTime 1000. Window bounds in the params are
// relative too and have it added before they are compared.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// The window bounds are left at their defaults, with which the queries here return rows from the
// whole trace. Device "0" selects the lanes of process 32, and a page of 100 holds the largest
// result below, 38 rows.
AdvisorQueryParams Params(const std::string& orderBy = "startTime", const std::string& order = "ASC")
{
    AdvisorQueryParams params;
    params.orderBy = orderBy;
    params.order = order;
    params.deviceId = "0";
    params.rankId = "rank0";
    params.currentPage = 1;
    params.pageSize = 100;
    return params;
}

// Keeps the order of the items, so comparing the names checks the sorting as well as the
// selection.
template <typename Item>
Names NamesOf(const std::vector<Item>& items)
{
    Names names;
    for (const Item& item : items) {
        names.push_back(item.name);
    }
    return names;
}

// Device 0's stream lane (process 32: low five bits 0), its host thread, and device 1's
// stream lane (process 33).
Scenario& AddLanes(Scenario& scenario)
{
    // ThreadRow takes track, thread id, process id and name, and later slices refer to a lane by
    // its track. Tracks 1 and 2 are streams of device 0, track 3 is the host thread because its
    // name does not start with "Stream", and track 4 belongs to device 1, since 33 & 31 is 1.
    scenario.Add(ProcessRow("32", "Zorbel Hardware")).Add(ThreadRow(1, "7", "32", "Stream 7"));
    scenario.Add(ThreadRow(2, "8", "32", "Stream 8")).Add(ThreadRow(3, "21", "32", "Thread 21"));
    scenario.Add(ProcessRow("33", "Zorbel Hardware")).Add(ThreadRow(4, "9", "33", "Stream 9"));
    return scenario;
}

// A kernel of device 0 with its slice on `track`.
void AddKernel(Scenario& scenario, int64_t track, const std::string& name, const std::string& type,
               const std::string& core, int64_t start, int64_t durationUs, const std::string& input = "float",
               const std::string& output = "float")
{
    // The kernel row and its slice share name and start but differ in unit: the kernel keeps
    // microseconds, the slice nanoseconds. Cast_2 with 20 therefore gets a slice of 20000 ns,
    // running from 2200 to 22200. Keep the factor of 1000, as the window test depends on where the
    // slices end.
    KernelRow kernel;
    kernel.name = name;
    kernel.opType = type;
    kernel.core = core;
    kernel.start = start;
    kernel.duration = durationUs;
    kernel.inputDataTypes = input;
    kernel.outputDataTypes = output;
    scenario.Add(kernel).Add(SliceRow(track, start, durationUs * 1000, name));
}

// The advisor's fixed tables.
const std::vector<std::string> AI_CPU_TYPES = {"index", "indexput", "indexputv2", "nonzero"};

// Maps a lower-case operator type to its supported input types and output types. "other" serves
// types without an entry of their own. A kernel breaks its rule when both its input and its output
// fall outside the lists; one supported side is enough to pass.
std::map<std::string, AICpuTypeRule> AiCpuRules()
{
    // The lists differ on purpose-relevant types: int16 is missing for cast but present under
    // "other". Cast_3 with int16 on both sides is thus flagged by the cast entry, while the
    // fallback would have let it pass.
    const Names castTypes = {"float", "float32", "float16", "bool", "int32", "uint32", "int64", "uint64", "uint8",
                             "dt_bf16"};
    const Names mulTypes = {"float",  "float32", "float16", "bool", "int32", "uint32",
                            "int64", "uint64",  "int8",    "uint8", "dt_bf16"};
    const Names otherTypes = {"float", "float32", "float16", "bool", "int32", "uint32", "int64",
                              "uint64", "int8", "uint8", "int16", "uint16", "dt_bf16"};
    return {
        {"cast", {castTypes, castTypes}},
        {"equal", {{"float", "float32", "float16", "bool", "int32", "int64", "int8", "uint8"}, {"bool"}}},
        {"mul", {mulTypes, mulTypes}},
        {"nonzero", {{"float16", "bool", "dt_bf16"}, {"int64"}}},
        {"other", {otherTypes, otherTypes}},
        {"tensorequal", {{"float", "float32", "float16", "bool", "int32", "int8", "uint8"}, {"bool"}}},
    };
}

// Each kernel isolates one reason for being flagged or passed over, so changing a type or duration
// here can make a case pass for the wrong reason.
class AICpuAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddLanes(scenario);
        // "other" accepts int8 and the kernel is short, so the list of AI CPU types is the one
        // reason left to flag it.
        AddKernel(scenario, 1, "IndexPut_1", "IndexPut", "AI_CPU", 2000, 1, "int8", "int8");  // listed type
        AddKernel(scenario, 1, "Cast_1", "CAST", "AI_CPU", 2100, 19);                       // supported, short
        // Float is supported for cast, which leaves the duration: 20 us reaches the limit, whereas
        // the 19 us of Cast_1 stay below it.
        AddKernel(scenario, 1, "Cast_2", "Cast", "AI_CPU", 2200, 20);                       // long
        AddKernel(scenario, 1, "Cast_3", "cast", "AI_CPU", 2300, 1, "INT16", "int16");      // both unsupported
        AddKernel(scenario, 1, "Cast_4", "cast", "AI_CPU", 2400, 1, "int16", "float");      // output supported
        AddKernel(scenario, 2, "Where_1", "where", "AI_CPU", 2500, 1, "complex64", "complex64");  // "other"
        // Input supported, output not: together with Cast_4 this shows that either side alone
        // saves a kernel.
        AddKernel(scenario, 2, "Where_2", "where", "AI_CPU", 2600, 1, "float", "complex64");
        AddKernel(scenario, 2, "Equal_1", "equal", "AI_CPU", 2700, 1, "float", "bool");
        // int8 is an accepted type under "other" but not an output of equal, so this kernel is
        // flagged through equal's own entry.
        AddKernel(scenario, 2, "Equal_2", "equal", "AI_CPU", 2800, 1, "complex", "int8");
        // Listed type and 1000 us long, so nothing but the core keeps it out of the result.
        AddKernel(scenario, 2, "MatMul_1", "index", "AI_CORE", 2900, 1000);  // other cores never
    }

    // Checks the return value against `expected` and hands back the rows; callers that expect a
    // refusal ignore them.
    std::vector<AdvisorOpItem> Query(const AdvisorQueryParams& params, bool expected = true)
    {
        std::vector<AdvisorOpItem> items;
        EXPECT_EQ(scenario.Open().QueryAICpuOpCanBeOptimized(params, AI_CPU_TYPES, AiCpuRules(), items,
                                                             MIN_TIMESTAMP),
                  expected);
        return items;
    }

    Scenario scenario;
};

TEST_F(AICpuAdviceTest, RuleTableDecidesWhichKernelsAreFlagged)
{
    const std::vector<AdvisorOpItem> items = Query(Params());
    EXPECT_EQ(NamesOf(items), (Names{"IndexPut_1", "Cast_2", "Cast_3", "Where_1", "Equal_2"}));
    ASSERT_EQ(items.size(), 5u);
    // Index 2 is Cast_3 in start order. Its stored start of 2300 less the origin of 1000 gives
    // 1300.
    const AdvisorOpItem& cast = items[2];
    EXPECT_EQ(cast.type, "cast");
    EXPECT_EQ(cast.startTime, 1300u);
    EXPECT_EQ(cast.duration, 1000u);  // microseconds become nanoseconds
    EXPECT_EQ(cast.pid, "32");
    EXPECT_EQ(cast.tid, "7");
    EXPECT_EQ(cast.input, "int16");  // lower-cased
    EXPECT_EQ(cast.output, "int16");
    EXPECT_FALSE(cast.id.empty());
}

TEST_F(AICpuAdviceTest, WindowOrderAndRefusedOrder)
{
    AdvisorQueryParams params = Params("startTime", "DESC");
    // A slice counts when it overlaps the window, even if it began earlier. Cast_3 runs from 2300
    // to 3300 and Equal_2 from 2800 to 3800, so both reach into the window although they start
    // before 3100.
    params.startTime = 2100;  // absolute [3100, 3350]: IndexPut_1 ended at 3000
    params.endTime = 2350;
    EXPECT_EQ(NamesOf(Query(params)), (Names{"Equal_2", "Where_1", "Cast_3", "Cast_2"}));

    LogCapture log;
    // A qualified column and a direction with a trailing character are both refused before any SQL
    // runs, and each refusal logs the message once, hence the count of 2.
    Query(Params("kd.name"), false);
    Query(Params("name", "DESC;"), false);
    EXPECT_EQ(log.Count("Fail to prepare sql for AI cpu op exceed threshold."), 2u);
}

TEST(TextTraceAdvisorTest, AICpuAdviceNeedsTheKernelTable)
{
    Scenario scenario;
    scenario.Add("DROP TABLE kernel_detail;");
    auto& db = scenario.Open();
    // Capture starts after the database is open, so the check covers the query alone: it fails
    // without logging anything.
    LogCapture log;
    std::vector<AdvisorOpItem> items;
    EXPECT_FALSE(db.QueryAICpuOpCanBeOptimized(Params(), AI_CPU_TYPES, AiCpuRules(), items, 0));
    EXPECT_TRUE(log.Messages().empty());
}

TEST(TextTraceAdvisorTest, BrqnnNamesOccurringAtLeastTheThreshold)
{
    Scenario scenario;
    AddLanes(scenario);
    // Each name stops one short of the threshold of 20, so the single rows added after the loop
    // decide which name reaches it.
    for (int i = 0; i < 19; ++i) {
        scenario.Add(SliceRow(1, 2000 + i * 10, 5, "brqnnAdd"));
        scenario.Add(SliceRow(1, 3000 + i * 10, 5, "brqnnMul"));
        scenario.Add(SliceRow(2, 4000 + i * 10, 5, "BRQNNCast"));
    }
    // The 20th occurrences: on a host thread and on another device.
    scenario.Add(SliceRow(3, 9000, 5, "brqnnAdd")).Add(SliceRow(4, 9000, 5, "BRQNNCast"));
    auto& db = scenario.Open();

    std::vector<AdvisorOpItem> items;
    // The threshold is inclusive and the host thread's call counts towards it: 19 + 1 = 20 for
    // brqnnAdd. The rows returned are those on stream lanes, which is why 19 come back and not 20.
    // brqnnMul stays at 19 and is left out.
    ASSERT_TRUE(db.QueryBrqnnOpExceedThreshold(Params(), 20, items, MIN_TIMESTAMP));
    EXPECT_EQ(items.size(), 19u);
    EXPECT_EQ(NamesOf(items), Names(19, "brqnnAdd"));
    EXPECT_EQ(items.front().startTime, 1000u);
    EXPECT_EQ(items.front().tid, "7");

    AdvisorQueryParams window = Params();
    // The window narrows the returned rows but not the count behind the threshold. Only the slices
    // at 2000 and 2010 fall inside, yet brqnnAdd still qualifies with its 20 calls over the whole
    // trace.
    window.startTime = 1000;  // absolute [2000, 2015]
    window.endTime = 1015;
    std::vector<AdvisorOpItem> windowed;
    ASSERT_TRUE(db.QueryBrqnnOpExceedThreshold(window, 20, windowed, MIN_TIMESTAMP));
    EXPECT_EQ(windowed.size(), 2u);

    std::vector<AdvisorOpItem> lower;
    ASSERT_TRUE(db.QueryBrqnnOpExceedThreshold(Params(), 19, lower, MIN_TIMESTAMP));
    EXPECT_EQ(lower.size(), 38u);  // brqnnMul too; "BRQNN" never matches the case-sensitive prefix

    // Letters, a digit followed by a letter and a number too large for 32 bits are all refused
    // with the same message. The capture is created inside the loop so that one id's message
    // cannot satisfy the check for the next.
    for (const std::string deviceId : {"abc", "", "1x", "99999999999"}) {
        AdvisorQueryParams bad = Params();
        bad.deviceId = deviceId;
        LogCapture log;
        std::vector<AdvisorOpItem> none;
        EXPECT_FALSE(db.QueryBrqnnOpExceedThreshold(bad, 20, none, MIN_TIMESTAMP)) << deviceId;
        EXPECT_TRUE(log.Contains("the device id is not a number")) << deviceId;
    }
}

TEST(TextTraceAdvisorTest, DispatchNeedsEnoughCalls)
{
    // The counts surround both edges: none at all, and just below, at and just above the minimum
    // of 20.
    for (int count : {0, 1, 19, 20, 21}) {
        Scenario scenario;
        AddLanes(scenario);
        for (int i = 0; i < count; ++i) {
            scenario.Add(SliceRow(3, 2000 + i * 10, 5, "vraxopbrqopCompileAndExecute"));
        }
        // If this slice were counted, a count of 0 would log the "too few" message and 19 would
        // reach the minimum.
        scenario.Add(SliceRow(1, 2000, 5, "brqopCompileAndExecute"));  // not a host thread
        LogCapture log;
        std::vector<AdvisorOpItem> items;
        ASSERT_TRUE(scenario.Open().QueryOperatorDispatchData(Params(), items, MIN_TIMESTAMP, 20)) << count;
        EXPECT_EQ(items.size(), count >= 20 ? static_cast<size_t>(count) : 0u) << count;
        // Too few calls is still a successful query with no rows, and it is logged. No calls at
        // all is an ordinary empty result and logs nothing.
        const bool tooFew = count > 0 && count < 20;
        EXPECT_EQ(log.Contains("Failed to get Operator Dispatch data because the total count should greater than "
                               "or equal to 20 ."),
                  tooFew)
            << count;
    }
}

TEST(TextTraceAdvisorTest, OptimizerStepsByName)
{
    Scenario scenario;
    AddLanes(scenario);
    scenario.Add(SliceRow(3, 5000, 300, "Optimizer.step#AdamW.step"));
    scenario.Add(SliceRow(3, 2000, 100, "Optimizer.step#SGD.step"));
    scenario.Add(SliceRow(3, 3000, 100, "Optimizer.zero_grad#AdamW.zero_grad"));
    auto& db = scenario.Open();
    // The names are passed as one text, quoted and comma-separated like the contents of an SQL IN
    // list. SGD is not in it, so its step must not appear.
    const std::string names = "'Optimizer.step#AdamW.step','Optimizer.zero_grad#AdamW.zero_grad'";

    std::vector<TraceSliceItem> items;
    // Longest first: 300 for the step, then 100 for zero_grad. The start of 5000 is reported as
    // 4000.
    ASSERT_TRUE(db.QueryAffinityOptimizer(Params("duration", "DESC"), names, items, MIN_TIMESTAMP));
    EXPECT_EQ(NamesOf(items), (Names{"Optimizer.step#AdamW.step", "Optimizer.zero_grad#AdamW.zero_grad"}));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].startTime, 4000u);
    EXPECT_EQ(items[0].duration, 300u);
    EXPECT_EQ(items[0].threadId, "21");
    EXPECT_EQ(items[0].processId, "32");
    EXPECT_EQ(items[0].endTime, 0u);
    EXPECT_FALSE(items[0].id.empty());

    // The advice's sort column for the step name, as over a profiler database.
    items.clear();
    // Here the sort is by name, and "zero_grad" follows "step" in the alphabet, so descending
    // order reverses the previous result.
    ASSERT_TRUE(db.QueryAffinityOptimizer(Params("originOptimizer", "DESC"), names, items, MIN_TIMESTAMP));
    EXPECT_EQ(NamesOf(items), (Names{"Optimizer.zero_grad#AdamW.zero_grad", "Optimizer.step#AdamW.step"}));
}

TEST(TextTraceAdvisorTest, AffinityApiTopLevelCallsPerTrack)
{
    Scenario scenario;
    scenario.Add(ProcessRow("100", "python")).Add(ThreadRow(7, "101", "100", "a")).Add(ThreadRow(3, "102", "100", "b"));
    scenario.Add(SliceRow(3, 1000, 100, "aten::matmul", "cpu_op"));
    scenario.Add(SliceRow(3, 1010, 10, "aten::mm", "cpu_op"));     // inside aten::matmul
    // It runs from 1020 to 1220. If it took part, it would enclose npu::fused_attention at 1100
    // and remove it from the top level.
    scenario.Add(SliceRow(3, 1020, 200, "npu::other", "python_function"));  // never takes part
    // Starts exactly where aten::matmul ends. Touching is not nesting, so it counts as a top-level
    // call.
    scenario.Add(SliceRow(3, 1100, 50, "npu::fused_attention", "cpu_op"));
    // A cpu_op outside the other framework calls, yet absent from the result, whose names begin
    // with aten:: or npu::.
    scenario.Add(SliceRow(3, 1200, 50, "torch::cat", "cpu_op"));
    scenario.Add(SliceRow(7, 1500, 50, "aten::add", "cpu_op"));
    auto& db = scenario.Open();

    std::map<uint64_t, std::vector<FlowDetailItem>> topLevel;
    std::map<uint64_t, std::vector<uint32_t>> matches;
    // Both maps are filled beforehand to show that the query adds to them and leaves existing
    // entries alone.
    topLevel[3].emplace_back();  // earlier rows stay; positions count from this call's rows
    matches[9] = {4};
    ASSERT_TRUE(db.QueryAffinityApi(Params(), {"npu::fused_attention", "aten::add"}, 1000, topLevel, matches));

    ASSERT_EQ(topLevel.size(), 2u);
    ASSERT_EQ(topLevel[3].size(), 3u);
    EXPECT_EQ(topLevel[3][1].name, "aten::matmul");
    EXPECT_EQ(topLevel[3][1].timestamp, 0u);
    EXPECT_EQ(topLevel[3][1].duration, 100u);  // the end time
    EXPECT_EQ(topLevel[3][1].tid, "102");
    EXPECT_EQ(topLevel[3][1].pid, "100");
    EXPECT_EQ(topLevel[3][2].name, "npu::fused_attention");
    EXPECT_EQ(NamesOf(topLevel[7]), (Names{"aten::add"}));
    // On track 3 this call added aten::matmul as position 0 and npu::fused_attention as position
    // 1. The match is therefore 1, although the placeholder puts that row at index 2 of the
    // vector. A caller that reuses the maps must allow for this offset.
    EXPECT_EQ(matches, (std::map<uint64_t, std::vector<uint32_t>>{{3, {1}}, {7, {0}}, {9, {4}}}));
}

TEST(TextTraceAdvisorTest, AffinityApiWithoutFrameworkCalls)
{
    Scenario scenario;
    scenario.Add(ProcessRow("100", "python")).Add(ThreadRow(7, "101", "100", "a"));
    // The name is asked for but the category is not cpu_op. The query succeeds and creates no
    // entry for the track, not even an empty one.
    scenario.Add(SliceRow(7, 1000, 100, "aten::matmul", "python_function"));
    std::map<uint64_t, std::vector<FlowDetailItem>> topLevel;
    std::map<uint64_t, std::vector<uint32_t>> matches;
    ASSERT_TRUE(scenario.Open().QueryAffinityApi(Params(), {"aten::matmul"}, 0, topLevel, matches));
    EXPECT_TRUE(topLevel.empty());
    EXPECT_TRUE(matches.empty());
}

// Compute kernels of device 0 in (track, start) order:
//   track 1: MatMul@2000 Add@2100 | track 2: Relu@1500 Add@1600 [trellop@1650] Mul@1700 Relu@1800
// The communication kernel between Add and Mul is not part of the sequence.
class FusionAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddLanes(scenario);
        AddKernel(scenario, 1, "MatMul_1", "MatMul", "AI_CORE", 2000, 1);
        AddKernel(scenario, 1, "Add_1", "Add", "AI_VECTOR_CORE", 2100, 1);
        AddKernel(scenario, 2, "Relu_1", "Relu", "AI_VECTOR_CORE", 1500, 1);
        AddKernel(scenario, 2, "Add_2", "Add", "AI_VECTOR_CORE", 1600, 1);
        AddKernel(scenario, 2, "trellop_1", "trellop", "COMMUNICATION", 1650, 1);
        AddKernel(scenario, 2, "Mul_1", "Mul", "AI_VECTOR_CORE", 1700, 1);
        AddKernel(scenario, 2, "Relu_2", "Relu", "AI_VECTOR_CORE", 1800, 1);
    }

    FusibleOperatorResult Query(const std::vector<FusionRule>& rules, AdvisorQueryParams params = Params("startTime"))
    {
        FusibleOperatorResult result;
        // A value no query here would produce, so a test can tell whether the count was written.
        result.count = 77;
        EXPECT_TRUE(scenario.Open().QueryFusibleOperators(params, rules, result, 1000));
        return result;
    }

    Scenario scenario;
};

TEST_F(FusionAdviceTest, RulesOfThreeAndTwoAcrossTracksAndCommunication)
{
    // A rule is a sequence of operator types and the name of the fused operator. Add_1 is followed
    // by Relu, so the second rule can match only at Add_2.
    const std::vector<FusionRule> rules = {{{"MatMul", "Add", "Relu"}, "MatMulAddRelu"}, {{"Add", "Mul"}, "AddMul"}};
    // Sorting by row_num follows the kernel sequence, which puts MatMul_1 first although it starts
    // at 2000 and Add_2 at 1600. Sorting by startTime would swap the two.
    const FusibleOperatorResult result = Query(rules, Params("row_num"));
    ASSERT_EQ(result.data.size(), 2u);
    const FusibleOperatorItem& run = result.data[0];
    EXPECT_EQ(run.name, "MatMul_1");  // its third kernel lies on the next track
    EXPECT_EQ(run.originOpList, "MatMul, Add, Relu");
    EXPECT_EQ(run.fusedOp, "MatMulAddRelu");
    EXPECT_EQ(run.rankId, "rank0");
    // Start, duration and thread are those of the first kernel, not of the whole run: 2000 - 1000,
    // and 1 us as 1000 ns.
    EXPECT_EQ(run.startTime, 1000u);
    EXPECT_EQ(run.duration, 1000u);
    EXPECT_EQ(run.tid, "7");
    EXPECT_EQ(run.pid, "32");
    EXPECT_TRUE(run.note.empty());
    EXPECT_EQ(result.data[1].name, "Add_2");  // trellop_1 between Add_2 and Mul_1 is skipped
    EXPECT_EQ(result.data[1].fusedOp, "AddMul");
    EXPECT_EQ(result.count, 2u);
}

TEST_F(FusionAdviceTest, SingleTypeRuleAndPages)
{
    const std::vector<FusionRule> rules = {{{"Relu"}, "ReluX"}};
    EXPECT_EQ(NamesOf(Query(rules).data), (Names{"Relu_1", "Relu_2"}));

    AdvisorQueryParams second = Params("startTime");
    // With one row per page, page 2 holds the second match, while count still gives the matches
    // over all pages.
    second.pageSize = 1;
    second.currentPage = 2;
    const FusibleOperatorResult page = Query(rules, second);
    EXPECT_EQ(NamesOf(page.data), (Names{"Relu_2"}));
    EXPECT_EQ(page.count, 2u);

    // One page past the end, and page 0, as pages count from 1. Both succeed without rows and
    // leave count as it was, so a caller cannot read a total from an empty page.
    for (uint64_t currentPage : {3u, 0u}) {
        AdvisorQueryParams past = second;
        past.currentPage = currentPage;
        const FusibleOperatorResult empty = Query(rules, past);
        EXPECT_TRUE(empty.data.empty()) << currentPage;
        EXPECT_EQ(empty.count, 77u) << currentPage;
    }
}

TEST_F(FusionAdviceTest, NoRulesNoRowsAndRefusedOrder)
{
    // Without rules there is nothing to look for, which is a success and not an error.
    EXPECT_TRUE(Query({}).data.empty());

    LogCapture log;
    FusibleOperatorResult result;
    // The column is valid, but text after the direction makes the whole order refused.
    EXPECT_FALSE(scenario.Open().QueryFusibleOperators(Params("startTime", "ASC, 1"), {{{"Relu"}, "R"}}, result,
                                                       1000));
    EXPECT_TRUE(log.Contains("Failed to prepare sql for query Fusionable Operator."));
}

}  // namespace
