// The system view's statistics and single-span pages over profiler databases, per layer.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceSqlSystemView.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteResultSet;
using Vorn::Module::SqliteStatement;
using Vorn::Protocol::SystemViewParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Added to the relative bounds of a request's window, so 650 becomes 1150. Start times on the
// trace page stay absolute: the first MatMul reads 1000, not 500.
constexpr uint64_t MIN_TIMESTAMP = 500;
// Keeps rows that overlap the window, not just those inside it, with both bounds included. The two
// placeholders take their values from the request's startTime and endTime, so a test sets those
// along with this text.
constexpr const char* WINDOW = " AND endNs >= ? AND startNs <= ? ";

// Device 0 runs process 42, device 1 process 43. Task 3 carries a marker's connection; tasks
// 5-7 are the communication operators' tasks. Times are absolute.
const char* LAYER_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'MatMul'), (2, 'allReduce__101'), (3, 'allReduce__102'),
    (4, 'broadcast'), (5, 'aten::add'), (6, 'launch'), (7, 'Marked'), (8, 'Notify');
INSERT INTO TASK (startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, streamId) VALUES
    (1000, 1100, 0, 10, 1, 42, 8, 1), (1200, 1400, 0, 11, 2, 42, 8, 1), (1500, 1600, 0, 12, 3, 42, 8, 1),
    (1700, 1800, 1, 13, 4, 43, 8, 1), (2000, 2050, 0, 20, 5, 42, 8, 2), (2200, 2250, 0, 21, 6, 42, 8, 2),
    (2500, 2550, 1, 22, 7, 43, 8, 2);
INSERT INTO COMPUTE_TASK_INFO (name, globalTaskId) VALUES (1, 1), (1, 2), (7, 3), (1, 4);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId) VALUES
    (1500, 1600, 7, 180388626439, 0, 12), (900, 950, 7, 180388626439, 0, 4294967295);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, connectionId, groupName, opId, deviceId) VALUES
    (2, 2000, 2100, 20, 9, 1, 0), (3, 2200, 2400, 21, 9, 2, 0), (4, 2500, 2600, 22, 9, 3, 1);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name) VALUES
    (3000, 3100, 5000, 180388626439, 100, 6), (3100, 3150, 5000, 184683593729, 101, 6);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, name) VALUES (3200, 3300, 180388626439, 5);
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES
    (0, 0, 4000, 4100), (0, 1, 4100, 4300), (0, 2, 4300, 4400), (0, 3, 4400, 4450), (1, 0, 4500, 4600);
INSERT INTO NPU_INFO (id, name) VALUES (0, 'NPU 0'), (1, 'NPU 1');
)SQL";

Vorn::Test::ProfilerDbBuilder LayerDb()
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // LAYER_ROWS inserts into OVERLAP_ANALYSIS, so the schema has to include that table.
    options.withOverlapAnalysis = true;
    // The chained calls work on a temporary that ends with this statement, so its content is moved
    // into the returned builder.
    return std::move(Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(LAYER_ROWS));
}

// Asks for the first page of 20, more rows than any layer here has, so a test sees the whole
// result unless it changes the paging. The order direction is left unset, and the expected rows
// then come in ascending order.
SystemViewParams Layer(const std::string& layer, const std::string& orderBy = "name")
{
    SystemViewParams params;
    params.layer = layer;
    params.rankId = "0";
    params.orderBy = orderBy;
    params.current = 1;
    params.pageSize = 20;
    return params;
}

struct Row {
    std::string name;
    int64_t count = 0;  // numberCalls on the statistics page, startTime on the trace page
    double value = 0;   // time (per cent) or duration (microseconds)

    // Doubles are compared exactly, so an expected value must equal what the query yields, to the
    // last digit.
    bool operator==(const Row&) const = default;
};

// Lets a failed comparison print the rows readably; it must stay in the namespace of Row for the
// test library to find it.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << "{" << row.name << ", " << row.count << ", " << row.value << "}";
}

