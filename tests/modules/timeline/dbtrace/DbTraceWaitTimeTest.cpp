// The device of each communication operator and the wait time of every compute task and
// communication operator, written into the profiler's own tables.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/modules/timeline/dbtrace/DbTraceDerivationSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace DbTraceTest {
namespace {

using Strings = std::vector<std::string>;

// "<rowid>:<waitNs>" of compute tasks, then of communication operators.
Strings WaitTimes(const std::string& path)
{
    Strings waits;
    for (const auto& row : ReadRows(path, "SELECT 'c' || globalTaskId, waitNs FROM COMPUTE_TASK_INFO ORDER BY globalTaskId")) {
        waits.push_back(row[0] + ":" + row[1]);
    }
    for (const auto& row : ReadRows(path, "SELECT 'o' || opId, waitNs FROM COMMUNICATION_OP ORDER BY opId")) {
        waits.push_back(row[0] + ":" + row[1]);
    }
    return waits;
}

std::string ComputeTasks(int count)
{
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, taskType) "
           "SELECT i * 100, i * 100 + 60, 0, i, i, 7 FROM n;"
           "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId) SELECT 1, globalTaskId FROM TASK;";
}

// The index the device fill adds to find an operator's tasks.
const char* OPERATOR_TASK_INDEX =
    "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = 'pendrask_communication_task_op_id'";

class DbTraceWaitTimeTest : public DbTraceFixture {};

TEST_F(DbTraceWaitTimeTest, OperatorDeviceComesFromItsFirstTask)
{
    using namespace Rows;
    const std::string path = Build(RawFile(
        CommunicationOp(1, 3, 100, 200) + CommunicationOp(2, 5, 300, 400) +
        // A second task of operator 2 on the same device.
        Task(9, 5, 320, 380, 17) + "INSERT INTO COMMUNICATION_TASK_INFO(globalTaskId, opId) VALUES (9, 2);" +
        // An operator whose id no task names.
        "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId) VALUES (4, 1, 2, 7, 5, 3);"));
    ObservedDb database(path);

    EXPECT_TRUE(database.InitCommunicationOpDeviceId());
    EXPECT_EQ(ReadColumn(path, "SELECT deviceId FROM COMMUNICATION_OP ORDER BY opId"), (Strings{"3", "5", "NULL"}));
    EXPECT_EQ(ReadColumn(path, OPERATOR_TASK_INDEX), Strings{"COMMUNICATION_TASK_INFO"});
    EXPECT_EQ(database.commits, 1);
}

TEST_F(DbTraceWaitTimeTest, OperatorDeviceColumnAlreadyThereOrNoOperatorTableIsLeftAlone)
{
    const std::string withColumn = Build(Sample().Sql("UPDATE COMMUNICATION_OP SET deviceId = 9;"), "with_column");
    ProfilerDbBuilder::SchemaOptions options;
    options.raw = true;
    options.omittedTables = {"COMMUNICATION_OP"};
    const std::string withoutTable = Build(Sample(options), "without_table");
    for (const std::string& path : {withColumn, withoutTable}) {
        SCOPED_TRACE(path);
        ObservedDb database(path);
        EXPECT_TRUE(database.InitCommunicationOpDeviceId());
        EXPECT_EQ(database.commits, 0);
    }
    EXPECT_EQ(ReadColumn(withColumn, "SELECT deviceId FROM COMMUNICATION_OP"), Strings{"9"});
}

