#pragma once
// Helpers of the import-time derivation tests: a trace database whose connection the test can
// watch (transactions begun, commits, a commit refused as if the process stopped before it),
// and readers of the file through a connection of their own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/ProfilerDbBuilder.h"

namespace DbTraceTest {

using Vorn::Test::ProfilerDbBuilder;

class ObservedDb : public Vorn::Module::FullDb::DbTraceDataBase {
public:
    // Opened on the manager's lock of `path`, as the pools open it.
    explicit ObservedDb(const std::string& path)
        : DbTraceDataBase(Vorn::Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path))
    {
        EXPECT_TRUE(OpenDb(path, false)) << path;
        sqlite3_commit_hook(db.get(), &ObservedDb::OnCommit, this);
        sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &ObservedDb::OnStatement, this);
    }

    ~ObservedDb() override
    {
        if (db) {
            sqlite3_commit_hook(db.get(), nullptr, nullptr);
            sqlite3_trace_v2(db.get(), 0, nullptr, nullptr);
        }
    }

    void ResetCounts()
    {
        begins = 0;
        commits = 0;
    }

    // "BEGIN;" statements run, whether or not their transaction wrote anything.
    int begins = 0;
    // Transactions that wrote something and committed (an empty one does not count).
    int commits = 0;
    // Turns every commit into a rollback, as if the process ended just before it.
    bool refuseCommits = false;
    // Called with the running count just before each "BEGIN;" runs.
    std::function<void(int)> beforeBegin;

private:
    static int OnCommit(void* self)
    {
        auto* observed = static_cast<ObservedDb*>(self);
        ++observed->commits;
        return observed->refuseCommits ? 1 : 0;
    }

    static int OnStatement(unsigned type, void* self, void* /*statement*/, void* text)
    {
        auto* observed = static_cast<ObservedDb*>(self);
        if (type == SQLITE_TRACE_STMT && std::string(static_cast<const char*>(text)) == "BEGIN;") {
            ++observed->begins;
            if (observed->beforeBegin) {
                observed->beforeBegin(observed->begins);
            }
        }
        return 0;
    }
};

// Every row of `sql` on the file, each cell as text ("NULL" for SQL NULL).
inline std::vector<std::vector<std::string>> ReadRows(const std::string& path, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* connection = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(connection);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            row.emplace_back(text != nullptr ? text : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
}

// The first column of every row of `sql`.
inline std::vector<std::string> ReadColumn(const std::string& path, const std::string& sql)
{
    std::vector<std::string> values;
    for (auto& row : ReadRows(path, sql)) {
        values.push_back(row.empty() ? "" : row.front());
    }
    return values;
}

// Key -> value of every row of "status_info"; empty when the table is absent.
inline std::map<std::string, std::string> StatusEntries(const std::string& path)
{
    std::map<std::string, std::string> entries;
    if (ReadColumn(path, "SELECT count(*) FROM sqlite_master WHERE name = 'status_info'") != std::vector<std::string>{"1"}) {
        return entries;
    }
    for (const auto& row : ReadRows(path, "SELECT key, value FROM status_info")) {
        EXPECT_TRUE(entries.emplace(row[0], row[1]).second) << "key written twice: " << row[0];
    }
    return entries;
}

inline bool HasColumn(const std::string& path, const std::string& table, const std::string& column)
{
    return ReadColumn(path, "SELECT count(*) FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'") ==
           std::vector<std::string>{"1"};
}

// Rows of a raw profiler file for the derivations, as SQL. String ids: 7 "KERNEL_AIVEC" (a
// kind the task time range leaves out), 16 "Memcpy" and 17 "Notify_Wait" (kinds it counts).
namespace Rows {

inline std::string Strings()
{
    return "INSERT INTO STRING_IDS(id, value) VALUES (7, 'KERNEL_AIVEC'), (16, 'Memcpy'), (17, 'Notify_Wait');";
}

inline std::string Devices(const std::vector<int>& ids)
{
    std::string sql;
    for (const int id : ids) {
        sql += "INSERT INTO NPU_INFO(id, name) VALUES (" + std::to_string(id) + ", 'NPU');";
    }
    return sql;
}

// A task of no particular kind of work (kind 16 unless given).
inline std::string Task(int64_t globalTaskId, int device, int64_t start, int64_t end, int kind = 16,
                        int64_t connectionId = 0)
{
    return "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
           "streamId, taskId, modelId) VALUES (" +
           std::to_string(start) + ", " + std::to_string(end) + ", " + std::to_string(device) + ", " +
           std::to_string(connectionId) + ", " + std::to_string(globalTaskId) + ", 1, " + std::to_string(kind) +
           ", 0, 1, " + std::to_string(globalTaskId) + ", 0);";
}

// A compute task; its COMPUTE_TASK_INFO row has ROWID `globalTaskId`.
inline std::string ComputeTask(int64_t globalTaskId, int device, int64_t start, int64_t end, int kind = 7)
{
    return Task(globalTaskId, device, start, end, kind, 1000000 + globalTaskId) +
           "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType) VALUES (1, " +
           std::to_string(globalTaskId) + ", 1, 0, 7, 1);";
}

// A communication operator (ROWID `opId`) with one task of kind 17 over the same span on
// `device`, linked through COMMUNICATION_TASK_INFO and its connection.
inline std::string CommunicationOp(int64_t opId, int device, int64_t start, int64_t end)
{
    const std::string taskId = std::to_string(2000000 + opId);
    const std::string connection = std::to_string(3000000 + opId);
    return Task(2000000 + opId, device, start, end, 17, 3000000 + opId) +
           "INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, opId) VALUES (17, " +
           taskId + ", 0, 0, 5, " + std::to_string(opId) + ");" +
           "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId) VALUES (4, " +
           std::to_string(start) + ", " + std::to_string(end) + ", " + connection + ", 5, " + std::to_string(opId) +
           ");";
}

}  // namespace Rows

// A raw profiler file (tables as the profiler writes them, without sample rows) plus `rows`.
inline ProfilerDbBuilder RawFile(const std::string& rows)
{
    ProfilerDbBuilder::SchemaOptions options;
    options.raw = true;
    ProfilerDbBuilder builder;
    builder.Schema(options).Sql(Rows::Strings()).Sql(rows);
    return builder;
}

// What the import does to a rank's file before its derivation units run.
inline void PrepareForUnits(Vorn::Module::FullDb::DbTraceDataBase& database)
{
    ASSERT_TRUE(database.InitCommunicationOpDeviceId());
    database.InitOverlapAnalysisTable();
}

}  // namespace DbTraceTest
