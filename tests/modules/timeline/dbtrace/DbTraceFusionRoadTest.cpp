// The fusion advice over a profiler database read in one pass equals the fusion statement:
// every row, value and order, on tasks with ties, NULLs, strings missing or shared, runs
// across processes and at the end, for every order column, direction and page; so do the
// matches read once and ordered in memory for each order, and the tasks read in row-id parts.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/FusionRunScan.h"
#include "modules/timeline/sql/FusionSqlBuilder.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/modules/timeline/dbtrace/TracedDb.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::Advisor::AdvisorQueryParams;
using Vorn::Module::Timeline::FusionHit;
using Vorn::Module::Timeline::FusionRuleIds;
using Vorn::Module::Timeline::FusionSqlBuilder;
using Vorn::Module::Timeline::SqlFusionRule;
using Texts = std::vector<std::string>;

// Equals the earliest startNs in the rows, task 11 at 900. The queries take it as the zero of the
// recording, so window bounds in the parameters are relative to it.
constexpr uint64_t MINIMUM = 900;

// Strings 1 and 4 are both "Cast"; 5 has no text; opType 99 has no string at all, so its task
// is not in the sequence and the Cast, LayerNorm, Cast around it is a run.
const char* const FUSION_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'Cast'), (2, 'LayerNorm'), (3, 'Relu'), (4, 'Cast'), (5, NULL),
    (11, 'k'), (12, 'ka'), (13, 'K'), (14, 'kb');
INSERT INTO TASK (startNs, endNs, deviceId, globalTaskId, globalPid, streamId, depth, taskType) VALUES
    (1000, 1100, 0, 1, 42, 1, 0, 0), (1000, 1050, 0, 2, 42, 2, 1, 0), (1000, 1100, 0, 3, 42, 3, NULL, 0),
    (1200, 1300, 0, 4, 42, 1, 0, 0), (1250, 1260, 0, 5, 42, 1, 0, 0), (1300, 1400, 0, 6, 42, 2, 0, 0),
    (1400, 1500, 0, 7, 42, 1, 0, 0), (1500, 1600, 0, 8, 42, 1, 0, 0), (1600, 1700, 0, 9, 42, 3, 0, 0),
    (1700, 1800, 0, 10, 42, 1, 0, 0), (900, 1000, 0, 11, 43, 4, 0, 0), (950, 1050, 0, 12, 43, 4, 0, 0),
    (2000, 2100, 0, 13, 43, 4, 0, 0), (2000, 2100, 0, 14, 43, 5, 0, 0), (2100, 2200, 0, 15, 43, 4, 0, 0),
    (2200, 2300, 0, 16, 43, 4, 0, 0), (3000, 3100, 0, 17, 43, 4, 0, 0), (3100, 3200, 0, 18, 43, 4, 0, 0),
    (1000, 1100, 1, 19, 42, 1, 0, 0), (1100, 1200, 1, 20, 42, 1, 0, 0), (1200, 1300, 1, 21, 42, 1, 0, 0),
    (1800, 1900, 0, 22, 42, 1, 0, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId, opType) VALUES
    (11, 1, 3), (12, 2, 3), (13, 3, 1), (14, 4, 2), (11, 5, 99), (12, 6, 4), (13, 7, 1), (14, 8, NULL),
    (11, 9, 2), (NULL, 10, 1), (12, 11, 1), (13, 12, 2), (14, 13, 4), (11, 14, 3), (12, 15, 5), (13, 16, 3),
    (14, 17, 1), (11, 18, 2), (12, 19, 1), (13, 20, 2), (14, 21, 1);
)SQL";

// The order is part of the data, since the first rule that matches at a position wins. Cast,
// LayerNorm, Cast therefore stands before Cast, LayerNorm, which would otherwise take the start of
// each longer run. The first rule has no operators and must never give a row, so "Never" showing
// up as a fused operator would make the comparison fail.
const std::vector<SqlFusionRule>& Rules()
{
    static const std::vector<SqlFusionRule> rules{{{}, "Never"},
                                                  {{"Cast", "LayerNorm", "Cast"}, "LayerNorm"},
                                                  {{"Relu"}, "FastRelu"},
                                                  {{"Cast", "LayerNorm"}, "CastNorm"}};
    return rules;
}

