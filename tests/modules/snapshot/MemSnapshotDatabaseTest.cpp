// The slice database class in process: opening and its failures, the dictionary, the record
// queries and table views, and bad inputs. No command reaches it here.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "protocol/SnapshotMessages.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::FullDb::MemSnapshotDatabase;
using Vorn::Test::SliceBlockRow;
using Vorn::Test::SliceEntryRow;
using Vorn::Test::SnapshotSliceDbBuilder;
using Builder = SnapshotSliceDbBuilder;

// A connection of the test's own, with access to the raw handle for test-only SQL functions.
class TestSliceDatabase : public MemSnapshotDatabase {
public:
    // Hands the base class a new recursive mutex, so each test object has a lock of its own and
    // two databases open in one test do not wait for each other.
    TestSliceDatabase() : MemSnapshotDatabase(std::make_shared<std::recursive_mutex>()) {}
    // The handle stays owned by db. A caller may use it while this object lives and must not close
    // it.
    sqlite3* Raw() { return db.get(); }
};

// Compares whole lines, not parts of them, so an expected text must hold the tag, the punctuation
// and the path exactly as logged.
bool Logged(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// GoogleTest builds a new fixture object for each test, so each one writes its slice files into a
// TempDir object of its own.
class SnapshotDatabaseTest : public ::testing::Test {
protected:
    // Builds the file under dir and returns the path as the string that Init takes. A test that
    // needs two files at once must pass a second name, because the default is the same for each
    // call.
    std::string Write(const Builder& builder, const std::string& name = "slice.db")
    {
        const auto path = dir / name;
        builder.Write(path);
        return path.string();
    }

    Vorn::Test::TempDir dir{"pendrask-snapshot-db"};
};

TEST_F(SnapshotDatabaseTest, InitLearnsDevicesLargestIdsAndDictionary)
{
    // Device 7 gets tables but no entries, and device 3 is never added. That separates the two
    // answers below: 0 for a known device with an empty table, -1 for an unknown one.
    Builder builder;
    builder.AddDevice("0").AddDevice("7");
    builder.AddEntry("0", {.id = 0}).AddEntry("0", {.id = 41});
    // The standard rows are left out so that only these four decide the lookups. Rows for block_0
    // and block_1 are both found under the table key "block_", so their two texts for code 1
    // compete for one place.
    builder.WithoutStandardDictionary()
        .AddDictionaryRow("block_0", "state", 1, "active_allocated")
        .AddDictionaryRow("block_1", "state", 1, "inactive")
        .AddDictionaryRow("block_", "state", 2, "twice")
        .AddDictionaryRow("block_", "state", 5, "twice");
    TestSliceDatabase database;
    ASSERT_TRUE(database.Init(Write(builder)));
    EXPECT_EQ(database.GetDeviceIds(), (std::vector<std::string>{"0", "7"}));
    EXPECT_EQ(database.GetMaxEntryId("0"), 41);
    EXPECT_EQ(database.GetMaxEntryId("7"), 0) << "an empty trace-entry table";
    EXPECT_EQ(database.GetMaxEntryId("3"), -1);
    EXPECT_EQ(database.GetDictionaryText("block_", "state", 1), "inactive") << "the later row wins";
    // A code without a dictionary row comes back as its own number in text form, negative codes
    // included, so a caller gets a printable value and no error.
    EXPECT_EQ(database.GetDictionaryText("block_", "state", 7), "7");
    EXPECT_EQ(database.GetDictionaryText("block_", "state", -2), "-2");
    // "twice" stands under codes 2 and 5. The reverse lookup gives 2, which is both the smaller
    // code and the earlier row.
    EXPECT_EQ(database.GetDictionaryKey("block_", "state", "twice"), 2);
    // The capture starts here and stays alive to the end of the test, so it gathers the failed key
    // lookup and also the message of the second Init.
    Vorn::Test::LogCapture log;
    EXPECT_EQ(database.GetDictionaryKey("block_", "color", "x"), -1);
    EXPECT_TRUE(Logged(log.Messages(), "[MemSnapshotDb] Failed to get key in table dictionary map, table: block_, col: color"));

    // A second Init keeps what the first one read, even for another file.
    Builder other;
    other.AddDevice("9");
    // True here means that the connection is open, not that other.db was read: device 9 stays
    // unknown and device 7 is kept.
    EXPECT_TRUE(database.Init(Write(other, "other.db")));
    EXPECT_TRUE(database.HasDevice("7"));
    EXPECT_FALSE(database.HasDevice("9"));
    EXPECT_TRUE(Logged(log.Messages(), "[MemSnapshotDb] The database connection has been opened. Nothing to do."));
}

TEST_F(SnapshotDatabaseTest, InitFailuresLogTheirReasonAndLeaveTheObjectClosed)
{
    // The lines of a case must all appear in the log, but further lines may appear beside them, so
    // a case can name only the ones that matter to it.
    struct Case {
        const char* name;
        std::string sql;  // run on a file with block_0, trace_entry_0 and dictionary
        std::vector<std::string> lines;
    };
    // Each statement breaks one condition and leaves the others intact. The last case also creates
    // block_1, so that there are two tables of each kind and the count check passes; the failure
    // then comes from the table name, and three levels each log a line.
    const std::vector<Case> cases = {
        {"no block table", "DROP TABLE block_0;",
         {"[MemSnapshotDb] Check table exist: The snapshot database does not have block table.",
          "[MemSnapshotDb] Failed to check all table exists."}},
        {"no trace-entry table", "DROP TABLE trace_entry_0;",
         {"[MemSnapshotDb] Check table exist: The snapshot database does not have trace entry table."}},
        {"unequal counts", "CREATE TABLE block_1 (id INTEGER);",
         {"[MemSnapshotDb] Check table exist: The snapshot database block table number is not equal to trace entry "
          "table number."}},
        {"no dictionary", "DROP TABLE dictionary;", {"[MemSnapshotDb] Failed to check all table exists."}},
        {"a table Trace_entry_1", "CREATE TABLE Trace_entry_1 (id INTEGER); CREATE TABLE block_1 (id INTEGER);",
         {"[MemSnapshotDb] Failed initialize device max entry id map, trace entry table name is not valid: "
          "Trace_entry_1",
          "[MemSnapshotDb] Failed to initialize device ids and max entry id map.",
          "[MemSnapshotDb] Failed to initialize snapshot database context."}},
    };
    for (const auto& c : cases) {
        Builder builder;
        // AddDevice creates the tables of device 0, and the SQL of the case then changes that
        // finished file.
        builder.AddDevice("0").AddSql(c.sql);
        const std::string path = Write(builder, std::string(c.name) + ".db");
        // A new capture for each case keeps a line logged by an earlier case from satisfying this
        // one.
        Vorn::Test::LogCapture log;
        TestSliceDatabase database;
        EXPECT_FALSE(database.Init(path)) << c.name;
        // A failed Init must not leave a half-ready connection behind, since other code takes
        // IsOpen as the sign that queries can run.
        EXPECT_FALSE(database.IsOpen()) << c.name;
        for (const auto& line : c.lines) {
            EXPECT_TRUE(Logged(log.Messages(), line)) << c.name << ": " << line;
        }
    }
    // SQLite creates a missing file when it is opened with the create flag, so a wrong path could
    // leave an empty database behind. Init has to fail and leave the folder as it was.
    const auto missing = dir / "missing.db";
    Vorn::Test::LogCapture log;
    TestSliceDatabase database;
    EXPECT_FALSE(database.Init(missing.string()));
    EXPECT_FALSE(std::filesystem::exists(missing)) << "no file may appear in the user's folder";
    EXPECT_TRUE(Logged(log.Messages(), "[MemSnapshotDb] Failed to open snapshot db with path: " + missing.string() + "."));

    // Not a database at all, and a database cut in half.
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before Init reads the file.
        std::ofstream(dir / "text.db") << "just some text that is not a database\n";
    }
    EXPECT_FALSE(TestSliceDatabase().Init((dir / "text.db").string()));
    const std::string whole = Write(Builder::Generated("0", 0, 2000), "whole.db");
    // Half the file keeps the header page but loses later pages. Whether Init notices depends on
    // which pages are gone, so both outcomes are accepted; only an exception escaping from Init or
    // the query would fail the test.
    std::filesystem::resize_file(whole, std::filesystem::file_size(whole) / 2);
    TestSliceDatabase cut;
    if (cut.Init(whole)) {
        std::vector<Vorn::Module::MemSnapshot::MemoryRecord> records;
        cut.QueryMemoryRecords("0", records);  // a failure, never an exception
        SUCCEED();
    }
}

