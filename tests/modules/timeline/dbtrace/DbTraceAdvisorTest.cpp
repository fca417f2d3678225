// The advice queries over a profiler database.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/StringUtil.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/modules/timeline/dbtrace/TracedDb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerKernelFixture.h"

namespace DbTraceTest {
namespace {

namespace Fixture = Vorn::Test::ProfilerKernelFixture;
using Vorn::Module::Advisor::AdvisorQueryParams;
using Vorn::Module::Advisor::FusionRule;
using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::Timeline::AiCpuRuleTable;
using Vorn::Protocol::AdvisorOpItem;
using Vorn::Protocol::FlowDetailItem;
using Vorn::Protocol::TraceSliceItem;
using Texts = std::vector<std::string>;
using Calls = std::map<uint64_t, std::vector<FlowDetailItem>>;
using Hits = std::map<uint64_t, std::vector<uint32_t>>;

// The window texts in AdviceQueries are written for an offset of 1000, so a window of [0, 1] must
// reach the statement as 1000 and 1001. Changing the fixture's offset means rewriting those texts.
constexpr uint64_t OFFSET = Fixture::TIME_OFFSET;

// endTime is left out of the text, so a test that cares about it has to check the field itself.
std::string Describe(const TraceSliceItem& slice)
{
    return slice.name + "|" + std::to_string(slice.startTime) + "|" + std::to_string(slice.duration) + "|" +
           std::to_string(slice.depth) + "|" + slice.threadId + "|" + slice.processId + "|" + slice.id;
}

// An empty field still keeps its separators, so an operator without a type reads
// "40|brqnnMatMul||0|100|...".
std::string Describe(const AdvisorOpItem& op)
{
    return op.id + "|" + op.name + "|" + op.type + "|" + std::to_string(op.startTime) + "|" +
           std::to_string(op.duration) + "|" + op.pid + "|" + op.tid + "|" + std::to_string(op.depth) + "|" +
           op.input + "|" + op.output;
}

// For affinity calls the duration field carries the end of the call, not its length: "100|150" is
// a call from 100 to 150, and "1000|1100" one that ends at 1100.
std::string Describe(const FlowDetailItem& call)
{
    return call.id + "|" + call.name + "|" + std::to_string(call.timestamp) + "|" + std::to_string(call.duration) +
           "|" + call.pid + "|" + call.tid + "|" + std::to_string(call.depth);
}

std::string Describe(const Vorn::Protocol::FusibleOperatorItem& row)
{
    return row.id + "|" + row.rankId + "|" + std::to_string(row.startTime) + "|" + std::to_string(row.duration) +
           "|" + row.pid + "|" + row.tid + "|" + std::to_string(row.depth) + "|" + row.name + "|" + row.originOpList +
           "|" + row.fusedOp + "|" + row.note;
}

// The single-item overloads must stand above this template. Their item types live in another
// namespace, so argument-dependent lookup would not find an overload declared further down.
template <typename Item>
Texts Describe(const std::vector<Item>& items)
{
    Texts texts;
    for (const Item& item : items) {
        texts.push_back(Describe(item));
    }
    return texts;
}

// thread -> its calls, then "hits" and the positions.
Texts Describe(const Calls& calls, const Hits& hits)
{
    // Both maps iterate by ascending thread id, which makes the text order stable. A thread that
    // is present without positions still gives a line such as "8 hits:", so it differs from a
    // thread that is absent.
    Texts texts;
    for (const auto& [thread, threadCalls] : calls) {
        for (const FlowDetailItem& call : threadCalls) {
            texts.push_back(std::to_string(thread) + ": " + Describe(call));
        }
    }
    for (const auto& [thread, positions] : hits) {
        std::string line = std::to_string(thread) + " hits:";
        for (const uint32_t position : positions) {
            line += " " + std::to_string(position);
        }
        texts.push_back(line);
    }
    return texts;
}

// Start and end time keep their defaults, which the tests rely on as "no window". A page of 100
// rows holds every fusion match of the test database (27), so paging shows only where a test sets
// it.
AdvisorQueryParams Params(const std::string& orderBy = "startTime", const std::string& order = "ASC",
                          const std::string& deviceId = "0")
{
    AdvisorQueryParams params;
    params.orderBy = orderBy;
    params.order = order;
    params.currentPage = 1;
    params.pageSize = 100;
    params.rankId = "r0";
    params.deviceId = deviceId;
    return params;
}

// Times are relative to the offset, which the query adds. The params come in by value, so the
// caller's object keeps its own window.
AdvisorQueryParams Window(uint64_t start, uint64_t end, AdvisorQueryParams params = Params())
{
    params.startTime = start;
    params.endTime = end;
    return params;
}

// Each entry lists the accepted input types, then the accepted output types, under a lower-case
// operator type. "other" covers the types without an entry of their own. An int64 Where task
// passes its own rule, while an int64 Pad task falls under "other" and is reported.
const AiCpuRuleTable& CastOtherWhere()
{
    static const AiCpuRuleTable rules{{"cast", {{"float16", "float"}, {"float16", "float"}}},
                                      {"other", {{"float"}, {"float"}}},
                                      {"where", {{"int64"}, {"int64"}}}};
    return rules;
}

// A rule is a sequence of operator types and the operator that replaces it. The one-step rule and
// the three-step rule exercise both a single task and a run of neighbouring tasks.
const std::vector<FusionRule>& FusionRules()
{
    static const std::vector<FusionRule> rules{{{"Relu"}, "FastRelu"}, {{"Cast", "LayerNorm", "Cast"}, "LayerNorm"}};
    return rules;
}

const char* AI_CPU_PREPARE_FAILURE = "Failed to prepare sql for AICpuOpCanBeOptimized.";

// One advice query as the table tests run it: its descriptions, or nothing when it returned
// false; the part of its statement that carries the window; the log line of a refused statement.
struct AdviceQuery {
    std::string name;
    // A refused query gives nullopt and a query without findings gives an empty list, so the tests
    // can tell failure from no result.
    std::function<std::optional<Texts>(DbTraceDataBase&, const AdvisorQueryParams&)> run;
    std::string windowText;  // with the bounds of the window [0, 1] after an offset of 1000
    std::string prepareFailure;
    bool ordered = true;  // takes orderBy and order
    // Sets how many statements with the window text are expected on the traced connection: one
    // when true, none when false.
    bool readHere = true;  // read on the test's connection (else on one of its own)
};

const std::vector<AdviceQuery>& AdviceQueries()
{
    static const std::vector<AdviceQuery> queries{
        {"optimizer",
         [](DbTraceDataBase& database, const AdvisorQueryParams& params) -> std::optional<Texts> {
             std::vector<TraceSliceItem> slices;
             // The optimizer query takes its names as one ready-made quoted list, not as a vector
             // like the other queries.
             const std::string names = Vorn::StringUtil::JoinQuoted({"Adam.step", "SGD.step"});
             if (!database.QueryAffinityOptimizer(params, names, slices, OFFSET)) {
                 return std::nullopt;
             }
             return Describe(slices);
         },
         "py.endNs >= 1000 AND py.startNs <= 1001", "Fail to prepare sql for Query Affinity Optimizer by DB."},
        {"AI CPU",
         [](DbTraceDataBase& database, const AdvisorQueryParams& params) -> std::optional<Texts> {
             std::vector<AdvisorOpItem> ops;
             // The listed type is in lower case although the stored operator type is "Unique".
             if (!database.QueryAICpuOpCanBeOptimized(params, {"unique"}, CastOtherWhere(), ops, OFFSET)) {
                 return std::nullopt;
             }
             return Describe(ops);
         },
         "t.endNs >= 1000 AND t.startNs <= 1001", AI_CPU_PREPARE_FAILURE},
        {"operator library",
         [](DbTraceDataBase& database, const AdvisorQueryParams& params) -> std::optional<Texts> {
             std::vector<AdvisorOpItem> ops;
             if (!database.QueryBrqnnOpExceedThreshold(params, 20, ops, OFFSET)) {
                 return std::nullopt;
             }
             return Describe(ops);
         },
         "task.endNs >= 1000 AND task.startNs <= 1001", "Fail to prepare sql for Brqnn Op Exceed Threshold."},
        {"affinity API",
         [](DbTraceDataBase& database, const AdvisorQueryParams& params) -> std::optional<Texts> {
             Calls calls;
             Hits hits;
             if (!database.QueryAffinityApi(params, {"npu::fast"}, OFFSET, calls, hits)) {
                 return std::nullopt;
             }
             return Describe(calls, hits);
         },
         "py.endNs >= 1000 AND py.startNs <= 1001", "Failed to prepare sql for Affinity API.", false, false},
        {"fusion",
         [](DbTraceDataBase& database, const AdvisorQueryParams& params) -> std::optional<Texts> {
             Vorn::Protocol::FusibleOperatorResult result;
             if (!database.QueryFusibleOperators(params, FusionRules(), result, OFFSET)) {
                 return std::nullopt;
             }
             Texts texts = Describe(result.data);
             // The total joins the compared texts, so a wrong count fails the comparison too. It
             // also means this list has one line even when no operator matched.
             texts.push_back("total " + std::to_string(result.count));
             return texts;
         },
         "task.endNs >= 1000 AND task.startNs <= 1001", "Failed to prepare sql for query Fusible Operator."},
        {"dispatch",
         [](DbTraceDataBase& database, const AdvisorQueryParams& params) -> std::optional<Texts> {
             std::vector<AdvisorOpItem> ops;
             // A minimum of 1 keeps the count rule out of the way. With a higher one, the narrow
             // window could empty the list for lack of calls and hide whether the window itself
             // worked.
             if (!database.QueryOperatorDispatchData(params, ops, OFFSET, 1)) {
                 return std::nullopt;
             }
             return Describe(ops);
         },
         "ca.endNs >= 1000 AND ca.startNs <= 1001", "Fail to prepare sql for Operator Dispatch data."},
    };
    return queries;
}

class DbTraceAdvisorTest : public DbTraceFixture {
protected:
    // The base fixture is set up before Build is used. Clearing afterwards drops whatever opening
    // the database ran, so a test sees only the statements of its own queries.
    void SetUp() override
    {
        DbTraceFixture::SetUp();
        database = std::make_unique<TracedDb>(Build(Fixture::AdvisorDatabase()));
        database->ClearStatements();
    }

