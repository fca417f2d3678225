// The affinity-API calls over a profiler database read in one pass equal the ordered
// statement's: every outermost call, value, order and position, on starts stored as texts and
// as integers, nested and shuffled calls, calls of one start, negative threads, NULL and odd
// depths, for every window; where the pass could order calls differently, the statement
// answers. The advice's flat call table holds the same calls on either road.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/sql/AffinityCallScan.h"
#include "modules/timeline/sql/AnalysisSqlBuilder.h"
#include "modules/timeline/sql/TraceSqlTopLevel.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/modules/timeline/dbtrace/TracedDb.h"

namespace DbTraceTest {
namespace {

using Vorn::Module::Advisor::AdvisorQueryParams;
using Vorn::Protocol::FlowDetailItem;
using Texts = std::vector<std::string>;
using Calls = std::map<uint64_t, std::vector<FlowDetailItem>>;
using Hits = std::map<uint64_t, std::vector<uint32_t>>;

constexpr uint64_t MINIMUM = 900;
const char* const ORDERED_STATEMENT = "ORDER BY py.globalTid";

const char* const INTEGER_TABLE = R"SQL(
DROP TABLE PYTORCH_API;
CREATE TABLE PYTORCH_API (startNs INTEGER, endNs INTEGER, globalTid INTEGER, type INTEGER, connectionId INTEGER,
    name INTEGER, sequenceNumber INTEGER, fwdThreadId INTEGER, inputDtypes INTEGER, inputShapes INTEGER,
    callchainId INTEGER, depth INTEGER);
)SQL";

// No declared types: every cell keeps the storage class it is given.
const char* const UNTYPED_TABLE = R"SQL(
DROP TABLE PYTORCH_API;
CREATE TABLE PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, sequenceNumber, fwdThreadId,
    inputDtypes, inputShapes, callchainId, depth);
)SQL";

// Strings 9001 and 9006 are both "aten::mul"; 9004 is no framework call; 9005 differs from an
// "aten::" name only in case, which the statement's LIKE accepts. Thread 7's calls are written
// out of order and hold calls inside others and starts of different lengths ("999" sorts after
// "1000" as a text); threads -3 and 0 read as one thread; name 9099 has no string.
const char* const CALL_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (9001, 'aten::mul'), (9002, 'aten::add'), (9003, 'npu::fast'),
    (9004, 'other::call'), (9005, 'ATEN::Relu'), (9006, 'aten::mul'), (9007, 'npu::fused');
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES
    (1300, 1400, 7, 1, 1, 9003, 0), (1000, 1200, 7, 1, 2, 9002, 0), (1010, 1050, 7, 1, 3, 9001, 1),
    (1200, 1250, 7, 1, 4, 9006, NULL), (999, 1001, 7, 1, 5, 9005, -4), (1400, 1500, 7, 1, 6, 9004, 0),
    (1450, 1460, 7, 1, 7, 9007, 3000000000), (1500, 1600, 7, 1, 8, 9099, 0), (1600, 1700, 7, 1, 9, 9003, 2),
    (800, 950, 8, 1, 10, 9003, 0), (950, 960, 8, 1, 11, 9001, 0), (960, 1100, 8, 1, 12, 9002, 0),
    (2000, 2100, -3, 1, 13, 9003, 0), (2050, 2060, -3, 1, 14, 9001, 0), (1000, 1100, 0, 1, 15, 9003, 0),
    (1050, 1070, 0, 1, 16, 9002, 0), (1100, 1200, 0, 1, 17, 9007, 0), (3000, 3100, 12, 1, 18, 9001, 0);
)SQL";

struct RoadCase {
    const char* name;
    std::string tableSql;  // run before the rows
    std::string extraSql;  // run after them
    bool onePass;          // the ordered statement is not needed (without a window)
};

AdvisorQueryParams Window(uint64_t start, uint64_t end)
{
    AdvisorQueryParams params;
    params.startTime = start;
    params.endTime = end;
    return params;
}

