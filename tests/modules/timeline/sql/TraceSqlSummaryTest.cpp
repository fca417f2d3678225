// Busy-span statements of profiler-database lanes, and the merges of both database kinds.

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceSqlSummary.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteResultSet;
using Vorn::Module::SqliteStatement;
using Vorn::Protocol::TraceSummaryItem;
using Vorn::Protocol::UnitThreadTracesSummaryParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Subtracted from the stored times before they are compared with a window or returned, so a row
// stored at 2000 is expected as 1000.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// Global thread ids: process 1 threads 7 and 8, process 2 thread 7, and thread 7 of
// process 0. Times are absolute, four digits wide: PYTORCH_API keeps its times as text and
// compares them so.
const char* LANE_ROWS = R"SQL(
INSERT INTO TASK (startNs, endNs, deviceId, streamId, depth) VALUES
    (2000, 2100, 0, 1, 0), (3000, 3300, 0, 1, 0), (2500, 2600, 1, 1, 0);
INSERT INTO COMMUNICATION_OP (opName, startNs, endNs, groupName, opId, deviceId) VALUES
    (1, 4000, 4600, 5, 1, 0), (1, 5000, 5100, 5, 2, 1);
INSERT INTO CCU (deviceId, name, startNs, endNs) VALUES (0, 1, 6000, 6100), (1, 1, 6200, 6300);
INSERT INTO OVERLAP_ANALYSIS (deviceId, type, startNs, endNs) VALUES (0, 0, 7000, 7100), (1, 1, 7200, 7300);
INSERT INTO VRAX_API (startNs, endNs, type, globalTid, connectionId, name, depth) VALUES
    (1500, 1600, 5000, 4294967303, 1, 1, 0), (2200, 2300, 5000, 4294967304, 2, 1, 0),
    (2400, 2500, 5000, 8589934599, 3, 1, 0), (2600, 2700, 5000, 7, 4, 1, 0);
INSERT INTO PYTORCH_API (startNs, endNs, globalTid, name, depth) VALUES ('1700', '1800', 4294967303, 1, 0);
INSERT INTO KVIX_EVENTS (startNs, endNs, message, globalTid, domainId, connectionId, depth) VALUES
    (8000, 8100, 1, 4294967303, 0, 4294967295, 0), (8200, 8300, 1, 8589934599, 0, 4294967295, 0);
INSERT INTO OSRT_API (name, globalTid, startNs, endNs) VALUES (1, 4294967303, 1900, 1950);
INSERT INTO DPU_TASK (dpuDeviceId, globalTid, startNs, endNs, streamId, opName, depth) VALUES
    (2, 9, 9000, 9100, 1, 1, 0), (3, 4294967303, 9400, 9500, 1, 1, 0);
)SQL";

// Lanes of two devices.
Vorn::Test::ProfilerDbBuilder LaneDb()
{
    // LANE_ROWS inserts into OVERLAP_ANALYSIS, so the schema has to be built with that table.
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withOverlapAnalysis = true;
    return Vorn::Test::ProfilerDbBuilder().Schema(options).Sql(LANE_ROWS).Sql(
        "INSERT INTO NPU_INFO(id, name) VALUES (0, 'NPU 0'), (1, 'NPU 1');");
}

std::vector<int64_t> StartTimes(SqliteResultSet& rows)
{
    // Reads the result set to its end, so it can be used once per query. The order of the rows is
    // kept, which lets the tests check the sorting too.
    std::vector<int64_t> starts;
    while (rows.Next()) {
        starts.push_back(rows.GetInt64("start_time"));
    }
    return starts;
}

UnitThreadTracesSummaryParams Lane(const std::string& metaType, const std::string& processId = "",
                                   const std::string& unitType = "")
{
    UnitThreadTracesSummaryParams params;
    params.cardId = "two-devices";
    params.metaType = metaType;
    params.processId = processId;
    params.unitType = unitType;
    // The window is relative to the minimum timestamp: 0 to 8999 covers absolute 1000 to 9999, and
    // so every row of LANE_ROWS.
    params.startTime = 0;
    params.endTime = 8999;
    return params;
}