    // EXPECT_TRUE is used because a fatal ASSERT cannot stand in a function that returns a value.
    // After a failure the caller still goes on with whatever the list holds.
    std::vector<AdvisorOpItem> AiCpu(const AdvisorQueryParams& params, const std::vector<std::string>& listedTypes,
                                     const AiCpuRuleTable& rules)
    {
        std::vector<AdvisorOpItem> ops;
        EXPECT_TRUE(database->QueryAICpuOpCanBeOptimized(params, listedTypes, rules, ops, OFFSET));
        return ops;
    }

    // The threshold is the number of launches an operator name must reach before its tasks are
    // reported.
    std::vector<AdvisorOpItem> Library(const AdvisorQueryParams& params, uint64_t threshold)
    {
        std::vector<AdvisorOpItem> ops;
        EXPECT_TRUE(database->QueryBrqnnOpExceedThreshold(params, threshold, ops, OFFSET));
        return ops;
    }

    std::unique_ptr<TracedDb> database;
};

TEST_F(DbTraceAdvisorTest, EqualWindowEndsBindNoWindowAndZeroToOneBindsTheOffsetAndOneMore)
{
    for (const AdviceQuery& query : AdviceQueries()) {
        // The statement checks below cover everything recorded since this call, so the record must
        // start empty for each query.
        database->ClearStatements();
        const std::optional<Texts> all = query.run(*database, Params());
        ASSERT_TRUE(all.has_value()) << query.name;
        EXPECT_GE(all->size(), 2U) << query.name;
        // Equal ends mean no window even when they are not zero: [5, 5] must give the full answer,
        // not the calls around time 5.
        EXPECT_EQ(query.run(*database, Window(5, 5)), all) << query.name;
        // Cuts the text right after the first ">=", for example to "py.endNs >=". The check then
        // catches a window condition with any bound, not just the bounds of [0, 1].
        const std::string windowStart = query.windowText.substr(0, query.windowText.find(">=") + 2);
        EXPECT_TRUE(database->StatementsWith(windowStart).empty()) << query.name;

        const std::optional<Texts> first = query.run(*database, Window(0, 1));
        ASSERT_TRUE(first.has_value()) << query.name;
        // A shorter list proves that the window filters rows. The statement text alone would show
        // only that the condition was written.
        EXPECT_LT(first->size(), all->size()) << query.name;
        // The two earlier runs had no window, so the one expected match comes from the windowed
        // run. A query that reads on its own connection leaves no match here.
        EXPECT_EQ(database->StatementsWith(query.windowText).size(), query.readHere ? 1U : 0U) << query.name;
    }
}

TEST_F(DbTraceAdvisorTest, OrderColumnsOutsideTheResultAndOtherDirectionsAreRefused)
{
    // Covers an unknown column, text added after a valid column, an expression of the statement
    // that is not a result column, an unknown direction, a lower-case direction and text added
    // after a valid one.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"bogus", "ASC"}, {"startTime; --", "ASC"}, {"s1.value", "ASC"}, {"startTime", "descend"}, {"startTime", "asc"},
        {"startTime", "DESC, id"}};
    for (const AdviceQuery& query : AdviceQueries()) {
        if (!query.ordered) {
            continue;
        }
        for (const auto& [orderBy, order] : refused) {
            // A fresh capture for each pair keeps a log line of an earlier refusal from satisfying
            // the checks of this one.
            Vorn::Test::LogCapture log;
            database->ClearStatements();
            EXPECT_EQ(query.run(*database, Params(orderBy, order)), std::nullopt) << query.name << " " << orderBy;
            EXPECT_TRUE(log.Contains(query.prepareFailure)) << query.name << " " << orderBy;
            EXPECT_TRUE(log.Contains("There is an SQL injection attack on this parameter.")) << query.name;
            // The advice statements read STRING_IDS, so finding none shows that the refusal came
            // before the query ran.
            EXPECT_TRUE(database->StatementsWith("STRING_IDS").empty()) << query.name;
        }
        // A valid column and direction must still pass; otherwise a query that refuses everything
        // would satisfy the loop above.
        EXPECT_TRUE(query.run(*database, Params("duration", "DESC")).has_value()) << query.name;
    }
}

TEST_F(DbTraceAdvisorTest, AffinityOptimizerFindsTheListedFrameworkCalls)
{
    // The list starts with a blank item to show that results are appended and the caller's entries
    // kept.
    std::vector<TraceSliceItem> slices{TraceSliceItem{}};
    ASSERT_TRUE(database->QueryAffinityOptimizer(Params("originOptimizer", "DESC"),
                                                 Vorn::StringUtil::JoinQuoted({"Adam.step", "SGD.step"}), slices,
                                                 OFFSET));
    EXPECT_EQ(Describe(slices), (Texts{Describe(TraceSliceItem{}), "SGD.step|2000|200|1|pytorch|9|7",
                                       "Adam.step|0|300|0|pytorch|9|6"}));
    // The query fills the start and the duration but leaves endTime at 0, so a reader must add the
    // two to get the end.
    EXPECT_EQ(slices[1].endTime, 0U);

    // A listed name holding an apostrophe still makes a statement.
    slices.clear();
    ASSERT_TRUE(database->QueryAffinityOptimizer(Params(), Vorn::StringUtil::JoinQuoted({"it's.step", "Adam.step"}),
                                                 slices, OFFSET));
    EXPECT_EQ(Describe(slices), (Texts{"Adam.step|0|300|0|pytorch|9|6"}));
}

TEST_F(DbTraceAdvisorTest, AffinityOptimizerWithoutFrameworkCallsWarnsAndFails)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"PYTORCH_API"};
    auto without = Open(Build(Fixture::AdvisorDatabase(options), "without"));
    ASSERT_TRUE(without);
    // The capture starts after the database is open, because exactly one record is expected and
    // messages from opening would add to it.
    Vorn::Test::LogCapture log;
    std::vector<TraceSliceItem> slices;
    // A missing table is a failure, not an empty success, and is logged as a warning.
    EXPECT_FALSE(without->QueryAffinityOptimizer(Params(), "'Adam.step'", slices, OFFSET));
    EXPECT_TRUE(slices.empty());
    const std::vector<Vorn::Test::LogRecord> records = log.Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].message, "The PYTORCH_API table isn't exist.");
    EXPECT_EQ(records[0].level, Vorn::LogLevel::WARN);
}

