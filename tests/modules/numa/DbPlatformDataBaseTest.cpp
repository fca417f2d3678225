// The platform database over a profiler file's NUMA tables: the reads of the project import,
// the counter points of "unit/counter", the platform file ids and the probes for the tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/modules/numa/NumaRows.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

using Vorn::Module::FullDb::DbPlatformDataBase;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Protocol::UnitCounterParams;
using Vorn::Protocol::UnitCounterPoint;
using Vorn::Test::LogCapture;
using Vorn::Test::NumaRows;
using Vorn::Test::ProfilerDbBuilder;
using Vorn::Test::TempDir;
namespace Platform = Vorn::Module::Platform;
namespace Numa = Vorn::Module::Numa;

// As an end bound this value overflows once a positive time origin is added: with origin 10 the
// sum wraps round to 9. ALL_BITS - 10 is the largest end that still fits.
constexpr uint64_t ALL_BITS = std::numeric_limits<uint64_t>::max();

// Levels of one socket's NUMA node: 1 DRAM read in GB/s (5, 5, 7, 7, 5 from ts 100 on, every
// 10), 2 a unit holding a quote and a backslash, 3 a metric without unit, 4 the socket alone
// (no samples); one sample of level 99, which has no level row.
struct PlatformFixture {
    // The tests name rows by number, relying on ids handed out from 1 in call order: titles 1 to 5
    // and levels 1 to 4. A Title or Level call put in between shifts the ids that the expectations
    // spell out.
    NumaRows rows;
    PlatformFixture()
    {
        const int64_t socket = rows.Title("Socket 0");
        const int64_t node = rows.Title("NUMA 0");
        const int64_t dram = rows.Title("DRAM Read Bandwidth", "GB/s", "read from DRAM");
        const int64_t quoted = rows.Title("Odd", R"(G"B\s)");
        const int64_t plain = rows.Title("Plain");
        // The repeated values matter: 5, 5, 7, 7, 5 has to shrink to three counter points. Time
        // 100 is the smallest in the table and so the origin for the other levels too, which puts
        // level 2's sample at 150 at relative time 50.
        rows.Samples(rows.Level(socket, node, dram), {{100, 5}, {110, 5}, {120, 7}, {130, 7}, {140, 5}});
        rows.Sample(rows.Level(socket, node, quoted), 150, 1.5);
        rows.Sample(rows.Level(socket, node, plain), 160, 2);
        // Level 4 has a scaling row but no samples, so its maximum can only come from the scaling
        // table.
        rows.Scaling(rows.Level(socket), 10);
        // Without a level row the import read drops this sample, while the unit counter still
        // finds it by its level id.
        rows.Sample(99, 170, 9);
    }
};

// The tables are created before the SQL runs, so the SQL may insert rows but must not touch a
// table named in `omitted`.
std::string BuildDb(const TempDir& dir, const std::string& name, const std::string& sql,
                    const std::set<std::string>& omitted = {})
{
    const std::string path = (dir.Path() / name).string();
    ProfilerDbBuilder().NumaTables(omitted).Sql(sql).Build(path);
    return path;
}

// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. A failed open is therefore recorded and the test goes on with the
// unopened database.
std::unique_ptr<DbPlatformDataBase> OpenPlatform(const std::string& path)
{
    auto database = std::make_unique<DbPlatformDataBase>(std::make_shared<std::recursive_mutex>());
    EXPECT_TRUE(database->OpenDb(path, false)) << path;
    return database;
}

// The thread id is the level id as text. Leaving both times at 0 gives equal bounds, which read
// the level's whole time span.
UnitCounterParams Counter(const std::string& threadId, int64_t startTime = 0, int64_t endTime = 0)
{
    UnitCounterParams params;
    params.rankId = "rank#platform";
    params.threadName = "metric";
    params.threadId = threadId;
    params.startTime = startTime;
    params.endTime = endTime;
    return params;
}

// Joins the points into one text, so a failed comparison shows the whole series. The separator
// follows the last point as well, hence the trailing space in the expected strings; no points give
// an empty text.
std::string Points(const std::vector<UnitCounterPoint>& points)
{
    std::string text;
    for (const auto& point : points) {
        text += std::to_string(point.timestamp) + " " + point.value + "; ";
    }
    return text;
}