Texts Describe(const Calls& calls, const Hits& hits)
{
    Texts texts;
    for (const auto& [thread, threadCalls] : calls) {
        for (const FlowDetailItem& call : threadCalls) {
            texts.push_back(std::to_string(thread) + ": " + call.id + "|" + call.name + "|" +
                            std::to_string(call.timestamp) + "|" + std::to_string(call.duration) + "|" + call.pid +
                            "|" + call.tid + "|" + std::to_string(call.depth));
        }
    }
    for (const auto& [thread, positions] : hits) {
        std::string text = std::to_string(thread) + " hits:";
        for (const uint32_t position : positions) {
            text += " " + std::to_string(position);
        }
        texts.push_back(text);
    }
    return texts;
}

// The calls as the ordered statement gives them, chosen as the query chooses them.
Texts StatementCalls(DbTraceDataBase& database, const AdvisorQueryParams& params, const std::set<std::string>& listed,
                     Calls calls, Hits hits)
{
    const auto statement = database.CreatePreparedStatement(Vorn::Module::Timeline::AnalysisSqlBuilder::BuildDbAffinityApiSql(
        {params.orderBy, params.order, params.startTime, params.endTime}));
    EXPECT_NE(statement, nullptr);
    if (!statement) {
        return {};
    }
    statement->BindUint64(statement->TakeNextParamIndex(), MINIMUM);
    statement->BindUint64(statement->TakeNextParamIndex(), MINIMUM);
    if (params.startTime != params.endTime) {
        statement->BindUint64(statement->TakeNextParamIndex(), params.startTime + MINIMUM);
        statement->BindUint64(statement->TakeNextParamIndex(), params.endTime + MINIMUM);
    }
    const auto rows = statement->ExecuteQuery();
    Calls threads;
    while (rows && rows->Next()) {
        FlowDetailItem call;
        call.id = rows->GetStringByName("id");
        call.name = rows->GetStringByName("name");
        call.timestamp = rows->GetUint64("startTime");
        call.duration = rows->GetUint64("endTime");
        call.pid = rows->GetStringByName("pid");
        call.tid = rows->GetStringByName("tid");
        const uint64_t depth = rows->GetUint64("depth");
        call.depth = depth > INT32_MAX ? INT32_MAX : static_cast<int32_t>(depth);
        threads[rows->GetUint64("pid")].push_back(call);
    }
    const auto isListed = [&listed](const std::string& name) { return listed.count(name) != 0; };
    for (const auto& [thread, threadCalls] : threads) {
        Vorn::Module::Timeline::TraceSql::SelectTopLevelSlices(threadCalls, isListed, calls[thread], hits[thread]);
    }
    return Describe(calls, hits);
}

class DbTraceAffinityRoadTest : public DbTraceFixture {};