// Joins all nine compared fields into one text, so comparing two lists of texts checks values and
// row order together. StatementRows builds the same layout by hand from the raw columns; a field
// added or moved here must change there too.
std::string Describe(const Vorn::Protocol::FusibleOperatorItem& row)
{
    return row.id + "|" + std::to_string(row.startTime) + "|" + std::to_string(row.duration) + "|" + row.pid + "|" +
           row.tid + "|" + std::to_string(row.depth) + "|" + row.name + "|" + row.originOpList + "|" + row.fusedOp;
}

// Pages count from 1. The start and end times keep their defaults, and a caller that wants a
// window sets both afterwards. The device "0" has to agree with the device number that
// StatementRows binds itself.
AdvisorQueryParams Page(const std::string& orderBy, const std::string& order, uint64_t current, uint64_t size)
{
    AdvisorQueryParams params;
    params.orderBy = orderBy;
    params.order = order;
    params.currentPage = current;
    params.pageSize = size;
    params.rankId = "r0";
    params.deviceId = "0";
    return params;
}

// The rows of the statement itself, read as the query reads its rows, and its count.
Texts StatementRows(DbTraceDataBase& database, const AdvisorQueryParams& params)
{
    const std::string sql = FusionSqlBuilder::BuildFusibleOperatorSql(
        {params.orderBy, params.order, params.startTime, params.endTime}, Rules());
    const auto statement = database.CreatePreparedStatement(sql);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the function leaves by hand before the statement is used.
    EXPECT_NE(statement, nullptr) << sql;
    if (!statement) {
        return {};
    }
    // Parameters are bound by position, each call taking the next index, so this order has to
    // follow the placeholders: minimum, device, the optional window, page size, offset.
    statement->BindUint64(statement->TakeNextParamIndex(), MINIMUM);
    statement->BindInt(statement->TakeNextParamIndex(), 0);
    // Equal bounds mean no window, and then the two window values must not be bound, or page size
    // and offset would land on the wrong placeholders. The bounds are relative, so 250 is bound as
    // 250 + 900 = 1150.
    if (params.startTime != params.endTime) {
        statement->BindUint64(statement->TakeNextParamIndex(), params.startTime + MINIMUM);
        statement->BindUint64(statement->TakeNextParamIndex(), params.endTime + MINIMUM);
    }
    statement->BindUint64(statement->TakeNextParamIndex(), params.pageSize);
    // The offset is the number of rows on the pages before: page 3 of size 3 skips (3 - 1) * 3 = 6
    // rows. Page 0 would wrap around, as the values are unsigned.
    statement->BindUint64(statement->TakeNextParamIndex(), (params.currentPage - 1) * params.pageSize);
    const auto rows = statement->ExecuteQuery();
    Texts texts;
    // The total comes as a column of the rows themselves, so a page without rows has no total to
    // read. This text then stays, and the other two readers give the same one for an empty page.
    std::string count = "no count";
    while (rows && rows->Next()) {
        // The depth is capped at the largest 32-bit signed value, so a stored 3000000000 is
        // compared as 2147483647.
        const uint64_t depth = rows->GetUint64("depth");
        texts.push_back(rows->GetStringByName("id") + "|" + std::to_string(rows->GetUint64("startTime")) + "|" +
                        std::to_string(rows->GetUint64("duration")) + "|" + rows->GetStringByName("pid") + "|" +
                        rows->GetStringByName("tid") + "|" +
                        std::to_string(depth > INT32_MAX ? uint64_t{INT32_MAX} : depth) + "|" +
                        rows->GetStringByName("name") + "|" + rows->GetStringByName("originOpList") + "|" +
                        rows->GetStringByName("fusedOp"));
        count = "count " + std::to_string(rows->GetUint64("total_count"));
    }
    texts.push_back(count);
    return texts;
}

Texts QueryRows(DbTraceDataBase& database, const AdvisorQueryParams& params)
{
    Vorn::Protocol::FusibleOperatorResult result;
    EXPECT_TRUE(database.QueryFusibleOperators(params, Rules(), result, MINIMUM));
    Texts texts;
    for (const auto& item : result.data) {
        texts.push_back(Describe(item));
    }
    // The count is compared only when the page has rows, because the statement can report none for
    // an empty page.
    texts.push_back(result.data.empty() ? "no count" : "count " + std::to_string(result.count));
    return texts;
}