TEST_F(DbTraceAdvisorTest, AiCpuTasksByTypeListRuleOrDuration)
{
    // Each row is here for a different reason: Pad_20ns lasts the full 20 ns, Unique_19ns has a
    // listed type, Cast_int64 breaks the "cast" rule and Pad_int64 breaks the "other" rule. The 19
    // ns tasks sit just below the duration limit, so duration cannot be what selects them.
    const Texts byRules{"1|Pad_20ns|Pad|0|20|Zorbel Hardware|3|0|float|float",
                        "3|Unique_19ns|Unique|2000|19|Zorbel Hardware|3|0|float|float",
                        "4|Cast_int64|Cast|3000|19|Zorbel Hardware|3|0|int64|int64",
                        "6|Pad_int64|Pad|5000|19|Zorbel Hardware|3|0|int64|int64"};
    EXPECT_EQ(Describe(AiCpu(Params(), {"unique"}, CastOtherWhere())), byRules);
    const std::string statement = database->OnlyStatementWith("AI_CPU");
    // "other" must leave out each type with its own rule, or an int64 Where task would be reported
    // by "other" although the "where" rule accepts it.
    EXPECT_NE(statement.find("lower(s1.value) NOT IN ( 'cast','where' )"), std::string::npos);
    EXPECT_NE(statement.find("lower(s1.value) = 'cast'"), std::string::npos);
    EXPECT_NE(statement.find("lower(s1.value) = 'where'"), std::string::npos);
    EXPECT_NE(statement.find("duration >= 20)"), std::string::npos);

    // Without "where" the other rule takes Where tasks too; one named key still gives NOT IN.
    AiCpuRuleTable castOther = CastOtherWhere();
    castOther.erase("where");
    // OnlyStatementWith expects a single match, and the statement of the first query would
    // otherwise be a second one.
    database->ClearStatements();
    Texts withWhere = byRules;
    withWhere.push_back("7|Where_int64|Where|6000|19|Zorbel Hardware|3|0|int64|int64");
    EXPECT_EQ(Describe(AiCpu(Params(), {"unique"}, castOther)), withWhere);
    EXPECT_NE(database->OnlyStatementWith("AI_CPU").find("lower(s1.value) NOT IN ( 'cast' )"), std::string::npos);

    // No list and no rules: only what lasts 20 ns or more; AI_CORE tasks never.
    EXPECT_EQ(Describe(AiCpu(Params(), {}, {})), (Texts{byRules[0]}));
    // Device 1 has its own task of 25 ns, which shows that the device id selects rows and that the
    // duration rule applies there as well.
    EXPECT_EQ(Describe(AiCpu(Params("startTime", "ASC", "1"), {}, {})),
              (Texts{"9|Pad_dev1|Pad|8000|25|Zorbel Hardware|3|0|float|float"}));
    EXPECT_TRUE(AiCpu(Params("startTime", "ASC", "5"), {"unique"}, CastOtherWhere()).empty());
    // A device text that is no 32-bit number reads as device 0.
    for (const std::string device : {"device", "4294967296"}) {
        EXPECT_EQ(Describe(AiCpu(Params("startTime", "ASC", device), {"unique"}, CastOtherWhere())), byRules);
    }

    std::vector<std::string> names;
    for (const AdvisorOpItem& op : AiCpu(Params("name", "DESC"), {"unique"}, CastOtherWhere())) {
        names.push_back(op.name);
    }
    // "Pad_int64" comes before "Pad_20ns" because the order is descending and a letter sorts after
    // a digit.
    EXPECT_EQ(names, (std::vector<std::string>{"Unique_19ns", "Pad_int64", "Pad_20ns", "Cast_int64"}));

    // Types and data types holding an apostrophe still make a statement.
    const AiCpuRuleTable quoted{{"o'cast", {{"it's"}, {"float"}}}, {"other", {{"float"}, {"x'y"}}}};
    std::vector<AdvisorOpItem> ops;
    EXPECT_TRUE(database->QueryAICpuOpCanBeOptimized(Params(), {"uni'que"}, quoted, ops, OFFSET));
    EXPECT_EQ(ops.size(), 4U);  // 20 ns, and the three INT64 tasks the other rule flags
}