TEST_F(DbTraceAffinityRoadTest, OnePassEqualsTheOrderedStatementOnEveryWindow)
{
    const std::vector<RoadCase> cases{
        {"starts as texts", "", "", true},
        {"starts as integers", INTEGER_TABLE, "", true},
        // Calls of one start reach the statement's sort in row-id order, which it keeps.
        {"two calls of a thread start together", "", "UPDATE PYTORCH_API SET startNs = '1300' WHERE connectionId = 2;",
         true},
        {"two integer starts of a thread together", INTEGER_TABLE,
         "UPDATE PYTORCH_API SET startNs = 950 WHERE connectionId = 10;", true},
        {"a call and the call inside it start together, the inner one written first", INTEGER_TABLE,
         "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
         "(5000, 5010, 7, 1, 19, 9001, 1), (5000, 5100, 7, 1, 20, 9003, 0), (5010, 5020, 7, 1, 21, 9002, 1), "
         "(5100, 5200, 7, 1, 22, 9001, 0);",
         true},
        {"calls of no length at one start, far apart in the file", "",
         "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
         "('6000', '6000', 8, 1, 23, 9001, 0), ('6000', '6000', 8, 1, 24, 9003, 0);"
         "UPDATE PYTORCH_API SET startNs = '6000', endNs = '6000' WHERE connectionId = 11;",
         true},
        {"calls of one start while an index of the file orders the statement's read", INTEGER_TABLE,
         "UPDATE PYTORCH_API SET startNs = 950 WHERE connectionId = 10;"
         "CREATE INDEX py_order ON PYTORCH_API(globalTid, startNs);",
         false},
        {"the same start on two threads", "", "UPDATE PYTORCH_API SET startNs = '1300' WHERE connectionId = 12;",
         true},
        {"a start with no value", "", "UPDATE PYTORCH_API SET startNs = NULL WHERE connectionId = 18;", false},
        {"a start that is no integer", INTEGER_TABLE,
         "UPDATE PYTORCH_API SET startNs = 1500.5 WHERE connectionId = 9;", false},
        {"a start text that is no number", "", "UPDATE PYTORCH_API SET startNs = '1x00' WHERE connectionId = 9;",
         false},
        {"a start text with a leading zero", "", "UPDATE PYTORCH_API SET startNs = '01010' WHERE connectionId = 3;",
         true},
        {"a thread id as a text", "", "UPDATE PYTORCH_API SET globalTid = 'host7' WHERE connectionId = 18;", false},
        {"a start before the minimum", INTEGER_TABLE, "UPDATE PYTORCH_API SET startNs = 10 WHERE connectionId = 11;",
         true},
    };
    const std::vector<std::set<std::string>> lists{{}, {"aten::mul", "npu::fast"}, {"ATEN::Relu", "npu::fused"}};
    const std::vector<AdvisorQueryParams> windows{Window(0, 0), Window(150, 600), Window(100, 100), Window(0, 50)};
    for (const RoadCase& road : cases) {
        ProfilerDbBuilder builder;
        builder.Schema().Sql(road.tableSql + CALL_ROWS + road.extraSql);
        TracedDb database(Build(builder, std::string("rank_") + std::to_string(&road - cases.data())));
        for (const auto& listed : lists) {
            for (const AdvisorQueryParams& window : windows) {
                const std::string label = std::string(road.name) + ", " + std::to_string(listed.size()) +
                                          " listed, window " + std::to_string(window.startTime) + "-" +
                                          std::to_string(window.endTime);
                database.ClearStatements();
                Calls calls;
                Hits hits;
                ASSERT_TRUE(database.QueryAffinityApi(window, listed, MINIMUM, calls, hits)) << label;
                if (window.startTime == window.endTime) {  // a window may leave out the call that decides
                    EXPECT_EQ(database.StatementsWith(ORDERED_STATEMENT).empty(), road.onePass) << label;
                }
                const Texts expected = StatementCalls(database, window, listed, {}, {});
                EXPECT_EQ(Describe(calls, hits), expected) << label;
                // The flat table the advice reads holds the same calls, whichever road answered.
                Vorn::Module::Timeline::AffinityCallTable table;
                ASSERT_TRUE(database.QueryAffinityCallTable(window, listed, MINIMUM, table)) << label;
                Calls fromTable;
                Hits tableHits;
                Vorn::Module::Timeline::AppendFlowDetails(table, fromTable, tableHits);
                EXPECT_EQ(Describe(fromTable, tableHits), expected) << label;
            }
        }
        // A thread the caller already holds: appended after its entries, positions from 0.
        Calls calls{{7, {FlowDetailItem{}}}};
        Hits hits{{7, {5}}};
        ASSERT_TRUE(database.QueryAffinityApi(Window(0, 0), lists[1], MINIMUM, calls, hits)) << road.name;
        EXPECT_EQ(Describe(calls, hits), StatementCalls(database, Window(0, 0), lists[1], {{7, {FlowDetailItem{}}}},
                                                        {{7, {5}}}))
            << road.name;
    }
}