TEST_F(SnapshotDatabaseTest, DeviceIdsWithQuotesAndBlanksAreQuotedIdentifiers)
{
    Builder builder;
    // The id becomes part of the table names. Its double quote would end a quoted SQL identifier
    // early unless it is doubled, and its blank would split an unquoted one.
    const std::string device = "a \"b";
    builder.AddEntry(device, {.id = 3, .address = 4096}).AddBlock(device, {.id = 3, .address = 4096, .size = 512});
    TestSliceDatabase database;
    ASSERT_TRUE(database.Init(Write(builder)));
    EXPECT_EQ(database.GetMaxEntryId(device), 3);
    const auto block = database.QueryBlockById(3, device);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size, 512);
    // Both outputs start at a value that no block has, so the checks show that the query wrote
    // them. With a single block of id 3 the lowest and the highest id are the same.
    int64_t low = -5;
    int64_t high = -5;
    database.QueryBlockIdRange(device, low, high);
    EXPECT_EQ(low, 3);
    EXPECT_EQ(high, 3);
}

// One generated file for the query cases.
class SnapshotQueryTest : public SnapshotDatabaseTest {
protected:
    // The four blocks differ in life span. Block 1 has -1 at both ends, block 2 runs from event 10
    // to 100, block 3 from 20 to 30, and block 4 starts at 50 and is never freed. The expected ids
    // in the query tests are worked out from these numbers, so a change here shifts many of them.
    void SetUp() override
    {
        Builder builder;
        builder.AddDevice("0");
        builder.AddBlock("0", {.id = 1, .address = 1200, .size = 1536, .state = Builder::ACTIVE_ALLOCATED,
                               .allocEventId = -1, .freeEventId = -1})
            .AddBlock("0", {.id = 2, .address = 3400, .size = 3072, .state = Builder::ACTIVE_PENDING_FREE,
                            .allocEventId = 10, .freeEventId = 100})
            .AddBlock("0", {.id = 3, .address = 5000, .size = 4096, .state = Builder::INACTIVE, .allocEventId = 20,
                            .freeEventId = 30})
            .AddBlock("0", {.id = 4, .address = 6012, .size = 8192, .state = Builder::ACTIVE_ALLOCATED,
                            .allocEventId = 50, .freeEventId = -1});
        // The action code is id % 8, so codes 0 and 1 come back at ids 8 and 9. The size is id KB,
        // which makes range results easy to read, and reserved is below allocated for each id
        // above 0, which the record query has to correct.
        for (int64_t id = 0; id < 10; ++id) {
            builder.AddEntry("0", {.id = id, .action = static_cast<int32_t>(id % 8), .address = 5000 + id,
                                   .size = 1024 * id, .allocated = 300 * id, .reserved = 200 * id});
        }
        // Id 13 is stored before 11 so that a query relying on the stored order gives the wrong
        // request. The entry with id -4 must not show up in the pages or the records.
        builder.AddEntry("0", {.id = 13, .action = Builder::FREE_REQUESTED, .address = 5000});
        builder.AddEntry("0", {.id = 11, .action = Builder::FREE_REQUESTED, .address = 5000});
        builder.AddEntry("0", {.id = -4, .action = Builder::ALLOC});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no query case runs on a
        // closed database.
        ASSERT_TRUE(database.Init(Write(builder)));
    }

