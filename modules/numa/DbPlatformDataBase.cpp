#include "modules/numa/DbPlatformDataBase.h"

#include <functional>
#include <utility>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "database/SqliteHandle.h"
#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// Runs `sql`, hands every row to `readRow`; false when it cannot be prepared or a step fails.
bool ForEachRow(sqlite3* connection, const char* sql, const std::function<void(sqlite3_stmt*)>& readRow)
{
    if (connection == nullptr) {
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        ServerLog::Error("[Platform] Failed to prepare sql. Msg: ", sqlite3_errmsg(connection));
        return false;
    }
    const SqliteStatementHandle statement(raw);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        readRow(statement.get());
    }
    return step == SQLITE_DONE;
}

}  // namespace

DbPlatformDataBase::DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Platform::VirtualPlatformDataBase(std::move(lock))
{
}

DbPlatformDataBase::~DbPlatformDataBase() = default;

void DbPlatformDataBase::Reset()
{
    ServerLog::Info("DbPlatformDataBase::Reset - started");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : manager.GetAllPlatformDatabases()) {
        try {
            database->Close();
        } catch (const std::exception&) {
            ServerLog::Error("CloseDB failed during DbPlatformDataBase::Reset");
        }
    }
    ServerLog::Info("DbPlatformDataBase::Reset - DBs closed");
    manager.ClearDatabases(Timeline::DatabaseKind::PLATFORM);
    ServerLog::Info("DbPlatformDataBase::Reset - completed");
}

bool DbPlatformDataBase::QueryLevelsHierarchy(std::map<int64_t, Platform::PlatformLevel>& levels)
{
    const auto lock = LockPath();
    return ForEachRow(db.get(), "SELECT rowid AS level_id, title0_id, title1_id, title2_id FROM NUMA_LEVELS_HIERARCHY_NAMES",
                      [&levels](sqlite3_stmt* row) {
                          Platform::PlatformLevel level{sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1),
                                                        sqlite3_column_int64(row, 2), sqlite3_column_int64(row, 3)};
                          levels[level.levelId] = level;
                      });
}

bool DbPlatformDataBase::QueryMetricDefinitions(std::map<int64_t, Platform::PlatformTitle>& titles)
{
    const auto lock = LockPath();
    return ForEachRow(
        db.get(), "SELECT unique_id AS id, name, description, measurement_unit, summary_flag FROM NUMA_TITLES_NAMES",
        [&titles](sqlite3_stmt* row) {
            Platform::PlatformTitle title{sqlite3_column_int64(row, 0), GetColumnText(row, 1), GetColumnText(row, 2),
                                          GetColumnText(row, 3), sqlite3_column_int64(row, 4)};
            titles[title.titleId] = std::move(title);
        });
}

bool DbPlatformDataBase::QueryScalingValuesData(std::map<int64_t, double>& maxima)
{
    const auto lock = LockPath();
    return ForEachRow(db.get(), "SELECT level_id, max_value FROM NUMA_SCALING_VALUES", [&maxima](sqlite3_stmt* row) {
        maxima[sqlite3_column_int64(row, 0)] = sqlite3_column_double(row, 1);
    });
}

bool DbPlatformDataBase::QueryMetricValues(std::vector<Platform::PlatformMetricValue>& values)
{
    const auto lock = LockPath();
    return ForEachRow(db.get(),
                      "SELECT m.ts, m.levels_id, m.value, l.title0_id FROM NUMA_METRICS m JOIN "
                      "NUMA_LEVELS_HIERARCHY_NAMES l ON m.levels_id = l.rowid ORDER BY m.ts ASC",
                      [&values](sqlite3_stmt* row) {
                          values.push_back({sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1),
                                            sqlite3_column_double(row, 2), sqlite3_column_int64(row, 3)});
                      });
}

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Platform {

std::string MakePlatformFileId(const std::string& fileId)
{
    return fileId + "#platform";
}

}  // namespace Vorn::Module::Platform

namespace Vorn::Module::Numa {

bool HasNumaMetricsTable(const std::vector<std::shared_ptr<Database>>& databases)
{
    return !databases.empty() && databases.front() && databases.front()->IsOpen() &&
           databases.front()->CheckTableExist("NUMA_METRICS");
}

std::shared_ptr<Timeline::VirtualTraceDatabase> GetNumaDatabase(const std::pair<std::string, std::string>& ids)
{
    for (const auto* id : {&ids.first, &ids.second}) {
        if (id->empty()) {
            continue;
        }
        auto database = Timeline::DataBaseManager::Instance().GetTraceDatabase(*id);
        if (database && HasNumaMetricsTable({database})) {
            return database;
        }
    }
    return nullptr;
}

}  // namespace Vorn::Module::Numa
