// Every occurrence of one operator name on the selected lanes of a profiler database, and the
// pieces of the lane kinds.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceSqlSameOperator.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteStatement;
using Vorn::Module::Timeline::FindNameIndex;
using Vorn::Module::Timeline::TraceSql::SameOperatorScope;
using Vorn::Protocol::UnitThreadsOperatorsParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Runs the same-name query on a profiler database that holds "opA" on different kinds of lanes,
// and compares each row as "timestamp tid pid". Request says which lane kinds and name are wanted,
// Scope which lanes of them; the fixture's Rows and Failure pass both on and keep the rows, the
// number of binds or the error text. This minimum is taken off the stored times, so a row at 1000
// is expected as "500". Some checks look at the text of single pieces, and the last test needs its
// own file with one device.
constexpr uint64_t MIN_TIMESTAMP = 500;

// "opA" on every lane kind; the second VRAX call has a type outside the lane keys, the second
// operator and CCU row belong to device 1. Times are absolute.
const char* OPERATOR_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'opA'), (2, 'opB'), (3, 'Free'), (8, 'domainA');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, taskType, streamId, depth) VALUES
    (1000, 1100, 0, 10, 1, 2, 3, 0), (1200, 1300, 0, 500, 2, 2, 3, 1), (1400, 1500, 0, 30, 3, 2, 4, 0),
    (1450, 1480, 0, 11, 4, 2, 3, 0);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId) VALUES (1, 1), (2, 4);
INSERT INTO COMMUNICATION_TASK_INFO (globalTaskId, taskType, groupName, planeId, opId) VALUES (3, 1, 9, 0, 1);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, groupName, opId, deviceId) VALUES
    (1, 1600, 1700, 9, 1, 0), (1, 1800, 1900, 9, 2, 1);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (2000, 2100, 5000, 7, 100, 1, 1), (2200, 2300, 5500, 7, 101, 1, 0);
INSERT INTO CCU (deviceId, name, startNs, endNs) VALUES (0, 1, 2400, 2500), (1, 1, 2450, 2550);
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES (0, 3, 2600, 2700), (0, 1, 2800, 2900);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, type, name, depth) VALUES
    (3000, 3100, 7, 50003, 1, 0), (3200, 3300, 7, 50001, 1, 0), (3250, 3260, 7, NULL, 1, 1);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (1, 7, 3400, 3500);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId, depth) VALUES
    (1200, 1300, 1, 7, 8, 500, 0), (3600, 3700, 1, 7, 8, 4294967295, 2);
INSERT INTO DPU_TASK (dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, opName, depth) VALUES
    (2, 9, 3800, 3900, 1, 1, 1, 0), (2, 9, 3950, 3990, 2, 2, 1, 0);
INSERT INTO NPU_INFO (id, name) VALUES (0, 'NPU 0'), (1, 'NPU 1');
)SQL";

Vorn::Test::ProfilerDbBuilder OperatorDb()
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // The overlap table is an option of the schema, and the rows inserted next need it.
    options.withOverlapAnalysis = true;
    return std::move(Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(OPERATOR_ROWS));
}

// Ordered by timestamp, with a window that ends far behind the last row at 3990. Tests that need
// another order or window change the returned value.
UnitThreadsOperatorsParams Request(std::vector<std::string> metaTypes, const std::string& name = "opA")
{
    UnitThreadsOperatorsParams params;
    params.rankId = "0";
    params.metaTypeList = std::move(metaTypes);
    params.name = name;
    params.orderBy = "timestamp";
    params.endTime = 100000;
    return params;
}

// Describes a database whose PyTorch table has a type column; tests for the older layout or the
// Python stack change the flags afterwards.
SameOperatorScope Scope(std::vector<std::string> processKeys, std::vector<std::string> threadKeys)
{
    SameOperatorScope scope;
    scope.rankKey = "0";
    scope.minTimestamp = MIN_TIMESTAMP;
    scope.processKeys = std::move(processKeys);
    scope.threadKeys = std::move(threadKeys);
    scope.hasTypeColumn = true;
    return scope;
}

