// The three parse units of a profiler database run through the registry on small fixtures:
// what each checks before it runs, its error text, and its completion marker.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/import/fulldb/ParseUnitRegistry.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/ParseEvents.h"
#include "tests/support/FileDescriptors.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module::FullDb;
using Vorn::Test::ReadSqlRows;

namespace {

// Run builds a database file, runs one unit on it and hands back the event's outcome as text;
// Marker then reads the same file to see what the unit left behind. Tests that need several files
// or extra preparing steps do without Run and register their databases themselves.
class DbParseUnitsTest : public ::testing::Test {
protected:
    // Builds the fixture, registers it and runs the one unit; returns "result|error" of its event.
    std::string Run(const std::string& unit, Vorn::Test::ProfilerDbBuilder builder)
    {
        // The file has to exist before it is registered. The registration ends when Run returns,
        // and Marker afterwards opens the file by its path.
        builder.Build(path);
        Vorn::Test::ScopedTraceDatabase trace("units-rank", path, Vorn::Module::Timeline::DataType::DB);
        ParseUnitRegistry::Instance().ExecuteUnits("units-rank", {unit});
        // Only one unit was run, so the last event sent is that unit's completion. The text joins
        // both parts, as in `true|` for a success without an error message.
        const auto* event =
            dynamic_cast<const Vorn::Protocol::ParseUnitCompletedEvent*>(session.session->SentEvents().back());
        return (event->parseResult ? "true|" : "false|") + event->errorMsg;
    }
    // The unit's completion marker; none when nothing was ever marked.
    std::vector<std::string> Marker(const std::string& unit)
    {
        // Selecting from a table that does not exist is an SQL error, so the table is looked up
        // first. The count gives one row even when nothing matches, which is why `front()` can be
        // read.
        if (ReadSqlRows(path, "SELECT count(*) FROM sqlite_master WHERE name = 'status_info'").front() == "0") {
            return {};
        }
        // A table without this key also gives an empty list, so callers can't tell "no table" from
        // "no marker", and they don't need to.
        return ReadSqlRows(path, "SELECT value FROM status_info WHERE key = '" + unit + "'");
    }
    // The usual fixture: the sample rows, less the tables in `omitted`, and without the overlap
    // table when `overlap` is false. The builder is returned unbuilt, so a test can add SQL of its
    // own.
    static Vorn::Test::ProfilerDbBuilder Sample(const std::set<std::string>& omitted = {}, bool overlap = true)
    {
        Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = omitted;
        options.withOverlapAnalysis = overlap;
        Vorn::Test::ProfilerDbBuilder builder;
        builder.Schema(options).SampleRows();
        return builder;
    }

