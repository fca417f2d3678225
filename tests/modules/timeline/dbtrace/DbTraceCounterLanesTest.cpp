// Counter lanes of a profiler database rank: device metrics under "NPU Metrics", host metrics
// under "CPU Metrics", and the lanes and bucket widths of threading analysis.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/PythonUtil.h"
#include "tests/modules/timeline/dbtrace/DbTraceLaneSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerLaneFixture.h"

namespace DbTraceTest {
namespace {

using Vorn::LogLevel;
using Vorn::Test::LogCapture;
using Vorn::Test::ProfilerLaneFixture;
using BucketWidthMap = DbTraceDataBase::BucketWidthMap;

using DbTraceCounterLanesTest = DbTraceFixture;

// The list serves twice in the test without metric tables: as the tables left out of the schema
// and, through its size of 16, as the expected number of warnings. A device metric type added to
// the metadata query needs its table here too, or the count no longer matches.
const std::vector<std::string> DEVICE_METRIC_TABLES{
    "HBM", "LLC", "SAMPLE_PMU_TIMELINE", "QOS", "SIO", "UB", "NIC", "ROCE", "NETDEV_STATS", "PCIE", "PLOVEX",
    "AICORE_FREQ", "ACC_PMU", "DDR", "SOC_BANDWIDTH_LEVEL", "NPU_MEM"};

// The thread-state samples of one bucket: four metrics adding up to `duration`.
std::string Bucket(int threadRow, uint64_t ts, int duration)
{
    // Metric 2 takes what the three fixed samples of 1 leave over, so Bucket(1, 0, 5) gives the
    // values 2, 1, 1, 1. A duration below 3 would make metric 2 negative. The text has no comma at
    // either end, so callers join buckets with ", " themselves. The duration is an int in
    // nanoseconds, which holds the 30 ms used below but not much more than 2 seconds.
    const std::string prefix = "(" + std::to_string(threadRow) + ", ";
    const std::string at = ", " + std::to_string(ts) + ", ";
    return prefix + "2" + at + std::to_string(duration - 3) + "), " + prefix + "3" + at + "1), " + prefix + "4" + at +
           "1), " + prefix + "5" + at + "1)";
}

TEST_F(DbTraceCounterLanesTest, DeviceGroupsListTheTracksOfTheRanksDevice)
{
    auto database = Open(Build(ProfilerLaneFixture::Sample()));
    ASSERT_NE(database, nullptr);
    UnitTrackList device1;
    EXPECT_TRUE(database->QueryDeviceCounterMetadata("1", device1));
    EXPECT_EQ(RenderLanes(device1),
              "label|__npu_metrics__|NPU Metrics|||NPU_METRICS|0|\n"
              "  label|HBM|HBM|||HBM|0|\n"
              "    counter|HBM||HBM 2 read/Bandwidth|HBM 2 read/Bandwidth|HBM|0|Bandwidth(Byte/s)\n");
    // A device without any tracks is not an error: the query returns true and adds nothing, not
    // even the "NPU Metrics" root.
    UnitTrackList device9;
    EXPECT_TRUE(database->QueryDeviceCounterMetadata("9", device9));
    EXPECT_TRUE(device9.empty());
}

TEST_F(DbTraceCounterLanesTest, WithoutMetricTablesThereIsNoNpuLabelAndOneWarningPerMetaType)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables.insert(DEVICE_METRIC_TABLES.begin(), DEVICE_METRIC_TABLES.end());
    auto database = Open(Build(ProfilerDbBuilder().Schema(options).SampleRows()));
    ASSERT_NE(database, nullptr);
    // The capture starts once the database is open, because the loop below demands that every
    // captured record be a warning and the count must come from the metadata query alone.
    LogCapture log;
    UnitTrackList lanes;
    EXPECT_TRUE(database->QueryDeviceCounterMetadata("0", lanes));
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(log.Count("Query counter metadata failed, table "), DEVICE_METRIC_TABLES.size());
    EXPECT_TRUE(log.Contains("Query counter metadata failed, table SOC_BANDWIDTH_LEVEL Not Exist."));
    // A missing metric table is tolerated, so it may be logged as a warning but not as an error,
    // and the query above still returns true.
    for (const auto& record : log.Records()) {
        EXPECT_EQ(record.level, LogLevel::WARN) << record.message;
    }
}

TEST_F(DbTraceCounterLanesTest, TheDieIdNamesTheAiCoreFrequencyTracks)
{
    struct Case {
        std::string name;
        std::string sql;
        std::string tracks;
    };
    // The empty SQL of the first case leaves the sample as it is, with two dies. A NULL die id and
    // a missing dieId column must both end in one track without a die suffix, so databases lacking
    // the column stay readable.
    const std::vector<Case> cases{
        {"dies", "", "AI Core Freq Die 0,AI Core Freq Die 1"},
        {"no-die", "UPDATE AICORE_FREQ SET dieId = NULL;", "AI Core Freq"},
        {"no-die-column", "ALTER TABLE AICORE_FREQ DROP COLUMN dieId;", "AI Core Freq"},
    };
    for (const Case& test : cases) {
        auto database = Open(Build(ProfilerLaneFixture::Sample().Sql(test.sql), test.name));
        ASSERT_NE(database, nullptr) << test.name;
        UnitTrackList lanes;
        EXPECT_TRUE(database->QueryDeviceCounterMetadata("0", lanes)) << test.name;
        ASSERT_EQ(lanes.size(), 1U) << test.name;
        const auto& groups = lanes[0]->children;
        // The check has to stop the test here, since back() on an empty vector is undefined.
        // Taking the last group relies on AI Core Freq being listed after the other device groups.
        ASSERT_FALSE(groups.empty()) << test.name;
        std::string tracks;
        for (const auto& track : groups.back()->children) {
            tracks += (tracks.empty() ? "" : ",") + track->threadName;
        }
        EXPECT_EQ(groups.back()->processName, "AI Core Freq") << test.name;
        EXPECT_EQ(tracks, test.tracks) << test.name;
    }
}

TEST_F(DbTraceCounterLanesTest, AFailingDeviceGroupStopsTheListButKeepsTheGroupsBeforeIt)
{
    // LLC loses a column its track names need; HBM (listed first) is done by then.
    auto database = Open(Build(ProfilerLaneFixture::Sample().Sql("ALTER TABLE LLC DROP COLUMN llcId;")));
    ASSERT_NE(database, nullptr);
    LogCapture log;
    UnitTrackList lanes;
    // Unlike a missing table, a table that exists but cannot be queried makes the whole call
    // return false. The lanes gathered so far stay in the output, so a caller that gets false may
    // still hold a partial tree.
    EXPECT_FALSE(database->QueryDeviceCounterMetadata("0", lanes));
    ASSERT_EQ(lanes.size(), 1U);
    ASSERT_EQ(lanes[0]->children.size(), 1U);
    EXPECT_EQ(lanes[0]->children[0]->processName, "HBM");
    // One message means that the query gave up at LLC. The text with "!" is the one for a failed
    // statement; a missing table is reported with ", table ... Not Exist." instead.
    EXPECT_EQ(log.Count("Query counter metadata failed!."), 1U);
}

TEST_F(DbTraceCounterLanesTest, AMissingHostTableCostsOnlyItsGroup)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.omittedTables = {"CPU_USAGE"};
    // The two inserts give the remaining host groups something to show: the frequency row for cpu
    // 3 becomes the track "CPU 3", and the memory row yields the single "Memory Usage" track.
    auto database = Open(Build(ProfilerDbBuilder().Schema(options).SampleRows().Sql(
        "INSERT INTO HOST_MEM_USAGE(timestampNs, usage) VALUES (1, 2); INSERT INTO CPU_FREQ VALUES (1, 3, 2000);")));
    ASSERT_NE(database, nullptr);
    LogCapture log;
    UnitTrackList lanes;
    database->QueryHostCounterMetadata("0", lanes);
    // Host groups are independent of each other: the failure for CPU_USAGE leaves the two other
    // groups in place, whereas a failing device group ends its list.
    EXPECT_EQ(RenderLanes(lanes),
              "label|__cpu_metrics__|CPU Metrics|||CPU_METRICS|0|\n"
              "  label|CPU Freq|CPU Freq|||CPU_FREQ|0|\n"
              "    counter|CPU Freq|CPU Freq|CPU 3|CPU 3|CPU_FREQ|0|Frequency(KHz)\n"
              "  label|Memory Usage|Memory Usage|||HOST_MEM_USAGE|0|\n"
              "    counter|Memory Usage|Memory Usage|Memory Usage|Memory Usage|HOST_MEM_USAGE|0|Usage(%)\n");
    // This is counted before the second query below, which meets the same missing table while the
    // capture is still alive.
    EXPECT_EQ(log.Count("Failed to query host counter metadata. metaType is CPU_USAGE"), 1U);

