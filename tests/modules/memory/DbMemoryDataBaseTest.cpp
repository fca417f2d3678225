// The memory database over a profiler database, called directly: the read-only open, the
// curves with their APP samples, components, operators, the refusals (missing tables before
// dravik data) and the reset of the profiler-database import's memory steps.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "modules/memory/DbMemoryDataBase.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryParseNotices.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryQueryParams.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module;
using namespace Vorn::Protocol;
using Vorn::Module::FullDb::DbMemoryDataBase;
using Vorn::Module::Memory::MemoryTableFlags;
using Vorn::Test::CurveNumbers;
using Vorn::Test::LogCapture;
using Vorn::Test::MemoryComponentPage;
using Vorn::Test::MemoryOperatorPage;
using Vorn::Test::MemoryView;
using Vorn::Test::ProfilerDbBuilder;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The rows added below lie at whole milliseconds plus 1000 ns, so subtracting this base gives
// round results: 3,001,000 becomes 3 ms.
constexpr uint64_t FIRST_TIME = 1000;  // ns, the process-wide first timestamp
constexpr uint64_t MIB = 1048576;

// Beside the sample rank: a "ZEVK+QORM" sample of stream 7 and an "app" NPU_MEM sample at the
// same nanosecond (3,001,000); components of exactly 100 MiB ("KLOV", module 2), one byte less
// ("BRISK", 3) and a second module id named "KLOV" (4); a large operator "aten::mul" (rowid 2).
const std::string MEMORY_ROWS =
    "INSERT INTO STRING_IDS(id, value) VALUES (19, 'app'), (20, 'ZEVK+QORM');"
    "INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, totalReserved, totalActive, streamPtr, deviceId) "
    "VALUES (20, 3001000, 10485760, 20971520, 5242880, 7, 0);"
    "INSERT INTO NPU_MEM(timestampNs, deviceId, type, ddr, hbm) VALUES (3001000, 0, 19, 1048576, 2097152), "
    "(3001000, 0, 2, 1, 1);"
    "INSERT INTO ENUM_MODULE(id, name) VALUES (2, 'KLOV'), (3, 'BRISK'), (4, 'KLOV');"
    "INSERT INTO NPU_MODULE_MEM(moduleId, totalReserved, timestampNs, deviceId) VALUES (2, 104857600, 5001000, 0), "
    "(3, 104857599, 6001000, 0), (4, 157286400, 7001000, 0);"
    "INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, activeReleaseTime, duration, activeDuration, "
    "allocationTotalAllocated, allocationTotalReserved, allocationTotalActive, releaseTotalAllocated, "
    "releaseTotalReserved, releaseTotalActive, streamPtr, deviceId) VALUES (18, 4096, 2001000, 5001000, 4001000, "
    "3000000, 2000000, 1048576, 2097152, 3145728, 1048576, 2097152, 3145728, 7, 0);";

// The database with its connection in reach.
class ProbedDatabase : public DbMemoryDataBase {
public:
    // Each object gets a lock of its own, so two databases open in one test do not share one.
    ProbedDatabase() : DbMemoryDataBase(std::make_shared<std::recursive_mutex>()) {}
};





