// The overlap analysis of every device of a profiler database, written to OVERLAP_ANALYSIS,
// and its agreement with the interval operations the project import uses.

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/dbtrace/OverlapIntervals.h"
#include "tests/modules/timeline/dbtrace/DbTraceDerivationSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using namespace Rows;
using Vorn::Module::FullDb::BuildOverlapRows;
using Vorn::Module::FullDb::MergeIntervals;
using Vorn::Module::FullDb::OptionalTimeRange;
using Vorn::Module::FullDb::OverlapInterval;
using Vorn::Module::FullDb::TimeInterval;
using Strings = std::vector<std::string>;
using Row = std::tuple<int64_t, int64_t, int64_t>;

// (startNs, endNs, type) of the device's rows, in writing order.
std::vector<Row> OverlapRows(const std::string& path, int device = 0)
{
    std::vector<Row> rows;
    for (const auto& row : ReadRows(path, "SELECT startNs, endNs, type FROM OVERLAP_ANALYSIS WHERE deviceId = " +
                                              std::to_string(device) + " ORDER BY id")) {
        rows.emplace_back(std::stoll(row[0]), std::stoll(row[1]), std::stoll(row[2]));
    }
    return rows;
}

class DbTraceOverlapTest : public DbTraceFixture {
protected:
    // Builds the file, prepares it as the import does and runs the analysis.
    std::string Analyse(const std::string& rows, const std::string& name)
    {
        const std::string path = Build(RawFile(rows), name);
        ObservedDb database(path);
        PrepareForUnits(database);
        EXPECT_TRUE(database.PrepareOverlapStatements());
        EXPECT_TRUE(database.ComputeOverlapAnalysis());
        return path;
    }
};