class SystemViewDb : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(LayerDb()); }

    std::vector<Row> Statistics(const SystemViewParams& params, const std::string& window = "")
    {
        SqliteStatement statement(Connection());
        auto rows = TraceSql::QueryCommunicationOverlapPaged(&statement, params, "0", MIN_TIMESTAMP, window);
        // Counts the placeholders of the statement text that the query left prepared, so a test
        // can tell when a layer gains or loses one.
        binds = sqlite3_bind_parameter_count(statement.GetRawStatement());
        std::vector<Row> read;
        while (rows->Next()) {
            read.push_back({rows->GetStringByName("name"), rows->GetInt64("numberCalls"), rows->GetDouble("time")});
            // Each row repeats the total, so the last one read wins. When no row comes back, the
            // value of the earlier call remains, so it means something only after a non-empty
            // result.
            distinctNames = rows->GetInt64("num");
        }
        return read;
    }

    std::vector<Row> Spans(const SystemViewParams& params, const std::string& window = "")
    {
        SqliteStatement statement(Connection());
        auto rows = TraceSql::QuerySystemViewTracePaged(&statement, params, "0", MIN_TIMESTAMP, window);
        binds = sqlite3_bind_parameter_count(statement.GetRawStatement());
        std::vector<Row> read;
        while (rows->Next()) {
            read.push_back({rows->GetStringByName("name"), rows->GetInt64("startTime"), rows->GetDouble("duration")});
            // On this page num counts spans, not names: the hardware layer gives 5 for three
            // different names.
            distinctNames = rows->GetInt64("num");
        }
        return read;
    }

    int binds = 0;
    int64_t distinctNames = 0;
};

TEST_F(SystemViewDb, StatisticsOfEachLayer)
{
    struct Case {
        std::string layer;
        std::vector<Row> rows;
    };
    // Rows of device 1 stay out, such as broadcast and the second launch: 180388626439 is 42 *
    // 2^32 + 7 and 184683593729 is 43 * 2^32 + 1, which puts that launch in process 43. Names are
    // cut at the double underscore, so both allReduce operators form one row. Tasks 5 and 6 have
    // no compute row and appear as Notify, string 8, their task type. The overlap shares add up to
    // 180, because Communication is 200 of a total of 250 that leaves it out.
    const std::vector<Case> cases{
        // Task 3 carries a marker: left out. 300 of 400 ns is MatMul, 100 the communication tasks.
        {"Zorbel Hardware", {{"MatMul", 2, 75}, {"Notify", 2, 25}}},
        {"TRELL", {{"allReduce", 2, 100}}},
        {"COMMUNICATION", {{"allReduce", 2, 100}}},
        {"VRAX", {{"launch", 1, 100}}},
        {"Python", {{"aten::add", 1, 100}}},
        // The total leaves out "Communication": 100 + 100 + 50.
        {"Overlap Analysis",
         {{"Communication", 1, 80}, {"Communication(Not Overlapped)", 1, 40}, {"Computing", 1, 40}, {"Free", 1, 20}}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Statistics(Layer(test.layer)), test.rows) << test.layer;
        EXPECT_EQ(distinctNames, static_cast<int64_t>(test.rows.size())) << test.layer;
        // Without a window, each layer's statement takes the same four values, so a placeholder
        // added to only one layer fails here.
        EXPECT_EQ(binds, 4) << test.layer;
    }
}

TEST_F(SystemViewDb, TracePageKeepsMarkedTasksAndFullNames)
{
    // Marked is listed here although the statistics leave it out. Durations are in microseconds,
    // so 100 ns reads 0.1.
    EXPECT_EQ(Spans(Layer("Zorbel Hardware", "startTime")),
              (std::vector<Row>{{"MatMul", 1000, 0.1},
                                {"MatMul", 1200, 0.2},
                                {"Marked", 1500, 0.1},
                                {"Notify", 2000, 0.05},
                                {"Notify", 2200, 0.05}}));
    EXPECT_EQ(distinctNames, 5);
    SystemViewParams trell = Layer("TRELL", "duration");
    trell.order = "descend";
    // Names stay uncut on this page, and the 200 ns operator comes before the 100 ns one.
    EXPECT_EQ(Spans(trell), (std::vector<Row>{{"allReduce__102", 2200, 0.2}, {"allReduce__101", 2000, 0.1}}));
}

TEST_F(SystemViewDb, SearchWindowPageAndOrder)
{
    SystemViewParams search = Layer("Overlap Analysis");
    search.searchName = "COMM";
    // The search ignores case and also narrows the total. Only the 100 ns of the not overlapped
    // row remain in it, as Communication is left out, so the 200 ns of Communication read as 200
    // per cent.
    EXPECT_EQ(Statistics(search), (std::vector<Row>{{"Communication", 1, 200}, {"Communication(Not Overlapped)", 1, 100}}));

    SystemViewParams window = Layer("Zorbel Hardware");
    window.startTime = 650;  // absolute 1150 .. 1450: the second MatMul only
    window.endTime = 950;
    // The first MatMul ends at 1100, before the window opens, and task 3 starts at 1500, after it
    // closes. The share is 100 because the total is narrowed by the window as well.
    EXPECT_EQ(Statistics(window, WINDOW), (std::vector<Row>{{"MatMul", 1, 100}}));
    // Four values as before, plus the two window bounds.
    EXPECT_EQ(binds, 6);
    EXPECT_EQ(Spans(window, WINDOW), (std::vector<Row>{{"MatMul", 1200, 0.2}}));

    SystemViewParams page = Layer("Zorbel Hardware", "totalTime");
    page.order = "descend";
    page.pageSize = 1;
    page.current = 2;
    // By descending time MatMul with 300 ns fills page one, so page two holds Notify. Its share is
    // still 25, since the total covers the whole layer and not just the page.
    EXPECT_EQ(Statistics(page), (std::vector<Row>{{"Notify", 2, 25}}));
    // An empty order column is accepted, but then no row order is promised, so only sizes are
    // compared.
    EXPECT_EQ(Spans(Layer("Zorbel Hardware", "")).size(), 5U);
    EXPECT_EQ(Statistics(Layer("VRAX", "")).size(), 1U);
}