// The fixture keeps two process-wide objects in a known state around each test, the time manager
// and the database manager, and builds the database files in a temporary directory.
class DbMemoryDataBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager is a singleton, so a first time left by an earlier test has to go before the
        // new one is set. Relative times in the expectations count from this value.
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateFileMin("first", FIRST_TIME);
    }
    void TearDown() override
    {
        // Parse results and registered memory databases outlive a test unless they are cleared
        // here.
        FullDb::ResetMemoryParseTasks();
        // Some tests record their file with flag 0. The manager lives on after the test, so the
        // paths built are put back to 1.
        for (const auto& path : built) {
            manager.SetFileFlag(1, path);
        }
    }

    // A profiler database of the sample rank with the memory rows, as the import records it:
    // a profiler database, of the flag given.
    std::string Build(const std::string& name, const std::set<std::string>& omitted = {}, int32_t flag = 1)
    {
        const std::string path = (dir.Path() / name).string();
        ProfilerDbBuilder::SchemaOptions options;
        options.omittedTables = omitted;
        std::string rows = MEMORY_ROWS;
        // An INSERT into a table the schema leaves out would fail, so its statements are removed
        // as well.
        for (const auto& table : omitted) {
            rows = DropStatementsOf(rows, table);
        }
        // The added rows go in after the sample rows and lean on them: string id 18, the operator
        // name, is not inserted by MEMORY_ROWS, and the large operator gets rowid 2 because the
        // sample operator is already there.
        ProfilerDbBuilder().Schema(options).SampleRows().Sql(rows).Build(path);
        // Type and flag have to be recorded before a test queries the file: with flag 0 the
        // queries treat it as dravik data and refuse it.
        manager.SetDataType(Timeline::DataType::DB, path);
        manager.SetFileFlag(flag, path);
        built.push_back(path);
        return path;
    }

    // `sql` without the statements that write into `table`.
    static std::string DropStatementsOf(const std::string& sql, const std::string& table)
    {
        // The text is cut at semicolons, so each statement, the last one included, must end with
        // one, and no literal may contain one.
        std::string kept;
        size_t start = 0;
        while (start < sql.size()) {
            const size_t end = sql.find(';', start);
            const std::string statement = sql.substr(start, end - start + 1);
            // The opening parenthesis makes the table name match in full and not as a prefix. It
            // also means the statements must be written without a space before it.
            if (statement.find("INSERT INTO " + table + "(") == std::string::npos) {
                kept += statement;
            }
            start = end + 1;
        }
        return kept;
    }

    std::unique_ptr<ProbedDatabase> Open(const std::string& path)
    {
        auto database = std::make_unique<ProbedDatabase>();
        // A fatal assertion cannot be used in a function that returns a value, so after a failed
        // open the test goes on with a closed object.
        EXPECT_TRUE(database->OpenDb(path, false));
        return database;
    }

    Timeline::DataBaseManager& manager = Timeline::DataBaseManager::Instance();
    Vorn::Test::TempDir dir{"pendrask-db-memory"};
    // The paths whose flags TearDown puts back.
    std::vector<std::string> built;
};

}  // namespace

TEST_F(DbMemoryDataBaseTest, OpensReadOnlyAndNeverCreates)
{
    const LogCapture log;
    ProbedDatabase missing;
    const fs::path absent = dir.Path() / "absent.db";
    EXPECT_FALSE(missing.OpenDb(absent.string(), false));
    EXPECT_FALSE(fs::exists(absent));
    // The device column is known without an open connection.
    EXPECT_EQ(missing.GetDeviceColumn(), "deviceId");

    // A file that may not be written, in rollback mode: it opens and answers, and the
    // connection refuses writes.
    const std::string path = Build("locked.db");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    auto database = Open(path);
    MemoryViewData view;
    EXPECT_TRUE(database->QueryMemoryView(MemoryView("0", "Overall"), view, 0));
    EXPECT_FALSE(view.values.empty());
    // The statement itself is valid, so its failure comes from the connection; the text checked
    // below is SQLite's message for a write on a read-only database.
    EXPECT_FALSE(database->ExecSql("CREATE TABLE written (a INTEGER);"));
    EXPECT_TRUE(log.Contains("attempt to write a readonly database"));
}