TEST_F(DbTraceOverlapTest, EachDeviceGetsItsIntervalsThenTheDerivedOnes)
{
    struct Case {
        const char* name;
        std::string rows;
        std::vector<Row> written;
    };
    const Case cases[] = {
        // Kind 16 bounds the range; compute kernels (kind 7) do not.
        {"overlap inside a task range",
         Task(1, 0, 5, 40) + ComputeTask(2, 0, 10, 20) + CommunicationOp(1, 0, 15, 30),
         {{10, 20, 0}, {15, 30, 1}, {5, 10, 3}, {20, 30, 2}, {30, 40, 3}}},
        // A range starting at 0 is not usable: no head or tail free rows.
        {"no usable range",
         Task(1, 0, 0, 40) + ComputeTask(2, 0, 10, 20) + CommunicationOp(1, 0, 15, 30),
         {{10, 20, 0}, {15, 30, 1}, {20, 30, 2}}},
        {"computing inside communication",
         ComputeTask(1, 0, 15, 18) + CommunicationOp(1, 0, 10, 20),
         {{10, 20, 1}, {15, 18, 0}, {10, 15, 2}, {18, 20, 2}}},
        {"gap", ComputeTask(1, 0, 10, 15) + CommunicationOp(1, 0, 20, 30), {{10, 15, 0}, {20, 30, 1}, {15, 20, 3}, {20, 30, 2}}},
        {"touching computing merged", ComputeTask(1, 0, 10, 20) + ComputeTask(2, 0, 20, 30), {{10, 30, 0}}},
        {"zero-length computing ignored", ComputeTask(1, 0, 10, 10) + ComputeTask(2, 0, 20, 30), {{20, 30, 0}}},
        // A zero-length operator still opens an interval.
        {"zero-length communication kept", ComputeTask(1, 0, 10, 20) + CommunicationOp(1, 0, 5, 5),
         {{5, 5, 1}, {10, 20, 0}, {5, 10, 3}}},
        {"other device's rows apart",
         ComputeTask(1, 0, 10, 20) + ComputeTask(2, 1, 15, 40) + CommunicationOp(1, 1, 30, 50),
         {{10, 20, 0}}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Analyse(Devices({0, 1}) + c.rows, "overlap" + std::to_string(number++));
        EXPECT_EQ(OverlapRows(path), c.written);
    }
}

TEST_F(DbTraceOverlapTest, RunningAgainReplacesTheTable)
{
    const std::string path = Build(RawFile(Devices({0, 1}) + ComputeTask(1, 0, 10, 20)));
    ObservedDb database(path);
    PrepareForUnits(database);
    ASSERT_TRUE(database.PrepareOverlapStatements());
    ASSERT_TRUE(database.ComputeOverlapAnalysis());
    ASSERT_TRUE(database.ComputeOverlapAnalysis());
    EXPECT_EQ(OverlapRows(path), (std::vector<Row>{{10, 20, 0}}));
}

TEST_F(DbTraceOverlapTest, WithoutDevicesTheTableEndsEmpty)
{
    const std::string path = Build(RawFile(ComputeTask(1, 0, 10, 20)));
    ObservedDb database(path);
    PrepareForUnits(database);
    Exec(path, "INSERT INTO OVERLAP_ANALYSIS(deviceId, startNs, endNs, type) VALUES (0, 1, 2, 0);");
    ASSERT_TRUE(database.PrepareOverlapStatements());
    EXPECT_TRUE(database.ComputeOverlapAnalysis());
    EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM OVERLAP_ANALYSIS"), Strings{"0"});
}

TEST_F(DbTraceOverlapTest, SingleDeviceFileCountsEveryOperator)
{
    // The operator's task ran on device 3, which NPU_INFO does not list.
    const std::string path =
        Analyse(Devices({0}) + ComputeTask(1, 0, 10, 20) + CommunicationOp(1, 3, 15, 30), "single");
    EXPECT_EQ(OverlapRows(path), (std::vector<Row>{{10, 20, 0}, {15, 30, 1}, {20, 30, 2}}));
}

TEST_F(DbTraceOverlapTest, WriteFailureStopsTheAnalysis)
{
    const std::string path = Build(RawFile(Devices({0, 1}) + ComputeTask(1, 0, 10, 20) + ComputeTask(2, 1, 10, 20)));
    ObservedDb database(path);
    PrepareForUnits(database);
    ASSERT_TRUE(database.PrepareOverlapStatements());
    Exec(path, "CREATE TRIGGER refuse BEFORE INSERT ON OVERLAP_ANALYSIS WHEN NEW.deviceId = 0 "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(database.ComputeOverlapAnalysis());
    EXPECT_TRUE(log.Contains("Failed to InsertOverlap"));
    EXPECT_TRUE(log.Contains("Failed to generate overlap analysis."));
    // Device 1 comes after the failed device and is not analysed.
    EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM OVERLAP_ANALYSIS"), Strings{"0"});
}

TEST_F(DbTraceOverlapTest, RowsAreWrittenInBatchesOf5000WithATrailingTransaction)
{
    struct Case {
        size_t rows;
        int begins;
        int commits;
    };
    for (const Case c : {Case{0, 1, 0}, Case{5000, 2, 1}, Case{5001, 2, 2}}) {
        SCOPED_TRACE(c.rows);
        const std::string path = Build(RawFile(""), "insert" + std::to_string(c.rows));
        ObservedDb database(path);
        PrepareForUnits(database);
        ASSERT_TRUE(database.PrepareOverlapStatements());
        std::vector<OverlapInterval> rows;
        for (size_t index = 0; index < c.rows; ++index) {
            rows.push_back({static_cast<int64_t>(index * 10), static_cast<int64_t>(index * 10 + 5), 0});
        }
        database.ResetCounts();
        EXPECT_TRUE(database.InsertOverlap(rows, "0"));
        EXPECT_EQ(database.begins, c.begins);
        EXPECT_EQ(database.commits, c.commits);
        EXPECT_EQ(OverlapRows(path).size(), c.rows);
    }
}

TEST_F(DbTraceOverlapTest, StatementsNeedTheDepthColumnsTheResetAdds)
{
    const std::string path = Build(RawFile(ComputeTask(1, 0, 10, 20)));
    ObservedDb database(path);
    {
        Vorn::Test::LogCapture log;
        EXPECT_FALSE(database.PrepareOverlapStatements());
        EXPECT_TRUE(log.Contains("Failed to prepare update task depth statement."));
        EXPECT_FALSE(database.InsertOverlap({{1, 2, 0}}, "0"));
        EXPECT_TRUE(log.Contains("Failed to InsertOverlap due to invalid pointer."));
    }
    database.InitOverlapAnalysisTable();
    EXPECT_TRUE(database.PrepareOverlapStatements());
    // Prepared once: a table dropped later does not matter to a second call.
    Exec(path, "DROP TABLE KVIX_EVENTS;");
    EXPECT_TRUE(database.PrepareOverlapStatements());
}

// Computing and communication of a few hundred random devices, with the task kinds that the
// range counts, so the range spans every interval: the database's sweep and the project
// import's interval arithmetic must cover the same uncovered communication and free time.
TEST_F(DbTraceOverlapTest, DatabaseAnalysisAgreesWithTheIntervalOperations)
{
    constexpr int DEVICES = 300;
    std::mt19937_64 random(20);
    std::string rows;
    std::vector<int> deviceIds;
    std::map<int, std::vector<TimeInterval>> computing;
    std::map<int, std::vector<TimeInterval>> communication;
    std::map<int, OptionalTimeRange> ranges;
    int64_t taskId = 1;
    int64_t opId = 1;
    for (int device = 0; device < DEVICES; ++device) {
        deviceIds.push_back(device);
        const auto draw = [&random](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(random);
        };
        const int computeCount = static_cast<int>(draw(0, 12));
        const int communicationCount = static_cast<int>(draw(0, 6));
        OptionalTimeRange& range = ranges[device];
        const auto extend = [&range](int64_t start, int64_t end) {
            range.startNs = range.isSet ? std::min(range.startNs, start) : start;
            range.endNs = range.isSet ? std::max(range.endNs, end) : end;
            range.isSet = true;
        };
        for (int index = 0; index < computeCount; ++index) {
            // Coarse times so that touching and equal ends happen often; some tasks are empty.
            const int64_t start = 10 * draw(1, 60);
            const int64_t end = start + 10 * draw(0, 8);
            rows += ComputeTask(taskId++, device, start, end, 16);
            computing[device].push_back({start, end});
            extend(start, end);
        }
        for (int index = 0; index < communicationCount; ++index) {
            const int64_t start = 10 * draw(1, 60);
            const int64_t end = start + 10 * draw(0, 15);
            rows += CommunicationOp(opId++, device, start, end);
            communication[device].push_back({start, end});
            extend(start, end);
        }
    }
    const std::string path = Analyse(Devices(deviceIds) + rows, "random");

    int compared = 0;
    for (const int device : deviceIds) {
        SCOPED_TRACE("device " + std::to_string(device));
        std::map<int64_t, std::vector<TimeInterval>> fromDatabase;
        for (const auto& [start, end, type] : OverlapRows(path, device)) {
            fromDatabase[type].push_back({start, end});
        }
        std::map<int64_t, std::vector<TimeInterval>> fromOperations;
        for (const OverlapInterval& row : BuildOverlapRows(computing[device], communication[device], ranges[device])) {
            fromOperations[row.type].push_back({row.startNs, row.endNs});
        }
        for (const int64_t type : {0, 2, 3}) {
            EXPECT_EQ(MergeIntervals(fromDatabase[type]), MergeIntervals(fromOperations[type])) << "type " << type;
        }
        compared += fromOperations[2].empty() ? 0 : 1;
    }
    // The draw must have produced uncovered communication on many devices.
    EXPECT_GT(compared, DEVICES / 4);
}

}  // namespace
}  // namespace DbTraceTest
