// The derived columns of a profiler database, their reset when the build changes, and the
// statuses that tell the import which derivations still have to run.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/dbtrace/DbTraceDerivationSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using Status = std::map<std::string, std::string>;

// Table and column pairs that a raw file lacks and that the reset adds. The deviceId of
// COMMUNICATION_OP is not among them: the first test checks that the reset leaves it absent.
const std::vector<std::pair<std::string, std::string>> DERIVED_COLUMNS = {
    {"TASK", "depth"},           {"KVIX_EVENTS", "depth"},       {"PYTORCH_API", "depth"},
    {"VRAX_API", "depth"},       {"DPU_TASK", "depth"},          {"PYTORCH_API", "type"},
    {"COMPUTE_TASK_INFO", "waitNs"}, {"COMPUTE_TASK_INFO", "gridDim"}, {"COMPUTE_TASK_INFO", "blockDim"},
    {"COMMUNICATION_OP", "waitNs"},  {"COMMUNICATION_OP", "opConnectionId"},
};

// Tests compare this as a whole map, so an extra key fails them just as a missing or wrong one
// does. The source is LOCAL because the raw sample brings no OVERLAP_ANALYSIS table, which leaves
// the making of it to the reset.
const Status FIRST_IMPORT_STATUS = {{"OVERLAP_ANALYSIS", "NOT_FINISH"},
                                    {"WAIT_TIME", "NOT_FINISH"},
                                    {"CONNECTION_CATEGORY", "NOT_FINISH"},
                                    {"OPERATOR_DEPTH", "NOT_FINISH"},
                                    {"OVERLAP_ANALYSIS_SOURCE", "LOCAL"}};