// "timestamp tid pid" per row.
std::vector<std::string> ReadOccurrences(Vorn::Module::SqliteResultSet& rows)
{
    std::vector<std::string> read;
    while (rows.Next()) {
        read.push_back(rows.GetStringByName("timestamp") + " " + rows.GetStringByName("tid") + " " +
                       rows.GetStringByName("pid"));
    }
    return read;
}

class SameOperatorSql : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(OperatorDb()); }

    std::vector<std::string> Rows(const UnitThreadsOperatorsParams& params, const SameOperatorScope& scope)
    {
        SqliteStatement statement(Connection());
        auto rows = TraceSql::QuerySameOperatorRows(&statement, params, scope);
        // Read while the statement still exists. When no statement was prepared the count is 0.
        binds = sqlite3_bind_parameter_count(statement.GetRawStatement());
        // The marker text keeps a null result apart from a query that ran and found nothing.
        return rows ? ReadOccurrences(*rows) : std::vector<std::string>{"no result set"};
    }

    // Turns the expected exception into its message, so that a call that does not throw shows up
    // as a differing text.
    std::string Failure(const UnitThreadsOperatorsParams& params, const SameOperatorScope& scope)
    {
        SqliteStatement statement(Connection());
        try {
            TraceSql::QuerySameOperatorRows(&statement, params, scope);
        } catch (const DatabaseException& error) {
            return error.what();
        }
        return "no failure";
    }

    // Overwritten by each call of Rows, so it must be checked right after the call it belongs to.
    int binds = 0;
};

TEST(SameOperatorNames, OverlapIndexOfTheFourNames)
{
    // The index is also the type stored in the overlap table.
    EXPECT_EQ(FindNameIndex("Computing"), 0);
    // The trailing blank belongs to the name; without it the result is -1, as it is for "free" in
    // lower case.
    EXPECT_EQ(FindNameIndex("Communication "), 1);
    EXPECT_EQ(FindNameIndex("Communication(Not Overlapped)"), 2);
    EXPECT_EQ(FindNameIndex("Free"), 3);
    EXPECT_EQ(FindNameIndex("Communication"), -1);
    EXPECT_EQ(FindNameIndex("free"), -1);
}

TEST_F(SameOperatorSql, EachLaneKindFindsItsOccurrences)
{
    // Three variants of one process: the Python stack flag, a table without the type column, and
    // both together.
    SameOperatorScope pythonStack = Scope({"7"}, {});
    pythonStack.isPythonStack = true;
    SameOperatorScope withoutType = Scope({"7"}, {});
    withoutType.hasTypeColumn = false;
    SameOperatorScope stackWithoutType = withoutType;
    stackWithoutType.isPythonStack = true;
    struct Case {
        std::string label;
        std::vector<std::string> metaTypes;
        SameOperatorScope scope;
        std::vector<std::string> rows;
    };
    // Expected times are the stored ones less 500. The CCU row of device 1 is missing although
    // lane "1" is asked for. Type 50003 marks Python stack calls, so the plain PyTorch lane gives
    // 2700 and 2750, the latter with a NULL type. Without the type column the two cannot be told
    // apart: the plain lane then gives all three and the stack lane none. Lane kind names are
    // matched with their case, so "pytorch_api" is skipped.
    const std::vector<Case> cases{
        {"hardware", {"Zorbel Hardware"}, Scope({}, {"3", "3_8"}),
         {"500 3 Zorbel Hardware", "700 3_8 Zorbel Hardware"}},
        {"hardware without markers", {"Zorbel Hardware"}, Scope({}, {"3"}), {"500 3 Zorbel Hardware"}},
        {"ccu", {"CCU"}, Scope({}, {"0", "1"}), {"1900 0 CCU"}},
        {"overlap", {"OVERLAP_ANALYSIS"}, Scope({}, {}), {}},
        {"vrax", {"VRAX_API"}, Scope({"7"}, {"5000"}), {"1500 5000 7"}},
        {"pytorch", {"PYTORCH_API"}, Scope({"7"}, {}), {"2700 pytorch 7", "2750 pytorch 7"}},
        {"pytorch python stack flag", {"PYTORCH_API"}, pythonStack, {"2500 python_stack:7 7"}},
        {"python stack lane", {"PYTORCH_API_PYTHON_STACK"}, Scope({"7"}, {}), {"2500 python_stack:7 7"}},
        {"pytorch without type", {"PYTORCH_API"}, withoutType,
         {"2500 pytorch 7", "2700 pytorch 7", "2750 pytorch 7"}},
        {"python stack without type", {"PYTORCH_API"}, stackWithoutType, {}},
        {"osrt", {"OSRT_API"}, Scope({"7"}, {}), {"2900 OSRT_API 7"}},
        {"kvix", {"KVIX_EVENTS"}, Scope({"7"}, {"8"}), {"700 8 7", "3100 8 7"}},
        {"dpu", {"DPU"}, Scope({"DPU_9_2"}, {"1"}), {"3300 1 DPU_9_2"}},
        {"dpu pairs by position", {"DPU"}, Scope({"DPU_9_2", "DPU_9_2"}, {"2"}), {"3450 2 DPU_9_2"}},
        {"dpu without pairs", {"DPU"}, Scope({}, {"1"}), {}},
        {"unknown names are skipped", {"pytorch_api", "OSRT_API"}, Scope({"7"}, {}), {"2900 OSRT_API 7"}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Rows(Request(test.metaTypes), test.scope), test.rows) << test.label;
        // Five binds with two lane keys as with none: the keys are part of the text and not bound.
        EXPECT_EQ(binds, 5) << test.label;
    }
}