TEST_F(DbMemoryDataBaseTest, MemoryViewOfRecordsAndAppSamples)
{
    const auto database = Open(Build("full.db"));
    // One millisecond of file offset: the record and the APP sample of one nanosecond share
    // their time; memory in MB.
    MemoryViewData view;
    // The record's time works out as 3,001,000 - 1,000 - 1,000,000 = 2,000,000 ns, which is 2 ms.
    ASSERT_TRUE(database->QueryMemoryView(MemoryView("0", "Overall"), view, 1000000));
    EXPECT_EQ(view.legends, (Strings{"Time (ms)", "Operators Allocated", "Operators Activated", "Operators Reserved",
                                     "App Reserved"}));
    // Two rows of five columns, stored one after the other in a flat list.
    ASSERT_EQ(view.values.size(), 10u);
    const Strings numbers = CurveNumbers(view.values);
    EXPECT_EQ(numbers[0], "2");
    EXPECT_EQ(numbers[5], "2");
    // Both rows have the same time, so their order is not fixed. They are joined into text and
    // sorted before the comparison.
    Strings rows = {numbers[0] + " " + numbers[1] + " " + numbers[2] + " " + numbers[3] + " " + numbers[4],
                    numbers[5] + " " + numbers[6] + " " + numbers[7] + " " + numbers[8] + " " + numbers[9]};
    std::sort(rows.begin(), rows.end());
    // The record gives 10, 5 and 20 MB in legend order, which differs from the column order of the
    // insert. The APP value is ddr plus hbm, 1 + 2 = 3 MB, and the sample of type 2 at the same
    // time adds nothing. A column the row has no value for holds nan.
    EXPECT_EQ(rows, (Strings{"2 10 5 20 nan", "2 nan nan nan 3"}));

    // Without NPU_MEM the view has no APP part.
    const auto noApp = Open(Build("no-app.db", {"NPU_MEM"}));
    MemoryViewData records;
    ASSERT_TRUE(noApp->QueryMemoryView(MemoryView("0", "Overall"), records, 0));
    EXPECT_EQ(records.legends, (Strings{"Time (ms)", "Operators Allocated", "Operators Activated",
                                        "Operators Reserved"}));

    // Without MEMORY_RECORD: success, nothing done.
    const LogCapture log;
    // The APP samples are still in this file, but without the record table they are not shown on
    // their own.
    const auto noRecords = Open(Build("no-records.db", {"MEMORY_RECORD"}));
    MemoryViewData none;
    EXPECT_TRUE(noRecords->QueryMemoryView(MemoryView("0", "Overall"), none, 0));
    EXPECT_TRUE(none.legends.empty());
    EXPECT_TRUE(log.Contains("Missing table MEMORY_RECORD on querying memory view, nothing will be done."));
}

TEST_F(DbMemoryDataBaseTest, Components)
{
    const auto database = Open(Build("full.db"));
    std::vector<MemoryColumnAttr> columns;
    std::vector<MemoryComponent> rows;
    ASSERT_TRUE(database->QueryComponentDetail(MemoryComponentPage(), columns, rows));
    Strings listed;
    for (const auto& row : rows) {
        // std::to_string prints six decimals, so 104857600 bytes appear as 100.000000.
        listed.push_back(row.component + "=" + std::to_string(row.totalReserved));
    }
    std::sort(listed.begin(), listed.end());
    // Exactly 100 MiB is listed and one byte less is not; one name of two module ids gives two rows.
    EXPECT_EQ(listed, (Strings{"KLOV=100.000000", "KLOV=150.000000", "STRO=200.000000"}));
    EXPECT_EQ(columns.size(), 3u);
    int64_t count = 0;
    ASSERT_TRUE(database->QueryComponentsTotalNum(MemoryComponentPage(), count));
    // KLOV counts once here although it fills two rows, so the total can be smaller than the
    // number of rows listed.
    EXPECT_EQ(count, 2) << "the count goes by name";
    rows.clear();
    ASSERT_TRUE(database->QueryEntireComponentTable(MemoryComponentPage(), rows, 0));
    EXPECT_EQ(rows.size(), 3u);

    // The component order is given as text, while the operator page further down takes a bool.
    auto ordered = MemoryComponentPage();
    ordered.orderBy = "totalReserved";
    ordered.order = "descend";
    rows.clear();
    ASSERT_TRUE(database->QueryComponentDetail(ordered, columns, rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].component, "STRO");
    // 2800 ns are 0.0028 ms; the digits past the third are cut off, not rounded up to 0.003.
    EXPECT_EQ(rows[0].timestamp, "0.002") << "2800 ns after the first timestamp";

    const LogCapture log;
    // An order key the statement cannot resolve fails when it is prepared. The query returns false
    // and the log carries SQLite's reason.
    ordered.orderBy = "device";
    EXPECT_FALSE(database->QueryComponentDetail(ordered, columns, rows));
    EXPECT_TRUE(log.Contains("Query component detail. Failed to prepare sql. Error: no such column: deviceColumn"));
}