    // An existing "CPU Metrics" root takes the groups.
    UnitTrackList again;
    again.push_back(Vorn::Module::FullDb::MakeCpuMetricsLabel("0"));
    database->QueryHostCounterMetadata("0", again);
    // One root with two children shows that the groups were appended to the label already present
    // and that no second "CPU Metrics" root was added beside it.
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0]->children.size(), 2U);
}

// ---- Threading analysis ----

class DbTraceThreadingLanesTest : public DbTraceFixture {
protected:
    // Host-core tables only (thread rows 1 and 2 of pid 42), with the given metric samples.
    std::unique_ptr<DbTraceDataBase> OpenThreading(const std::string& metrics, const std::string& extraSql = "")
    {
        ProfilerDbBuilder::SchemaOptions options;
        options.hostCoreDescTable = "HOST_CORE_METRIC_DESC";
        // Leaving out the task, API and communication tables makes the lanes come from the
        // host-core tables alone, so the rendered trees below hold nothing but threading lanes.
        options.omittedTables = {"TASK", "VRAX_API", "PYTORCH_API", "COMMUNICATION_OP", "DPU_TASK"};
        // The order matters. HostCoreRows brings processes, threads and metric descriptions, the
        // DELETE then clears any metric samples so that the test's own are the sole ones, and
        // extraSql runs last so that it can alter all of these rows. With no metrics the INSERT is
        // dropped, because VALUES followed by nothing is a syntax error.
        const std::string sql =
            ProfilerLaneFixture::HostCoreRows(options.hostCoreDescTable) + "DELETE FROM HOST_CORE_METRIC;" +
            (metrics.empty() ? "" : "INSERT INTO HOST_CORE_METRIC(tid_id, desc_id, ts, value) VALUES " + metrics + ";") +
            extraSql;
        return Open(Build(ProfilerDbBuilder().Schema(options).SampleRows().Sql(sql), "threads" + std::to_string(++built)));
    }