    Vorn::Test::TempDir dir{"pendrask-db-units"};
    // Uses `dir`, so it has to be declared after it: members are initialised in the order of their
    // declaration.
    std::string path = (dir.Path() / "profiler.db").string();
    Vorn::Test::SessionScope session;
};

// A unit stopped by its check still sends a completion event, with a false result and the reason,
// and it leaves no marker.
TEST_F(DbParseUnitsTest, OverlapAnalysisNeedsItsTable)
{
    EXPECT_EQ(Run(OVERLAP_ANALYSIS_UNIT, Sample({}, false)),
              "false|Generate overlap analysis:Table OVERLAP_ANALYSIS is not exist.");
    EXPECT_TRUE(Marker(OVERLAP_ANALYSIS_UNIT).empty());
}

// COMPUTE_TASK_INFO is left out and COMMUNICATION_OP stays, and the unit still succeeds and is
// marked: one of the two tables is enough.
TEST_F(DbParseUnitsTest, WaitTimeNeedsTaskRowsAndOneOfItsTables)
{
    EXPECT_EQ(Run(WAIT_TIME_UNIT, Sample({"COMPUTE_TASK_INFO"})), "true|");
    EXPECT_EQ(Marker(WAIT_TIME_UNIT), std::vector<std::string>{"FINISH"});
}

// The TASK table is there but holds no rows. That is refused with the same text as a missing
// table, and no marker is written.
TEST_F(DbParseUnitsTest, WaitTimeFailsOnAnEmptyTask)
{
    EXPECT_EQ(Run(WAIT_TIME_UNIT, Sample().Sql("DELETE FROM TASK;")),
              "false|Update wait time:Table is not exist or table data invalid.");
    EXPECT_TRUE(Marker(WAIT_TIME_UNIT).empty());
}

TEST_F(DbParseUnitsTest, WaitTimeThatCannotBeWrittenStaysUnmarked)
{
    // The profiler's file as written has no waitNs column until the import adds it.
    Vorn::Test::ProfilerDbBuilder::SchemaOptions options;
    // The message expected below names the file and is not the one of an empty TASK: the input
    // passes the check, and it is the writing that fails.
    options.raw = true;
    Vorn::Test::ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows();
    EXPECT_EQ(Run(WAIT_TIME_UNIT, builder), "false|Failed to update the wait times of " + path + ".");
    EXPECT_TRUE(Marker(WAIT_TIME_UNIT).empty());
}

// The row `mine` is one the unit would not write itself, so finding it unchanged and alone shows
// that an existing table is neither refilled nor added to. The unit still counts as done and is
// marked.
TEST_F(DbParseUnitsTest, ConnectionCategoriesOfAnExistingTableAreLeftAsTheyWere)
{
    EXPECT_EQ(Run(CONNECTION_CATEGORY_UNIT,
                  Sample().Sql("CREATE TABLE connectionCats(connectionId INTEGER, cat TEXT);"
                               "INSERT INTO connectionCats VALUES (1, 'mine');")),
              "true|");
    EXPECT_EQ(ReadSqlRows(path, "SELECT * FROM connectionCats"), std::vector<std::string>{"1|mine"});
    EXPECT_EQ(Marker(CONNECTION_CATEGORY_UNIT), std::vector<std::string>{"FINISH"});
}

// Rows every unit reads ahead: equal starts of tasks and operators on one device (the wait
// times depend on which comes first), an operator whose connection reaches tasks of two
// devices, connection ids stored as text and NULL, the id that links nothing, and framework
// operators sharing connections with enqueues and dequeues.
constexpr const char* UNIT_EDGE_ROWS =
    "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId) VALUES (2600, 2700, 0, 100, 10, 2),"
    " (2600, 2650, 0, 102, 11, 2), (2600, 2650, 1, 300, 12, 2), (5000, 5100, 1, 4294967295, 13, 4), (5000, 5000, 0, NULL,"
    " 14, 4), (-20, 10, 1, 103, 15, 4);"
    "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, taskType) VALUES (1, 10, 7), (1, 11, 7), (1, 12, 7), (1, 13, 7),"
    " (1, 14, 7), (1, 15, 7);"
    "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId) VALUES (4, 2600, 2700, 102, 5, 2),"
    " (4, 5000, 5100, '103', 5, 3), (4, 5000, 5050, NULL, 5, 4);"
    "INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (4, '102'), (5, 102), (6, NULL), (7, 4294967295);"
    "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name) VALUES (2500, 2550, 5000, 7, 102, 11);"
    "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name) VALUES (100, 200, 7, 1, 4, 12),"
    " (300, 400, 8, 1, 5, 12), (500, 600, 8, 1, 6, 12);"
    "INSERT INTO KVIX_EVENTS(startNs, endNs, globalTid, domainId, connectionId) VALUES (1, 2, 7, 1, 4294967295),"
    " (3, 4, 7, 1, 102);";

// Every table and row the units write, with the types of the values and the schema they made.
std::vector<std::string> UnitOutputs(const std::string& path)
{
    // The CREATE statements are part of the result, so a road that makes a table with other
    // columns or types shows up even if the rows are equal.
    std::vector<std::string> rows = ReadSqlRows(
        path, "SELECT name, sql FROM sqlite_master WHERE name IN ('connectionCats', 'OVERLAP_ANALYSIS') ORDER BY name");
    // `quote` and `typeof` keep apart what plain text would merge: the text `'102'`, the number
    // 102 and NULL. Sorting by rowid makes the order of insertion part of the comparison as well.
    for (const char* sql :
         {"SELECT rowid, quote(connectionId), typeof(connectionId), quote(cat) FROM connectionCats ORDER BY rowid",
          "SELECT * FROM OVERLAP_ANALYSIS ORDER BY rowid",
          "SELECT rowid, quote(waitNs) FROM COMPUTE_TASK_INFO ORDER BY rowid",
          "SELECT rowid, quote(waitNs) FROM COMMUNICATION_OP ORDER BY rowid",
          "SELECT key, value FROM status_info WHERE key IN ('OVERLAP_ANALYSIS', 'WAIT_TIME', 'CONNECTION_CATEGORY') "
          "ORDER BY key"}) {
        for (const std::string& row : ReadSqlRows(path, sql)) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Builds the same file three times, runs the units on each by another road and compares everything
// they wrote. The road without read-ahead is the reference for the other two.
TEST_F(DbParseUnitsTest, UnitsWhoseInputIsReadAheadWriteWhatTheyWriteReadingItThemselves)
{
    // OWN lets the units read for themselves. IN_TURN passes the usual size limit, which the small
    // fixture stays below, and SIDE_BY_SIDE passes 0, which no file size can be below.
    enum class Road { OWN, IN_TURN, SIDE_BY_SIDE };
    // The descriptors the file holds once the units ran, with its connections still open.
    const auto run = [this](const std::string& file, Road road) -> size_t {
        Sample().Sql(UNIT_EDGE_ROWS).Build(file);
        Vorn::Test::ScopedTraceDatabase trace("units-rank", file, Vorn::Module::Timeline::DataType::DB);
        const auto database = std::dynamic_pointer_cast<DbTraceDataBase>(
            Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId("units-rank")));
        // An ASSERT can't be used in a lambda that returns a value, so the null case is reported
        // and then left by hand.
        EXPECT_NE(database, nullptr);
        if (database == nullptr) {
            return 0;
        }
        // Both steps run on all three roads and before the read-ahead starts, so that the reads
        // and the units find the tables in the same state.
        EXPECT_TRUE(database->InitCommunicationOpDeviceId());
        database->InitOverlapAnalysisTable();
        if (road != Road::OWN) {
            // The read-ahead is given a function that looks the database up when it is called, not
            // the pointer itself. The path given first is the one Drop is called with below.
            DbReadAhead::Instance().StartUnits(
                database->GetDbPath(),
                [] {
                    return std::dynamic_pointer_cast<DbTraceDataBase>(
                        Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId("units-rank")));
                },
                {true, true, true}, road == Road::IN_TURN ? DbReadAhead::UNITS_IN_TURN_BELOW_BYTES : 0);
        }
        ParseUnitRegistry::Instance().ExecuteUnits("units-rank", DB_PARSE_UNIT_NAMES);
        // Runs after the units, which take the rows read ahead, and before the descriptors are
        // counted. On the OWN road nothing was started for this path.
        DbReadAhead::Instance().Drop(database->GetDbPath());
        // Counted while `trace` and `database` are still in scope: locals are destroyed only after
        // the returned value has been worked out.
        return Vorn::Test::DescriptorsOn(file);
    };
    // The units write into their file, so each road needs one of its own.
    const std::string own = (dir.Path() / "own.db").string();
    const std::string inTurn = (dir.Path() / "in-turn.db").string();
    const std::string sideBySide = (dir.Path() / "side-by-side.db").string();
    const size_t ownDescriptors = run(own, Road::OWN);
    // A small file's reads share one connection: the file keeps one descriptor more at most.
    EXPECT_LE(run(inTurn, Road::IN_TURN), ownDescriptors + 1);
    run(sideBySide, Road::SIDE_BY_SIDE);
    const auto written = UnitOutputs(own);
    EXPECT_EQ(UnitOutputs(inTurn), written);
    EXPECT_EQ(UnitOutputs(sideBySide), written);
    // Three empty results would be equal too; this makes sure that there was something to compare.
    EXPECT_GT(written.size(), 20U);
}

// The wait times as they were written before: the query's rows in its order, every one of
// them written, into columns added without a default. Kept only here.
void WriteEveryWait(const std::string& path)
{
    // The function returns void because the ASSERT macros need that; it reports errors as test
    // failures, not to its caller.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char* table : {"COMPUTE_TASK_INFO", "COMMUNICATION_OP"}) {
        // SQLite refuses to add a column that exists already, and one of the files compared has it
        // from the start. Without a default, the rows already there hold NULL, and those the query
        // doesn't reach keep it.
        if (ReadSqlRows(path, std::string("SELECT name FROM pragma_table_info('") + table +
                                  "') WHERE name = 'waitNs'").empty()) {
            ASSERT_EQ(sqlite3_exec(db, (std::string("ALTER TABLE ") + table + " ADD waitNs INTEGER").c_str(), nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
        }
    }
    sqlite3_stmt* query = nullptr;
    // UNION drops equal rows: an operator linked to two tasks of one device comes once, but one
    // linked to tasks of two devices comes once for each device. Sorting by `startNs` alone leaves
    // the order of equal starts to SQLite, and the waits depend on that order.
    ASSERT_EQ(sqlite3_prepare_v2(
                  db,
                  "SELECT deviceId, startNs, endNs,'compute' AS type, CTI.ROWID AS id FROM TASK main JOIN "
                  "COMPUTE_TASK_INFO CTI ON main.globalTaskId = CTI.globalTaskId UNION SELECT TASK.deviceId, "
                  "opInfo.startNs, opInfo.endNs, 'communication' AS type, opInfo.ROWID AS id FROM COMMUNICATION_OP "
                  "opInfo JOIN TASK ON TASK.connectionId = opInfo.connectionId ORDER BY startNs;",
                  -1, &query, nullptr),
              SQLITE_OK);
    std::map<int64_t, int64_t> lastEnds;
    std::vector<std::string> updates;
    while (sqlite3_step(query) == SQLITE_ROW) {
        // Cuts the device id to 32 bits before it is used as the key, so a stored 4294967295
        // counts as device -1.
        const auto device = static_cast<int64_t>(static_cast<int32_t>(sqlite3_column_int64(query, 0)));
        const int64_t start = sqlite3_column_int64(query, 1);
        // A device seen for the first time gets the row's own start as its last end, so its first
        // wait is 0. For a known device try_emplace changes nothing and returns the present entry.
        const auto entry = lastEnds.try_emplace(device, start).first;
        // After an end of 2700, a start at 5000 waits 2300, and one at 2650, which overlaps, waits
        // 0 rather than -50.
        const int64_t wait = start > entry->second ? start - entry->second : 0;
        // The end of the latest row replaces the old one even when it is earlier. Of two rows
        // starting at 2600 and ending at 2700 and 2650, the one that comes last decides whether a
        // next start at 5000 waits 2300 or 2350.
        entry->second = sqlite3_column_int64(query, 2);
        const std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(query, 3));
        // Collected first and run after the query is finalised, so that no table is changed while
        // it is being read. The order is kept: an operator that comes once for each of two devices
        // is written twice, and the later wait stays.
        updates.push_back(std::string("UPDATE ") + (kind == "compute" ? "COMPUTE_TASK_INFO" : "COMMUNICATION_OP") +
                          " SET waitNs = " + std::to_string(wait) +
                          " WHERE ROWID = " + std::to_string(sqlite3_column_int64(query, 4)));
    }
    sqlite3_finalize(query);
    for (const std::string& update : updates) {
        ASSERT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << update;
    }
    sqlite3_close(db);
}

// Builds each file twice, lets the unit write one copy and WriteEveryWait the other, and expects
// the same waits in both.
TEST_F(DbParseUnitsTest, WaitTimesEqualThoseOfEveryWaitWrittenInQueryOrder)
{
    // A compute kernel of no task and an operator of no connection get no wait.
    const std::string unmatched =
        "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, taskType) VALUES (1, 99, 7);"
        "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId) VALUES "
        "(4, 1, 2, 777, 5, 9);";
    Vorn::Test::ProfilerDbBuilder::SchemaOptions raw;
    raw.raw = true;
    // The second file starts with waits of mixed kinds: by rowid, 1 gets the text `'5'`, 2 the
    // number 7 and 3 NULL, and so on. A pass that writes only what differs has to tell these from
    // the right values. Rows that match no task must keep what they had.
    const std::vector<std::pair<std::string, Vorn::Test::ProfilerDbBuilder>> cases{
        {"a file as the profiler writes it",
         Vorn::Test::ProfilerDbBuilder().Schema(raw).SampleRows().Sql(UNIT_EDGE_ROWS).Sql(unmatched)},
        {"a file an earlier import left",
         Sample().Sql(UNIT_EDGE_ROWS).Sql(unmatched).Sql(
             "UPDATE COMPUTE_TASK_INFO SET waitNs = CASE ROWID % 3 WHEN 0 THEN NULL WHEN 1 THEN '5' ELSE 7 END;"
             "UPDATE COMMUNICATION_OP SET waitNs = 3;")},
    };
    int number = 0;
    for (const auto& [name, builder] : cases) {
        SCOPED_TRACE(name);
        const std::string imported = (dir.Path() / ("imported" + std::to_string(number) + ".db")).string();
        // The number goes up only here, after both names have used it, so the two copies of a case
        // share it.
        const std::string old = (dir.Path() / ("old" + std::to_string(number++) + ".db")).string();
        builder.Build(imported);
        builder.Build(old);
        {
            // The block ends the registration and releases the database before the other copy is
            // written and both files are read.
            Vorn::Test::ScopedTraceDatabase trace("units-rank", imported, Vorn::Module::Timeline::DataType::DB);
            const auto database = std::dynamic_pointer_cast<DbTraceDataBase>(
                Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId("units-rank")));
            ASSERT_NE(database, nullptr);
            ASSERT_TRUE(database->InitCommunicationOpDeviceId());
            database->InitOverlapAnalysisTable();
            // Sets a marker other than FINISH before the unit runs, as on a file whose waits are
            // not done yet.
            database->SetStatusValue(WAIT_TIME_UNIT, "NOT_FINISH");
            ParseUnitRegistry::Instance().ExecuteUnits("units-rank", {WAIT_TIME_UNIT});
        }
        WriteEveryWait(old);
        for (const char* sql : {"SELECT ROWID, quote(waitNs) FROM COMPUTE_TASK_INFO ORDER BY ROWID",
                                "SELECT ROWID, quote(waitNs) FROM COMMUNICATION_OP ORDER BY ROWID"}) {
            // With `quote` a text `'5'` left in place of the number 5 counts as a difference.
            EXPECT_EQ(ReadSqlRows(imported, sql), ReadSqlRows(old, sql)) << sql;
        }
    }
}

