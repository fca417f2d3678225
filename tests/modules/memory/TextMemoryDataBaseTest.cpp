// The imported memory database: its schema, status entry, 100-row batches, lost batches and
// the earliest-time queries.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "modules/memory/TextMemoryDataBase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module::Memory;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadSqlColumn;

namespace {

// The database with its connection in reach, to watch which statements run.
class ProbedDatabase : public TextMemoryDataBase {
public:
    ProbedDatabase() : TextMemoryDataBase(std::make_shared<std::recursive_mutex>()) {}
    // The pointer is borrowed: it is for tracing and counting statements, not for closing.
    sqlite3* Connection() { return db.get(); }
};

// One INSERT run: the statement object and the number of rows it inserts.
struct InsertRun {
    // The address serves as an identity only and is never dereferenced. Two runs can be told apart
    // by it as long as the first statement is still alive when the second is prepared.
    const void* statement;
    size_t rows;
};

// Callback for sqlite3_trace_v2. For SQLITE_TRACE_STMT, SQLite passes the prepared statement as
// the third argument and its SQL text, with the placeholders unexpanded, as the fourth; context is
// the vector given at registration.
int RecordInsert(unsigned /*type*/, void* context, void* statement, void* text)
{
    const std::string sql(static_cast<const char*>(text));
    if (sql.rfind("INSERT INTO", 0) == 0) {
        size_t rows = 0;
        // Each VALUES group opens with "(?", while the column list opens with "(" and a name, so
        // the hits are the rows: "(a, b) VALUES (?,?),(?,?)" counts 2.
        for (size_t at = sql.find("(?"); at != std::string::npos; at = sql.find("(?", at + 1)) {
            ++rows;
        }
        static_cast<std::vector<InsertRun>*>(context)->push_back({statement, rows});
    }
    return 0;
}

// Walks SQLite's own list of statements that are prepared on this connection and not yet
// finalized; a null second argument asks for the first one. A leaked statement raises the count.
size_t LiveStatements(sqlite3* connection)
{
    size_t count = 0;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(connection, statement)) {
        ++count;
    }
    return count;
}

MemoryRecordRow Record(const std::string& component, int64_t timestamp)
{
    MemoryRecordRow row;
    row.component = component;
    row.timestamp = timestamp;
    row.total_allocated = 1.5;
    row.deviceId = "0";
    return row;
}

class TextMemoryDataBaseTest : public ::testing::Test {
protected:
    // The order matters: an INSERT can be prepared only when its table exists, and the tables are
    // created without IF NOT EXISTS, so they are dropped first. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(database.OpenDb(path, false));
        ASSERT_TRUE(database.DropMemoryTables());
        ASSERT_TRUE(database.CreateMemoryTables());
        ASSERT_TRUE(database.InitInsertStatements());
        // Registered last, so runs holds nothing from the setup when a test begins.
        sqlite3_trace_v2(database.Connection(), SQLITE_TRACE_STMT, &RecordInsert, &runs);
    }

    // Reads by file path instead of through the database object, so rows still pending in memory
    // are not counted. COUNT(*) yields one row even for an empty table, which is why front() has a
    // value.
    std::string Count(const std::string& table) const
    {
        return ReadSqlColumn(path, "SELECT COUNT(*) FROM " + table).front();
    }

    // Members are built in this order and destroyed in reverse: path needs dir, and the database
    // is gone before the directory is.
    Vorn::Test::TempDir dir;
    std::string path = (dir.Path() / "morvenic_data.db").string();
    ProbedDatabase database;
    std::vector<InsertRun> runs;
};

}  // namespace