    // Sets only the device and leaves all else at its default, which the first table case shows to
    // mean no filter, no window and all four blocks.
    Vorn::Protocol::MemSnapshotBlocksReqParams Blocks() const
    {
        Vorn::Protocol::MemSnapshotBlocksReqParams params;
        params.deviceId = "0";
        return params;
    }

    // Keeps the ids in the order the query returned them, so a case can check sorting too. The
    // returned count goes out through total only when the caller passes a pointer, since it may
    // differ from the number of rows on a page.
    std::vector<int64_t> BlockIds(const Vorn::Protocol::MemSnapshotBlocksReqParams& params, int64_t* total = nullptr)
    {
        std::vector<Vorn::Protocol::BlockTableItemDTO> rows;
        const int64_t count = database.QueryBlocksTable(params, rows);
        if (total != nullptr) {
            *total = count;
        }
        std::vector<int64_t> ids;
        for (const auto& row : rows) {
            ids.push_back(row.id);
        }
        return ids;
    }

    TestSliceDatabase database;
};

TEST_F(SnapshotQueryTest, PagesAndUnknownDevices)
{
    // Default page parameters set no limit here: all 12 rows come back in one call.
    Vorn::Protocol::PageParams all;
    std::vector<Vorn::Protocol::TraceEntryListItemDTO> entries;
    // The count is derived from the largest id, 13 + 1 = 14, and not from the rows. Ids 10 and 12
    // do not exist and -4 is left out, which leaves 10 + 2 = 12 rows.
    EXPECT_EQ(database.QueryTraceEntriesByPage(all, "0", entries), 14) << "largest id + 1";
    EXPECT_EQ(entries.size(), 12u) << "every row with a non-negative id";
    EXPECT_EQ(entries[1].action, "segment_unmap");
    // Page numbers start at 1, so page 2 with four rows holds ids 4 to 7.
    Vorn::Protocol::PageParams second{2, 4};
    entries.clear();
    EXPECT_EQ(database.QueryTraceEntriesByPage(second, "0", entries), 14);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front().id, 4);

    std::vector<Vorn::Protocol::BlockViewItemDTO> blocks;
    EXPECT_EQ(database.QueryBlocksByPage(all, "0", blocks), 4);
    ASSERT_EQ(blocks.size(), 4u);
    // Block 1 has the allocation event -1 and therefore comes before the one allocated at 10.
    EXPECT_EQ(blocks.front().id, 1) << "ordered by allocation event";
    Vorn::Test::LogCapture log;
    EXPECT_EQ(database.QueryBlocksByPage(all, "9", blocks), -1);
    EXPECT_EQ(database.QueryTraceEntriesByPage(all, "9", entries), -1);
    // Device 9 has no tables, so SQL for it would fail when prepared. The absence of any line with
    // "prepare" shows that the device check comes first.
    const auto lines = log.Messages();
    EXPECT_TRUE(Logged(lines, "[MemSnapshotDb] Failed to query blocks by pagination: invalid device."));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("prepare") != std::string::npos; }))
        << "refused before any SQL";
}