TEST_F(DbMemoryDataBaseTest, Operators)
{
    const auto database = Open(Build("full.db"));
    std::vector<MemoryOperator> rows;
    // The result is the number of matching operators, here the sample one and the large one.
    // Further down, -1 stands for a failure and 0 for nothing found.
    ASSERT_EQ(database->QueryOperatorDetail(MemoryOperatorPage(), rows), 2);
    // No order was asked for, so the row is looked up by its id, which is the rowid as text.
    const auto large = std::find_if(rows.begin(), rows.end(), [](const MemoryOperator& row) { return row.id == "2"; });
    ASSERT_NE(large, rows.end());
    EXPECT_EQ(large->name, "aten::mul");
    // Sizes are in KB: 4096 bytes give 4.
    EXPECT_EQ(large->size, 4);
    // Points in time are taken relative to the first timestamp: 2,001,000 - 1,000 ns is 2.0 ms.
    EXPECT_EQ(large->allocationTime, "2.0");
    EXPECT_EQ(large->releaseTime, "5.0");
    EXPECT_EQ(large->activeReleaseTime, "4.0");
    EXPECT_EQ(large->duration, 3) << "durations have a base of 0";
    EXPECT_EQ(large->activeDuration, 2);
    // The totals are in MB, so 1048576 bytes give 1.
    EXPECT_EQ(large->allocationTotalAllocated, 1);
    EXPECT_EQ(large->allocationTotalReserved, 2);
    EXPECT_EQ(large->releaseTotalActive, 3);
    EXPECT_EQ(large->streamPtr, "7");

    std::string expression;
    std::string alias;
    database->GetOperatorColumnSql("id", 5, expression, alias);
    EXPECT_EQ(alias, "id");
    // The start time 5 must not appear in the expression for a duration, because a length of time
    // is not shifted by a base.
    database->GetOperatorColumnSql("duration", 5, expression, alias);
    EXPECT_EQ(alias, "_duration");
    EXPECT_EQ(expression.find('5'), std::string::npos) << expression;

    // Filters, order and paging reach this backend's statement too.
    auto params = MemoryOperatorPage();
    // The filter matches part of a name: "mul" finds "aten::mul".
    params.filters = {{"name", "mul"}};
    rows.clear();
    EXPECT_EQ(database->QueryOperatorDetail(params, rows), 1);
    params = MemoryOperatorPage();
    params.orderBy = "size";
    params.order = true;
    params.pageSize = 1;
    rows.clear();
    // The total is still 2 although the page holds one row, since it counts the matches before
    // paging. With order true the larger operator comes first.
    EXPECT_EQ(database->QueryOperatorDetail(params, rows), 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "aten::mul");

    // A time base beyond 64 bits: the page fails, the whole table falls back to a base of 0.
    const LogCapture log;
    rows.clear();
    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(database->QueryOperatorDetailFrom(MemoryOperatorPage(), rows, LARGEST, 1), -1);
    EXPECT_TRUE(log.Contains("Failed to calculate relative to the reference time due to integer overflow."));
    ASSERT_TRUE(database->QueryEntireOperatorTable(MemoryOperatorPage(), rows, LARGEST));
    const auto whole = std::find_if(rows.begin(), rows.end(), [](const MemoryOperator& row) { return row.id == "2"; });
    ASSERT_NE(whole, rows.end());
    // With a base of 0 the first timestamp is no longer subtracted, so 2,001,000 ns read as 2.001
    // ms instead of 2.0.
    EXPECT_EQ(whole->allocationTime, "2.001");

    MemoryOperatorSizeRequest size;
    size.deviceId = "0";
    // Starting at -1 shows that the query really writes both values.
    double minimum = -1;
    double maximum = -1;
    ASSERT_TRUE(database->QueryOperatorSize(size, minimum, maximum));
    EXPECT_EQ(minimum, 2);
    EXPECT_EQ(maximum, 4);
    // A device without operators is a success with both limits at 0. The variables still hold 2
    // and 4 from the query before, so the zeros must be written too.
    size.deviceId = "1";
    ASSERT_TRUE(database->QueryOperatorSize(size, minimum, maximum));
    EXPECT_EQ(minimum, 0.0);
    EXPECT_EQ(maximum, 0.0);
}