    // Gives each database of a test its own name, "threads1", "threads2" and so on, since some
    // tests keep two of them open at once.
    int built = 0;
};

TEST_F(DbTraceThreadingLanesTest, TheBucketWidthIsTheSmallerOfTheSmallestGapAndTheMedianDuration)
{
    const uint64_t ms = 1000000;
    // Thread row 1 has starts at 0, 10, 30 and 40 ms, so its smallest gap is 10 ms. Its durations
    // are 5, 7, 9 and 11 ns; with an even count the upper of the two middle values is the median,
    // 9 and not the average 8.
    auto database = OpenThreading(Bucket(1, 0, 5) + ", " + Bucket(1, 10 * ms, 7) + ", " + Bucket(1, 30 * ms, 9) +
                                  ", " + Bucket(1, 40 * ms, 11) +
                                  // thread row 2: one complete bucket, then one without "Unknown Time"
                                  ", " + Bucket(2, 0, 25 * ms) + ", (2, 2, 50000000, 4), (2, 3, 50000000, 4)");
    ASSERT_NE(database, nullptr);
    const BucketWidthMap all = database->QueryThreadStateBucketWidths(0, "", "");
    // Thread 7: median 9 < gap 10 ms. Thread 8: one complete bucket, and its gap (50 ms) is
    // larger than its duration.
    EXPECT_EQ(all, (BucketWidthMap{{{"42", "7"}, 9}, {{"42", "8"}, 25 * ms}}));
    // Empty process and thread ids mean no filter, as in the call above. With both given, the map
    // holds just that thread, with the same width as in the unfiltered result.
    EXPECT_EQ(database->QueryThreadStateBucketWidths(0, "42", "8"), (BucketWidthMap{{{"42", "8"}, 25 * ms}}));
    EXPECT_TRUE(database->QueryThreadStateBucketWidths(0, "43", "").empty());

    // A gap smaller than the median wins.
    auto close = OpenThreading(Bucket(1, 0, 30 * ms) + ", " + Bucket(1, 20 * ms, 30 * ms));
    ASSERT_NE(close, nullptr);
    // Both buckets last 30 ms but start 20 ms apart, so the width is min(20 ms, 30 ms) = 20 ms.
    // Taking the duration would make neighbouring buckets overlap.
    EXPECT_EQ(close->QueryThreadStateBucketWidths(0, "", ""), (BucketWidthMap{{{"42", "7"}, 20 * ms}}));
}