TEST_F(DbTraceWaitTimeTest, FailedFillLeavesNoColumnSoTheNextImportFillsIt)
{
    const std::string path = Build(RawFile(Rows::CommunicationOp(1, 3, 100, 200) +
                                           "CREATE TRIGGER refuse BEFORE UPDATE ON COMMUNICATION_OP "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    {
        Vorn::Test::LogCapture log;
        ObservedDb database(path);
        EXPECT_FALSE(database.InitCommunicationOpDeviceId());
        EXPECT_TRUE(log.Contains("Failed to initialize deviceId column of table COMMUNICATION_OP"));
    }
    EXPECT_FALSE(HasColumn(path, "COMMUNICATION_OP", "deviceId"));
    EXPECT_TRUE(ReadColumn(path, OPERATOR_TASK_INDEX).empty());

    Exec(path, "DROP TRIGGER refuse;");
    ObservedDb database(path);
    EXPECT_TRUE(database.InitCommunicationOpDeviceId());
    EXPECT_EQ(ReadColumn(path, "SELECT deviceId FROM COMMUNICATION_OP"), Strings{"3"});
}

TEST_F(DbTraceWaitTimeTest, WaitIsTheIdleTimeSinceThePreviousActivityOfTheSameDevice)
{
    using namespace Rows;
    struct Case {
        const char* name;
        std::string rows;
        Strings waits;
    };
    const Case cases[] = {
        {"first activity of a device", ComputeTask(1, 0, 100, 200), {"c1:0"}},
        {"gap after the previous task", ComputeTask(1, 0, 100, 200) + ComputeTask(2, 0, 250, 300), {"c1:0", "c2:50"}},
        {"start at the previous end", ComputeTask(1, 0, 100, 200) + ComputeTask(2, 0, 200, 300), {"c1:0", "c2:0"}},
        // The previous row by start ended at 200: its end counts, not the latest end (500).
        {"nested task", ComputeTask(1, 0, 100, 500) + ComputeTask(2, 0, 150, 200) + ComputeTask(3, 0, 300, 400),
         {"c1:0", "c2:0", "c3:100"}},
        {"devices apart",
         ComputeTask(1, 0, 100, 200) + ComputeTask(2, 1, 150, 250) + ComputeTask(3, 0, 300, 400) +
             ComputeTask(4, 1, 260, 280),
         {"c1:0", "c2:0", "c3:100", "c4:10"}},
        {"communication between computing",
         ComputeTask(1, 0, 100, 200) + CommunicationOp(1, 0, 250, 300) + ComputeTask(2, 0, 320, 400),
         {"c1:0", "c2:20", "o1:50"}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Build(RawFile(c.rows), "wait" + std::to_string(number++));
        ObservedDb database(path);
        PrepareForUnits(database);
        EXPECT_TRUE(database.UpdateWaitTime());
        EXPECT_EQ(WaitTimes(path), c.waits);
    }
}

TEST_F(DbTraceWaitTimeTest, UpdatesAreWrittenInBatchesOf5000)
{
    struct Case {
        int rows;
        int begins;   // transactions started
        int commits;  // transactions that wrote something
    };
    // A full batch is flushed during the pass; the flush at the end then writes nothing. The
    // first task waits 0, which the column the import added holds already: it is not written.
    for (const Case c : {Case{5001, 2, 1}, Case{5002, 2, 2}}) {
        SCOPED_TRACE(c.rows);
        const std::string path = Build(RawFile(ComputeTasks(c.rows)), "batch" + std::to_string(c.rows));
        ObservedDb database(path);
        PrepareForUnits(database);
        database.ResetCounts();
        EXPECT_TRUE(database.UpdateWaitTime());
        EXPECT_EQ(database.begins, c.begins);
        EXPECT_EQ(database.commits, c.commits);
        EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM COMPUTE_TASK_INFO WHERE waitNs = 40"),
                  Strings{std::to_string(c.rows - 1)});
    }
}

TEST_F(DbTraceWaitTimeTest, FileWithoutCommunicationTablesGetsItsComputeWaits)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.raw = true;
    options.omittedTables = {"COMMUNICATION_OP", "COMMUNICATION_TASK_INFO"};
    ProfilerDbBuilder builder;
    builder.Schema(options).Sql(Rows::Strings() + Rows::ComputeTask(1, 0, 100, 200) + Rows::ComputeTask(2, 0, 230, 300));
    const std::string path = Build(builder);
    ObservedDb database(path);
    PrepareForUnits(database);
    EXPECT_TRUE(database.UpdateWaitTime());
    EXPECT_EQ(ReadColumn(path, "SELECT waitNs FROM COMPUTE_TASK_INFO ORDER BY globalTaskId"), (Strings{"0", "30"}));
}

// The pass takes the path lock per batch, so other connections may write to the file in
// between (the front end setting a card alias, say); the next batch must still be written.
TEST_F(DbTraceWaitTimeTest, WriteOfAnotherConnectionBetweenBatchesDoesNotStopThePass)
{
    // Three batches: the first task waits 0 already.
    const std::string path = Build(RawFile(ComputeTasks(10002)));
    ObservedDb database(path);
    PrepareForUnits(database);
    database.ResetCounts();
    database.beforeBegin = [&path](int begin) {
        if (begin == 2) {
            Exec(path, "INSERT INTO META_DATA(name, value) VALUES ('RANK_LABEL', 'renamed');");
        }
    };
    EXPECT_TRUE(database.UpdateWaitTime());
    EXPECT_EQ(database.commits, 3);
    EXPECT_EQ(ReadColumn(path, "SELECT count(*) FROM COMPUTE_TASK_INFO WHERE waitNs = 40"), Strings{"10001"});
    EXPECT_EQ(ReadColumn(path, "SELECT value FROM META_DATA WHERE name = 'RANK_LABEL'"), Strings{"renamed"});
}

TEST_F(DbTraceWaitTimeTest, FailuresAreReported)
{
    using namespace Rows;
    const std::string rows = ComputeTask(1, 0, 100, 200) + ComputeTask(2, 0, 300, 400) + ComputeTask(3, 0, 500, 600);
    struct Case {
        const char* name;
        std::string setup;
        bool prepare;  // the import's preparation ran
        const char* message;
        Strings waits;
    };
    const Case cases[] = {
        // The refused row and the rest of its batch are not written: they keep the default of
        // the column the import added (the first task waits 0, which needs no write).
        {"refused update", "CREATE TRIGGER refuse BEFORE UPDATE OF waitNs ON COMPUTE_TASK_INFO WHEN NEW.globalTaskId = 2 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         true, "Update wait time. Failed to update last data.", {"c1:0", "c2:0", "c3:0"}},
        {"columns not added yet", "", false, "Update wait time, fail to prepare sql.", {}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Build(RawFile(rows), "failing" + std::to_string(number++));
        ObservedDb database(path);
        if (c.prepare) {
            PrepareForUnits(database);
        }
        Exec(path, c.setup);
        Vorn::Test::LogCapture log;
        EXPECT_FALSE(database.UpdateWaitTime());
        EXPECT_TRUE(log.Contains(c.message));
        if (!c.waits.empty()) {
            EXPECT_EQ(WaitTimes(path), c.waits);
        }
    }
}

}  // namespace
}  // namespace DbTraceTest