TEST_F(DbTraceAdvisorTest, LibraryOperatorsOccurringOftenEnoughAreReportedOnEveryDeviceAndWindow)
{
    const std::vector<AdvisorOpItem> device0 = Library(Params(), 20);
    // The 12 launches on device 0 and the 8 on device 1 make 20, which just reaches the threshold.
    // Launches are therefore counted over the whole database, and device and window only choose
    // which of them are returned.
    ASSERT_EQ(device0.size(), 12U);
    EXPECT_EQ(Describe(device0.front()), "40|brqnnMatMul||0|100|Zorbel Hardware|6|0||");
    EXPECT_EQ(Describe(device0.back()), "51|brqnnMatMul||2200|100|Zorbel Hardware|6|0||");
    EXPECT_EQ(Library(Params("startTime", "ASC", "1"), 20).size(), 8U);
    const std::vector<AdvisorOpItem> windowed = Library(Window(1000, 2000), 20);
    // Launches start every 200 ns, so 1000, 1200, 1400, 1600, 1800 and 2000 are inside. The one at
    // 800 ends at 900 and is left out.
    ASSERT_EQ(windowed.size(), 6U);
    EXPECT_EQ(windowed.front().startTime, 1000U);

    // 19 launches reach a threshold of 19; upper-case names never match.
    std::set<std::string> names;
    // Lowering the threshold from 19 to 1 adds nothing. The names that are missing fail the name
    // match, not the launch count.
    for (const uint64_t threshold : {uint64_t{19}, uint64_t{1}}) {
        const std::vector<AdvisorOpItem> ops = Library(Params(), threshold);
        // The 12 brqnnMatMul tasks plus 10 brqnnAdd tasks on device 0.
        EXPECT_EQ(ops.size(), 22U) << threshold;
        for (const AdvisorOpItem& op : ops) {
            names.insert(op.name);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"brqnnAdd", "brqnnMatMul"}));
    // One above the 20 launches of brqnnMatMul, so no name reaches the threshold.
    EXPECT_TRUE(Library(Params(), 21).empty());
}