// The page of the matches read once for the window and ordered in memory, described as
// QueryRows describes its page; "statement" where only the statement orders them.
Texts MatchRows(DbTraceDataBase& database, const AdvisorQueryParams& params)
{
    std::vector<Vorn::Module::Timeline::FusionMatch> matches;
    const auto outcome = database.QueryFusionMatches(params, Rules(), MINIMUM, matches);
    EXPECT_NE(outcome, Vorn::Module::Timeline::FusionScanOutcome::Failed);
    // Any outcome but Answered gives the marker instead of rows. A failed read is already recorded
    // as a test failure by the line before; the caller decides whether the marker is acceptable
    // for its case.
    if (outcome != Vorn::Module::Timeline::FusionScanOutcome::Answered) {
        return {"statement"};
    }
    // The order is a list of indexes into the matches, which stay where they are. One read can
    // thus serve several orders.
    const auto order = Vorn::Module::Timeline::OrderFusionMatches(matches, params.orderBy, params.order);
    EXPECT_TRUE(order.has_value());
    Texts texts;
    const uint64_t first = (params.currentPage - 1) * params.pageSize;
    // Written as i - first < pageSize because first + pageSize could overflow for a huge page
    // size. The check of order guards the dereference, since the expectation before it does not
    // stop the function.
    for (uint64_t i = first; order && i < order->size() && i - first < params.pageSize; ++i) {
        texts.push_back(Describe(Vorn::Module::Timeline::ToFusibleOperatorItem(matches[(*order)[i]].row, "r0")));
    }
    texts.push_back(texts.empty() ? "no count" : "count " + std::to_string(matches.size()));
    return texts;
}

struct RoadCase {
    const char* name;
    std::string extraSql;
    bool onePass;  // the statement is not needed
};

// The whole sequence read on the trace connection, not in row-id parts on readers of their own.
const char* const WHOLE_SEQUENCE_READ = "AS startKey FROM COMPUTE_TASK_INFO";

class DbTraceFusionRoadTest : public DbTraceFixture {};