// Runs the statement choice against the two-device file. Starts checks which rows a lane reads,
// Refusal checks which lanes are turned down before a row is read.
class TraceSummarySql : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(LaneDb()); }

    std::vector<int64_t> Starts(const UnitThreadTracesSummaryParams& params, const std::string& deviceId = "0")
    {
        // The statement is declared before the rows and so outlives them; the start times are
        // copied out before either is destroyed.
        SqliteStatement statement(Connection());
        auto rows = TraceSql::QueryThreadTracesSummaryRows(deviceId, MIN_TIMESTAMP, &statement, params);
        return StartTimes(*rows);
    }

    // The message of the exception the statement choice raises; none when it raises none.
    std::optional<std::string> Refusal(const UnitThreadTracesSummaryParams& params)
    {
        // Only a DatabaseException counts as a refusal. Another exception type leaves this helper
        // and fails the test, and an accepted lane gives nullopt whatever rows it would return.
        SqliteStatement statement(Connection());
        try {
            TraceSql::QueryThreadTracesSummaryRows("0", MIN_TIMESTAMP, &statement, params);
        } catch (const DatabaseException& error) {
            return error.what();
        }
        return std::nullopt;
    }
};

TEST_F(TraceSummarySql, EachLaneKindReadsItsRowsInTheWindow)
{
    struct Case {
        UnitThreadTracesSummaryParams params;
        std::vector<int64_t> starts;  // relative to the minimum timestamp
    };
    // Relative 1500 to 2500 is absolute 2500 to 3500. Of the two device 0 tasks, 3000-3300 lies
    // inside and 2000-2100 ends before it, which leaves the start 2000.
    UnitThreadTracesSummaryParams narrow = Lane("0");
    narrow.startTime = 1500;
    narrow.endTime = 2500;
    // Thread key 4294967303 is 2^32 + 7, thread 7 of process 1. Its host lane takes 1500, 1700,
    // 1900, 8000 and 9400 from five tables, less 1000 each. The process lane 4294967296 adds
    // thread 8, stored at 2200 and so expected as 1200. With the unit type "label" the same thread
    // key reads one table and gives only 500. "DPU_9_2" picks the row of thread 9 on DPU device 2.
    const std::vector<Case> cases{
        {Lane("Zorbel Hardware"), {1000, 2000}},
        {Lane("0"), {1000, 2000}},
        {Lane("not a kind"), {1000, 2000}},  // reads as 0
        {narrow, {2000}},
        {Lane("TRELL"), {3000}},
        {Lane("CCU"), {5000}},
        {Lane("OVERLAP_ANALYSIS"), {6000}},
        {Lane("KVIX_EVENTS", "4294967303"), {7000}},
        {Lane("DPU", "DPU_9_2"), {8000}},
        // the host lane of one thread over its five tables, in time order
        {Lane("VRAX_API", "4294967303"), {500, 700, 900, 7000, 8400}},
        // a process lane: every thread of process 1 (upper 32 bits of the global thread id)
        {Lane("PROCESS", "4294967296"), {500, 700, 900, 1200, 7000, 8400}},
        {Lane("PROCESS", "8589934592"), {1400, 7200}},
        {Lane("PROCESS", ""), {1600, 8000}},  // process key 0
        {Lane("VRAX_API", "4294967303", "label"), {500}},
        {Lane("DPU", "9", "label"), {8000}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Starts(test.params), test.starts)
            << test.params.metaType << " " << test.params.processId << " " << test.params.unitType;
    }
    // The same lane on the other device must give that device's operator alone, stored at 5000,
    // which shows that the device id takes part in the filter.
    EXPECT_EQ(Starts(Lane("TRELL"), "1"), (std::vector<int64_t>{4000}));
}

TEST_F(TraceSummarySql, HostLaneBindsSevenValuesPerTable)
{
    // Five tables with seven values each make 35 parameters. SQLite numbers parameters from 1, so
    // a next index of 36 means that all of them were bound. A table added to the host lane changes
    // both numbers.
    SqliteStatement statement(Connection());
    TraceSql::QueryThreadTracesSummaryRows("0", MIN_TIMESTAMP, &statement, Lane("VRAX_API", "4294967303"));
    EXPECT_EQ(sqlite3_bind_parameter_count(statement.GetRawStatement()), 35);
    EXPECT_EQ(statement.GetNextParamIndex(), 36);
}

TEST_F(TraceSummarySql, UnsupportedLanesAndBadProcessIdsAreRefused)
{
    const std::string process = "unsupported type while query process trace summary!";
    const std::string label = "unsupported type while query label trace summary!";
    // A number outside the known kinds is refused, unlike the text "not a kind", which reads as 0.
    // PYTORCH_API is refused as a lane of its own although the host lane reads its table. The bad
    // process ids are trailing letters, a minus sign, and 2^64, one more than 64 bits can hold.
    const std::vector<std::pair<UnitThreadTracesSummaryParams, std::string>> cases{
        {Lane("PYTORCH_API"), process},
        {Lane("HBM"), process},
        {Lane("34"), process},
        {Lane("-1"), process},
        {Lane("Zorbel Hardware", "", "label"), label},
        {Lane("PROCESS", "12abc"), "Invalid process id."},
        {Lane("PROCESS", "-1"), "Invalid process id."},
        {Lane("PROCESS", "18446744073709551616"), "Invalid process id."},
    };
    for (const auto& [params, message] : cases) {
        EXPECT_EQ(Refusal(params), message) << params.metaType << " " << params.processId;
    }
    // 2^64 - 1 is the largest id that fits, so it must pass where the next number is refused.
    EXPECT_EQ(Refusal(Lane("PROCESS", "18446744073709551615")), std::nullopt);

    try {
        TraceSql::QueryThreadTracesSummaryRows("0", MIN_TIMESTAMP, nullptr, Lane("CCU"));
        // Without this line the test would pass silently if no exception were raised.
        ADD_FAILURE() << "a missing statement must be refused";
    } catch (const DatabaseException& error) {
        EXPECT_STREQ(error.what(), "Failed to prepare sql.");
    }
}