TEST_F(SnapshotQueryTest, BlockTableFiltersRangesAndWindows)
{
    // A case changes a fresh set of default parameters through set, so it states only what differs
    // from the unfiltered query.
    struct Case {
        const char* name;
        std::function<void(Vorn::Protocol::MemSnapshotBlocksReqParams&)> set;
        std::vector<int64_t> ids;
    };
    using Params = Vorn::Protocol::MemSnapshotBlocksReqParams;
    // Text filters match any part, ignoring case: "ACTIVE" is also in "inactive", and "12" is in
    // 1200 and 6012. Range filters on size count in KB, so 1536 bytes is 1.5, while minSize and
    // maxSize count in bytes. A maxSize of 0 switches the size window off, and UINT64_MAX must not
    // turn into a negative bound. Window 31..40 drops block 3, freed at 30, and block 4, allocated
    // at 50. Block 2, freed exactly at 100, counts as released at 100.
    const std::vector<Case> cases = {
        {"no condition", [](Params&) {}, {1, 2, 3, 4}},
        {"state ACTIVE matches inactive too", [](Params& p) { p.tableViewParams.filters["state"] = "ACTIVE"; },
         {1, 2, 3, 4}},
        {"state pending", [](Params& p) { p.tableViewParams.filters["state"] = "Pending"; }, {2}},
        {"address 12", [](Params& p) { p.tableViewParams.filters["address"] = "12"; }, {1, 4}},
        {"size range 1..2 KB", [](Params& p) { p.tableViewParams.rangeFilters["size"] = {1, 2}; }, {1}},
        {"two filters", [](Params& p) {
             // "allocated" alone leaves blocks 1 and 4; of their addresses 1200 and 6012 only the
             // second contains "60". Filters must all hold together.
             p.tableViewParams.filters["state"] = "allocated";
             p.tableViewParams.filters["address"] = "60";
         }, {4}},
        {"size window", [](Params& p) { p.minSize = 3000; p.maxSize = 5000; }, {2, 3}},
        {"maxSize 0 ignores minSize", [](Params& p) { p.minSize = 4096; }, {1, 2, 3, 4}},
        {"huge maxSize", [](Params& p) { p.maxSize = UINT64_MAX; }, {1, 2, 3, 4}},
        {"event window 25..60", [](Params& p) { p.startTimestamp = 25; p.endTimestamp = 60; }, {1, 2, 3, 4}},
        {"event window 31..40", [](Params& p) { p.startTimestamp = 31; p.endTimestamp = 40; }, {1, 2}},
        {"unreleased at 100", [](Params& p) { p.onlyUnreleasedInRange = true; p.endTimestamp = 100; }, {1, 4}},
        {"order by size desc", [](Params& p) { p.tableViewParams.orderBy = "size"; p.tableViewParams.desc = true; },
         {4, 3, 2, 1}},
        {"order by no column key", [](Params& p) { p.tableViewParams.orderBy = "size; DROP TABLE block_0"; },
         {1, 2, 3, 4}},
        {"page 2 of 3", [](Params& p) {
             // Ordering by id fixes which blocks fall on which page: 1, 2 and 3 fill the first and
             // 4 is alone on the second.
             p.tableViewParams.orderBy = "id";
             p.tableViewParams.currentPage = 2;
             p.tableViewParams.pageSize = 3;
         }, {4}},
    };
    for (const auto& c : cases) {
        auto params = Blocks();
        c.set(params);
        int64_t total = 0;
        auto ids = BlockIds(params, &total);
        // Without a usable sort column the case makes no promise about row order, so the ids are
        // sorted before the comparison. For a valid column they stay as returned, because the
        // order is then part of the check.
        if (params.tableViewParams.orderBy.empty() || params.tableViewParams.orderBy.find(';') != std::string::npos) {
            std::sort(ids.begin(), ids.end());
        }
        EXPECT_EQ(ids, c.ids) << c.name;
        // A paged case lists only the ids of its own page, which says nothing about the total, so
        // the total is compared for unpaged cases alone.
        if (params.tableViewParams.pageSize == 0) {
            EXPECT_EQ(total, static_cast<int64_t>(c.ids.size())) << c.name;
        }
    }
    // A filter no text contains: count 0 and no row query.
    auto none = Blocks();
    // The total starts at -1, the value a failed query returns, so the 0 below shows a successful
    // query that found nothing.
    none.tableViewParams.filters["state"] = "zzz";
    int64_t total = -1;
    EXPECT_TRUE(BlockIds(none, &total).empty());
    EXPECT_EQ(total, 0);
    // Hostile filter values are bound: they only miss.
    for (const char* value : {"'", "\"", ";", "--", "1' OR '1'='1"}) {
        auto hostile = Blocks();
        // Spliced into the SQL, the last value would make the condition true for each row. As a
        // bound value it is plain text that no address contains.
        hostile.tableViewParams.filters["address"] = value;
        EXPECT_TRUE(BlockIds(hostile, &total).empty()) << value;
        EXPECT_EQ(total, 0) << value;
    }
    EXPECT_EQ(database.GetMaxEntryId("0"), 13) << "the tables are still there";
}

