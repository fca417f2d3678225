// Depths of a profiler database's tables as the import writes them (a large file's passes read
// side by side, a small one's in turn on the import's connection, a column added with the
// default 0, only the rows that differ written) against the road they replace, kept only here:
// every depth cleared, each pass read in order on one connection and every row it reads
// written. Files as the profiler writes them and files an earlier import left, with equal
// starts, NULL and negative values, text keys and rows no pass lays out.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/FileDescriptors.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

using Vorn::Module::Timeline::DepthRecord;
using Vorn::Module::Timeline::OperatorDepthPersistenceService;
using Vorn::Test::ProfilerDbBuilder;
using Vorn::Test::ReadSqlColumn;

namespace {

namespace fs = std::filesystem;

const char* const DEPTH_TABLES[] = {"TASK", "VRAX_API", "PYTORCH_API", "KVIX_EVENTS", "DPU_TASK"};

struct OldPass {
    const char* table;
    std::string query;  // partition columns, then ROWID, start, end
    int partitionColumns;
};

bool HasTable(sqlite3* db, const std::string& table)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
}

std::vector<OldPass> OldPasses(sqlite3* db)
{
    std::vector<OldPass> passes;
    if (HasTable(db, "VRAX_API")) {
        passes.push_back({"VRAX_API", "SELECT globalTid, type, ROWID, startNs, endNs FROM VRAX_API ORDER BY globalTid, "
                                      "type, CAST(startNs AS INTEGER), ROWID", 2});
    }
    if (HasTable(db, "PYTORCH_API")) {
        const std::string select = "SELECT globalTid, ROWID, startNs, endNs FROM PYTORCH_API";
        const std::string order = " ORDER BY globalTid, CAST(startNs AS INTEGER), ROWID";
        passes.push_back({"PYTORCH_API", select + " WHERE type IS NULL OR type != 50003" + order, 1});
        passes.push_back({"PYTORCH_API", select + " WHERE type = 50003" + order, 1});
    }
    const bool kvix = HasTable(db, "KVIX_EVENTS");
    if (kvix) {
        passes.push_back({"KVIX_EVENTS", "SELECT globalTid, domainId, ROWID, startNs, endNs FROM KVIX_EVENTS ORDER BY "
                                         "globalTid, domainId, CAST(startNs AS INTEGER), ROWID", 2});
    }
    if (HasTable(db, "DPU_TASK")) {
        passes.push_back({"DPU_TASK", "SELECT globalTid, dpuDeviceId, streamId, ROWID, startNs, endNs FROM DPU_TASK "
                                      "WHERE globalTid IS NOT NULL AND dpuDeviceId IS NOT NULL AND streamId IS NOT "
                                      "NULL ORDER BY globalTid, dpuDeviceId, streamId, CAST(startNs AS INTEGER), ROWID",
                          3});
    }
    if (HasTable(db, "TASK")) {
        passes.push_back({"TASK", std::string("SELECT deviceId, streamId, ROWID, startNs, endNs FROM TASK") +
                                      (kvix ? " WHERE connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS)" : "") +
                                      " ORDER BY deviceId, streamId, CAST(startNs AS INTEGER), ROWID", 2});
        if (kvix) {
            passes.push_back({"TASK", "SELECT DISTINCT main.deviceId, main.streamId, kvix.domainId, main.ROWID, "
                                      "main.startNs, main.endNs FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON "
                                      "main.connectionId = kvix.connectionId ORDER BY main.deviceId, main.streamId, "
                                      "kvix.domainId, CAST(main.startNs AS INTEGER), main.ROWID", 3});
        }
    }
    return passes;
}