TEST_F(DbTraceAdvisorTest, AffinityApiKeepsOutermostCallsPerThreadAndMarksListedOnes)
{
    Calls calls;
    Hits hits;
    ASSERT_TRUE(database->QueryAffinityApi(Params(), {"npu::fast"}, OFFSET, calls, hits));
    // Call 2 is missing because it lies inside another call. Positions index the kept calls of a
    // thread: npu::fast is the second one on thread 7, hence 1.
    EXPECT_EQ(Describe(calls, hits), (Texts{"7: 1|aten::add|0|100|7|pytorch|0", "7: 3|npu::fast|100|150|7|pytorch|0",
                                            "8: 4|aten::relu|1000|1100|8|pytorch|0", "7 hits: 1", "8 hits:"}));

    // A nested call is no candidate even when listed.
    calls.clear();
    hits.clear();
    ASSERT_TRUE(database->QueryAffinityApi(Params(), {"npu::fused", "aten::relu", "aten::mul"}, OFFSET, calls, hits));
    // Thread 7 keeps an empty entry when none of its outermost calls is listed.
    EXPECT_EQ(hits, (Hits{{7, {}}, {8, {0}}}));

    // A thread the caller already holds: its calls appended, positions counted from 0 again.
    calls = {{7, {FlowDetailItem{}}}};
    calls[7][0].id = "earlier";
    hits = {{7, {5}}};
    ASSERT_TRUE(database->QueryAffinityApi(Params(), {"npu::fast"}, OFFSET, calls, hits));
    ASSERT_EQ(calls[7].size(), 3U);
    EXPECT_EQ(calls[7][0].id, "earlier");
    EXPECT_EQ(calls[7][2].name, "npu::fast");
    // The new position is 1 although npu::fast now sits at index 2 of the thread's list. Positions
    // ignore the entries that were there before the query.
    EXPECT_EQ(hits[7], (std::vector<uint32_t>{5, 1}));
}