TEST_F(SameOperatorSql, TrellAndVraxOnTwoDevicesJoinedByUnion)
{
    // One list of thread keys serves both kinds, and each piece finds its own: "9_0" is plane 0 of
    // group 9, "9group" the operators of that group, and "5000" a VRAX type.
    const SameOperatorScope scope = Scope({"7"}, {"9_0", "9group", "5000"});
    // The operator of device 1, stored at 1800, is left out because this database lists two
    // devices.
    EXPECT_EQ(Rows(Request({"TRELL", "VRAX_API"}), scope),
              (std::vector<std::string>{"900 9_0 TRELL", "1100 9group TRELL", "1500 5000 7"}));

    UnitThreadsOperatorsParams latestFirst = Request({"TRELL", "VRAX_API"});
    latestFirst.order = "descend";
    latestFirst.startTime = 1001;  // relative; the plane task ends at 1000
    latestFirst.endTime = 1550;
    // The VRAX call runs from 1500 to 1600 in relative time. It stays although it ends after 1550,
    // since touching the window is enough.
    EXPECT_EQ(Rows(latestFirst, scope), (std::vector<std::string>{"1500 5000 7", "1100 9group TRELL"}));
}

TEST_F(SameOperatorSql, OverlapLanesPickTheTypeOfTheName)
{
    // Overlap rows have no name of their own. "Free" has index 3, so the row of type 3 at 2600 is
    // found, and the type is given as its thread.
    EXPECT_EQ(Rows(Request({"OVERLAP_ANALYSIS"}, "Free"), Scope({}, {})),
              (std::vector<std::string>{"2100 3 OVERLAP_ANALYSIS"}));
    EXPECT_EQ(Rows(Request({"OVERLAP_ANALYSIS"}, "Communication "), Scope({}, {})),
              (std::vector<std::string>{"2300 1 OVERLAP_ANALYSIS"}));
    EXPECT_TRUE(Rows(Request({"OVERLAP_ANALYSIS"}, "opA"), Scope({}, {})).empty());
}

TEST_F(SameOperatorSql, FailuresAndNoPieces)
{
    const SameOperatorScope scope = Scope({"7"}, {"1"});
    // "HBM" makes the whole call fail, even next to a kind that works. In lower case, further
    // down, it is an unknown name and is skipped.
    EXPECT_EQ(Failure(Request({"HBM"}), scope), "Failed to prepare sql.");
    EXPECT_EQ(Failure(Request({"OSRT_API", "HBM"}), scope), "Failed to prepare sql.");
    // The column "timestamp" is accepted by the other tests. An empty text, a name with a
    // direction and columns such as "startNs" are refused.
    for (const std::string orderBy : {"", "name", "timestamp DESC", "startNs"}) {
        UnitThreadsOperatorsParams params = Request({"OSRT_API"});
        params.orderBy = orderBy;
        EXPECT_EQ(Failure(params, scope), "Failed to prepare sql.") << orderBy;
    }
    // With no piece to run there is no statement and no exception, just a null result.
    EXPECT_EQ(Rows(Request({}), scope), (std::vector<std::string>{"no result set"}));
    EXPECT_EQ(Rows(Request({"nothing", "hbm"}), scope), (std::vector<std::string>{"no result set"}));
    EXPECT_EQ(binds, 0);
    EXPECT_THROW(TraceSql::QuerySameOperatorRows(nullptr, Request({"OSRT_API"}), scope), DatabaseException);

    // Lane keys are literals: an apostrophe cannot end one.
    EXPECT_TRUE(Rows(Request({"OSRT_API", "DPU"}), Scope({"7') OR 1=1 --"}, {"x'"})).empty());
    // A pair of empty keys is dropped like a missing one.
    EXPECT_TRUE(Rows(Request({"DPU"}), Scope({""}, {""})).empty());
}