TEST_F(TextMemoryDataBaseTest, SchemaAndStatements)
{
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"operator",
         "CREATE TABLE operator (name TEXT,size INTEGER,allocationTime INTEGER,releaseTime INTEGER,"
         "activeReleaseTime INTEGER,duration INTEGER,activeDuration INTEGER,allocationTotalAllocated INTEGER,"
         "allocationTotalReserved INTEGER,allocationTotalActive INTEGER,releaseTotalAllocated INTEGER,"
         "releaseTotalReserved INTEGER,releaseTotalActive INTEGER,streamPtr TEXT,deviceId TEXT)"},
        {"record",
         "CREATE TABLE record (id INTEGER PRIMARY KEY AUTOINCREMENT, component TEXT, total_allocated INTEGER, "
         "total_reserve INTEGER, total_active INTEGER, deviceId TEXT, stream TEXT, timestamp INTEGER)"},
        {"static_op",
         "CREATE TABLE static_op (id INTEGER PRIMARY KEY AUTOINCREMENT,deviceId TEXT,opName TEXT,modelName TEXT,"
         "graphId TEXT,nodeIndexStart INTEGER,nodeIndexEnd INTEGER,size INTEGER)"},
        {"module",
         "CREATE TABLE module (id INTEGER PRIMARY KEY AUTOINCREMENT, component TEXT, timestamp INTEGER, "
         "total_reserved INTEGER, deviceId TEXT)"},
    };
    // sqlite_master keeps the text of the CREATE statement, so a changed space or column type
    // fails here as much as a missing column.
    for (const auto& [name, sql] : tables) {
        EXPECT_EQ(ReadSqlColumn(path, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'"),
                  std::vector<std::string>{sql});
    }
    EXPECT_EQ(TextMemoryDataBase::RecordInsertSql(2),
              "INSERT INTO record (component, total_allocated, total_reserve, total_active, deviceId, stream, "
              "timestamp) VALUES (?,?,?,?,?,?,?),(?,?,?,?,?,?,?)");
    EXPECT_EQ(TextMemoryDataBase::ComponentInsertSql(1),
              "INSERT INTO module (component, timestamp, total_reserved, deviceId) VALUES (?,?,?,?)");
    EXPECT_EQ(TextMemoryDataBase::StaticOpInsertSql(1),
              "INSERT INTO static_op (deviceId ,opName ,modelName ,graphId ,nodeIndexStart ,nodeIndexEnd ,size) "
              "VALUES (?,?,?,?,?,?,?)");
    // Each row after the first adds one comma and one group of 15 placeholders, so 100 rows are
    // the one-row text plus 99 such groups.
    EXPECT_EQ(TextMemoryDataBase::OperatorInsertSql(100).size(),
              TextMemoryDataBase::OperatorInsertSql(1).size() + 99 * std::string(",(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)").size());

    // No IF NOT EXISTS: the import always drops first.
    const LogCapture log;
    EXPECT_FALSE(database.CreateMemoryTables());
    EXPECT_TRUE(database.InitInsertStatements());
    // The second InitInsertStatements leaves one statement per table, 4 and not 8: the earlier
    // ones are finalized, not leaked.
    EXPECT_EQ(LiveStatements(database.Connection()), 4u);
}

TEST_F(TextMemoryDataBaseTest, ParseStatusEntry)
{
    // No status has been written yet, and a missing entry reads as not finished.
    EXPECT_FALSE(database.IsParseFinished());
    ASSERT_TRUE(database.SetParseStatus(TextMemoryDataBase::NOT_FINISH));
    EXPECT_FALSE(database.IsParseFinished());
    ASSERT_TRUE(database.SetParseStatus(TextMemoryDataBase::FINISH));
    EXPECT_TRUE(database.IsParseFinished());
    // The list has one value, so the second status replaced the first instead of being added
    // beside it.
    EXPECT_EQ(ReadSqlColumn(path, "SELECT value FROM status_info WHERE key = 'Memory files parsing status'"),
              std::vector<std::string>{"FINISH"});
}

TEST_F(TextMemoryDataBaseTest, HundredRowBatchesThenAPartialFlush)
{
    const LogCapture log;
    // 99 rows are one short of a batch: they stay in memory and the file still counts 0. The 100th
    // AddRecord writes them all itself, without a flush.
    for (int i = 0; i < 99; ++i) {
        database.AddRecord(Record("APP", i + 1));
    }
    EXPECT_EQ(Count("record"), "0");
    database.AddRecord(Record("APP", 100));
    EXPECT_EQ(Count("record"), "100");
    // Brings the total to 250: the 200th row sets off the second batch and the last 50 stay
    // pending.
    for (int i = 100; i < 250; ++i) {
        database.AddRecord(Record("APP", i + 1));
    }
    EXPECT_EQ(Count("record"), "200");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].rows, 100u);
    EXPECT_EQ(runs[1].rows, 100u);
    EXPECT_EQ(runs[0].statement, runs[1].statement) << "both full batches run the cached statement";

    // The cached statement has placeholders for exactly 100 rows, so the 50 left over need a
    // statement of their own.
    database.FlushPendingRecords();
    EXPECT_EQ(Count("record"), "250");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2].rows, 50u);
    // The cached statement is still alive at this point, so a different address really means a
    // different statement.
    EXPECT_NE(runs[2].statement, runs[0].statement);
    EXPECT_EQ(LiveStatements(database.Connection()), 4u) << "the 50-row statement is finalized";
    EXPECT_EQ(ReadSqlColumn(path, "SELECT MIN(timestamp) || '-' || MAX(timestamp) FROM record"),
              std::vector<std::string>{"1-250"});

    // Exactly 100 rows: the flush after them has nothing to do.
    for (int i = 0; i < 100; ++i) {
        database.AddComponent({"LOGGER", i + 1, 2.0, "0"});
    }
    database.FlushPendingComponents();
    database.FlushPendingStaticOps();
    EXPECT_EQ(Count("module"), "100");
    // Three runs for the records and one for the components; neither flush on an empty buffer ran
    // an INSERT.
    EXPECT_EQ(runs.size(), 4u);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_FALSE(database.HasWriteError());
}