TEST_F(TraceSummarySql, TableMissingFromTheFileFailsToPrepare)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // Only CCU is left out, so the failure comes from that table and not from an empty file. The
    // statement names the table, and SQLite rejects an unknown table when preparing, before a row
    // is read.
    options.omittedTables = {"CCU"};
    OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema(options));
    EXPECT_EQ(Refusal(Lane("CCU")), "Failed to prepare sql.");
}

// The TRELL lane of a card with one device reads every operator without a device key. The
// card's NPU_INFO lists its only id twice.
TEST(TraceSummaryDevices, SingleDeviceCardReadsEveryCommunicationOperator)
{
    // Declared first and so destroyed last, after the databases and the connection that use files
    // in this folder.
    Vorn::Test::TempDir folder("pendrask-summary");
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    options.withOverlapAnalysis = true;
    // The standard NPU_INFO is left out so that the statement below can create one without a key,
    // which accepts id 0 twice. Devices must therefore be counted by distinct id: counting rows
    // would give two.
    options.omittedTables = {"NPU_INFO"};
    const std::string path = (folder / "single.db").string();
    Vorn::Test::ProfilerDbBuilder()
        .Schema(options)
        .Sql(LANE_ROWS)
        .Sql("CREATE TABLE NPU_INFO (id INTEGER, name TEXT); INSERT INTO NPU_INFO VALUES (0, 'a'), (0, 'b');")
        .Build(path);
    Vorn::Test::ScopedTraceDatabase card("single-device", path, Vorn::Module::Timeline::DataType::DB);

    const std::string twoPath = (folder / "two.db").string();
    LaneDb().Build(twoPath);
    Vorn::Test::ScopedTraceDatabase twoCard("two-devices", twoPath, Vorn::Module::Timeline::DataType::DB);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    Vorn::Module::SqliteConnectionHandle connection(raw);
    // Both rounds query the same file through the same connection and differ only in the card id,
    // so the differing results come from the devices registered for that card. With two devices a
    // fifth parameter carries the device key and drops the operator of device 1, stored at 5000.
    for (const auto& [cardId, starts, binds] :
         std::vector<std::tuple<std::string, std::vector<int64_t>, int>>{{"single-device", {3000, 4000}, 4},
                                                                         {"two-devices", {3000}, 5}}) {
        UnitThreadTracesSummaryParams params = Lane("TRELL");
        params.cardId = cardId;
        SqliteStatement statement(raw);
        auto rows = TraceSql::QueryThreadTracesSummaryRows("0", MIN_TIMESTAMP, &statement, params);
        EXPECT_EQ(sqlite3_bind_parameter_count(statement.GetRawStatement()), binds) << cardId;
        EXPECT_EQ(StartTimes(*rows), starts) << cardId;
    }
}

TEST(SummaryGap, OneThirtyThousandthOfTheWindowAtLeastOne)
{
    // The division is in whole numbers: 29999 / 30000 gives 0 and is raised to 1, while a window
    // of 60000 gives 2. The reversed window 600 to 500 must also give 1, where a plain unsigned
    // subtraction would wrap to a huge gap.
    EXPECT_EQ(TraceSql::SummaryGap(0, 29999), 1U);
    EXPECT_EQ(TraceSql::SummaryGap(0, 30000), 1U);
    EXPECT_EQ(TraceSql::SummaryGap(100, 60100), 2U);
    EXPECT_EQ(TraceSql::SummaryGap(500, 500), 1U);
    EXPECT_EQ(TraceSql::SummaryGap(600, 500), 1U);
}