std::string TextOf(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

uint64_t NonNegative(sqlite3_stmt* statement, int column)
{
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// The replaced road: every depth cleared, then each pass's rows laid out by partition and
// every one of them written.
void OldRoad(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char* table : DEPTH_TABLES) {
        if (!HasTable(db, table)) {
            continue;
        }
        const auto columns = ReadSqlColumn(path, std::string("SELECT name FROM pragma_table_info('") + table +
                                                     "') WHERE name = 'depth'");
        if (columns.empty()) {
            Exec(db, std::string("ALTER TABLE ") + table + " ADD depth integer");
        }
        Exec(db, std::string("UPDATE ") + table + " SET depth = NULL");
    }
    // The import adds the type of the framework's rows too.
    if (HasTable(db, "PYTORCH_API") &&
        ReadSqlColumn(path, "SELECT name FROM pragma_table_info('PYTORCH_API') WHERE name = 'type'").empty()) {
        Exec(db, "ALTER TABLE PYTORCH_API ADD type integer");
    }
    // One transaction: a row a statement, each its own commit, takes minutes on a long stream.
    Exec(db, "BEGIN");
    for (const OldPass& pass : OldPasses(db)) {
        sqlite3_stmt* select = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, pass.query.c_str(), -1, &select, nullptr), SQLITE_OK) << pass.query;
        std::vector<DepthRecord> all;
        std::vector<DepthRecord> partition;
        std::vector<std::string> previous;
        const auto flush = [&]() {
            OperatorDepthPersistenceService::AssignDepths(partition);
            all.insert(all.end(), partition.begin(), partition.end());
            partition.clear();
        };
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::vector<std::string> key;
            for (int column = 0; column < pass.partitionColumns; ++column) {
                key.push_back(TextOf(select, column));
            }
            if (!partition.empty() && key != previous) {
                flush();
            }
            previous = key;
            DepthRecord record;
            record.id = NonNegative(select, pass.partitionColumns);
            record.start = NonNegative(select, pass.partitionColumns + 1);
            record.end = NonNegative(select, pass.partitionColumns + 2);
            partition.push_back(record);
        }
        flush();
        sqlite3_finalize(select);
        for (const DepthRecord& record : all) {
            Exec(db, std::string("UPDATE ") + pass.table + " SET depth = " + std::to_string(record.depth) +
                         " WHERE ROWID = " + std::to_string(record.id));
        }
    }
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