TEST_F(SameOperatorSql, PieceTexts)
{
    // Without pairs the piece keeps a condition that is false for each row, so it is still a
    // complete SELECT that can stand in a UNION.
    EXPECT_NE(TraceSql::BuildDpuSliceSql({}, {"1"}).find("where (1 = 0)"), std::string::npos);
    const std::string one = TraceSql::BuildDpuSliceSql({"DPU_1_2"}, {"3"});
    EXPECT_NE(one.find("= 'DPU_1_2' AND CAST(main.streamId AS TEXT) = '3')"), std::string::npos);
    EXPECT_EQ(one.find(" OR "), std::string::npos);
    // Four process keys and three thread keys give three pairs in the order of the input, and "d"
    // is left over.
    const std::string three = TraceSql::BuildDpuSliceSql({"a", "b", "c", "d"}, {"1", "2", "3"});
    EXPECT_LT(three.find("'a'"), three.find("'b'"));
    EXPECT_LT(three.find("'b'"), three.find("'c'"));
    EXPECT_EQ(three.find("'d'"), std::string::npos);
    // SQLite accepts an empty IN list, and it matches nothing.
    EXPECT_NE(TraceSql::BuildHardwareSliceSql({}).find("streamId in ( )"), std::string::npos);
    // The flags are Python stack first, then type column. Asking for the stack without the column
    // gives a piece without rows.
    EXPECT_NE(TraceSql::BuildPytorchSliceSql("'7'", true, false).find(" and 1 = 0 "), std::string::npos);
    // The NULL test is needed because NULL != 50003 is not true in SQL, so calls without a type
    // would be lost.
    EXPECT_NE(TraceSql::BuildPytorchSliceSql("'7'", false, true).find(" and (type is null or type != 50003) "),
              std::string::npos);
}

TEST(SameOperatorDevices, SingleDeviceRankReadsEveryOperator)
{
    Vorn::Test::TempDir folder("pendrask-same-operator");
    const std::string path = (folder / "single.db").string();
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withOverlapAnalysis = true;
    // The schema's own table is left out so that the one created below can hold a single device.
    options.omittedTables = {"NPU_INFO"};
    const std::string rows(OPERATOR_ROWS);
    Vorn::Test::ProfilerDbBuilder()
        .Schema(options)
        .Sql(rows.substr(0, rows.find("INSERT INTO NPU_INFO")))
        .Sql("CREATE TABLE NPU_INFO (id INTEGER, name TEXT); INSERT INTO NPU_INFO VALUES (0, 'NPU 0');")
        .Build(path);
    Vorn::Test::ScopedTraceDatabase rank("same-operator-single", path, Vorn::Module::Timeline::DataType::DB);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Declared before the statement and the rows, so the connection is destroyed after them.
    Vorn::Module::SqliteConnectionHandle connection(raw);
    UnitThreadsOperatorsParams params = Request({"TRELL"});
    // The same name as the registered database, since the number of devices depends on the rank.
    params.rankId = "same-operator-single";
    SqliteStatement statement(raw);
    auto result = TraceSql::QuerySameOperatorRows(&statement, params, Scope({}, {"9group"}));
    ASSERT_TRUE(result);
    // With one device the operator stored for device 1 at 1800 is read as well, at 1300; with two
    // devices it was left out.
    EXPECT_EQ(ReadOccurrences(*result), (std::vector<std::string>{"1100 9group TRELL", "1300 9group TRELL"}));
}

}  // namespace
}  // namespace SqlBuilderTest
