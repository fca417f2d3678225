// The leak database's batched writes: allocation points and blocks in inserts of 100 rows,
// slice depths in transactions of 100, and the rewrite of dump events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/leaks/LeakDatabaseTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn;
using Module::FullDb::LodrinDatabase;
using Module::Lodrin::MemoryAllocation;
using Module::Lodrin::MemoryBlock;
using Module::Lodrin::MemoryEvent;
using Module::Lodrin::PythonTraceSlice;
using Vorn::Test::LeakDumpBuilder;
using Vorn::Test::ReadSqlColumn;
using Vorn::Test::ReadSqlRows;

namespace {

// Runs the write side of LodrinDatabase against a real dump file and reads the outcome back by
// path with separate queries, so a row counts only once its batch has reached the file. Open
// builds the dump, opens it, creates the derived tables and prepares the statements; the tests
// then queue rows through the Add methods and flush what is left over. Failures come from SQLite
// triggers. Those on the dump's own tables go in through `extraSql` before the database is opened,
// while one on a derived table has to wait until Open has created that table.
class LodrinDatabaseWrites : public testing::Test {
protected:
    // A dump whose trace table "python_trace_7" holds `slices` slices of thread 3.
    void Open(int slices = 2, const std::string& extraSql = "")
    {
        LeakDumpBuilder dump(dir / "leaks_dump_1.db");
        Vorn::Test::SmallDump(dump);
        // SmallDump already brings two slices of this table, so the count starts at 2: Open(230)
        // adds 228 more and ends with 230.
        for (int i = 2; i < slices; ++i) {
            dump.Slice("python_trace_7", {.func = "s", .start = 500 + i, .end = 501 + i, .processId = 7, .threadId = 3});
        }
        dump.Sql(extraSql);
        path = dump.Write();
        db = Vorn::Test::NewLeakDatabase();
        ASSERT_TRUE(db->OpenDb(path, false));
        ASSERT_TRUE(db->CreateBlockAndAllocationTables());
        ASSERT_TRUE(db->PrepareStatements());
    }

    // The size doubles as the row's identity: Block(101) gets address "0x101", so a query or a
    // trigger can single out one block by size. The access fields keep their defaults.
    static MemoryBlock Block(uint64_t size)
    {
        MemoryBlock block;
        block.deviceId = "0";
        block.addr = "0x" + std::to_string(size);
        block.size = size;
        block.startTimestamp = 100;
        block.endTimestamp = 200;
        block.eventType = "HAL";
        block.owner = "HAL@x";
        block.attr = R"({"allocation_id":1})";
        return block;
    }