TEST_F(SnapshotQueryTest, FilterClausesAreRewrittenForBinding)
{
    // The state filter is resolved through the dictionary: "ACTIVE" is part of the texts for codes
    // 0, 1 and 2, so the codes go straight into the clause and the filter is removed. What stays
    // in the map is exactly what still needs a bound value, one for each question mark.
    MemSnapshotDatabase::TextFilters filters{{"state", "ACTIVE"}, {"address", "12"}};
    EXPECT_EQ(database.BuildFilterClause(filters, "block_"), R"( AND "state" IN (0,1,2)  AND "address" LIKE ? )");
    EXPECT_EQ(filters, (MemSnapshotDatabase::TextFilters{{"address", "12"}}));
    // Each range yields two placeholders, and the entries stay in the map for binding. The size
    // column is divided by 1024 and rounded to three decimals, so its limits are compared in KB.
    // The id clause comes first although size was given first, so values must be bound in the
    // map's order.
    MemSnapshotDatabase::RangeFilters ranges{{"size", {1, 2}}, {"id", {0, 5}}};
    EXPECT_EQ(MemSnapshotDatabase::BuildRangeFilterClause(ranges),
              R"( AND ("id" BETWEEN ? AND ?)  AND (ROUND("size"/1024.0, 3) BETWEEN ? AND ?) )");
    // The key itself is rewritten to the quoted column name, so code that looks up the plain name
    // after this call no longer finds it.
    EXPECT_EQ(ranges.begin()->first, "\"id\"");
}