TEST_F(DbMemoryDataBaseTest, DravikDataIsRefusedAfterTheTableCheck)
{
    // The last argument, flag 0, is what makes this file dravik data; its tables are complete, so
    // the table check passes and the refusal comes from the next step.
    const auto database = Open(Build("dravik_1.db", {}, 0));
    const LogCapture log;
    MemoryViewData view;
    EXPECT_FALSE(database->QueryMemoryView(MemoryView("0", "Overall"), view, 0));
    std::vector<MemoryColumnAttr> columns;
    std::vector<MemoryComponent> components;
    EXPECT_FALSE(database->QueryComponentDetail(MemoryComponentPage(), columns, components));
    int64_t count = 0;
    EXPECT_FALSE(database->QueryComponentsTotalNum(MemoryComponentPage(), count));
    EXPECT_FALSE(database->QueryEntireComponentTable(MemoryComponentPage(), components, 0));
    std::vector<MemoryOperator> operators;
    EXPECT_EQ(database->QueryOperatorDetail(MemoryOperatorPage(), operators), -1);
    EXPECT_FALSE(database->QueryEntireOperatorTable(MemoryOperatorPage(), operators, 0));
    MemoryOperatorSizeRequest size;
    double minimum = 0;
    double maximum = 0;
    EXPECT_FALSE(database->QueryOperatorSize(size, minimum, maximum));
    // Seven queries were made above, and each one logs the refusal once. The next line shows that
    // they stopped before a statement was prepared.
    EXPECT_EQ(log.Count("Memory tab does not support dravik data."), 7u);
    EXPECT_FALSE(log.Contains("Failed to prepare"));

    std::string type;
    Strings graphs;
    // The two type queries are not refused for dravik data.
    EXPECT_TRUE(database->QueryMemoryResourceType(type));
    EXPECT_EQ(type, "Pytorch");
    EXPECT_TRUE(database->QueryMemoryType(type, graphs));
    EXPECT_EQ(type, "dynamic");

    // A missing table is reported first, as a success.
    const auto partial = Open(Build("dravik_2.db", {"OP_MEMORY"}, 0));
    const LogCapture missing;
    // The result is 0, as for an empty table, and not the -1 of a refusal. This fixes the order of
    // the two checks: tables first, then the kind of data.
    EXPECT_EQ(partial->QueryOperatorDetail(MemoryOperatorPage(), operators), 0);
    EXPECT_TRUE(partial->QueryEntireOperatorTable(MemoryOperatorPage(), operators, 0));
    EXPECT_TRUE(missing.Contains("Missing table OP_MEMORY on querying operator detail, nothing will be done."));
    EXPECT_FALSE(missing.Contains("dravik"));
}