TEST_F(DbTraceThreadingLanesTest, BucketsWithoutAllFourMetricsOrWithBadValuesAreNotComplete)
{
    // Each case holds a single bucket, so an empty map proves that this bucket was rejected. One
    // negative or NULL value spoils the bucket even when the other values are good: 5 - 1 + 1 + 1
    // is still 6. The sum counts as well: four zeros, or 0.25 + 0.25 = 0.5, are too little.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"three-metrics", "(1, 2, 0, 5), (1, 3, 0, 1), (1, 4, 0, 1)"},
        {"negative", "(1, 2, 0, 5), (1, 3, 0, -1), (1, 4, 0, 1), (1, 5, 0, 1)"},
        {"null-value", "(1, 2, 0, 5), (1, 3, 0, NULL), (1, 4, 0, 1), (1, 5, 0, 1)"},
        {"zero", "(1, 2, 0, 0), (1, 3, 0, 0), (1, 4, 0, 0), (1, 5, 0, 0)"},
        {"below-one", "(1, 2, 0, 0.25), (1, 3, 0, 0.25), (1, 4, 0, 0), (1, 5, 0, 0)"},
    };
    for (const auto& [name, metrics] : cases) {
        auto database = OpenThreading(metrics);
        ASSERT_NE(database, nullptr) << name;
        EXPECT_TRUE(database->QueryThreadStateBucketWidths(0, "", "").empty()) << name;
    }
}

TEST_F(DbTraceThreadingLanesTest, AThreadWithoutCompleteBucketsKeepsItsLlcLane)
{
    // Thread row 1: LLC samples only (steps of 300 and 500). Thread row 2: nothing.
    auto database = OpenThreading("(1, 6, 1000, 1), (1, 7, 1000, 2), (1, 6, 1300, 1), (1, 6, 1800, 1)");
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->HasLlcMetrics());
    // The samples at 1000, 1300 and 1800 give steps of 300 and 500, and the smaller wins. Metrics
    // 6 and 7 share the time 1000, which must not count as a step of 0.
    EXPECT_EQ(database->QueryLlcBucketWidth(), 300U);
    UnitTrackList lanes;
    EXPECT_TRUE(database->QueryThreadingAnalysisMetadata("0", lanes));
    // The thread gets its LLC lane without a "Thread State" lane beside it. Thread 8 and process
    // 43 have no samples and therefore do not appear.
    EXPECT_EQ(RenderLanes(lanes),
              "process|42|python|||THREADING_ANALYSIS|0|\n"
              "  thread|42|python|7|main|THREADING_ANALYSIS|0|\n"
              "    counter|42|python|7|LLC Cache|THREADING_ANALYSIS|0|LLC Hits,LLC Misses\n");
    ASSERT_EQ(lanes.size(), 1U);
    const auto& llc = *lanes[0]->children[0]->children[0];
    EXPECT_EQ(llc.metricGroup, "llc_cache");
    EXPECT_EQ(llc.bucketWidthNs, 300U);

    // One LLC sample per thread: no step, so the LLC lane takes the thread-state width (0 here).
    auto single = OpenThreading("(1, 6, 1000, 1)");
    ASSERT_NE(single, nullptr);
    // Zero stands for "no width", as a single sample time has no step to measure.
    EXPECT_EQ(single->QueryLlcBucketWidth(), 0U);
    UnitTrackList one;
    EXPECT_TRUE(single->QueryThreadingAnalysisMetadata("0", one));
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0]->children[0]->children[0]->bucketWidthNs, 0U);
}

TEST_F(DbTraceThreadingLanesTest, NamesDefaultToProcessAndThreadNumbersAndEmptyProcessesGo)
{
    // Thread row 3 is created by the extra SQL and belongs to process row 2, which is pid 43. An
    // empty process name and a NULL thread name both have to trigger the numbered default.
    auto database = OpenThreading(Bucket(1, 0, 6) + ", " + Bucket(3, 0, 4),
                                  "UPDATE HOST_CORE_PROCESS SET name = '' WHERE id = 1;"
                                  "INSERT INTO HOST_CORE_THREAD(id, tid, name, process_id) VALUES (3, 11, NULL, 2);");
    ASSERT_NE(database, nullptr);
    // LLC metrics are described but no thread has samples of them: no LLC lane.
    EXPECT_TRUE(database->HasLlcMetrics());
    EXPECT_EQ(database->QueryLlcBucketWidth(), 0U);
    UnitTrackList lanes;
    EXPECT_TRUE(database->QueryThreadingAnalysisMetadata("c", lanes));
    // The default "Process 42" is carried down into the thread and counter lanes as well. Thread 8
    // of pid 42 has no samples and is left out.
    EXPECT_EQ(RenderLanes(lanes),
              "process|42|Process 42|||THREADING_ANALYSIS|0|\n"
              "  thread|42|Process 42|7|main|THREADING_ANALYSIS|0|\n"
              "    counter|42|Process 42|7|Thread State|THREADING_ANALYSIS|0|Active,Sync Wait,Preemption,Unknown\n"
              "process|43|worker|||THREADING_ANALYSIS|0|\n"
              "  thread|43|worker|11|Thread 11|THREADING_ANALYSIS|0|\n"
              "    counter|43|worker|11|Thread State|THREADING_ANALYSIS|0|Active,Sync Wait,Preemption,Unknown\n");
}

