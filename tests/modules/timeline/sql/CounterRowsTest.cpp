// The samples of one counter lane of a profiler database: host metrics bind four values,
// device metrics five (the device id last).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseException.h"
#include "modules/timeline/sql/TraceSqlCounter.h"
#include "tests/modules/timeline/sql/SqlBuilderTestSupport.h"

namespace SqlBuilderTest {
namespace {

using Vorn::Module::DatabaseException;
using Vorn::Module::SqliteStatement;
using Vorn::Protocol::UnitCounterParams;
namespace TraceSql = Vorn::Module::Timeline::TraceSql;

// Rows hold absolute times while lanes and samples use times relative to this value: a window of
// 150 to 400 stands for 1150 to 1400, and the row at 1200 comes back as 200.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// CPU 0 and CPU 1 usage; HBM 0 read and write bandwidth of devices 0 and 1. Times absolute.
const char* METRIC_ROWS = R"SQL(
INSERT INTO STRING_IDS (id, value) VALUES (1, 'read'), (2, 'write');
INSERT INTO CPU_USAGE (timestampNs, cpuId, usage) VALUES (1100, 0, 10.5), (1200, 0, 20), (1300, 1, 30), (1400, 0, 40);
INSERT INTO HBM (timestampNs, deviceId, hbmId, type, bandwidth) VALUES
    (1100, 0, 0, 1, 100), (1200, 0, 0, 2, 200), (1300, 1, 0, 1, 300), (1500, 0, 0, 1, 500);
)SQL";

// The lane's display name travels in threadId, and the query takes the CPU number, or the HBM
// number, access type and metric, from that text. The window is relative to the minimum timestamp.
UnitCounterParams Lane(const std::string& metaType, const std::string& name, int64_t start, int64_t end)
{
    UnitCounterParams params;
    params.metaType = metaType;
    params.threadId = name;
    params.startTime = start;
    params.endTime = end;
    return params;
}

// The rows mix lanes, access types and devices at neighbouring times, so a condition that is lost
// shows up as an extra sample.
class CounterRows : public SqlFixture {
protected:
    void SetUp() override { OpenProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(METRIC_ROWS)); }

    // "startTime args" per row.
    std::vector<std::string> Samples(Vorn::Module::SqliteResultSet& rows)
    {
        std::vector<std::string> samples;
        while (rows.Next()) {
            samples.push_back(rows.GetStringByName("startTime") + " " + rows.GetStringByName("args"));
        }
        return samples;
    }
};

// The placeholder count is checked next to the rows because binding goes by position.
TEST_F(CounterRows, HostLaneBindsFourValues)
{
    SqliteStatement statement(Connection());
    // Of CPU 0, the sample at 1100 lies before the window and the one at 1400 right on its end,
    // which still counts. The sample at 1300 belongs to CPU 1.
    auto rows = TraceSql::QueryHostCounterRows(&statement, Lane("CPU_USAGE", "CPU 0", 150, 400), MIN_TIMESTAMP);
    EXPECT_EQ(sqlite3_bind_parameter_count(statement.GetRawStatement()), 4);
    EXPECT_EQ(Samples(*rows), (std::vector<std::string>{"200 {\"Usage(%)\":20}", "400 {\"Usage(%)\":40}"}));

    SqliteStatement byNumber(Connection());
    // The kind may also be given as its number in text; "20" reads the same table as "CPU_USAGE".
    auto all = TraceSql::QueryHostCounterRows(&byNumber, Lane("20", "CPU 1", 0, 1000), MIN_TIMESTAMP);
    EXPECT_EQ(Samples(*all), (std::vector<std::string>{"300 {\"Usage(%)\":30}"}));
}

// Both queries use the same lane name and window, so the device id alone separates their results.
TEST_F(CounterRows, DeviceLaneBindsTheDeviceIdLast)
{
    SqliteStatement statement(Connection());
    // "read" is matched through STRING_IDS to type 1, which leaves out the write sample at 1200.
    // The one at 1300 is of device 1.
    auto rows = TraceSql::QueryDeviceCounterRows(&statement, Lane("HBM", "HBM 0 read/Bandwidth", 0, 1000),
                                                 MIN_TIMESTAMP, "0");
    EXPECT_EQ(sqlite3_bind_parameter_count(statement.GetRawStatement()), 5);
    EXPECT_EQ(Samples(*rows), (std::vector<std::string>{"100 {\"Bandwidth(Byte/s)\":100}",
                                                        "500 {\"Bandwidth(Byte/s)\":500}"}));

    SqliteStatement other(Connection());
    auto device1 = TraceSql::QueryDeviceCounterRows(&other, Lane("HBM", "HBM 0 read/Bandwidth", 0, 1000),
                                                    MIN_TIMESTAMP, "1");
    EXPECT_EQ(Samples(*device1), (std::vector<std::string>{"300 {\"Bandwidth(Byte/s)\":300}"}));
}

// The exception type depends on what is unknown: a kind that is no host metric gives
// std::out_of_range, while an unknown metric after the slash and a null statement give
// DatabaseException.
TEST_F(CounterRows, KindsWithoutADefinitionFail)
{
    SqliteStatement statement(Connection());
    EXPECT_THROW(TraceSql::QueryHostCounterRows(&statement, Lane("HBM", "HBM 0", 0, 10), MIN_TIMESTAMP),
                 std::out_of_range);
    EXPECT_THROW(TraceSql::QueryDeviceCounterRows(&statement, Lane("HBM", "HBM 0 read/Nothing", 0, 10),
                                                  MIN_TIMESTAMP, "0"),
                 DatabaseException);
    EXPECT_THROW(TraceSql::QueryHostCounterRows(nullptr, Lane("CPU_USAGE", "CPU 0", 0, 10), MIN_TIMESTAMP),
                 DatabaseException);
}

}  // namespace
}  // namespace SqlBuilderTest
