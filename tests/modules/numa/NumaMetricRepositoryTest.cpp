// The NUMA overview's one query: a row per level with its names, unit and the aggregate of its
// samples in the range, on a profiler database registered as a rank's trace database.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/numa/NumaMetricRepository.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/numa/NumaRows.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Numa::NumaMetricRepository;
using Vorn::Module::Numa::NumaMetricRow;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Test::NumaRows;

// The largest end a caller can pass. It does not fit a signed 64-bit column value, so it exercises
// the clamp to 2^63 - 1.
constexpr uint64_t ALL_BITS = std::numeric_limits<uint64_t>::max();

// Samples from ts 100 (the origin) to 300 on levels of every kind the query tells apart.
std::string FixtureSql()
{
    // Level ids follow the order of the Level calls below, as the trailing numbers show. Inserting
    // a level in the middle shifts the ids that the tests expect.
    NumaRows rows;
    const int64_t socket = rows.Title("Socket 0", "", "socket text");
    const int64_t node = rows.Title("NUMA 0", "", "node text");
    const int64_t dram = rows.Title("DRAM Read Bandwidth", "GB/s");
    const int64_t inner = rows.Title("Inner Read Bandwidth", " gops/s ", "inner text");
    const int64_t volume = rows.Title("Volume", "GB");
    const int64_t share = rows.Title("Share", "%");
    const int64_t count = rows.Title("Count");
    // Three spellings around one title: this one and the one with "Total" in front are left out by
    // the query, while the lower-case one stays, so the exclusion depends on case.
    const int64_t external = rows.Title("External Traffic Impact", "GB/s");
    const int64_t lowerExternal = rows.Title("external traffic impact", "GB/s");
    const int64_t totalExternal = rows.Title("Total External Traffic Impact", "GB/s");
    rows.Samples(rows.Level(socket, node, dram), {{100, 1}, {200, 2}, {300, 3}});   // 1
    rows.Samples(rows.Level(socket, node, inner), {{100, 2}, {300, 4}});            // 2
    rows.Samples(rows.Level(socket, node, volume), {{100, 2}, {300, 4}});           // 3
    rows.Samples(rows.Level(socket, node, share), {{100, 10}, {200, 20}});          // 4
    rows.Samples(rows.Level(socket, node, count), {{200, 1}, {300, 3}});            // 5
    rows.Sample(rows.Level(socket, node, external), 200, 5);                        // 6: left out
    rows.Sample(rows.Level(socket, node, lowerExternal), 200, 5);                   // 7
    rows.Level(socket);                                                             // 8: no samples
    // 999 and 998 are ids that no Title call returned. A missing socket title drops the level, a
    // missing NUMA title does not.
    rows.Sample(rows.Level(999, node, dram), 200, 5);                               // 9: no socket title
    rows.Sample(rows.Level(socket, 998, dram), 200, 5);                             // 10: no NUMA title
    rows.Level(socket, 998);                                                        // 11
    rows.Level(socket, node, totalExternal);                                        // 12: left out
    rows.Level(socket, node);                                                       // 13
    return rows.Sql();
}

// Each test builds its databases in a temporary directory, registers them under a file id and
// queries them through that id, so the repository gets its database by the same lookup as a
// registered rank.
class NumaMetricRepositoryTest : public ::testing::Test {
protected:
    // The file id doubles as the file name, so one test can register several databases side by
    // side. The path is returned for tests that go on to change the file on disk.
    std::string Register(const std::string& fileId, const std::string& sql)
    {
        const std::string path = (dir.Path() / (fileId + ".db")).string();
        Vorn::Test::ProfilerDbBuilder().NumaTables().Sql(sql).Build(path);
        traces.push_back(std::make_unique<Vorn::Test::ScopedTraceDatabase>(fileId, path, DataType::DB));
        return path;
    }