TEST(DbPlatformDataBase, ImportReadsDeliverLevelsTitlesScalingAndSamplesOfKnownLevels)
{
    TempDir dir("pendrask-platform");
    const auto database = OpenPlatform(BuildDb(dir, "p.db", PlatformFixture().rows.Sql()));
    std::map<int64_t, Platform::PlatformLevel> levels;
    std::map<int64_t, Platform::PlatformTitle> titles;
    std::map<int64_t, double> maxima;
    std::vector<Platform::PlatformMetricValue> values;
    ASSERT_TRUE(database->QueryLevelsHierarchy(levels));
    ASSERT_TRUE(database->QueryMetricDefinitions(titles));
    ASSERT_TRUE(database->QueryScalingValuesData(maxima));
    ASSERT_TRUE(database->QueryMetricValues(values));

    ASSERT_EQ(levels.size(), 4U);
    EXPECT_EQ(levels[1].title0Id, 1);
    EXPECT_EQ(levels[1].title1Id, 2);
    EXPECT_EQ(levels[1].title2Id, 3);
    // A title a level does not have is read as 0, which cannot be mistaken for a real title here
    // because those ids start at 1.
    EXPECT_EQ(levels[4].title1Id, 0);
    ASSERT_EQ(titles.size(), 5U);
    EXPECT_EQ(titles[3].name, "DRAM Read Bandwidth");
    EXPECT_EQ(titles[3].description, "read from DRAM");
    EXPECT_EQ(titles[3].measurementUnit, "GB/s");
    EXPECT_EQ(maxima, (std::map<int64_t, double>{{4, 10.0}}));
    // Level 99's sample is left out; the rest come in time order with their socket title.
    ASSERT_EQ(values.size(), 7U);
    // Strictly rising times hold because the seven kept samples, 100 to 160, share no timestamp.
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_LT(values[i - 1].ts, values[i].ts);
    }
    // The last value is level 3's sample at 160; had level 99's at 170 been kept, it would stand
    // here instead.
    EXPECT_EQ(values.back().levelId, 3);
    EXPECT_EQ(values.back().title0Id, 1);
    // Repeated reads add to the outputs, a repeated key overwrites.
    ASSERT_TRUE(database->QueryLevelsHierarchy(levels));
    EXPECT_EQ(levels.size(), 4U);
}

TEST(DbPlatformDataBase, UnitCounterSendsEachChangeOfValueRelativeToTheOrigin)
{
    TempDir dir("pendrask-platform");
    const auto database = OpenPlatform(BuildDb(dir, "p.db", PlatformFixture().rows.Sql()));
    struct Case {
        UnitCounterParams params;
        // The expected return value. An empty id or one without a level row still succeeds; an id
        // that cannot be read as a number fails.
        bool ok;
        std::string points;
        // Text the log has to contain. Empty means the log is not looked at, not that it has to
        // stay silent.
        std::string log;
    };
    // A point is sent where the value differs from the sample before: 100, 120 and 140, which
    // become 0, 20 and 40 after subtracting the origin 100. The "/s" stays in the unit here,
    // unlike in the overview's metric items.
    const std::string dramRun = R"(0 {"GB/s":5.000000}; 20 {"GB/s":7.000000}; 40 {"GB/s":5.000000}; )";
    // Leading blanks, one plus sign and trailing letters are accepted around the number. A sign
    // without digits, two signs, or a number too large for 64 bits is refused. An end before the
    // start, as in 50 to 10, is an empty range and not an error.
    const std::vector<Case> cases = {
        {Counter("1"), true, dramRun, ""},
        {Counter(" +1"), true, dramRun, ""},
        {Counter("1abc"), true, dramRun, ""},
        // The range is relative to the origin 100 and applied in SQL: samples 120 and 130.
        {Counter("1", 15, 35), true, R"(20 {"GB/s":7.000000}; )", ""},
        {Counter("1", 50, 10), true, "", ""},
        {Counter("2"), true, R"(50 {"G\"B\\s":1.500000}; )", ""},
        {Counter("3"), true, R"(60 {"Value":2.000000}; )", ""},
        // A sample without level row still belongs to its level id; it has no unit.
        {Counter("99"), true, R"(70 {"Value":9.000000}; )",
         "DbPlatformDataBase::QueryUnitCounter - QueryMeasurementUnit failed"},
        {Counter(""), true, "", "DbPlatformDataBase::QueryUnitCounter - QueryMeasurementUnit failed"},
        {Counter("'; --"), false, "", "DbPlatformDataBase::QueryUnitCounter - invalid threadId, treating as ALL: '; --"},
        {Counter("-"), false, "", "invalid threadId"},
        {Counter("+-1"), false, "", "invalid threadId"},
        {Counter("99999999999999999999"), false, "", "invalid threadId"},
    };
    for (const auto& c : cases) {
        // A capture and a point list for each case keep an earlier case's message or points from
        // satisfying this one.
        LogCapture log;
        std::vector<UnitCounterPoint> points;
        EXPECT_EQ(database->QueryUnitCounter(c.params, 0, points), c.ok) << c.params.threadId;
        EXPECT_EQ(Points(points), c.points) << c.params.threadId;
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(c.log)) << c.params.threadId;
        }
    }
}