TEST_F(DbTraceAdvisorTest, FusibleOperatorsArePagedAndCounted)
{
    Vorn::Protocol::FusibleOperatorResult result;
    AdvisorQueryParams params = Params();
    // Page 3 with 10 rows skips the first 20 matches. Of the 25 Relu matches the last five remain,
    // followed by both Cast matches, which makes seven rows.
    params.currentPage = 3;
    params.pageSize = 10;
    ASSERT_TRUE(database->QueryFusibleOperators(params, FusionRules(), result, OFFSET));
    // originOpList names the whole matched run, while id, start and name come from its first task.
    // Tasks 126 and 128 both begin a three-task match, so matches may overlap: the closing Cast of
    // one opens the next.
    EXPECT_EQ(Describe(result.data),
              (Texts{"121|r0|2000|10|Zorbel Hardware|4|0|Relu_k|Relu|FastRelu|",
                     "122|r0|2100|10|Zorbel Hardware|4|0|Relu_k|Relu|FastRelu|",
                     "123|r0|2200|10|Zorbel Hardware|4|0|Relu_k|Relu|FastRelu|",
                     "124|r0|2300|10|Zorbel Hardware|4|0|Relu_k|Relu|FastRelu|",
                     "125|r0|2400|10|Zorbel Hardware|4|0|Relu_k|Relu|FastRelu|",
                     "126|r0|3000|50|Zorbel Hardware|4|0|Cast_k|Cast, LayerNorm, Cast|LayerNorm|",
                     "128|r0|3200|50|Zorbel Hardware|4|0|Cast_k|Cast, LayerNorm, Cast|LayerNorm|"}));
    // The total covers all pages: 25 Relu matches and 2 Cast matches.
    EXPECT_EQ(result.count, 27U);
    // The tasks are read in one pass; the statement with its LEAD columns is not needed.
    EXPECT_TRUE(database->StatementsWith("WITH data").empty());

    // A page past the end: no rows, the total kept as it was.
    params.currentPage = 4;
    // A value the query could not produce, so an overwritten count would show.
    result.count = 99;
    ASSERT_TRUE(database->QueryFusibleOperators(params, FusionRules(), result, OFFSET));
    // These are the seven rows of page 3. The result object is reused and the query adds nothing
    // to it.
    EXPECT_EQ(result.data.size(), 7U);
    EXPECT_EQ(result.count, 99U);
}