// The whole file as text: its schema, then every row of every table.
std::vector<std::string> Snapshot(const std::string& path)
{
    std::vector<std::string> lines;
    // Sorting by type and name keeps the text independent of the order in which objects were
    // created, so two snapshots differ only when the file's content does.
    for (const auto& row : ReadRows(path, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
        lines.push_back(row[0] + " " + row[1] + " " + row[2]);
        // Indexes and views give only their schema line. A table's line is followed at once by its
        // rows, read in rowid order so that they line up between snapshots; this needs tables that
        // have a rowid.
        if (row[0] != "table") {
            continue;
        }
        for (const auto& cells : ReadRows(path, "SELECT * FROM \"" + row[1] + "\" ORDER BY rowid")) {
            std::string line = row[1] + ":";
            for (const auto& cell : cells) {
                line += " " + cell;
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Options for a file without the derived columns, as a profiler writes it. Sample() without these
// options already has the depth columns, which the tests of stored depths rely on.
ProfilerDbBuilder::SchemaOptions Raw()
{
    ProfilerDbBuilder::SchemaOptions options;
    options.raw = true;
    return options;
}

class DbTraceResetTest : public DbTraceFixture {};

TEST_F(DbTraceResetTest, FirstImportAddsEveryDerivedColumnAndMarksEveryDerivationInOneCommit)
{
    const std::string path = Build(Sample(Raw()));
    ObservedDb database(path);
    // Without this check a column already in the file would let the later checks pass although the
    // reset had done nothing.
    for (const auto& [table, column] : DERIVED_COLUMNS) {
        ASSERT_FALSE(HasColumn(path, table, column)) << table << "." << column;
    }

    database.InitOverlapAnalysisTable();

    for (const auto& [table, column] : DERIVED_COLUMNS) {
        EXPECT_TRUE(HasColumn(path, table, column)) << table << "." << column;
    }
    // The reset leaves the operators' device to its own step.
    EXPECT_FALSE(HasColumn(path, "COMMUNICATION_OP", "deviceId"));
    EXPECT_EQ(ReadColumn(path, "SELECT name FROM pragma_table_info('OVERLAP_ANALYSIS')"),
              (std::vector<std::string>{"id", "deviceId", "startNs", "endNs", "type"}));
    EXPECT_EQ(StatusEntries(path), FIRST_IMPORT_STATUS);
    // One begin and one commit together show that columns, table and statuses reach the file in a
    // single transaction, so no status can be stored without the columns it speaks of.
    EXPECT_EQ(database.commits, 1);
    EXPECT_EQ(database.begins, 1);
}

TEST_F(DbTraceResetTest, SameBuildOnlyAddsMissingDepthColumns)
{
    struct Case {
        const char* name;
        const char* dropColumn;  // dropped before the second import; empty for none
        // The OPERATOR_DEPTH status expected after the second import. A column that had to be
        // added again holds no computed depths, so the stored FINISH must fall back to NOT_FINISH.
        const char* operatorDepth;
    };
    const Case cases[] = {
        {"nothing missing", "", "FINISH"},
        {"marker depth missing", "ALTER TABLE KVIX_EVENTS DROP COLUMN depth;", "NOT_FINISH"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case a file of its own, same0 and same1, since both are
        // built within one test.
        const std::string path = Build(Sample(Raw()), "same" + std::to_string(number++));
        {
            // The inner block closes this connection before the file is edited by hand below.
            ObservedDb first(path);
            first.InitOverlapAnalysisTable();
            ASSERT_TRUE(first.SetUserVersion(""));
        }
        // The units and the depth pass ran in between.
        Exec(path,
             "UPDATE status_info SET value = 'FINISH' WHERE key != 'OVERLAP_ANALYSIS_SOURCE';"
             "INSERT INTO OVERLAP_ANALYSIS(deviceId, startNs, endNs, type) VALUES (0, 1, 2, 0);"
             "UPDATE TASK SET depth = 5; UPDATE VRAX_API SET depth = 6; UPDATE PYTORCH_API SET type = 50001;" +
                 std::string(c.dropColumn));
        // Taken after the hand-made edits, so any difference found later comes from the second
        // import alone.
        const std::vector<std::string> before = Snapshot(path);

        ObservedDb second(path);
        second.InitOverlapAnalysisTable();

        EXPECT_TRUE(HasColumn(path, "KVIX_EVENTS", "depth"));
        // Only the depth status may change. The other derivations do not depend on the dropped
        // column and keep their FINISH.
        Status expected = {{"OVERLAP_ANALYSIS", "FINISH"},    {"WAIT_TIME", "FINISH"},
                           {"CONNECTION_CATEGORY", "FINISH"}, {"OPERATOR_DEPTH", c.operatorDepth},
                           {"OVERLAP_ANALYSIS_SOURCE", "LOCAL"}};
        EXPECT_EQ(StatusEntries(path), expected);
        // The row put in by hand is still there, so the second import did not empty the analysis
        // table.
        EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM OVERLAP_ANALYSIS"), std::vector<std::string>{"1"});
        // DISTINCT yields the single value 5 only if every task kept its stored depth. Adding the
        // missing marker column must not touch the depths of other tables.
        EXPECT_EQ(ReadColumn(path, "SELECT DISTINCT depth FROM TASK"), std::vector<std::string>{"5"});
        // With a column dropped the snapshots must differ, because the schema line of KVIX_EVENTS
        // gains depth again. Only the case with nothing missing can ask for an identical file.
        if (std::string(c.dropColumn).empty()) {
            EXPECT_EQ(Snapshot(path), before);
        }
    }
}

TEST_F(DbTraceResetTest, OverlapTableSourceDecidesWhetherTheAnalysisRuns)
{
    // The table holds one row, so the row count checked at the end tells whether the reset kept
    // existing results.
    const char* table =
        "CREATE TABLE OVERLAP_ANALYSIS (id INTEGER PRIMARY KEY AUTOINCREMENT, deviceId integer, startNs integer, "
        "endNs integer, type integer); INSERT INTO OVERLAP_ANALYSIS(deviceId, startNs, endNs, type) VALUES (0, 10, 20, 0);";
    const char* statusTable = "CREATE TABLE status_info(id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, value TEXT);";
    struct Case {
        const char* name;
        std::string setup;
        const char* overlapStatus;
        const char* source;  // nullptr: no source entry
        const char* rows;    // rows of OVERLAP_ANALYSIS afterwards; nullptr: no table
    };
    // A table without any status counts as the profiler's own: it is marked UPSTREAM and FINISH,
    // and no analysis runs over it. Once an OVERLAP_ANALYSIS status is present without a source,
    // the table counts as LOCAL and is analysed again. An UPSTREAM mark already in the file is
    // kept.
    const Case cases[] = {
        {"no table", "", "NOT_FINISH", "LOCAL", "0"},
        {"profiler's own table, no statuses", table, "FINISH", "UPSTREAM", "1"},
        {"profiler's own table, marked", std::string(table) + statusTable +
             "INSERT INTO status_info(key, value) VALUES ('OVERLAP_ANALYSIS_SOURCE', 'UPSTREAM');",
         "FINISH", "UPSTREAM", "1"},
        {"table of an earlier import", std::string(table) + statusTable +
             "INSERT INTO status_info(key, value) VALUES ('OVERLAP_ANALYSIS', 'FINISH'), "
             "('OVERLAP_ANALYSIS_SOURCE', 'LOCAL');",
         "NOT_FINISH", "LOCAL", "1"},
        {"table with a status but no source", std::string(table) + statusTable +
             "INSERT INTO status_info(key, value) VALUES ('OVERLAP_ANALYSIS', 'FINISH');",
         "NOT_FINISH", "LOCAL", "1"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Build(Sample(Raw()).Sql(c.setup), "source" + std::to_string(number++));
        ObservedDb database(path);
        database.InitOverlapAnalysisTable();
        const Status status = StatusEntries(path);
        EXPECT_EQ(status.at("OVERLAP_ANALYSIS"), c.overlapStatus);
        EXPECT_EQ(status.at("OVERLAP_ANALYSIS_SOURCE"), c.source);
        // The count stays 1 even where the status goes back to NOT_FINISH, so the reset only asks
        // for a new analysis and leaves the old rows in place.
        EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM OVERLAP_ANALYSIS"), std::vector<std::string>{c.rows});
    }
}

TEST_F(DbTraceResetTest, WithoutTasksOrCommunicationNoTableIsMadeAndNoSourceWritten)
{
    ProfilerDbBuilder::SchemaOptions options = Raw();
    // Both tables are left out together, so neither can give the overlap analysis any input.
    options.omittedTables = {"TASK", "COMMUNICATION_OP"};
    const std::string path = Build(Sample(options));
    ObservedDb database(path);
    database.InitOverlapAnalysisTable();

    // The schema is asked instead of the table itself, because selecting from a table that does
    // not exist is an error in SQLite.
    EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM sqlite_master WHERE name = 'OVERLAP_ANALYSIS'"),
              std::vector<std::string>{"0"});
    Status expected = FIRST_IMPORT_STATUS;
    // The other four entries are expected unchanged: derivations are marked even when their input
    // tables are missing. Only the source entry depends on the analysis table being there.
    expected.erase("OVERLAP_ANALYSIS_SOURCE");
    EXPECT_EQ(StatusEntries(path), expected);
}

TEST_F(DbTraceResetTest, StoredDepthsStayForTheDepthPassToMend)
{
    const std::string path = Build(Sample().Sql(
        "INSERT INTO DPU_TASK(dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, taskId, opName, args, "
        "depth) VALUES (0, 7, 100, 200, 9, 1, 1, 1, 0, 3);"));
    // The depths before the reset, by table. They include the 3 stored for the added DPU_TASK row,
    // which a reset that cleared the column would lose.
    std::map<std::string, std::vector<std::string>> before;
    for (const char* table : {"TASK", "KVIX_EVENTS", "PYTORCH_API", "DPU_TASK", "VRAX_API"}) {
        before[table] = ReadColumn(path, std::string("SELECT depth FROM ") + table + " ORDER BY rowid");
    }
    ObservedDb database(path);
    database.InitOverlapAnalysisTable();

    // Nothing is rewritten by the reset: the depth pass, marked to run again, gives every row
    // the value it gives a cleared column and writes only the rows that differ.
    for (const auto& [table, depths] : before) {
        EXPECT_EQ(ReadColumn(path, "SELECT depth FROM " + table + " ORDER BY rowid"), depths) << table;
    }
    EXPECT_EQ(StatusEntries(path).at("OPERATOR_DEPTH"), "NOT_FINISH");
}

TEST_F(DbTraceResetTest, ResetStoppedBeforeItsCommitLeavesTheFileAsItWas)
{
    // The raw file makes the reset add columns, while the other already has its depths, so undoing
    // is checked for both kinds of change.
    const struct {
        const char* name;
        ProfilerDbBuilder builder;
    } cases[] = {{"raw file", Sample(Raw())}, {"file with depths", Sample()}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Build(c.builder, "stopped" + std::to_string(number++));
        const std::vector<std::string> before = Snapshot(path);
        {
            ObservedDb database(path);
            // The reset runs all its steps but its commit is refused. SQLite rolls an open
            // transaction back when the connection closes, which happens at the end of this block
            // and so before the second snapshot.
            database.refuseCommits = true;
            database.InitOverlapAnalysisTable();
            // The refused attempt is counted too. It proves that the reset got as far as its
            // commit; otherwise an unchanged file could simply mean that nothing was tried.
            EXPECT_EQ(database.commits, 1);
        }
        EXPECT_EQ(Snapshot(path), before);
    }
}

TEST_F(DbTraceResetTest, FailingStatementIsLoggedAndTheRestOfTheResetStillCommits)
{
    // Our overlap index cannot be made under a name the file already uses.
    const std::string path = Build(Sample().Sql("CREATE VIEW pendrask_overlap_device_type_start AS SELECT 1;"));
    // Capturing starts before the database is opened, so no message of the reset can be missed.
    Vorn::Test::LogCapture log;
    ObservedDb database(path);
    database.InitOverlapAnalysisTable();

    // SQLite keeps tables, views and indexes in one namespace, so the view blocks the index. The
    // logged text starts with the table's creation because table and index are made by the same
    // SQL text.
    EXPECT_EQ(log.Count("ExecSql fail. sql: create table if not exists OVERLAP_ANALYSIS"), 1U);
    EXPECT_EQ(StatusEntries(path), FIRST_IMPORT_STATUS);
    // A column from another part of the reset is present, so the failure did not end the work or
    // undo the transaction.
    EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM pragma_table_info('COMMUNICATION_OP') WHERE name = 'waitNs'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(database.commits, 1);
}

}  // namespace
}  // namespace DbTraceTest