    // The expected outcome is checked here with the range in the message. The check is not fatal,
    // so the rows come back after a failure too and the caller can test what was left in them.
    std::vector<NumaMetricRow> Query(const std::string& fileId, uint64_t start, uint64_t end, bool ok = true)
    {
        NumaMetricRepository repository(Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(fileId)));
        std::vector<NumaMetricRow> rows;
        EXPECT_EQ(repository.QueryMetrics(start, end, rows), ok) << start << ".." << end;
        return rows;
    }

    // Rows are looked up by level id afterwards. Two rows of one level would collapse into the
    // later one, and indexing an absent level creates a default row, so callers check the ids or
    // the count first.
    static std::map<int64_t, NumaMetricRow> ByLevel(const std::vector<NumaMetricRow>& rows)
    {
        std::map<int64_t, NumaMetricRow> levels;
        for (const auto& row : rows) {
            levels[row.levelId] = row;
        }
        return levels;
    }

    // Declared before the databases, hence destroyed after them: the registrations end while their
    // files still exist.
    Vorn::Test::TempDir dir{"pendrask-numa-repository"};
    std::vector<std::unique_ptr<Vorn::Test::ScopedTraceDatabase>> traces;
};

TEST_F(NumaMetricRepositoryTest, OneRowPerLevelWithNamesUnitsAndAggregates)
{
    Register("rank", FixtureSql());
    const auto rows = Query("rank", 0, 0);
    std::vector<int64_t> levels;
    for (const auto& row : rows) {
        levels.push_back(row.levelId);
    }
    // Compared as a list, which fixes the ascending order and rules out duplicates. Levels 6 and
    // 12 are missing for their metric title, 9 for its missing socket title.
    EXPECT_EQ(levels, (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8, 10, 11, 13}));
    auto byLevel = ByLevel(rows);

    // References into a std::map stay valid when later lookups insert, so this one can be held
    // across the checks below.
    const auto& dram = byLevel[1];
    EXPECT_EQ(dram.hierarchyDepth, 2);
    EXPECT_EQ(dram.socketName, "Socket 0");
    EXPECT_EQ(dram.numaName, "NUMA 0");
    EXPECT_EQ(dram.metricName, "DRAM Read Bandwidth");
    EXPECT_EQ(dram.description, "node text");  // its own is empty
    EXPECT_EQ(dram.measurementUnit, "GB/s");
    EXPECT_TRUE(dram.hasValue);
    EXPECT_EQ(dram.sampleCount, 3U);
    // Times are relative to the earliest sample: 100 becomes 0 and 300 becomes 200.
    EXPECT_EQ(dram.minTs, 0U);
    EXPECT_EQ(dram.maxTs, 200U);

    // Level 1 sums 1 + 2 + 3 = 6 as GB/s, and level 2 sums 2 + 4 = 6 although its unit is " gops/s
    // ". Level 3 in GB averages 2 and 4 to 3, level 4 averages 10 and 20 to 15, and level 5
    // without a unit averages 1 and 3 to 2.
    struct Aggregate {
        int64_t level;
        double value;
    };
    // Rates are summed, whatever their case and blanks; every other unit is averaged.
    for (const auto& [level, value] : std::vector<Aggregate>{{1, 6}, {2, 6}, {3, 3}, {4, 15}, {5, 2}, {7, 5}}) {
        EXPECT_DOUBLE_EQ(byLevel[level].metricValue, value) << level;
    }
    EXPECT_EQ(byLevel[2].description, "inner text");
    // Blanks are ignored when the unit is classified, but the row keeps the unit as stored.
    EXPECT_EQ(byLevel[2].measurementUnit, " gops/s ");

    // With a socket title alone the depth is 0 and that title also serves as the metric name.
    // Without samples the numbers are 0, so hasValue is what separates this row from a measured
    // zero.
    const auto& bare = byLevel[8];
    EXPECT_EQ(bare.hierarchyDepth, 0);
    EXPECT_EQ(bare.metricName, "Socket 0");
    EXPECT_EQ(bare.description, "socket text");
    EXPECT_FALSE(bare.hasValue);
    EXPECT_EQ(bare.sampleCount, 0U);
    EXPECT_EQ(bare.metricValue, 0);
    EXPECT_EQ(bare.minTs + bare.maxTs, 0U);

    // A second title without its row counts as absent.
    EXPECT_EQ(byLevel[10].hierarchyDepth, 2);
    // The third title is present, so the level stays at depth 2 with an empty NUMA name. Level 11
    // has no third title and falls back to its socket.
    EXPECT_EQ(byLevel[10].numaName, "");
    EXPECT_EQ(byLevel[11].hierarchyDepth, 0);
    EXPECT_EQ(byLevel[11].metricName, "Socket 0");
    EXPECT_EQ(byLevel[13].hierarchyDepth, 1);
    EXPECT_EQ(byLevel[13].metricName, "NUMA 0");
    EXPECT_EQ(byLevel[13].description, "node text");
}