// Feeds literal rows to the two merges, so their order, overlaps and odd ends are set by the test
// and not by a lane statement. The database holds only the schema.
class SummaryMerge : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema()); }

    // The rows (start, end) under the given column names, in the given order.
    std::unique_ptr<SqliteResultSet> Rows(const std::string& startColumn, const std::string& values)
    {
        // SQLite names the columns of a VALUES list column1 and column2, and the outer SELECT
        // renames them to what the merge looks up. VALUES without a row is not valid SQL, so no
        // rows are made by a SELECT whose condition is false.
        const std::string sql = "SELECT column1 AS " + startColumn + ", column2 AS end_time FROM (" +
                                (values.empty() ? "SELECT 1 AS column1, 2 AS column2 WHERE 0" : "VALUES " + values) +
                                ")";
        statement = Prepare(sql);
        return statement->ExecuteQuery();
    }

    std::vector<TraceSummaryItem> Merge(const std::string& values, uint64_t gap)
    {
        std::vector<TraceSummaryItem> spans;
        auto rows = Rows("start_time", values);
        TraceSql::MergeSummaryRows(*rows, gap, spans);
        return spans;
    }

    std::vector<TraceSummaryItem> MergeText(const std::string& values, uint64_t gap)
    {
        std::vector<TraceSummaryItem> spans;
        auto rows = Rows("timestamp", values);
        // Rows of a text database carry absolute times under the column timestamp, hence the extra
        // minimum timestamp, which MergeSummaryRows does not take.
        TraceSql::MergeTextSummaryRows(*rows, gap, MIN_TIMESTAMP, spans);
        return spans;
    }

    // Keeps the statement of the latest Rows call alive while its result set is read. The next
    // call replaces it, so an earlier result set must not be used after that.
    std::unique_ptr<SqliteStatement> statement;
};

using Spans = std::vector<std::pair<uint64_t, uint64_t>>;

// Spans are compared as start and duration, not start and end: {105, 95} stands for 105 to 200.
Spans Pairs(const std::vector<TraceSummaryItem>& spans)
{
    Spans pairs;
    for (const TraceSummaryItem& span : spans) {
        pairs.emplace_back(span.startTime, span.duration);
    }
    return pairs;
}

TEST_F(SummaryMerge, RowsCloserThanTheGapFoldIntoOneSpan)
{
    // The second row starts 5 after the first ends. A gap of 10 folds them, the gap of 4 in the
    // next check keeps them apart.
    EXPECT_EQ(Pairs(Merge("(0, 100), (105, 200)", 10)), (Spans{{0, 200}}));
    EXPECT_EQ(Pairs(Merge("(0, 100), (105, 200)", 4)), (Spans{{0, 100}, {105, 95}}));
    // The row (30, 150) starts before the end reached so far, 120, and still extends the span to
    // 150.
    EXPECT_EQ(Pairs(Merge("(0, 100), (110, 120), (30, 150)", 10)), (Spans{{0, 150}}));  // gap exactly 10 folds
    // The row (150, 120) starts 50 past the first span and would open one of its own if it were
    // not skipped.
    EXPECT_EQ(Pairs(Merge("(0, 100), (150, 120), (300, 400)", 10)), (Spans{{0, 100}, {300, 100}}));  // end < start
    // A negative start is clamped to 0, since the span fields are unsigned.
    EXPECT_EQ(Pairs(Merge("(-5, 50)", 1)), (Spans{{0, 50}}));
    EXPECT_EQ(Pairs(Merge("(50, 20)", 1)), (Spans{{50, 0}}));  // a first row is kept, with duration 0
    EXPECT_TRUE(Merge("", 1).empty());

    std::vector<TraceSummaryItem> spans{{1, 2}};
    // The rows name their start column begin, so the lookup of start_time has to throw instead of
    // yielding a default.
    auto rows = Rows("begin", "(0, 100)");
    EXPECT_THROW(TraceSql::MergeSummaryRows(*rows, 1, spans), std::out_of_range);
}

TEST_F(SummaryMerge, TextRowsAreMadeRelativeAndCounted)
{
    // The capture has to exist before the first merge, because the size message is logged during
    // the merge.
    Vorn::Test::LogCapture log;
    // A slice that starts before the minimum timestamp gives a span starting at 0.
    EXPECT_EQ(Pairs(MergeText("(900, 1100), (1105, 1200)", 10)), (Spans{{0, 300}}));
    // The logged size counts merged spans, not rows: two rows went in and one span came out.
    EXPECT_TRUE(log.Contains("Summary Size is: 1"));
    // Rows whose end lies before their start are not skipped.
    EXPECT_EQ(Pairs(MergeText("(1000, 1500), (1600, 1550)", 10)), (Spans{{0, 500}, {600, 0}}));
    EXPECT_TRUE(MergeText("", 10).empty());
    // The size is logged for an empty result as well.
    EXPECT_TRUE(log.Contains("Summary Size is: 0"));
}

}  // namespace
}  // namespace SqlBuilderTest