// Calls far apart in row ids are read in several row-id parts side by side: put together, the
// parts give what the ordered statement gives, calls of one start in different parts in row-id
// order, and a part that meets a call it cannot order hands the request back.
TEST_F(DbTraceAffinityRoadTest, CallsReadInRowIdPartsEqualTheOrderedStatement)
{
    const std::string spread = "UPDATE PYTORCH_API SET ROWID = ROWID * 100000;";
    const std::vector<RoadCase> cases{
        {"starts as texts", "", spread, true},
        {"starts as integers", INTEGER_TABLE, spread, true},
        {"calls of no length at one start, in different parts", "",
         "INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, connectionId, name, depth) VALUES "
         "('6000', '6000', 8, 1, 23, 9001, 0), ('6000', '6000', 8, 1, 24, 9003, 0);"
         "UPDATE PYTORCH_API SET startNs = '6000', endNs = '6000' WHERE connectionId = 11;" +
             spread,
         true},
        {"a thread id as a text in the last part", "",
         "UPDATE PYTORCH_API SET globalTid = 'host7' WHERE connectionId = 18;" + spread, false},
    };
    for (const RoadCase& road : cases) {
        ProfilerDbBuilder builder;
        builder.Schema().Sql(road.tableSql + CALL_ROWS + road.extraSql);
        TracedDb database(Build(builder, std::string("parts_") + std::to_string(&road - cases.data())));
        for (const AdvisorQueryParams& window : {Window(0, 0), Window(150, 600)}) {
            const std::string label = std::string(road.name) + ", window " + std::to_string(window.startTime);
            database.ClearStatements();
            Calls calls;
            Hits hits;
            ASSERT_TRUE(database.QueryAffinityApi(window, {"aten::mul"}, MINIMUM, calls, hits)) << label;
            if (window.startTime == window.endTime) {
                EXPECT_EQ(database.StatementsWith(ORDERED_STATEMENT).empty(), road.onePass) << label;
            }
            EXPECT_EQ(Describe(calls, hits), StatementCalls(database, window, {"aten::mul"}, {}, {})) << label;
        }
    }
}

// The table the scan gives, described; "statement" when it hands the request back.
Texts ScannedTable(DbTraceDataBase& database, const AdvisorQueryParams& window, const std::set<std::string>& listed)
{
    Vorn::Module::Timeline::AffinityCallTable table;
    const auto outcome = Vorn::Module::Timeline::ScanAffinityCallTable(
        database, {window.startTime, window.endTime, MINIMUM},
        [&listed](const std::string& name) { return listed.count(name) != 0; }, table);
    if (outcome == Vorn::Module::Timeline::AffinityScanOutcome::RunStatement) {
        return {"statement"};
    }
    Calls calls;
    Hits hits;
    Vorn::Module::Timeline::AppendFlowDetails(table, calls, hits);
    return Describe(calls, hits);
}

// Whether the scan can order the window's calls as the ordered statement's sort does: every
// thread an integer and every start an integer, or every start a text of at most 32 digits.
bool StartsTheScanOrders(DbTraceDataBase& database, const AdvisorQueryParams& window)
{
    std::string sql =
        "SELECT count(*), total(typeof(py.globalTid) = 'integer' AND typeof(py.startNs) = 'integer'), "
        "total(typeof(py.globalTid) = 'integer' AND typeof(py.startNs) = 'text' AND length(py.startNs) <= 32 AND "
        "py.startNs NOT GLOB '*[^0-9]*') FROM PYTORCH_API py JOIN STRING_IDS str ON py.name = str.id WHERE "
        "(str.value LIKE 'aten::%' OR str.value LIKE 'npu::%')";
    const bool windowed = window.startTime != window.endTime;
    if (windowed) {
        sql += " AND py.endNs >= ? AND py.startNs <= ?";
    }
    const auto statement = database.CreatePreparedStatement(sql);
    EXPECT_NE(statement, nullptr);
    if (!statement) {
        return false;
    }
    if (windowed) {
        statement->BindUint64(statement->TakeNextParamIndex(), window.startTime + MINIMUM);
        statement->BindUint64(statement->TakeNextParamIndex(), window.endTime + MINIMUM);
    }
    const auto rows = statement->ExecuteQuery();
    EXPECT_TRUE(rows && rows->Next());
    if (!rows) {
        return false;
    }
    const int64_t calls = rows->GetInt64At(0);
    return calls == rows->GetInt64At(1) || calls == rows->GetInt64At(2);
}