    // Declared before `db`: members are destroyed in reverse order, so the fixture lets go of the
    // database before the directory goes.
    Vorn::Test::TempDir dir;
    std::string path;
    std::shared_ptr<LodrinDatabase> db;
};

// The numeric columns are each computed differently from i, so two swapped bindings would show up
// in the compared rows.
TEST_F(LodrinDatabaseWrites, AllocationPointsInBatchesWithEveryColumn)
{
    Open();
    for (uint64_t i = 0; i < 250; ++i) {
        MemoryAllocation point;
        point.timestamp = 1000 + i;
        // The last total is beyond SQLite's signed 64-bit integers; row 249 expects it stored as
        // 9223372036854775807, the largest value the column can hold.
        point.totalSize = i == 249 ? UINT64_MAX : i * 10;
        point.optimized = i % 2 == 1;
        point.deviceId = "d" + std::to_string(i % 3);
        point.eventType = "HAL";
        point.reservedSize = i + 1;
        point.processUsed = i + 2;
        point.deviceUsed = i + 3;
        db->AddAllocation(point);
    }
    EXPECT_EQ(ReadSqlColumn(path, "SELECT count(*) FROM memory_allocation"), std::vector<std::string>{"200"})
        << "two full batches before the flush";
    // Batches went out when points 100 and 200 were added; this writes the remaining 50.
    db->FlushAllocations();
    db->FlushAllocations();  // nothing pending: nothing written
    const auto rows = ReadSqlRows(path, "SELECT timestamp, totalSize, optimized, deviceId, eventType, reservedSize, "
                                        "processUsed, deviceUsed FROM memory_allocation ORDER BY id");
    ASSERT_EQ(rows.size(), 250u);
    EXPECT_EQ(rows[0], "1000|0|0|d0|HAL|1|2|3");
    // For i = 101: 101 * 10 = 1010, odd gives 1, 101 % 3 = 2 gives d2, then 102, 103 and 104.
    EXPECT_EQ(rows[101], "1101|1010|1|d2|HAL|102|103|104");
    EXPECT_EQ(rows[249], "1249|9223372036854775807|1|d0|HAL|250|251|252");
    EXPECT_FALSE(db->HasWriteError());
}

TEST_F(LodrinDatabaseWrites, AFailingBlockBatchSetsTheWriteErrorAndLaterBatchesStillGo)
{
    Open();
    // Created after the derived tables: re-creating them drops it.
    ASSERT_TRUE(db->ExecSql("CREATE TRIGGER refuse BEFORE INSERT ON memory_block WHEN NEW.size = 13 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    Vorn::Test::LogCapture log;
    for (uint64_t size = 1; size <= 230; ++size) {
        db->AddBlock(Block(size));
    }
    db->FlushBlocks();
    // The flag stays set although the batches after the refused one succeeded.
    EXPECT_TRUE(db->HasWriteError());
    EXPECT_TRUE(log.Contains("Failed to insert block. Error: "));
    // Size 13 sits in the first batch and takes sizes 1 to 100 down with it. The second batch
    // (101-200) and the flushed rest (201-230) make 130 rows.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT min(size) || '-' || max(size) || '/' || count(*) FROM memory_block"),
              std::vector<std::string>{"101-230/130"});
    // The closing -1, -1 and 0 are what a block holds when nobody sets its access fields.
    EXPECT_EQ(ReadSqlRows(path, "SELECT deviceId, addr, startTimestamp, endTimestamp, eventType, owner, attr, "
                                "firstAccessTimestamp, lastAccessTimestamp, maxAccessInterval FROM memory_block "
                                "WHERE size = 101"),
              std::vector<std::string>{R"(0|0x101|100|200|HAL|HAL@x|{"allocation_id":1}|-1|-1|0)"});
    // Re-creating the tables also clears the error flag, so the same size 13 that was refused
    // above now goes in without an error.
    ASSERT_TRUE(db->CreateBlockAndAllocationTables());
    EXPECT_FALSE(db->HasWriteError());
    db->AddBlock(Block(13));
    db->FlushBlocks();
    EXPECT_FALSE(db->HasWriteError()) << "the trigger went with the table";
}

TEST_F(LodrinDatabaseWrites, SliceDepthsInTransactionsOfOneHundred)
{
    Open(230);
    Vorn::Test::LogCapture log;
    const auto ids = ReadSqlColumn(path, "SELECT ROWID FROM python_trace_7 ORDER BY ROWID");
    ASSERT_EQ(ids.size(), 230u);
    for (const auto& id : ids) {
        PythonTraceSlice slice;
        slice.id = std::stoll(id);
        // Deriving the depth from the ROWID lets one query count the written slices. A slice not
        // yet updated holds -1, which no remainder from 0 to 4 equals.
        slice.depth = static_cast<int32_t>(slice.id % 5);
        slice.processId = 7;
        db->AddSliceDepthUpdate(slice);
    }
    // Process 8 has no trace table here, so the update is logged and dropped. Had it reached slice
    // 1, depth 9 would break the final count of 230.
    PythonTraceSlice stray;
    stray.id = 1;
    stray.depth = 9;
    stray.processId = 8;
    db->AddSliceDepthUpdate(stray);
    EXPECT_TRUE(log.Contains("Cannot update python trace slice, process id not found"));
    EXPECT_EQ(ReadSqlColumn(path, "SELECT count(*) FROM python_trace_7 WHERE Depth = ROWID % 5"),
              std::vector<std::string>{"200"});
    db->FlushSliceDepths();
    EXPECT_EQ(ReadSqlColumn(path, "SELECT count(*) FROM python_trace_7 WHERE Depth = ROWID % 5"),
              std::vector<std::string>{"230"});
}

TEST_F(LodrinDatabaseWrites, AFailedCommitIsRolledBackAndTheNextBatchIsWritten)
{
    // A deferred foreign key that the update of slice 5 breaks fails that batch's COMMIT.
    Open(230, "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
              "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
              "CREATE TRIGGER orphan AFTER UPDATE OF Depth ON python_trace_7 WHEN NEW.ROWID = 5 "
              "BEGIN INSERT INTO child VALUES (99); END;");
    ASSERT_TRUE(db->ExecSql("PRAGMA foreign_keys = ON;"));
    Vorn::Test::LogCapture log;
    for (int64_t id = 1; id <= 200; ++id) {
        PythonTraceSlice slice;
        slice.id = id;
        slice.depth = 4;
        slice.processId = 7;
        db->AddSliceDepthUpdate(slice);
    }
    EXPECT_TRUE(log.Contains("An error occurred while commit the transaction: "));
    // After a COMMIT refused by a deferred key SQLite keeps the transaction open, and the next
    // BEGIN would fail. No such error in the log shows that the rollback took place.
    EXPECT_FALSE(log.Contains("An error occurred while begin the transaction: "));
    // Slice 5 belongs to the first batch, so slices 1 to 100 lose their new depth and only the
    // second batch remains.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT min(ROWID) || '-' || max(ROWID) FROM python_trace_7 WHERE Depth = 4"),
              std::vector<std::string>{"101-200"});
    ASSERT_TRUE(db->SetUserVersion(""));
    // Closing a connection discards an open transaction; the version read afterwards shows that
    // none was holding the write back.
    db->Close();
    EXPECT_EQ(ReadSqlColumn(path, "PRAGMA user_version"), std::vector<std::string>{"2026102317"});
}

TEST_F(LodrinDatabaseWrites, TraceTablesWithOddNamesGetNoDepthStatement)
{
    LeakDumpBuilder dump(dir / "leaks_dump_1.db");
    Vorn::Test::SmallDump(dump)
        .Slice("python_trace_007", {.func = "a", .start = 60, .end = 70, .threadId = 3})
        .Slice("python_trace_9-x", {.func = "b", .start = 60, .end = 70, .threadId = 3});
    path = dump.Write();
    db = Vorn::Test::NewLeakDatabase();
    ASSERT_TRUE(db->OpenDb(path, false));
    // Capturing starts before PrepareStatements, which logs the two table names it cannot use and
    // still succeeds.
    Vorn::Test::LogCapture log;
    ASSERT_TRUE(db->PrepareStatements());
    EXPECT_TRUE(log.Contains("Cannot get processId from table: python_trace_007"));
    EXPECT_TRUE(log.Contains("Cannot get processId from table: python_trace_9-x"));
    PythonTraceSlice slice;
    slice.id = 1;
    slice.depth = 0;
    slice.processId = 7;
    db->AddSliceDepthUpdate(slice);
    db->FlushSliceDepths();
    // Only the table named exactly for process 7 is updated. Reading 007 as 7 would give that
    // process two candidate tables.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT Depth FROM python_trace_7 WHERE ROWID = 1"), std::vector<std::string>{"0"});
    EXPECT_EQ(ReadSqlColumn(path, "SELECT Depth FROM python_trace_007"), std::vector<std::string>{"-1"});
}

TEST_F(LodrinDatabaseWrites, DumpEventsAreRewrittenAllOrNone)
{
    Open(2, "CREATE TRIGGER refuse BEFORE UPDATE ON leaks_dump WHEN NEW.ID = 2 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_TRUE(db->UpdateDumpEvents({}));
    MemoryEvent first;
    first.id = 1;
    first.eventType = "HOST";
    first.attr = R"({"used":"1"})";
    MemoryEvent second = first;
    second.id = 2;
    // Taken before the failing call, so the comparison covers event 1 as well, whose own update is
    // valid and must be undone with that of event 2.
    const auto before = ReadSqlRows(path, "SELECT ID, `Event Type`, Attr FROM leaks_dump ORDER BY ID");
    Vorn::Test::LogCapture log;
    EXPECT_FALSE(db->UpdateDumpEvents({first, second}));
    EXPECT_TRUE(log.Contains("Failed to update dump event id 2. table=leaks_dump, Error: "));
    EXPECT_EQ(ReadSqlRows(path, "SELECT ID, `Event Type`, Attr FROM leaks_dump ORDER BY ID"), before);
    // Event 1 alone goes through, which shows that the failed call left the connection usable.
    ASSERT_TRUE(db->UpdateDumpEvents({first}));
    EXPECT_EQ(ReadSqlRows(path, "SELECT `Event Type`, Attr FROM leaks_dump WHERE ID = 1"),
              std::vector<std::string>{R"(HOST|{"used":"1"})"});
}

}  // namespace