TEST_F(SnapshotQueryTest, EventTableFiltersAndWindows)
{
    Vorn::Protocol::MemSnapshotEventsReqParams params;
    params.deviceId = "0";
    // The filter is matched against the action texts, ignoring case, and covers the codes 0 to 3.
    // Ids 8 and 9 carry codes 0 and 1 again, which makes six rows.
    params.tableViewParams.filters["action"] = "SEGMENT";
    std::vector<Vorn::Protocol::TraceEntryTableItemDTO> rows;
    EXPECT_EQ(database.QueryTraceEntriesTable(params, rows), 6) << "codes 0..3 at ids 0..3, 8 and 9";
    rows.clear();
    params.tableViewParams.filters.clear();
    // The window keeps ids 2 to 5, whose sizes are 2 to 5 KB, and the range 3..4 then leaves ids 3
    // and 4. Both ends of the range count as inside.
    params.startTimestamp = 2;
    params.endTimestamp = 5;
    params.tableViewParams.rangeFilters["size"] = {3, 4};
    EXPECT_EQ(database.QueryTraceEntriesTable(params, rows), 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].size, 3.0);
}

TEST_F(SnapshotQueryTest, StatisticsRecordsAndReplayRows)
{
    Vorn::Protocol::MemSnapshotLeakStatsReqParams stats;
    // At event 100 blocks 1 and 4 are still held, with 1536 and 8192 bytes, or 1.5 and 8 KB. Block
    // 2 is freed at exactly 100 and does not count.
    stats.deviceId = "0";
    stats.endTimestamp = 100;
    double total = -1;
    double largest = -1;
    double smallest = -1;
    ASSERT_TRUE(database.QueryPotentialLeakStats(stats, total, largest, smallest));
    EXPECT_DOUBLE_EQ(total, 1.5 + 8.0);
    EXPECT_DOUBLE_EQ(largest, 8.0);
    EXPECT_DOUBLE_EQ(smallest, 1.5);

    Builder empty;
    // The only block is freed at event 6, so nothing is left at 100. The query must succeed and
    // write zeros over the values of the earlier call, which the three variables still hold.
    empty.AddDevice("0").AddBlock("0", {.id = 1, .size = 4096, .allocEventId = 5, .freeEventId = 6});
    TestSliceDatabase other;
    ASSERT_TRUE(other.Init(Write(empty, "empty.db")));
    ASSERT_TRUE(other.QueryPotentialLeakStats(stats, total, largest, smallest));
    EXPECT_EQ(std::vector<double>({total, largest, smallest}), std::vector<double>({0, 0, 0}));

    std::vector<Vorn::Module::MemSnapshot::MemoryRecord> records;
    // The entry with id -4 is left out, so index 3 is id 3. Its allocated value is 300 * 3 = 900
    // and its reserved value is 200 * 3 = 600, which is raised because reserved memory cannot be
    // less than allocated memory.
    database.QueryMemoryRecords("0", records);
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records[3].allocated, 900);
    EXPECT_EQ(records[3].reserved, 900) << "reserved raised to allocated";

    // Block 3 lives from event 20 to 30 at address 5000, but the requests for that address are at
    // 11 and 13, before its allocation. They must not be taken for its own.
    const auto block3 = database.QueryBlockById(3, "0");
    ASSERT_TRUE(block3.has_value());
    EXPECT_EQ(block3->state, "inactive");
    EXPECT_FALSE(database.QueryFreeRequestedEntry(*block3, "0").has_value()) << "requests before the allocation";
    const auto block1 = database.QueryBlockById(1, "0");
    ASSERT_TRUE(block1.has_value());
    EXPECT_FALSE(database.QueryFreeRequestedEntry(*block1, "0").has_value()) << "never released";
    // With the allocation moved to event 0, both requests fall inside the life of the block and
    // the smaller id has to win.
    auto early = *block3;
    early.allocEventId = 0;
    const auto found = database.QueryFreeRequestedEntry(early, "0");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, 11) << "the first request after the allocation, whatever the stored order";

    std::vector<Vorn::Module::MemSnapshot::Block> alive;
    ASSERT_TRUE(database.QueryBlocksByEventId(30, "0", alive));
    std::vector<int64_t> ids;
    for (const auto& block : alive) {
        ids.push_back(block.id);
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 4})) << "block 3 freed at 30 is gone at 30";
    std::vector<Vorn::Module::MemSnapshot::TraceEntry> segments;
    // Codes 0 to 3 are segment actions. Id 8 is at the limit and included, while id 9, also a
    // segment action, comes after it.
    ASSERT_TRUE(database.QuerySegmentEvents(8, "0", segments));
    ids.clear();
    for (const auto& entry : segments) {
        ids.push_back(entry.id);
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 3, 8}));
}

}  // namespace

