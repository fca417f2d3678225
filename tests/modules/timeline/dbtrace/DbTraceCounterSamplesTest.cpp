// The samples of a counter lane: metric counters collapsed, thinned and ended by their last
// row; the thread-state and LLC lanes of a threading-analysis database in 10 ms buckets.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using Vorn::Protocol::UnitCounterParams;
using Vorn::Protocol::UnitCounterPoint;

// Times in the results are relative to this value: a row stored at 1010 comes back as 10. The SQL
// texts in the thinning and threading tests spell out 1000 themselves and have to follow any
// change here.
constexpr uint64_t MIN_TIMESTAMP = 1000;

// This is the base request that the other lanes copy and then override. Its window of 100000000 ns
// is wide enough for all rows inserted below, so the tests do not depend on clipping at the edges.
UnitCounterParams CpuLane(const std::string& metaType = "CPU_USAGE")
{
    UnitCounterParams params;
    params.rankId = "0";
    params.metaType = metaType;
    params.threadId = "CPU 0";
    params.startTime = 0;
    params.endTime = 100000000;
    return params;
}

// "timestamp value" per sample.
std::vector<std::string> Render(const std::vector<UnitCounterPoint>& samples)
{
    std::vector<std::string> texts;
    for (const UnitCounterPoint& sample : samples) {
        texts.push_back(std::to_string(sample.timestamp) + " " + sample.value);
    }
    return texts;
}

class DbTraceCounterSamples : public DbTraceFixture {
protected:
    // The sample rank with CPU 0 usages at MIN_TIMESTAMP + offset ("NULL" for no value).
    std::unique_ptr<DbTraceDataBase> OpenWithUsages(const std::vector<std::pair<int, std::string>>& usages,
                                                    const std::string& name)
    {
        std::string sql;
        for (const auto& [offset, usage] : usages) {
            // The usage is pasted in as SQL text, which is how "NULL" becomes a real null and "2"
            // a number. An offset of 10 is stored as 1010.
            sql += "INSERT INTO CPU_USAGE(timestampNs, cpuId, usage) VALUES (" + std::to_string(MIN_TIMESTAMP + offset) +
                   ", 0, " + usage + ");";
        }
        return Open(Build(Sample().Sql(sql), name));
    }

    std::vector<std::string> Query(DbTraceDataBase& database, const UnitCounterParams& params)
    {
        // Success is checked inside the helper, so it suits queries that must return true. Tests
        // of refused requests call QueryUnitCounter directly and look at its result.
        std::vector<UnitCounterPoint> samples;
        EXPECT_TRUE(database.QueryUnitCounter(params, MIN_TIMESTAMP, samples));
        return Render(samples);
    }
};

TEST_F(DbTraceCounterSamples, EqualValuesCollapseAndTheLastRowIsRepeated)
{
    const std::string one = "{\"Usage(%)\":1}";
    const std::string two = "{\"Usage(%)\":2}";
    struct Case {
        std::vector<std::pair<int, std::string>> usages;
        std::vector<std::string> expected;
    };
    // In the first case the rows at 20 and 30 repeat the value of 10 and vanish, 40 starts a new
    // value, and the last row, 50, is added although it equals 40. This closing sample shows how
    // long the last value lasts. A single row therefore appears twice, while a lane without rows
    // gets no closing sample at all.
    const Case cases[] = {
        {{{10, "1"}, {20, "1"}, {30, "1"}, {40, "2"}, {50, "2"}}, {"10 " + one, "40 " + two, "50 " + two}},
        {{{10, "1"}, {20, "1"}, {30, "1"}}, {"10 " + one, "30 " + one}},
        {{{10, "1"}}, {"10 " + one, "10 " + one}},
        // Rows without a value before the first one are skipped.
        {{{10, "NULL"}, {20, "NULL"}, {30, "2"}}, {"30 " + two, "30 " + two}},
        {{}, {}},
    };
    int index = 0;
    for (const Case& test : cases) {
        auto database = OpenWithUsages(test.usages, "case" + std::to_string(index++));
        EXPECT_EQ(Query(*database, CpuLane()), test.expected) << index;
    }
}