TEST_F(DbMemoryDataBaseTest, TableFlagsAndQueriesThatNeverTouchTheDatabase)
{
    const auto database = Open(Build("full.db"));
    EXPECT_EQ(database->HasMemoryData(), (MemoryTableFlags{true, true, true, true}));
    const auto noApp = Open(Build("no-app.db", {"NPU_MEM", "NPU_MODULE_MEM"}));
    // The second and fourth flags go false with the two tables left out here; the first and third
    // do not depend on them.
    EXPECT_EQ(noApp->HasMemoryData(), (MemoryTableFlags{true, false, true, false}));

    // An object whose open failed answers four false flags without keeping them: once a later
    // open succeeds it answers the file's tables.
    ProbedDatabase failed;
    EXPECT_FALSE(failed.OpenDb((dir.Path() / "absent.db").string(), false));
    EXPECT_EQ(failed.HasMemoryData(), MemoryTableFlags{});
    MemoryViewData view;
    const LogCapture log;
    // On an object that is not open, the record table counts as missing, so the query succeeds
    // with no data instead of failing.
    EXPECT_TRUE(failed.QueryMemoryView(MemoryView("0", "Overall"), view, 0));
    EXPECT_TRUE(log.Contains("Missing table MEMORY_RECORD on querying memory view"));
    // The path is the file built at the start of this test, opened on the same object that failed
    // before.
    ASSERT_TRUE(failed.OpenDb((dir.Path() / "full.db").string(), false));
    EXPECT_EQ(failed.HasMemoryData(), (MemoryTableFlags{true, true, true, true}));

    // No static operators: refused without a statement (a closed object logs nothing).
    const LogCapture quiet;
    ProbedDatabase closed;
    StaticOperatorListParams list;
    std::vector<MemoryStaticOperator> rows;
    EXPECT_EQ(closed.QueryStaticOperatorDetail(list, rows), -1);
    EXPECT_FALSE(closed.QueryEntireStaticOperatorTable(list, rows));
    MemoryStaticOperatorGraphRequest graphParams;
    MemoryStaticOperatorGraphResponse graph;
    EXPECT_FALSE(closed.QueryStaticOperatorGraph(graphParams, graph));
    MemoryStaticOperatorSizeRequest size;
    double minimum = 0;
    double maximum = 0;
    EXPECT_FALSE(closed.QueryStaticOperatorSize(size, minimum, maximum));
    EXPECT_TRUE(quiet.Messages().empty());
}

TEST_F(DbMemoryDataBaseTest, HostileCellsReadAsDefaults)
{
    const std::string path = Build("texts.db");
    // SQLite stores text in a numeric column when it cannot convert it, so these rows go in as
    // they are. They use device 5 to keep them apart from the regular rows of device 0.
    Vorn::Test::WriteSqlDatabase(
        path, "INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, deviceId) VALUES (18, 'big', 'soon', "
              "'x', 5);"
              "INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, totalReserved, deviceId) VALUES "
              "(20, 'later', 'a', 'b', 5);");
    const auto database = Open(path);
    auto params = MemoryOperatorPage();
    params.deviceId = "5";
    std::vector<MemoryOperator> rows;
    ASSERT_EQ(database->QueryOperatorDetail(params, rows), 1);
    // Text in the size cell reads as 0, and a time that is not a number is shown as "N/A".
    EXPECT_EQ(rows[0].size, 0);
    EXPECT_EQ(rows[0].allocationTime, "N/A");
    auto view = MemoryView("0", "Overall");
    view.deviceId = "5";
    MemoryViewData result;
    ASSERT_TRUE(database->QueryMemoryView(view, result, 0));
    // The text timestamp reads as 0, and 0 - 1,000 ns is -0.001 ms. There are three numbers and
    // not five, because the inserted row sets no totalActive and the device shows no APP samples.
    EXPECT_EQ(CurveNumbers(result.values), (Strings{"-0.001", "0", "0"}));
}

TEST_F(DbMemoryDataBaseTest, TheImportResetDropsEveryMemoryDatabase)
{
    const std::string path = Build("full.db");
    // The factory picks the class; the cast checks that a file recorded as a profiler database
    // gets this one. The shared pointer keeps the object alive once the reset has dropped it from
    // the list.
    const auto held = std::dynamic_pointer_cast<DbMemoryDataBase>(Timeline::CreateMemoryDatabase("rank0", path));
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->OpenDb(path, false));
    // This leaves one parse result behind, so the reset has something to clear besides the
    // database.
    FullDb::OnMemoryParseEnd("rank0", true, path);
    ASSERT_EQ(FullDb::GetMemoryParseResults().size(), 1u);

    FullDb::ResetMemoryParseTasks();
    EXPECT_TRUE(Timeline::GetAllMemoryDatabases().empty());
    EXPECT_TRUE(FullDb::GetMemoryParseResults().empty());
    // A query holding the database across the reset still runs on its open connection.
    MemoryViewData view;
    EXPECT_TRUE(held->QueryMemoryView(MemoryView("0", "Overall"), view, 0));
    EXPECT_FALSE(view.values.empty());
}