TEST_F(DbTraceAdvisorTest, FusionWithoutRulesRunsNothingAndQuotedRulesStillRun)
{
    Vorn::Protocol::FusibleOperatorResult result;
    ASSERT_TRUE(database->QueryFusibleOperators(Params(), {}, result, OFFSET));
    EXPECT_TRUE(result.data.empty());
    EXPECT_TRUE(database->StatementsWith("WITH data").empty());

    // No task has the type "Re'lu", so all 25 rows come from the second rule. Both the operator
    // types and the replacement name must survive an apostrophe.
    ASSERT_TRUE(database->QueryFusibleOperators(Params(), {{{"Re'lu"}, "Fast'Relu"}, {{"Relu"}, "it's"}}, result,
                                                OFFSET));
    ASSERT_EQ(result.data.size(), 25U);
    EXPECT_EQ(result.data[0].fusedOp, "it's");
}

TEST_F(DbTraceAdvisorTest, DispatchCallsAreKeptOnlyFromTheMinimumCountOn)
{
    std::vector<AdvisorOpItem> ops;
    ASSERT_TRUE(database->QueryOperatorDispatchData(Params(), ops, OFFSET, 19));
    // Exactly 19 calls are present, so a minimum of 19 is inclusive.
    ASSERT_EQ(ops.size(), 19U);
    EXPECT_EQ(Describe(ops.front()), "1|vraxopbrqopCompileAndExecute||0|10|7|5000|0||");
    EXPECT_EQ(Describe(ops.back()), "19|vraxopbrqopCompileAndExecute||1800|10|7|5000|0||");

    {
        Vorn::Test::LogCapture log;
        // Needed because records already in the list count towards the minimum: the 19 from before
        // plus 19 new ones would pass 20.
        ops.clear();
        // Too few calls is still a success. The caller sees it only as an empty list and a log
        // message.
        ASSERT_TRUE(database->QueryOperatorDispatchData(Params(), ops, OFFSET, 20));
        EXPECT_TRUE(ops.empty());
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Failed to get Operator Dispatch data because the total "
                                                            "count should greater than or equal to 20 ."}));
    }
    {
        Vorn::Test::LogCapture log;
        // With no call at all in the window the query stays silent; the message is for a count
        // between zero and the minimum.
        ASSERT_TRUE(database->QueryOperatorDispatchData(Window(50000, 60000), ops, OFFSET, 20));
        EXPECT_TRUE(ops.empty());
        EXPECT_TRUE(log.Messages().empty());
    }
    // Records already in the list count towards the minimum.
    ops = {AdvisorOpItem{}};
    // One record held plus 19 found makes 20, so this time the calls are kept, although the same
    // query with an empty list dropped them.
    ASSERT_TRUE(database->QueryOperatorDispatchData(Params(), ops, OFFSET, 20));
    EXPECT_EQ(ops.size(), 20U);
}

}  // namespace
}  // namespace DbTraceTest
