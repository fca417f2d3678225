// The two memory curves, the allocation cache kept inside slice files, a block page whose
// stepping fails midway, and the reset of registered snapshot databases.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "modules/snapshot/AllocationCurves.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotDatabases.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

using Vorn::Module::FullDb::MemSnapshotDatabase;
using Vorn::Module::MemSnapshot::MemoryRecord;
using Vorn::Test::SnapshotSliceDbBuilder;
using Builder = SnapshotSliceDbBuilder;

// Each value fills both size fields of its record, so one list can drive the allocation curve as
// well as the reserved line. The loop runs over ids and indexes values unchecked, so values must
// be at least as long.
std::vector<MemoryRecord> Records(const std::vector<int64_t>& ids, const std::vector<int64_t>& values)
{
    std::vector<MemoryRecord> records;
    for (size_t i = 0; i < ids.size(); ++i) {
        records.emplace_back(ids[i], values[i], values[i]);
    }
    return records;
}

// Keeps just the timestamps, so the cases below compare which points survive sampling and say
// nothing about their sizes.
std::vector<int64_t> CurveIds(const std::vector<MemoryRecord>& records)
{
    std::vector<int64_t> ids;
    for (const auto& point : Vorn::Module::MemSnapshot::SampleAllocationCurve(records)) {
        ids.push_back(point.timestamp);
    }
    return ids;
}

TEST(AllocationCurves, KeyPointsAndRefinement)
{
    struct Case {
        const char* name;
        std::vector<int64_t> ids;
        std::vector<int64_t> values;
        std::vector<int64_t> expected;
    };
    // Each expected list names the ids that must survive. In the flat case no size ever changes,
    // yet 3 stays beside the ends 0 and 5000 while 2 is dropped; with ids 0, 10 and 5000 nothing
    // is dropped.
    const std::vector<Case> cases = {
        {"no record", {}, {}, {}},
        {"one record", {4}, {9}, {4}},
        {"two records", {0, 1}, {1, 2}, {0, 1}},
        {"plateau at a peak", {0, 1000, 2000, 3000, 4000}, {1, 5, 5, 5, 2}, {0, 1000, 2000, 3000, 4000}},
        {"flat: ends, refined within one step", {0, 2, 3, 5000}, {7, 7, 7, 7}, {0, 3, 5000}},
        {"ids 0, 10, 5000", {0, 10, 5000}, {0, 1, 2}, {0, 10, 5000}},
        {"rise then fall keeps the peak", {0, 1, 2, 3, 4}, {1, 2, 3, 2, 1}, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CurveIds(Records(c.ids, c.values)), c.expected) << c.name;
    }
    // A steadily rising series has no inner peak, so only the two ends and the thinning decide
    // what is kept. Ids 0, 1000, ... 999000 give 1000 points and the last id 999999 adds one,
    // hence 1001.
    std::vector<MemoryRecord> rising;
    rising.reserve(1000000);
    for (int64_t id = 0; id < 1000000; ++id) {
        rising.emplace_back(id, id, id);
    }
    const auto curve = Vorn::Module::MemSnapshot::SampleAllocationCurve(rising);
    ASSERT_EQ(curve.size(), 1001u);
    EXPECT_EQ(curve[1].timestamp, 1000);
    EXPECT_EQ(curve[999].timestamp, 999000);
    EXPECT_EQ(curve.back().timestamp, 999999);
    EXPECT_EQ(curve.back().totalSize, 999999u);
}

TEST(AllocationCurves, ReservedStepLine)
{
    // The line keeps the first and last record of each run of equal sizes. Id 1 lies inside the
    // run of 7s and goes; ids 2 and 4 stay because they end a run, so the jumps to 9 and back to 7
    // are drawn as steps, not as long slopes.
    const auto line = Vorn::Module::MemSnapshot::BuildReservedLine(Records({0, 1, 2, 3, 4, 5}, {7, 7, 7, 9, 9, 7}));
    std::vector<std::pair<int64_t, uint64_t>> points;
    for (const auto& point : line) {
        points.emplace_back(point.timestamp, point.reservedSize);
    }
    EXPECT_EQ(points, (std::vector<std::pair<int64_t, uint64_t>>{{0, 7}, {2, 7}, {3, 9}, {4, 9}, {5, 7}}));
    // A lone record is both the start and the end of its run and must appear once, not twice.
    EXPECT_EQ(Vorn::Module::MemSnapshot::BuildReservedLine(Records({3}, {1})).size(), 1u);
    EXPECT_TRUE(Vorn::Module::MemSnapshot::BuildReservedLine({}).empty());
}