TEST_F(TextMemoryDataBaseTest, RowsKeepTheirValuesAndDiscardedRowsNeverLand)
{
    OperatorMemoryRow row;
    // The name would end the statement if it were pasted into the SQL. As a bound value it lands
    // as plain text, and the count on record further down shows that the table is still there.
    row.name = "x'); DROP TABLE record; --";
    row.size = 2.5;
    row.allocationTime = 1000;
    row.releaseTime = 3000;
    row.activeReleaseTime = 2000;
    row.duration = 2.0;
    row.allocationTotalReserved = 1.25;
    row.streamPtr = "a,\"b\"";
    row.deviceId = "3";
    database.AddOperator(row);
    database.FlushPendingOperators();
    // The columns are declared INTEGER, but SQLite's affinity converts a real only when nothing is
    // lost: 2.0 is stored as 2, while 2.5 and 1.25 stay as they are.
    EXPECT_EQ(Vorn::Test::ReadSqlRows(path, "SELECT name, size, allocationTime, releaseTime, activeReleaseTime, "
                                            "duration, allocationTotalReserved, streamPtr, deviceId FROM operator"),
              std::vector<std::string>{"x'); DROP TABLE record; --|2.5|1000|3000|2000|2|1.25|a,\"b\"|3"});
    EXPECT_EQ(Count("record"), "0");

    // 50 rows per table stay below the batch size, so nothing is written before the discard; the
    // flushes after it then find nothing to write.
    for (int i = 0; i < 50; ++i) {
        database.AddRecord(Record("APP", i + 1));
        database.AddStaticOp({"0", "TOTAL", "m", "1", 0, 5, 1.0});
    }
    database.DiscardPendingRows();
    database.FlushPendingRecords();
    database.FlushPendingStaticOps();
    EXPECT_EQ(Count("record"), "0");
    EXPECT_EQ(Count("static_op"), "0");
}

TEST_F(TextMemoryDataBaseTest, ALostBatchIsLoggedAndMarked)
{
    // A full database: the next page cannot be had, so the batch's step fails.
    const std::string pages = ReadSqlColumn(path, "PRAGMA page_count").front();
    // The limit belongs to the connection, not to the file, so it has to be set through the
    // database object that does the inserting.
    ASSERT_TRUE(database.ExecSql("PRAGMA max_page_count = " + pages));
    const LogCapture log;
    for (int i = 0; i < 100; ++i) {
        // 100 names of 200 characters are about 20 kB of text, more than the room left in the
        // table's present page, so the insert must ask for a new one.
        database.AddRecord(Record(std::string(200, 'c'), i + 1));
    }
    EXPECT_TRUE(log.Contains("Insert Record fail. Error: database or disk is full")) << log.Messages().size();
    EXPECT_TRUE(database.HasWriteError());
    // The batch is a single INSERT statement, so SQLite undoes it as a whole and no part of the
    // 100 rows remains.
    EXPECT_EQ(Count("record"), "0");

    // The next batch of the same table is written as usual; the mark stays until cleared.
    ASSERT_TRUE(database.ExecSql("PRAGMA max_page_count = 1000000"));
    for (int i = 0; i < 100; ++i) {
        database.AddRecord(Record("APP", i + 1));
    }
    // 100 and not 200: the lost rows were dropped when their batch failed, not kept for another
    // try.
    EXPECT_EQ(Count("record"), "100");
    EXPECT_TRUE(database.HasWriteError());
    database.ClearWriteError();
    EXPECT_FALSE(database.HasWriteError());
}

TEST_F(TextMemoryDataBaseTest, EarliestTimes)
{
    // MIN over an empty table is NULL, which the queries answer as 0.
    EXPECT_EQ(database.QueryMinRecordTimestamp(), 0u);
    EXPECT_EQ(database.QueryMinOperatorAllocationTime(), 0u);
    EXPECT_EQ(database.QueryMinComponentTimestamp(), 0u);

    // The records get the times 0, 300 and 200, the operators 1, 301 and 201. The record query
    // therefore has to pass over its 0 to reach 200, while the operators' smallest time, 1,
    // counts.
    for (const int64_t time : {int64_t{0}, int64_t{300}, int64_t{200}}) {
        database.AddRecord(Record("APP", time));
        OperatorMemoryRow row;
        row.allocationTime = time + 1;
        database.AddOperator(row);
    }
    database.AddComponent({"LOGGER", 0, 1.0, "0"});
    database.AddComponent({"LOGGER", -5, 1.0, "0"});
    database.FlushPendingRecords();
    database.FlushPendingOperators();
    database.FlushPendingComponents();
    EXPECT_EQ(database.QueryMinRecordTimestamp(), 200u) << "zero times do not count";
    EXPECT_EQ(database.QueryMinOperatorAllocationTime(), 1u);
    EXPECT_EQ(database.QueryMinComponentTimestamp(), 0u) << "a negative time reads as 0";

    // Without the tables: the failure is logged and the answer is 0.
    ASSERT_TRUE(database.DropMemoryTables());
    // Starts after the drop, so the captured lines come from the query alone.
    const LogCapture log;
    EXPECT_EQ(database.QueryMinRecordTimestamp(), 0u);
    EXPECT_TRUE(log.Contains("Failed to prepare sql for query min record timestamp. Error: no such table: record"));
}