TEST_F(NumaMetricRepositoryTest, TheRangeAppliesOnlyWhenStartIsBelowEnd)
{
    Register("rank", FixtureSql());
    struct Case {
        uint64_t start;
        uint64_t end;
        uint64_t dramSamples;  // level 1, samples at 0, 100, 200 after the origin
        uint64_t volumeSamples;  // level 3, at 0 and 200
        uint64_t dramMin;
    };
    // With 50 to 150 the DRAM samples at 0, 100 and 200 shrink to the one at 100, and the volume
    // samples at 0 and 200 both fall outside. With start 1 the sample at 0 drops out, leaving two
    // and one.
    const std::vector<Case> cases = {
        {0, 0, 3, 2, 0},
        {150, 150, 3, 2, 0},
        {300, 100, 3, 2, 0},
        {50, 150, 1, 0, 100},
        // An end past 2^63 - 1 is bound as 2^63 - 1: every later sample counts.
        {1, ALL_BITS, 2, 1, 100},
    };
    for (const auto& c : cases) {
        auto byLevel = ByLevel(Query("rank", c.start, c.end));
        // The range filters samples, not levels: the same ten rows come back even when a level has
        // nothing inside it.
        ASSERT_EQ(byLevel.size(), 10U) << c.start << ".." << c.end;
        EXPECT_EQ(byLevel[1].sampleCount, c.dramSamples) << c.start << ".." << c.end;
        EXPECT_EQ(byLevel[1].minTs, c.dramMin) << c.start << ".." << c.end;
        EXPECT_EQ(byLevel[3].sampleCount, c.volumeSamples) << c.start << ".." << c.end;
        EXPECT_EQ(byLevel[3].hasValue, c.volumeSamples != 0) << c.start << ".." << c.end;
    }
}

TEST_F(NumaMetricRepositoryTest, FailuresAndEmptySamples)
{
    NumaRows levelsOnly;
    levelsOnly.Level(levelsOnly.Title("Socket 0"));
    // The 1 is the id of the "Socket 0" title added just above, so both levels hang under the same
    // socket.
    levelsOnly.Level(1, levelsOnly.Title("NUMA 0"));
    Register("empty", levelsOnly.Sql());
    const auto rows = Query("empty", 0, 0);
    ASSERT_EQ(rows.size(), 2U);
    for (const auto& row : rows) {
        EXPECT_FALSE(row.hasValue);
        EXPECT_EQ(row.sampleCount, 0U);
    }

    Vorn::Test::LogCapture log;
    std::vector<NumaMetricRow> none;
    // A missing database is reported as a failure with a log line instead of being dereferenced.
    EXPECT_FALSE(NumaMetricRepository(nullptr).QueryMetrics(0, 0, none));
    EXPECT_TRUE(log.Contains("NumaMetricRepository: database is null"));

    NumaRows many;
    const int64_t level = many.Level(many.Title("Socket 0", "GB/s"));
    // Enough samples to spread the file over many pages, so the last page lies far from the schema
    // at its start and the damage shows up while rows are read.
    for (int64_t ts = 0; ts < 4000; ++ts) {
        many.Sample(level, ts, 1);
    }
    const std::string damaged = Register("damaged", many.Sql());
    // Damaged after registration, so the database is opened on an intact file and the query is
    // what meets the broken page.
    Vorn::Test::GarbleLastPage(damaged);
    log.Clear();
    // A failed read leaves no partial rows behind, although earlier pages may have been readable.
    EXPECT_TRUE(Query("damaged", 0, 0, false).empty());
    EXPECT_TRUE(log.Contains("NumaMetricRepository - reading rows failed: "));
}

}  // namespace