// A table damaged in the middle: every read of its rows fails instead of answering the rows
// before the damage as the whole.
TEST_F(SnapshotDatabaseTest, AReadThatEndsInAnSqliteErrorFailsWithoutRows)
{
    for (const char* table : {"block_0", "trace_entry_0"}) {
        SCOPED_TRACE(table);
        // Thousands of rows spread the table over many pages, so a damaged leaf in the middle has
        // good rows before it. The error then appears while stepping through rows, after some have
        // been read.
        const std::string path = Write(Builder::Generated("0", 0, 3000), std::string(table) + ".db");
        Vorn::Test::GarbleMiddleLeafOf(path, table);
        TestSliceDatabase database;
        // Init has to succeed on the damaged file, so that the failures below come from the
        // queries themselves.
        ASSERT_TRUE(database.Init(path));
        Vorn::Protocol::PageParams all;
        if (std::string(table) == "block_0") {
            std::vector<Vorn::Protocol::BlockViewItemDTO> blocks;
            EXPECT_EQ(database.QueryBlocksByPage(all, "0", blocks), -1);
            EXPECT_FALSE(database.QueryAllBlocks("0", blocks));
            std::vector<Vorn::Module::MemSnapshot::Block> alive;
            EXPECT_FALSE(database.QueryBlocksByEventId(2999, "0", alive));
            EXPECT_TRUE(alive.empty());
            Vorn::Protocol::MemSnapshotBlocksReqParams params;
            params.deviceId = "0";
            params.tableViewParams.currentPage = 1;
            // A page of 5000 is larger than the table, so the read has to cross the damaged part
            // and cannot stop before it.
            params.tableViewParams.pageSize = 5000;
            std::vector<Vorn::Protocol::BlockTableItemDTO> rows;
            EXPECT_EQ(database.QueryBlocksTable(params, rows), -1);
            // Rows read before the error must be thrown away too: a caller that ignored the return
            // value would otherwise show a part of the table as the whole.
            EXPECT_TRUE(blocks.empty() && rows.empty());
        } else {
            std::vector<Vorn::Protocol::TraceEntryListItemDTO> entries;
            EXPECT_EQ(database.QueryTraceEntriesByPage(all, "0", entries), -1);
            std::vector<Vorn::Module::MemSnapshot::TraceEntry> segments;
            EXPECT_FALSE(database.QuerySegmentEvents(2999, "0", segments));
            Vorn::Protocol::MemSnapshotEventsReqParams params;
            params.deviceId = "0";
            params.tableViewParams.currentPage = 1;
            // As for the blocks, the page is larger than the table, so the scan reaches the
            // damage.
            params.tableViewParams.pageSize = 5000;
            std::vector<Vorn::Protocol::TraceEntryTableItemDTO> rows;
            EXPECT_EQ(database.QueryTraceEntriesTable(params, rows), -1);
            EXPECT_TRUE(entries.empty() && segments.empty() && rows.empty());
        }
    }
}