// The scan takes each value's storage class from the result's column types and subtracts in
// memory, leaving to SQLite the values it cannot convert as SQLite does: every cell of every
// column the scan reads, of every storage class and in a typed and an untyped table, gives what
// the ordered statement gives, and the scan hands the request back exactly where it cannot
// order the starts.
TEST_F(DbTraceAffinityRoadTest, TheScanEqualsTheOrderedStatementOnEveryStorageClass)
{
    const std::vector<std::string> values{"1234", "-5", "0", "9223372036854775807", "-9223372036854775808",
                                          "1234.0", "1234.5", "-0.5", "1e300", "'1234'", "'01010'", "' 1234'",
                                          "'1234 '", "'12e2'", "'12.5'", "'1x'", "''", "'-5'", "'999999999999999999'",
                                          "'9999999999999999999'", "'99999999999999999999999999999999'",
                                          "x'31323334'", "NULL"};
    // Call 3 lies inside call 2 on thread 7; call 12 is the last of thread 8; call 16 lies in 15.
    const std::vector<std::string> cells{"startNs", "endNs", "globalTid", "depth", "name"};
    const std::vector<std::string> tables{"", UNTYPED_TABLE, INTEGER_TABLE};
    const std::vector<AdvisorQueryParams> windows{Window(0, 0), Window(150, 600)};
    const std::set<std::string> listed{"aten::mul", "npu::fast"};
    const auto expectStatementAnswer = [&](DbTraceDataBase& database, const AdvisorQueryParams& window,
                                           const std::string& label) {
        const Texts scanned = ScannedTable(database, window, listed);
        if (StartsTheScanOrders(database, window)) {
            EXPECT_EQ(scanned, StatementCalls(database, window, listed, {}, {})) << label;
        } else {
            EXPECT_EQ(scanned, Texts{"statement"}) << label;
        }
    };
    size_t fileNumber = 0;
    for (const std::string& table : tables) {
        for (const std::string& column : cells) {
            for (const std::string& value : values) {
                std::string cellSql;
                for (const char* call : {"3", "12", "16"}) {
                    cellSql += "UPDATE PYTORCH_API SET " + column + " = " + value + " WHERE connectionId = " + call + ";";
                }
                ProfilerDbBuilder builder;
                builder.Schema().Sql(table + CALL_ROWS + cellSql);
                TracedDb database(Build(builder, "cell_" + std::to_string(fileNumber++)));
                for (const AdvisorQueryParams& window : windows) {
                    expectStatementAnswer(database, window,
                                          "table " + std::to_string(&table - tables.data()) + ", " + column + " = " +
                                              value + ", window " + std::to_string(window.startTime));
                }
            }
        }
    }
    // Every start or end of one storage class the bare read leaves to SQLite, and texts of digits
    // throughout, as the profiler writes them.
    for (const char* whole : {"UPDATE PYTORCH_API SET endNs = endNs + 0.5;",
                              "UPDATE PYTORCH_API SET startNs = CAST(startNs AS BLOB), endNs = CAST(endNs AS BLOB);",
                              "UPDATE PYTORCH_API SET startNs = CAST(startNs AS TEXT), endNs = CAST(endNs AS TEXT);"}) {
        ProfilerDbBuilder builder;
        builder.Schema().Sql(std::string(UNTYPED_TABLE) + CALL_ROWS + whole);
        TracedDb database(Build(builder, "whole_" + std::to_string(fileNumber++)));
        expectStatementAnswer(database, Window(0, 0), whole);
    }
}

TEST_F(DbTraceAffinityRoadTest, ThePassLeavesTheMapsAloneWhenTheStatementMustAnswer)
{
    ProfilerDbBuilder builder;
    builder.Schema().Sql(std::string(CALL_ROWS) + "UPDATE PYTORCH_API SET globalTid = 'host7' WHERE connectionId = 18;");
    TracedDb database(Build(builder));
    Calls calls;
    Hits hits;
    EXPECT_EQ(Vorn::Module::Timeline::ScanAffinityCalls(database, {0, 0, MINIMUM},
                                                        [](const std::string&) { return true; }, calls, hits),
              Vorn::Module::Timeline::AffinityScanOutcome::RunStatement);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace DbTraceTest