TEST_F(DbTraceCounterSamples, DistinctSamplesAreThinnedToTheLimitPlusTheLastRow)
{
    // The recursion yields 25000 rows at offsets 0 to 24999. Each has its own usage, so none
    // collapse and the reduction comes from thinning alone.
    auto database = Open(Build(Sample().Sql(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 24999) "
        "INSERT INTO CPU_USAGE(timestampNs, cpuId, usage) SELECT 1000 + i, 0, i FROM n;")));
    std::vector<UnitCounterPoint> samples;
    ASSERT_TRUE(database->QueryUnitCounter(CpuLane(), MIN_TIMESTAMP, samples));
    ASSERT_EQ(samples.size(), 10001U);
    // Sample i is row i * 25000 / 10000, rounded down: sample 1237 is row 3092. Multiplying first
    // matters, because 25000 / 10000 in integers is 2 and would lose the half. The odd stride
    // reaches both even and odd samples, so the rounding is tested too.
    for (uint64_t i = 0; i < 10000; i += 1237) {
        EXPECT_EQ(samples[i].timestamp, i * 25000 / 10000) << i;
    }
    EXPECT_EQ(samples[9999].timestamp, 9999U * 25000 / 10000);
    // Thinning ends at row 24997, so the real last row has to be appended, which makes the total
    // 10000 + 1.
    EXPECT_EQ(samples[10000].timestamp, 24999U);
    EXPECT_EQ(samples[10000].value, "{\"Usage(%)\":24999}");
}

TEST_F(DbTraceCounterSamples, MetaTypeByNameOrLeadingNumber)
{
    auto database = Open(Build(Sample().Sql(
        "INSERT INTO AICORE_FREQ(timestampNs, deviceId, freq) VALUES (1100, 0, 800), (1200, 0, 1800);")));
    // The number 19 has to select the same table as the name AICORE_FREQ. The inserted rows carry
    // no die id, so their track is the plain "AI Core Freq".
    UnitCounterParams byNumber = CpuLane("19");
    byNumber.threadId = "AI Core Freq";
    UnitCounterParams byName = byNumber;
    byName.metaType = "AICORE_FREQ";
    EXPECT_EQ(Query(*database, byNumber), Query(*database, byName));
    // Comparing the two results would also succeed if both were empty, hence the size: 800, 1800
    // and the repeated last row.
    EXPECT_EQ(Query(*database, byNumber).size(), 3U);

    Vorn::Test::LogCapture log;
    std::vector<UnitCounterPoint> samples;
    EXPECT_FALSE(database->QueryUnitCounter(CpuLane("abc"), MIN_TIMESTAMP, samples));
    EXPECT_TRUE(log.Contains("Counter event type abc is not supported."));
    UnitCounterParams threading = CpuLane("THREADING_ANALYSIS");
    // Without the host-core tables a threading lane is an unknown meta type.
    EXPECT_FALSE(database->QueryUnitCounter(threading, MIN_TIMESTAMP, samples));
    EXPECT_TRUE(log.Contains("Counter event type THREADING_ANALYSIS is not supported."));
    // Neither refused request may leave samples behind in the caller's vector.
    EXPECT_TRUE(samples.empty());
}

// Thread 7 of process 42 (thread row 1) with its own state and LLC descriptions.
const char* THREADING_ROWS = R"SQL(
INSERT INTO HOST_CORE_METRIC_DESC(id, name, unit) VALUES (12, 'Active Time', 'ns'), (13, 'wait time', 'ns'),
    (14, 'Preemption Time', 'ns'), (15, 'Unknown Time', 'ns'), (16, 'LLC_Hits', ''), (17, ' llc cache misses ', '');
INSERT INTO HOST_CORE_METRIC(tid_id, desc_id, ts, value) VALUES
    (1, 12, 1000, 5000000), (1, 13, 1000, 0), (1, 14, 1000, 0), (1, 15, 1000, 0),
    (1, 12, 10001000, 4), (1, 13, 10001000, 4), (1, 14, 10001000, 2),
    (1, 16, 1000, 30), (1, 17, 1000, 10), (1, 16, 1500, 5);
)SQL";

class DbTraceThreadingCounters : public DbTraceCounterSamples {
protected:
    void SetUp() override
    {
        DbTraceCounterSamples::SetUp();
        ProfilerDbBuilder::SchemaOptions options;
        options.hostCoreDescTable = "HOST_CORE_METRIC_DESC";
        // The descriptions in THREADING_ROWS mix upper and lower case, underscores and outer
        // spaces, as in "LLC_Hits" and " llc cache misses ". The tests below still expect each to
        // reach its metric, so name matching has to tolerate these forms.
        database = Open(Build(Sample(options).Sql(THREADING_ROWS)));
    }

    static UnitCounterParams ThreadLane(const std::string& group, const std::string& pid = "42")
    {
        // The CPU request supplies rank and time window; its meta type and thread id are replaced,
        // and the process id is added because a thread is looked up by both numbers.
        UnitCounterParams params = CpuLane("THREADING_ANALYSIS");
        params.metricGroup = group;
        params.pid = pid;
        params.threadId = "7";
        return params;
    }