TEST_F(DbTraceThreadingLanesTest, CounterLanesMoveToTheHostLaneOfTheirGlobalTidOnlyWhenTheTableHasOne)
{
    const std::string metrics = Bucket(1, 0, 6) + ", " + Bucket(2, 0, 4);
    // Both spellings of the column have to work. The sample already uses global_tid and needs no
    // change for it, while the empty string stands for a table without the column.
    for (const char* column : {"global_tid", "globalTid", ""}) {
        const std::string rename =
            std::string(column).empty() ? "ALTER TABLE HOST_CORE_THREAD DROP COLUMN global_tid;"
            : std::string(column) == "global_tid"
                ? ""
                : "ALTER TABLE HOST_CORE_THREAD RENAME COLUMN global_tid TO globalTid;";
        auto database = OpenThreading(metrics, rename);
        ASSERT_NE(database, nullptr) << column;
        UnitTrackList lanes;
        // The host lane of pid 42 tid 8 (global tid 180388626440).
        lanes.push_back(Vorn::Module::FullDb::MakeUnitTrack("process", "0", "180388626440", "Process 42", "PROCESS"));
        // The id is 42 * 4294967296 + 8, the pid in the upper 32 bits and the tid in the lower
        // ones, so it has to change together with the pid or tid of the sample rows.
        auto host = Vorn::Module::FullDb::MakeUnitTrack("process", "0", "180388626440", "Thread 8", "VRAX_API");
        host->threadId = "8";
        // Ownership moves into the tree and host must not be used after this, which is why the
        // checks below reach the lane through lanes[0].
        lanes[0]->children.push_back(std::move(host));
        EXPECT_TRUE(database->QueryThreadingAnalysisMetadata("0", lanes)) << column;
        const bool moved = !std::string(column).empty();
        // When the ids match, thread 8's counter lane hangs under the host thread and thread 8
        // leaves the threading process, where thread 7 remains because no host lane has its id.
        // Without the column nothing can be matched, and both threads stay in the second root.
        EXPECT_EQ(lanes[0]->children[0]->children.size(), moved ? 1U : 0U) << column;
        ASSERT_EQ(lanes.size(), 2U) << column;
        EXPECT_EQ(lanes[1]->children.size(), moved ? 1U : 2U) << column;
    }
}

TEST_F(DbTraceThreadingLanesTest, TheGeneratorsFileGivesEveryThreadItsCounterLanes)
{
    const std::string path = PathOf("generated");
    // The script must succeed before the file can be opened, so a machine without a working Python
    // fails here.
    ASSERT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_threading_db.py",
                                              {"--metric-rows", "2000", "--threads", "4", "--out", path}),
              0);
    auto database = Open(path);
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->IsThreadingAnalysisDb());
    UnitTrackList lanes;
    EXPECT_TRUE(database->QueryUnitMetadata("0", lanes));
    ASSERT_EQ(lanes.size(), 1U);
    ASSERT_EQ(lanes[0]->children.size(), 4U);
    // Buckets every 10 ms, LLC samples every 5 ms on threads 2000 and 2002.
    for (size_t thread = 0; thread < 4; ++thread) {
        const auto& counters = lanes[0]->children[thread]->children;
        // Even indexes are the threads with LLC samples. They have the thread-state lane first and
        // the LLC lane second; the assertion guards the access to counters[1] below.
        ASSERT_EQ(counters.size(), thread % 2 == 0 ? 2U : 1U) << thread;
        EXPECT_EQ(counters[0]->bucketWidthNs, 10000000U) << thread;
        if (thread % 2 == 0) {
            EXPECT_EQ(counters[1]->bucketWidthNs, 5000000U) << thread;
        }
    }
}

}  // namespace
}  // namespace DbTraceTest