TEST(DbPlatformDataBase, TimeOriginEdges)
{
    TempDir dir("pendrask-platform");
    struct Case {
        std::string name;
        std::vector<std::pair<int64_t, double>> samples;
        int64_t origin;
        std::string points;
    };
    // In the positive case both samples hold 1, so the one at 70 adds no point; the one at 40 is
    // the origin itself and lands at 0.
    const std::vector<Case> cases = {
        {"empty", {}, 0, ""},
        // A negative smallest time gives the origin 0, and a sample before 0 sits at 0.
        {"negative", {{-5, 1}, {10, 2}}, 0, R"(0 {"GB/s":1.000000}; 10 {"GB/s":2.000000}; )"},
        {"positive", {{40, 1}, {70, 1}}, 40, R"(0 {"GB/s":1.000000}; )"},
    };
    for (const auto& c : cases) {
        NumaRows rows;
        // The first level of a fresh NumaRows has id 1, which is what Counter("1") asks for below.
        // The level consists of the socket title alone, so the unit has to come from that title.
        const int64_t level = rows.Level(rows.Title("Socket 0", "GB/s"));
        rows.Samples(level, c.samples);
        const auto database = OpenPlatform(BuildDb(dir, c.name + ".db", rows.Sql()));
        // Starting at -1 shows that the 0 expected for an empty table was written by the query and
        // not left over.
        int64_t origin = -1;
        ASSERT_TRUE(database->QueryMetricTimeOrigin(origin)) << c.name;
        EXPECT_EQ(origin, c.origin) << c.name;
        std::vector<UnitCounterPoint> points;
        EXPECT_TRUE(database->QueryUnitCounter(Counter("1"), 0, points)) << c.name;
        EXPECT_EQ(Points(points), c.points) << c.name;
    }
}

TEST(DbPlatformDataBase, TimeOriginIsReadOnceAndARangeBeyondItFails)
{
    TempDir dir("pendrask-platform");
    NumaRows rows;
    const int64_t level = rows.Level(rows.Title("Socket 0", "GB/s"));
    rows.Samples(level, {{10, 1}, {20, 2}});
    const std::string path = BuildDb(dir, "p.db", rows.Sql());
    const auto database = OpenPlatform(path);
    int64_t origin = 0;
    ASSERT_TRUE(database->QueryMetricTimeOrigin(origin));
    EXPECT_EQ(origin, 10);
    // Adds a sample earlier than the origin while the database is open. The origin stays 10, so
    // times already given out relative to it keep their meaning.
    Vorn::Test::WriteSqlDatabase(path, "INSERT INTO NUMA_METRICS VALUES (1, 1, 3);");
    ASSERT_TRUE(database->QueryMetricTimeOrigin(origin));
    EXPECT_EQ(origin, 10);

    // Both ends overflow when the origin 10 is added. The first pair also has equal bounds, which
    // would otherwise read the whole level, so the overflow check has to apply to that case too.
    for (const auto& [start, end] : {std::pair{ALL_BITS, ALL_BITS}, std::pair{uint64_t{0}, ALL_BITS}}) {
        LogCapture log;
        std::vector<Platform::PlatformCounterSample> samples;
        EXPECT_FALSE(database->QueryPlatformCounterData(level, start, end, samples));
        EXPECT_TRUE(samples.empty());
        EXPECT_TRUE(log.Contains("QueryPlatformCounterData - time range overflows timestamp origin"));
    }
    // Equal bounds read every sample of the level, the one added later included.
    std::vector<Platform::PlatformCounterSample> samples;
    // With equal bounds no time filter applies: the added sample lies before the origin and is
    // still returned.
    ASSERT_TRUE(database->QueryPlatformCounterData(level, 7, 7, samples));
    EXPECT_EQ(samples.size(), 3U);
    // An end past 2^63 - 1 - origin is bound as 2^63 - 1 and still reads to the end.
    samples.clear();
    // The start 5 becomes 15, which leaves out the sample at 10 and the earlier one. The end
    // becomes 2^64 - 1, which fits the unsigned type but not SQLite's signed integers.
    ASSERT_TRUE(database->QueryPlatformCounterData(level, 5, ALL_BITS - 10, samples));
    ASSERT_EQ(samples.size(), 1U);
    // Samples carry their stored time, 20 and not 10; the origin is subtracted for the unit
    // counter's points.
    EXPECT_EQ(samples.front().ts, 20);
}