std::vector<std::string> Depths(const std::string& path)
{
    std::vector<std::string> rows;
    for (const char* table : DEPTH_TABLES) {
        if (ReadSqlColumn(path, std::string("SELECT 1 FROM sqlite_master WHERE name = '") + table + "'").empty()) {
            continue;
        }
        for (const std::string& row :
             ReadSqlColumn(path, std::string("SELECT '") + table + " ' || ROWID || ' ' || quote(depth) FROM " + table +
                                     " ORDER BY ROWID")) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Equal starts, a task without a start, negative times, a task without a connection, a stream
// stored as text beside the same number, nested and touching calls, call-stack rows, a type
// stored as text, DPU tasks without a stream.
constexpr const char* EDGE_ROWS =
    "INSERT INTO TASK(startNs, endNs, deviceId, streamId, connectionId) VALUES (100, 200, 0, 5, 1), (100, 150, 0, 5, 2),"
    " (100, 100, 0, 5, 3), (NULL, 50, 0, 5, 4), (-5, 10, 0, 5, 5), (120, 300, 0, 5, NULL), (110, 130, 0, '5', 6),"
    " (140, 160, NULL, 5, 7), (2650, 2700, 0, 2, 400), (2700, 3600, 0, 2, 8);"
    "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId) VALUES (10, 100, 5000, 9, 900),"
    " (20, 30, 5000, 9, 901), (30, 40, 5000, 9, 902), (30, 40, 5000, 9, 903), (40, 40, 5001, 9, 904);"
    "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type) VALUES (1000, 5000, 7, 50003), (1100, 1200, 7, 50003),"
    " (1300, 1400, 7, 'x'), (1300, 1350, 7, NULL), ('900', '2000', 7, 50001);"
    "INSERT INTO DPU_TASK(dpuDeviceId, globalTid, startNs, endNs, globalTaskId, streamId, taskId, opName, args) VALUES"
    " (0, 7, 100, 200, 9, 1, 1, 1, 0), (0, 7, 150, 160, 10, 1, 2, 1, 0), (0, 7, 150, 160, 11, NULL, 3, 1, 0);";

// What an earlier import may have left in the columns.
constexpr const char* STALE_DEPTHS =
    "UPDATE TASK SET depth = CASE ROWID % 5 WHEN 0 THEN NULL WHEN 1 THEN -1 WHEN 2 THEN '3' WHEN 3 THEN 1.5 "
    "ELSE 1099511627776 END; UPDATE VRAX_API SET depth = 7; UPDATE PYTORCH_API SET depth = NULL; "
    "UPDATE DPU_TASK SET depth = 2; UPDATE KVIX_EVENTS SET depth = 'deep';";

ProfilerDbBuilder Fixture(bool raw, const std::string& extra, std::set<std::string> omitted = {})
{
    ProfilerDbBuilder::SchemaOptions options;
    options.raw = raw;
    options.omittedTables = std::move(omitted);
    return ProfilerDbBuilder().Schema(options).SampleRows().Sql(EDGE_ROWS).Sql(extra);
}

TEST(ProfilerDepthRoadTest, DepthsOfTheImportEqualThoseOfEveryRowWrittenAfterAClear)
{
    struct Case {
        std::string name;
        ProfilerDbBuilder builder;
        bool readersOfItsOwn = false;  // rows enough for a reader a pass
    };
    // Row ids this high make a file large enough for readers of its own.
    const std::string largeRowIds =
        "INSERT INTO TASK(ROWID, startNs, endNs, deviceId, streamId, connectionId) VALUES (200000, 150, 180, 0, 5, 1), "
        "(200001, 150, 170, 0, 5, 1); INSERT INTO PYTORCH_API(ROWID, startNs, endNs, globalTid, type) "
        "VALUES (300000, 1150, 1160, 7, 50003);";
    const std::vector<Case> cases{
        {"a file as the profiler writes it", Fixture(true, "")},
        {"a file an earlier import left", Fixture(false, STALE_DEPTHS)},
        {"a marker without a connection keeps every task out of the stream pass",
         Fixture(true, "INSERT INTO KVIX_EVENTS(startNs, endNs, globalTid, domainId, connectionId) VALUES "
                       "(1, 2, 7, 1, NULL);")},
        {"markers of two domains on two tasks",
         Fixture(true, "INSERT INTO KVIX_EVENTS(startNs, endNs, globalTid, domainId, connectionId) VALUES "
                       "(1, 2, 7, 1, 2), (5, 9, 7, 2, 3), (5, 9, 7, 2, 3);")},
        {"no marker table", Fixture(true, "", {"KVIX_EVENTS"})},
        {"a large file as the profiler writes it", Fixture(true, largeRowIds), true},
        {"a large file an earlier import left", Fixture(false, STALE_DEPTHS + largeRowIds), true},
        // Row ids past what a bitmap of the laid-out rows covers, one of them in no pass.
        {"tasks with row ids of 2^40",
         Fixture(false, STALE_DEPTHS + largeRowIds +
                            "INSERT INTO TASK(ROWID, startNs, endNs, deviceId, streamId, connectionId) VALUES "
                            "(1099511627776, 160, 175, 0, 5, 1), (1099511627777, 160, 175, 0, 5, NULL);"
                            "UPDATE TASK SET depth = 4 WHERE ROWID >= 1099511627776;"),
         true},
        // One stream of nested, touching and equal tasks, long enough for readers of its own:
        // laid out as its rows are read.
        {"a long stream of nested tasks",
         Fixture(false, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 70000) "
                        "INSERT INTO TASK(startNs, endNs, deviceId, streamId, connectionId) SELECT (i / 3) * 10, "
                        "(i / 3) * 10 + CASE i % 3 WHEN 0 THEN 25 WHEN 1 THEN 10 ELSE 0 END, 1, 9, "
                        "CASE WHEN i % 997 = 0 THEN NULL ELSE 10 + i END FROM n;"
                        "UPDATE TASK SET depth = ROWID % 3 WHERE deviceId = 1;"),
         true},
    };
    Vorn::Test::TempDir dir("pendrask-profiler-depth-road");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string imported = (dir.Path() / ("imported" + std::to_string(number) + ".db")).string();
        const std::string old = (dir.Path() / ("old" + std::to_string(number++) + ".db")).string();
        c.builder.Build(imported);
        fs::copy_file(imported, old);

        auto database = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(imported);
        ASSERT_TRUE(database);
        database->InitOverlapAnalysisTable();
        ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*database, "db"));
        // A small file's passes open no reader: it keeps no descriptor beyond the import's.
        if (c.readersOfItsOwn) {
            EXPECT_GT(Vorn::Test::DescriptorsOn(imported), 1U);
        } else {
            EXPECT_EQ(Vorn::Test::DescriptorsOn(imported), 1U);
        }
        database.reset();
        OldRoad(old);

        EXPECT_EQ(Depths(imported), Depths(old));
        // The same again on an imported file changes nothing.
        auto again = Vorn::Module::FullDb::DbTraceDataBase::OpenStandalone(imported);
        again->SetStatusValue("OPERATOR_DEPTH", "NOT_FINISH");
        ASSERT_TRUE(OperatorDepthPersistenceService::CalculateAndPersistDbDepth(*again, "db"));
        again.reset();
        EXPECT_EQ(Depths(imported), Depths(old));
    }
}

}  // namespace