    std::unique_ptr<DbTraceDataBase> database;
};

TEST_F(DbTraceThreadingCounters, ThreadStateBucketsCarryTheExactTexts)
{
    const auto widths = database->QueryThreadStateBucketWidths(MIN_TIMESTAMP, "42", "7");
    // The check must stop the test if the entry is missing, since at() below would throw.
    ASSERT_EQ(widths.count({"42", "7"}), 1U);
    // The width is read from the database instead of being written out, so the counter query has
    // to report the same value as the width query. In the bucket itself, 5000000 ns of active time
    // out of 5000000 give 100 percent and 0.005 seconds.
    const std::string width = std::to_string(widths.at({"42", "7"}));
    // The second bucket lacks the unknown time and is not returned.
    EXPECT_EQ(Query(*database, ThreadLane("")),
              (std::vector<std::string>{
                  "0 {\"Active\":100.000000,\"Sync Wait\":0.000000,\"Preemption\":0.000000,\"Unknown\":0.000000,"
                  "\"activeSeconds\":0.005000,\"syncWaitSeconds\":0.000000,\"preemptionSeconds\":0.000000,"
                  "\"unknownSeconds\":0.000000,\"bucketWidthNs\":" +
                  width + "}"}));
    // An empty metric group is the default and means the thread-state lane.
    EXPECT_EQ(Query(*database, ThreadLane("thread_state")), Query(*database, ThreadLane("")));
}

// The hits at 1000 and 1500 are summed into one point, 30 + 5 = 35, next to 10 misses: 35 / 45 is
// 77.78 percent. The reported width of 500 describes the sampling step and does not split the two
// times into separate points.
TEST_F(DbTraceThreadingCounters, LlcBucketsCarryTheExactTexts)
{
    // The LLC width is the smallest step between two LLC samples of a thread: 500.
    EXPECT_EQ(Query(*database, ThreadLane("llc_cache")),
              (std::vector<std::string>{"0 {\"hits\":35.000000,\"misses\":10.000000,\"totalAccesses\":45.000000,"
                                        "\"hitRate\":77.777778,\"missRate\":22.222222,\"bucketWidthNs\":500}"}));
}

TEST_F(DbTraceThreadingCounters, LlcRatesOfThirtyHitsAndTenMisses)
{
    // Removing the later sample leaves 30 hits and 10 misses, so the hit rate is 30 / 40 = 75
    // percent.
    Exec(database->GetDbPath(), "DELETE FROM HOST_CORE_METRIC WHERE desc_id = 16 AND ts = 1500;");
    // One LLC sample time only: the width falls back to the thread-state width.
    const auto widths = database->QueryThreadStateBucketWidths(MIN_TIMESTAMP, "42", "7");
    EXPECT_EQ(Query(*database, ThreadLane("llc_cache")),
              (std::vector<std::string>{"0 {\"hits\":30.000000,\"misses\":10.000000,\"totalAccesses\":40.000000,"
                                        "\"hitRate\":75.000000,\"missRate\":25.000000,\"bucketWidthNs\":" +
                                        std::to_string(widths.at({"42", "7"})) + "}"}));
}

TEST_F(DbTraceThreadingCounters, RefusalsAndIdsMatchedAsNumbersAndAsTexts)
{
    Vorn::Test::LogCapture log;
    std::vector<UnitCounterPoint> samples;
    // An unknown group is refused with a message. The two calls after it show that an empty
    // process id is refused for both kinds of lane.
    EXPECT_FALSE(database->QueryUnitCounter(ThreadLane("cpu"), MIN_TIMESTAMP, samples));
    EXPECT_TRUE(log.Contains("Threading counter metric group cpu is not supported."));
    EXPECT_FALSE(database->QueryUnitCounter(ThreadLane("", ""), MIN_TIMESTAMP, samples));
    EXPECT_FALSE(database->QueryUnitCounter(ThreadLane("llc_cache", ""), MIN_TIMESTAMP, samples));
    // "042" finds the rows of pid 42 but no bucket width: no samples, still true.
    EXPECT_TRUE(database->QueryUnitCounter(ThreadLane("", "042"), MIN_TIMESTAMP, samples));
    EXPECT_TRUE(samples.empty());
    // A thread without a complete bucket.
    UnitCounterParams other = ThreadLane("");
    other.threadId = "8";
    // A valid request that finds nothing returns true with no samples, unlike the refusals above,
    // so callers can tell an empty lane from an unsupported one.
    EXPECT_TRUE(database->QueryUnitCounter(other, MIN_TIMESTAMP, samples));
    EXPECT_TRUE(samples.empty());
}

}  // namespace
}  // namespace DbTraceTest