TEST_F(DbTraceFusionRoadTest, OnePassEqualsTheStatementOnEveryOrderPageAndWindow)
{
    // The statement is expected where a task of device 0 has an unusual start or process, or a
    // matched one lacks its stream or name text. Task 20 has a text start too but belongs to
    // device 1, which the query does not ask for, so one pass is still enough there.
    const std::vector<RoadCase> cases{
        {"plain", "", true},
        {"a matched task without a stream", "UPDATE TASK SET streamId = NULL WHERE globalTaskId = 3;", false},
        {"a task with a text start", "UPDATE TASK SET startNs = 'soon' WHERE globalTaskId = 20;", true},
        {"a device task with no start", "UPDATE TASK SET startNs = NULL WHERE globalTaskId = 9;", false},
        {"a device task with a real start", "UPDATE TASK SET startNs = 1200.5 WHERE globalTaskId = 4;", false},
        {"a device task with a blob start", "UPDATE TASK SET startNs = x'31323030' WHERE globalTaskId = 4;", false},
        {"a device task with a text process", "UPDATE TASK SET globalPid = 'host' WHERE globalTaskId = 12;", false},
        {"a device task with no process", "UPDATE TASK SET globalPid = NULL WHERE globalTaskId = 12;", false},
        {"a matched task with a NULL name text", "UPDATE STRING_IDS SET value = NULL WHERE id = 13;", false},
        // Row ids far apart cut the tasks into parts read side by side; tasks 11 and 12 tie on
        // their process and start across two parts.
        {"tasks read in row-id parts", "UPDATE TASK SET startNs = 900 WHERE globalTaskId = 12;"
                                       "UPDATE TASK SET ROWID = ROWID + 300000 WHERE globalTaskId > 11;",
         true},
        // An index of the file changes the order the statement reads the tasks in.
        {"tasks read through an index of the file", "UPDATE TASK SET ROWID = ROWID + 300000 WHERE globalTaskId > 11;"
                                                    "CREATE INDEX task_device ON TASK(deviceId);",
         true},
    };
    const std::vector<std::pair<std::string, std::string>> orders{
        {"", "ASC"},       {"startTime", "ASC"}, {"startTime", "DESC"}, {"duration", "ASC"}, {"duration", "DESC"},
        {"pid", "DESC"},   {"tid", "ASC"},       {"tid", "DESC"},       {"name", "ASC"},     {"name", "DESC"}};
    for (const RoadCase& road : cases) {
        // Each case gets a database of its own, with its extra SQL run after the common rows, so
        // no change leaks into the next case. The file is named by the position in the list, as
        // the case names hold spaces.
        ProfilerDbBuilder builder;
        builder.Schema().Sql(FUSION_ROWS + road.extraSql);
        TracedDb database(Build(builder, std::string("rank_") + std::to_string(&road - cases.data())));
        for (const auto& [orderBy, order] : orders) {
            const std::string label = std::string(road.name) + " by '" + orderBy + "' " + order;
            // The trace has to hold only what the next query runs, so it is emptied for each
            // order. The check for "WITH data" must then come before StatementRows, which runs the
            // fusion statement on the same connection.
            database.ClearStatements();
            const Texts whole = QueryRows(database, Page(orderBy, order, 1, INT64_MAX));
            EXPECT_EQ(database.StatementsWith("WITH data").empty(), road.onePass) << label;
            EXPECT_EQ(whole, StatementRows(database, Page(orderBy, order, 1, INT64_MAX))) << label;
            // At least five rows and the count line, so that two empty answers cannot pass as
            // equal.
            EXPECT_GT(whole.size(), 5U) << label;
            const bool parted = std::string(road.name) == "tasks read in row-id parts";
            // The read of the whole sequence is missing only when the tasks are read in parts. The
            // cases that end up with the statement are expected to show it as well, and so is the
            // indexed case, although its row ids lie just as far apart.
            EXPECT_EQ(database.StatementsWith(WHOLE_SEQUENCE_READ).empty(), parted && road.onePass) << label;
            // The marker is replaced by the statement's rows only where the case allows the
            // statement. In a one-pass case it stays, differs from the expected rows and fails the
            // test, so an unexpected fallback cannot hide.
            const auto matched = [&](const AdvisorQueryParams& params) {
                const Texts rows = MatchRows(database, params);
                return rows == Texts{"statement"} && !road.onePass ? StatementRows(database, params) : rows;
            };
            // The size includes the count line, so the pages always reach the last row and
            // sometimes go one past it. With 6 rows the size is 7 and 7 / 3 + 1 = 3 pages are
            // read: 3 rows, 3 rows and none.
            for (uint64_t page = 1; page <= whole.size() / 3 + 1; ++page) {
                const Texts expected = StatementRows(database, Page(orderBy, order, page, 3));
                EXPECT_EQ(QueryRows(database, Page(orderBy, order, page, 3)), expected) << label << " page " << page;
                EXPECT_EQ(matched(Page(orderBy, order, page, 3)), expected) << label << " kept page " << page;
            }
            AdvisorQueryParams window = Page(orderBy, order, 1, 100);
            window.startTime = 250;  // absolute 1150 .. 2150
            window.endTime = 1250;
            EXPECT_EQ(QueryRows(database, window), StatementRows(database, window)) << label << " window";
            EXPECT_EQ(matched(window), StatementRows(database, window)) << label << " kept window";
        }
    }
}

// The search goes on at the next position after a hit, not after the end of the run, so runs may
// overlap. Here 1, 2, 4 is found at 0 and 4, 2, 1 at 2, sharing the 4. At 7 only 1, 2 is left, too
// short for the three-step rule, so rule 3 takes it. Hits hold the position and the rule's index,
// both from 0, and the empty rule 0 never matches.
TEST_F(DbTraceFusionRoadTest, RunsAreFoundAtEveryPositionByTheFirstRuleThatMatches)
{
    // Rules: (empty), [1|4, 2, 1|4], [3], [1|4, 2].
    const std::vector<FusionRuleIds> rules{{}, {{1, 4}, {2}, {1, 4}}, {{3}}, {{1, 4}, {2}}};
    const auto hits = Vorn::Module::Timeline::FindFusionRuns({1, 2, 4, 2, 1, 3, 7, 1, 2}, rules);
    std::vector<std::pair<size_t, size_t>> found;
    for (const FusionHit& hit : hits) {
        found.emplace_back(hit.position, hit.rule);
    }
    EXPECT_EQ(found, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 1}, {5, 2}, {7, 3}}));
    EXPECT_TRUE(Vorn::Module::Timeline::FindFusionRuns({}, rules).empty());
    EXPECT_TRUE(Vorn::Module::Timeline::FindFusionRuns({1, 2, 1}, {}).empty());
}

}  // namespace
}  // namespace DbTraceTest