TEST_F(SystemViewDb, RefusalsThrow)
{
    struct Case {
        SystemViewParams params;
        SqliteStatement* statement;
        std::string message;
    };
    // The cases keep a pointer to this statement, so it's declared before them and outlives them.
    SqliteStatement statement(Connection());
    // Layer names are matched with their case, so "trell" is refused where "TRELL" works. An order
    // column is refused unless it's one of the page's own, which turns away realName as well as
    // the text with a second statement in it.
    const std::vector<Case> cases{
        {Layer("HBM"), &statement, "unsupported type!"},
        {Layer("trell"), &statement, "unsupported type!"},
        {Layer("Zorbel Hardware", "name; DROP TABLE TASK"), &statement,
         "There is an SQL injection attack on this parameter."},
        {Layer("Zorbel Hardware", "realName"), &statement, "There is an SQL injection attack on this parameter."},
        {Layer("Zorbel Hardware"), nullptr, "Failed to prepare sql."},
    };
    for (const Case& test : cases) {
        try {
            TraceSql::QueryCommunicationOverlapPaged(test.statement, test.params, "0", MIN_TIMESTAMP, "");
            // Reached only when the call returns without throwing, which is itself the failure.
            ADD_FAILURE() << test.params.layer << " " << test.params.orderBy;
        } catch (const DatabaseException& error) {
            EXPECT_EQ(std::string(error.what()), test.message);
        }
    }
    // The statistics page has a time column but the trace page doesn't, so the list of accepted
    // order columns differs between the two.
    EXPECT_THROW(TraceSql::QuerySystemViewTracePaged(&statement, Layer("Zorbel Hardware", "time"), "0", 0, ""),
                 DatabaseException);
}

TEST(SystemViewDevices, SingleDeviceRankReadsEveryOperator)
{
    Vorn::Test::TempDir folder("pendrask-system-view");
    const std::string path = (folder / "single.db").string();
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withOverlapAnalysis = true;
    // The table is left out of the schema and created by hand below, so that it holds a single
    // device.
    options.omittedTables = {"NPU_INFO"};
    // The cut relies on the NPU_INFO insert being the last statement of LAYER_ROWS; rows added
    // after it would be missing from this database.
    Vorn::Test::ProfilerDbBuilder()
        .Schema(options)
        .Sql(std::string(LAYER_ROWS).substr(0, std::string(LAYER_ROWS).find("INSERT INTO NPU_INFO")))
        .Sql("CREATE TABLE NPU_INFO (id INTEGER, name TEXT); INSERT INTO NPU_INFO VALUES (0, 'NPU 0');")
        .Build(path);
    // Registered under the id that params.rankId repeats below; the two must match, and the
    // registration stays in scope until the query has been read.
    Vorn::Test::ScopedTraceDatabase rank("system-view-single", path, Vorn::Module::Timeline::DataType::DB);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Declared after the folder and the rank and before the statement, so on leaving the test the
    // statement goes first, then the connection, and the folder last.
    Vorn::Module::SqliteConnectionHandle connection(raw);
    SystemViewParams params = Layer("TRELL");
    params.rankId = "system-view-single";
    SqliteStatement statement(raw);
    auto rows = TraceSql::QueryCommunicationOverlapPaged(&statement, params, "0", MIN_TIMESTAMP, "");
    std::map<std::string, int64_t> calls;
    while (rows->Next()) {
        calls[rows->GetStringByName("name")] = rows->GetInt64("numberCalls");
    }
    // broadcast is stored with device 1, yet it's counted here although the query asks for device
    // 0: with one device listed, the operators aren't filtered by device. The map makes the check
    // independent of row order.
    EXPECT_EQ(calls, (std::map<std::string, int64_t>{{"allReduce", 2}, {"broadcast", 1}}));
}

}  // namespace
}  // namespace SqlBuilderTest