// A wait-time pass that stops half-way (a refused row: the rows before it are written) leaves
// the unit unfinished; the next import's pass, which writes only what differs, ends with the
// rows a pass that never stopped writes.
TEST_F(DbParseUnitsTest, AWaitTimePassStoppedHalfWayIsMendedByTheNextOne)
{
    Vorn::Test::ProfilerDbBuilder::SchemaOptions raw;
    raw.raw = true;
    const auto builder = Vorn::Test::ProfilerDbBuilder().Schema(raw).SampleRows().Sql(UNIT_EDGE_ROWS);
    // Prepares a file and runs the wait-time unit on it: twice with `stopHalfWay`, the first time
    // against a trigger that refuses one row, and otherwise once. It returns nothing, which is
    // what allows the ASSERTs inside.
    const auto run = [](const std::string& file, bool stopHalfWay) {
        Vorn::Test::ScopedTraceDatabase trace("units-rank", file, Vorn::Module::Timeline::DataType::DB);
        const auto database = std::dynamic_pointer_cast<DbTraceDataBase>(
            Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId("units-rank")));
        ASSERT_NE(database, nullptr);
        ASSERT_TRUE(database->InitCommunicationOpDeviceId());
        database->InitOverlapAnalysisTable();
        if (stopHalfWay) {
            // Fires when the wait of the kernel with task 12, one of the edge rows, is to be
            // written. ABORT undoes the refused statement only and keeps what earlier ones wrote,
            // which leaves the file half done.
            ASSERT_TRUE(database->ExecSql("CREATE TRIGGER stop_half_way BEFORE UPDATE OF waitNs ON COMPUTE_TASK_INFO "
                                          "WHEN NEW.globalTaskId = 12 BEGIN SELECT RAISE(ABORT, 'stopped'); END;"));
            ParseUnitRegistry::Instance().ExecuteUnits("units-rank", {WAIT_TIME_UNIT});
            // Accepts a missing marker as well as another value; the one thing the stopped pass
            // must not leave is FINISH.
            EXPECT_TRUE(ReadSqlRows(file, "SELECT value FROM status_info WHERE key = 'WAIT_TIME'") !=
                        std::vector<std::string>{"FINISH"});
            // Has to go before the next pass, which would otherwise be refused at the same row.
            ASSERT_TRUE(database->ExecSql("DROP TRIGGER stop_half_way;"));
        }
        // For the stopped file this is the mending pass over waits that are partly written; for
        // the whole file it is the only pass.
        ParseUnitRegistry::Instance().ExecuteUnits("units-rank", {WAIT_TIME_UNIT});
    };
    const std::string stopped = (dir.Path() / "stopped.db").string();
    const std::string whole = (dir.Path() / "whole.db").string();
    builder.Build(stopped);
    builder.Build(whole);
    run(stopped, true);
    run(whole, false);
    // The marker is compared along with the waits, so the mended file also has to end in the same
    // state as the one that was never stopped.
    for (const char* sql : {"SELECT ROWID, quote(waitNs) FROM COMPUTE_TASK_INFO ORDER BY ROWID",
                            "SELECT ROWID, quote(waitNs) FROM COMMUNICATION_OP ORDER BY ROWID",
                            "SELECT value FROM status_info WHERE key = 'WAIT_TIME'"}) {
        EXPECT_EQ(ReadSqlRows(stopped, sql), ReadSqlRows(whole, sql)) << sql;
    }
}

}  // namespace