class AllocationCacheTest : public ::testing::Test {
protected:
    std::string Write(const Builder& builder, const std::string& name)
    {
        builder.Write(dir / name);
        return (dir / name).string();
    }

    // SQLite changes this number on a connection when another connection commits to the same
    // database. Values from different connections cannot be compared, so both readings must come
    // from one handle.
    static int64_t DataVersion(sqlite3* db)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA data_version;", -1, &statement, nullptr);
        sqlite3_step(statement);
        const int64_t version = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return version;
    }

    // GoogleTest constructs the fixture anew for each TEST_F, so every test writes into its own
    // TempDir object.
    Vorn::Test::TempDir dir{"pendrask-snapshot-cache"};
};

TEST_F(AllocationCacheTest, BuildOnceAndReadBothLines)
{
    const std::string path = Write(Builder::Generated("0", 0, 3000), "slice.db");
    // Shows that the generated file starts without a cache, so the later true result comes from
    // the build.
    EXPECT_FALSE(MemSnapshotDatabase::CheckAllocationCache(path, "0"));
    ASSERT_TRUE(MemSnapshotDatabase::BuildAllocationCache(path, "0"));
    EXPECT_TRUE(MemSnapshotDatabase::CheckAllocationCache(path, "0"));

    // The watcher opens after the first build, so its baseline already includes that write and
    // only a commit by the second build could move the number.
    sqlite3* watcher = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &watcher, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const int64_t before = DataVersion(watcher);
    EXPECT_TRUE(MemSnapshotDatabase::BuildAllocationCache(path, "0"));
    EXPECT_EQ(DataVersion(watcher), before) << "a complete cache is never touched";
    sqlite3_close_v2(watcher);

    MemSnapshotDatabase database(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(database.Init(path));
    std::vector<Vorn::Protocol::AllocationRecordDTO> allocations;
    std::vector<Vorn::Protocol::ReservedRecordDTO> reserved;
    ASSERT_TRUE(database.QueryAllocationOverviewCache("0", allocations));
    ASSERT_TRUE(database.QueryAllocationLineCache("0", reserved));
    // The expected curves are computed from the raw records, independently of the cached rows they
    // are compared with.
    std::vector<MemoryRecord> records;
    database.QueryMemoryRecords("0", records);
    const auto expected = Vorn::Module::MemSnapshot::SampleAllocationCurve(records);
    ASSERT_EQ(allocations.size(), expected.size());
    EXPECT_EQ(allocations.back().totalSize, expected.back().totalSize);
    EXPECT_EQ(reserved.size(), Vorn::Module::MemSnapshot::BuildReservedLine(records).size());
    // Starts at -1, a value no size here can have, so a query that succeeds without writing its
    // output would be noticed.
    int64_t maxSize = -1;
    ASSERT_TRUE(database.QueryAllocationCacheMaxSize("0", maxSize));
    int64_t largest = 0;
    for (const auto& record : records) {
        largest = std::max(largest, record.reserved);
    }
    EXPECT_EQ(maxSize, largest) << "over both lines";
}

TEST_F(AllocationCacheTest, IncompleteOddAndEmptyCaches)
{
    // The key allows one point per line type and timestamp. Line type 0 holds the allocation curve
    // and 1 the reserved line.
    const char* cacheTable = "CREATE TABLE memory_allocation_cache_v1_0 (lineType INTEGER NOT NULL, timestamp INTEGER "
                             "NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (lineType, timestamp)) WITHOUT ROWID;";
    // Allocation points only: dropped and built again.
    auto halfBuilder = Builder::Generated("0", 0, 100);
    halfBuilder.AddSql(cacheTable).AddSql("INSERT INTO memory_allocation_cache_v1_0 VALUES (0, 0, 5);");
    const std::string half = Write(halfBuilder, "half.db");
    EXPECT_FALSE(MemSnapshotDatabase::CheckAllocationCache(half, "0"));
    ASSERT_TRUE(MemSnapshotDatabase::BuildAllocationCache(half, "0"));
    // The inserted row had line type 0, so a row of type 1 can only come from the rebuild.
    EXPECT_FALSE(Vorn::Test::ReadSqlRows(half, "SELECT 1 FROM memory_allocation_cache_v1_0 WHERE lineType = 1").empty());

    // Line type 2 is skipped and does not complete a cache; negative sizes read as 0.
    Builder oddBuilder;
    oddBuilder.AddDevice("0")
        .AddSql(cacheTable)
        .AddSql("INSERT INTO memory_allocation_cache_v1_0 VALUES (0, 1, -5), (0, 2, 10), (2, 1, 99);");
    MemSnapshotDatabase odd(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(odd.Init(Write(oddBuilder, "odd.db")));
    EXPECT_FALSE(odd.HasAllocationCache("0"));
    std::vector<Vorn::Protocol::AllocationRecordDTO> allocations;
    std::vector<Vorn::Protocol::ReservedRecordDTO> reserved;
    ASSERT_TRUE(odd.QueryAllocationCache("0", allocations, reserved));
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[0].totalSize, 0u);
    EXPECT_TRUE(reserved.empty());
    int64_t maxSize = -1;
    // The largest size on line type 0 is 10, so 99 shows that the maximum also counts the type 2
    // row that the line query skipped.
    ASSERT_TRUE(odd.QueryAllocationCacheMaxSize("0", maxSize));
    EXPECT_EQ(maxSize, 99) << "every row of the table";
    // The emptied table still exists, so the query succeeds. maxSize holds 99 from the call
    // before, which proves that the 0 is really written.
    odd.ExecSql("DELETE FROM memory_allocation_cache_v1_0;");
    ASSERT_TRUE(odd.QueryAllocationCacheMaxSize("0", maxSize));
    EXPECT_EQ(maxSize, 0);

    // Nothing with a non-negative id: no cache table is left.
    Builder negative;
    negative.AddDevice("0").AddEntry("0", {.id = -1, .allocated = 5});
    const std::string none = Write(negative, "none.db");
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(MemSnapshotDatabase::BuildAllocationCache(none, "0"));
    EXPECT_TRUE(log.Contains("[MemSnapshotDb] Cannot build memory allocation cache from empty records."));
    EXPECT_TRUE(Vorn::Test::ReadSqlRows(none, "SELECT name FROM sqlite_master WHERE name LIKE 'memory%'").empty());

    // SQLite can create a missing file when it opens one for writing; the last check proves that
    // neither call does so.
    const auto missing = dir / "missing.db";
    EXPECT_FALSE(MemSnapshotDatabase::CheckAllocationCache(missing.string(), "0"));
    EXPECT_FALSE(MemSnapshotDatabase::BuildAllocationCache(missing.string(), "0"));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(AllocationCacheTest, NumberColumnsHoldingTextOrNull)
{
    auto builder = Builder::Generated("0", 0, 20);
    // SQLite keeps text it cannot convert even in a number column, and reading such text or NULL
    // as an integer gives 0. The block update has no WHERE, so whichever block comes first shows
    // the effect.
    builder.AddSql("UPDATE trace_entry_0 SET allocated = 'lots' WHERE id = 3;")
        .AddSql("UPDATE trace_entry_0 SET reserved = NULL WHERE id = 4;")
        .AddSql("UPDATE block_0 SET size = 'big', address = NULL;")
        .AddSql("INSERT INTO trace_entry_0 (id) VALUES ('x');");
    const std::string path = Write(builder, "odd-columns.db");
    MemSnapshotDatabase database(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(database.Init(path));
    std::vector<MemoryRecord> records;
    // Twenty generated rows plus the one with the text id make the 21 expected below.
    database.QueryMemoryRecords("0", records);
    // A text id sorts after every number: it passes "id >= 0" and reads as 0.
    ASSERT_EQ(records.size(), 21u);
    EXPECT_EQ(records.back().id, 0);
    EXPECT_EQ(records[3].allocated, 0);
    std::vector<Vorn::Protocol::BlockViewItemDTO> blocks;
    EXPECT_TRUE(database.QueryAllBlocks("0", blocks));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().size, 0);
    // Two points at id 0 break the cache's key: the build fails and leaves no table.
    EXPECT_FALSE(MemSnapshotDatabase::BuildAllocationCache(path, "0"));
    EXPECT_TRUE(Vorn::Test::ReadSqlRows(path, "SELECT name FROM sqlite_master WHERE name LIKE 'memory%'").empty());
}

// Shared by the SQL callback and the test. It must be zeroed right before the query under test,
// because the failure point is counted from there.
int g_calls = 0;

// Passes the first three values through unchanged and raises an SQL error on the fourth call, so
// the statement fails while stepping rather than while being prepared.
void FailAfterThree(sqlite3_context* context, int, sqlite3_value** values)
{
    if (++g_calls > 3) {
        sqlite3_result_error(context, "test stop", -1);
        return;
    }
    sqlite3_result_value(context, values[0]);
}

// Exposes the connection because SQLite functions are registered per connection. The base class
// still owns the handle, so callers must not close it.
class RawSliceDatabase : public MemSnapshotDatabase {
public:
    RawSliceDatabase() : MemSnapshotDatabase(std::make_shared<std::recursive_mutex>()) {}
    sqlite3* Raw() { return db.get(); }
};

TEST_F(AllocationCacheTest, BlockPageFailingMidwayLeavesTheListAsItWas)
{
    Builder builder;
    builder.AddDevice("0");
    for (int64_t id = 0; id < 10; ++id) {
        builder.AddBlock("0", {.id = id, .size = 100 + id, .allocEventId = id});
    }
    // When rows are wanted in this order, the index lets SQLite walk them one by one. A sort would
    // first have to read the rows through the failing function, and the error would come before
    // any row was returned.
    builder.AddSql("CREATE INDEX block_order ON block_0 (allocEventId, id);");
    RawSliceDatabase database;
    ASSERT_TRUE(database.Init(Write(builder, "failing.db")));
    ASSERT_EQ(sqlite3_create_function(database.Raw(), "fail_after_three", 1, SQLITE_UTF8, nullptr, FailAfterThree,
                                      nullptr, nullptr),
              SQLITE_OK);
    // A temporary view shadows the block table; its size column errors on the fourth row.
    ASSERT_TRUE(database.ExecSql("CREATE TEMP VIEW block_0 AS SELECT id, address, fail_after_three(size) AS size, "
                                 "requestedSize, state, allocEventId, freeEventId FROM main.block_0;"));
    // A marker entry tells an untouched list apart from one that was cleared or had the three good
    // rows added.
    std::vector<Vorn::Protocol::BlockViewItemDTO> list(1);
    list[0].id = 77;
    g_calls = 0;
    Vorn::Test::LogCapture log;
    EXPECT_EQ(database.QueryBlocksByPage({}, "0", list), -1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 77);
    EXPECT_GT(g_calls, 3) << "rows were read before the failure";
    EXPECT_TRUE(log.Contains("[MemSnapshotDb] Failed to step query block sql, error: "));
}

TEST_F(AllocationCacheTest, ResetDropsRegisteredDatabasesWhileHeldHandlesWork)
{
    const std::string path = Write(Builder::Generated("0", 0, 10), "held.db");
    auto held = Timeline::CreateMemSnapshotDatabase("snapshot-reset-key");
    ASSERT_TRUE(held->Init(path));
    // Reset drops the registered entry, but held still shares ownership. As the old object stays
    // alive, its address cannot be reused, which makes the pointer comparison below meaningful.
    MemSnapshotDatabase::Reset();
    auto fresh = Timeline::CreateMemSnapshotDatabase("snapshot-reset-key");
    EXPECT_NE(fresh.get(), held.get());
    EXPECT_FALSE(fresh->IsOpen());
    std::vector<MemoryRecord> records;
    // Reading all ten records shows that the connection inside the held object stayed open through
    // the reset.
    held->QueryMemoryRecords("0", records);
    EXPECT_EQ(records.size(), 10u);
    // Removes the entry registered for fresh, so the key does not carry over into later tests of
    // the same process.
    MemSnapshotDatabase::Reset();
}

}  // namespace