TEST(DbPlatformDataBase, AReadThatEndsInAnSqliteErrorFails)
{
    TempDir dir("pendrask-platform");
    NumaRows rows;
    const int64_t level = rows.Level(rows.Title("Socket 0", "GB/s"));
    // Enough rows to spread the table over several pages of the default size, so that a read can
    // deliver rows before it meets the damaged page.
    for (int64_t ts = 0; ts < 4000; ++ts) {
        rows.Sample(level, ts, static_cast<double>(ts % 7));
    }
    const std::string path = BuildDb(dir, "damaged.db", rows.Sql());
    // The samples were written last: the last page is a leaf of NUMA_METRICS.
    Vorn::Test::GarbleLastPage(path);
    const auto database = OpenPlatform(path);
    std::map<int64_t, Platform::PlatformLevel> levels;
    // The damage shows up when its page is read: opening the file and reading another table still
    // work.
    EXPECT_TRUE(database->QueryLevelsHierarchy(levels));
    EXPECT_EQ(levels.size(), 1U);

    LogCapture log;
    std::vector<Platform::PlatformMetricValue> values;
    // A loop that takes an SQLite error for the end of the rows would return a shortened list as
    // success.
    EXPECT_FALSE(database->QueryMetricValues(values));
    EXPECT_TRUE(log.Contains("QueryMetricValues - reading rows failed: "));
    std::vector<UnitCounterPoint> points;
    EXPECT_FALSE(database->QueryUnitCounter(Counter("1"), 0, points));
    // Rows ahead of the damage must not come out as a partial series.
    EXPECT_TRUE(points.empty());
}

TEST(DbPlatformDataBase, OpensReadOnlyAndNeverCreatesOrClears)
{
    TempDir dir("pendrask-platform");
    const std::string path = BuildDb(dir, "p.db", PlatformFixture().rows.Sql());
    DbPlatformDataBase clearing(std::make_shared<std::recursive_mutex>());
    // The second argument asks to clear the file. It is refused outright, and the seven rows
    // counted at the end show that the file was left alone.
    EXPECT_FALSE(clearing.OpenDb(path, true));
    DbPlatformDataBase missing(std::make_shared<std::recursive_mutex>());
    EXPECT_FALSE(missing.OpenDb((dir.Path() / "none.db").string(), false));
    // SQLite can create a missing file on opening, so the failed result alone would not prove that
    // nothing was left on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "none.db"));

    const auto database = OpenPlatform(path);
    EXPECT_FALSE(database->ExecSql("DELETE FROM NUMA_METRICS"));
    std::vector<Platform::PlatformMetricValue> values;
    ASSERT_TRUE(database->QueryMetricValues(values));
    EXPECT_EQ(values.size(), 7U);
}

TEST(PlatformFileId, SuffixRules)
{
    EXPECT_EQ(Platform::MakePlatformFileId("host 0"), "host 0#platform");
    EXPECT_EQ(Platform::MakePlatformFileId(""), "#platform");
    // The "#" belongs to the suffix: "platform" alone does not count, while the bare suffix with
    // nothing in front does.
    const std::vector<std::pair<std::string, bool>> ids = {
        {"#platform", true}, {"a#platform", true}, {"a#platfor", false}, {"platform", false}, {"", false},
    };
    for (const auto& [id, isPlatform] : ids) {
        EXPECT_EQ(Platform::IsPlatformFileId(id), isPlatform) << id;
    }
    EXPECT_EQ(Platform::StripPlatformFileId(Platform::MakePlatformFileId("rank 3")), "rank 3");
}

class NumaDataSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Holds a title and nothing else, so its SQL has no insert for the scaling table that
        // three.db lacks.
        NumaRows titleOnly;
        titleOnly.Title("Socket 0");
        threeTables = BuildDb(dir, "three.db", titleOnly.Sql(), {"NUMA_SCALING_VALUES"});
        allTables = BuildDb(dir, "all.db", PlatformFixture().rows.Sql());
    }

    TempDir dir{"pendrask-numa-source"};
    std::string threeTables;
    std::string allTables;
};

TEST_F(NumaDataSource, OnlyAConnectionWithAllFourTablesQualifies)
{
    // Both connections have to be registered under their rank ids before the lookups below can
    // find them.
    Vorn::Test::ScopedTraceDatabase three("rank-three", threeTables, Vorn::Module::Timeline::DataType::DB);
    Vorn::Test::ScopedTraceDatabase all("rank-all", allTables, Vorn::Module::Timeline::DataType::DB);
    EXPECT_FALSE(Numa::HasNumaMetricsTable(Timeline::GetTraceDatabase(Vorn::Module::RankId("rank-three"))));
    EXPECT_TRUE(Numa::HasNumaMetricsTable(Timeline::GetTraceDatabase(Vorn::Module::RankId("rank-all"))));
    EXPECT_FALSE(Numa::HasNumaMetricsTable(nullptr));

    // The first id goes through the alias map, the second is a database key (its path).
    struct Case {
        std::pair<std::string, std::string> ids;
        std::string path;  // empty: none
    };
    // The first id wins if its database has the four tables, else the second is tried, and it must
    // qualify as well. So "rank-three" with the path of all.db gives all.db, and "unknown" with
    // three.db gives none. A rank id in second place finds nothing, because that place is looked
    // up by path.
    const std::vector<Case> cases = {
        {{"rank-all", threeTables}, allTables},
        {{"rank-three", allTables}, allTables},
        {{"", allTables}, allTables},
        {{"rank-all", ""}, allTables},
        {{"rank-three", ""}, ""},
        {{"unknown", threeTables}, ""},
        {{"rank-all", "rank-all"}, allTables},
        {{"", "rank-all"}, ""},
        {{"", ""}, ""},
    };
    for (const auto& c : cases) {
        const auto found = Numa::GetNumaDatabase(Vorn::Module::RankId(c.ids.first), Vorn::Module::DbPath(c.ids.second));
        // A missing database is turned into an empty path, so one comparison covers both outcomes.
        EXPECT_EQ(found ? found->GetDbPath() : std::string(), c.path) << c.ids.first << " / " << c.ids.second;
    }
}

TEST_F(NumaDataSource, ResetClosesAndDropsEveryPlatformDatabase)
{
    // Creating registers the database under its file id but does not open it. The cast gives
    // access to the platform type, and a failed cast yields null, which the check below catches.
    const auto first = std::dynamic_pointer_cast<DbPlatformDataBase>(
        Timeline::CreatePlatformDatabase("a#platform", allTables));
    const auto second = std::dynamic_pointer_cast<DbPlatformDataBase>(
        Timeline::CreatePlatformDatabase("b#platform", threeTables));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->OpenDb(allTables, false));
    // Opening does not ask for the four tables: three.db lacks one and still opens.
    ASSERT_TRUE(second->OpenDb(threeTables, false));
    EXPECT_EQ(Timeline::GetAllPlatformDatabases().size(), 2U);

    // The test holds its own pointers, so both objects outlive the reset. IsOpen can then show
    // that the connections were really closed and not merely dropped from the registry.
    DbPlatformDataBase::Reset();
    EXPECT_FALSE(first->IsOpen());
    EXPECT_FALSE(second->IsOpen());
    EXPECT_TRUE(Timeline::GetAllPlatformDatabases().empty());
    EXPECT_EQ(Timeline::GetPlatformDatabase(Vorn::Module::FileId("a#platform")), nullptr);
}

}  // namespace
