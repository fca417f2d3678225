#include "modules/import/trace/OperatorDepthPersistenceService.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/import/fulldb/ParseUnitNames.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr const char* TEXT_UPDATE = "UPDATE slice SET depth = ? WHERE id = ?";

uint64_t NonNegative(sqlite3_stmt* statement, int32_t column)
{
    const int64_t value = sqlite3_column_int64(statement, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

struct DepthUnit {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t depth = 0;
};

// Units in creation order; `unitOfRecord[i]` is record i's unit. Returns whether the units
// are sorted by start.
bool BuildUnits(const std::vector<DepthRecord>& records, std::vector<DepthUnit>& units,
                std::vector<size_t>& unitOfRecord)
{
    std::unordered_map<std::string, size_t> unitByKey;
    bool sorted = true;
    unitOfRecord.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const DepthRecord& record = records[i];
        const uint64_t end = std::max(record.end, record.start);
        if (!record.groupKey.empty()) {
            if (unitByKey.empty()) {
                unitByKey.reserve(records.size() - i);
            }
            const auto found = unitByKey.find(record.groupKey);
            if (found != unitByKey.end()) {
                DepthUnit& unit = units[found->second];
                if (record.start < unit.start) {
                    unit.start = record.start;
                    sorted = false;
                }
                unit.end = std::max(unit.end, end);
                unitOfRecord.push_back(found->second);
                continue;
            }
            unitByKey.emplace(record.groupKey, units.size());
        }
        if (!units.empty() && record.start < units.back().start) {
            sorted = false;
        }
        unitOfRecord.push_back(units.size());
        units.push_back({record.start, end, 0});
    }
    return sorted;
}

// Sorted units: the smallest free level, freed once a level's unit has ended.
void AssignSortedLevels(std::vector<DepthUnit>& units)
{
    using Busy = std::pair<uint64_t, uint32_t>;  // (end, level)
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    std::set<uint32_t> freeLevels;
    uint32_t levelCount = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t level = 0;
        if (freeLevels.empty()) {
            level = levelCount++;
        } else {
            level = *freeLevels.begin();
            freeLevels.erase(freeLevels.begin());
        }
        units[i].depth = level;
        busy.emplace(units[i].end, level);
        if (i + 1 < units.size()) {
            while (!busy.empty() && busy.top().first <= units[i + 1].start) {
                freeLevels.insert(busy.top().second);
                busy.pop();
            }
        }
    }
}

// Units out of order: first fit over the intervals already placed in each level. A level's
// intervals never overlap, so ordered by (start, end) the last one starting before a unit's
// end reaches furthest: the unit overlaps the level exactly when that one ends after the
// unit's start. One look-up per level tried, not one comparison per interval placed.
void AssignFirstFitLevels(std::vector<DepthUnit>& units)
{
    using Interval = std::pair<uint64_t, uint64_t>;  // (start, end)
    std::vector<std::set<Interval>> levels;
    const auto overlaps = [](const std::set<Interval>& level, const DepthUnit& unit) {
        auto after = level.lower_bound(Interval(unit.end, 0));
        if (after == level.begin()) {
            return false;
        }
        return std::prev(after)->second > unit.start;
    };
    for (DepthUnit& unit : units) {
        size_t level = 0;
        while (level < levels.size() && overlaps(levels[level], unit)) {
            ++level;
        }
        if (level == levels.size()) {
            levels.emplace_back();
        }
        levels[level].emplace(unit.start, unit.end);
        unit.depth = static_cast<uint32_t>(level);
    }
}

}  // namespace

void OperatorDepthPersistenceService::AssignDepths(std::vector<DepthRecord>& records)
{
    std::vector<DepthUnit> units;
    std::vector<size_t> unitOfRecord;
    if (BuildUnits(records, units, unitOfRecord)) {
        AssignSortedLevels(units);
    } else {
        AssignFirstFitLevels(units);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].depth = units[unitOfRecord[i]].depth;
    }
}

bool OperatorDepthPersistenceService::RunWithStatusAndTransaction(Database& database, const std::function<bool()>& work)
{
    return database.RunLocked([&database, &work]() {
        if (database.CheckStatusValue(FullDb::OPERATOR_DEPTH, FullDb::FINISH)) {
            return true;
        }
        if (!database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::NOT_FINISH)) {
            ServerLog::Error("Failed to mark operator depth as not finished.");
            return false;
        }
        if (!database.BeginImmediateTransaction()) {
            ServerLog::Error("Failed to start operator depth transaction.");
            return false;
        }
        bool done = false;
        try {
            done = work();
        } catch (const std::exception& exception) {
            ServerLog::Error("Failed to persist operator depth: ", exception.what());
        } catch (...) {
            ServerLog::Error("Failed to persist operator depth due to an unknown error.");
        }
        if (!done) {
            if (!database.Rollback()) {
                ServerLog::Error("Failed to roll back operator depth transaction.");
            }
            return false;
        }
        if (!database.Commit()) {
            ServerLog::Error("Failed to commit operator depth transaction.");
            if (!database.Rollback()) {
                ServerLog::Error("Failed to roll back operator depth transaction after commit failure.");
            }
            return false;
        }
        if (!database.SetStatusValue(FullDb::OPERATOR_DEPTH, FullDb::FINISH)) {
            ServerLog::Error("Failed to mark operator depth as finished.");
            return false;
        }
        return true;
    });
}

void OperatorDepthPersistenceService::FlushDepthBatch(std::vector<DepthRecord>& buffer, DepthUpdates& updates)
{
    AssignDepths(buffer);
    for (const DepthRecord& record : buffer) {
        updates.emplace_back(record.id, record.depth);
    }
    buffer.clear();
}

bool OperatorDepthPersistenceService::WriteDepths(DepthUpdates& updates, SqliteStatement& update,
                                                  const std::string& table, bool textTable)
{
    std::sort(updates.begin(), updates.end());
    for (const auto& [id, depth] : updates) {
        update.Reset();
        update.BindUint32(1, depth);
        update.BindUint64(2, id);
        if (!update.Execute()) {
            if (textTable) {
                ServerLog::Error("Failed to update Text operator depth: ", update.GetErrorMessage());
            } else {
                ServerLog::Error("Failed to update Full DB operator depth. table: ", table,
                                 ", error: ", update.GetErrorMessage());
            }
            return false;
        }
    }
    return true;
}

bool OperatorDepthPersistenceService::PersistTextDepthPass(TextTraceDatabase& database, bool pythonFunctions)
{
    // The pass over the other slices reads nearly every row: one scan and a sort beat the
    // (track_id, cat) index, whose row look-ups jump all over a table that chunks filled in
    // parallel. The python_function pass reads few rows and keeps the index.
    const std::string query =
        std::string("SELECT track_id, id, timestamp, end_time, COALESCE(group_id, '') FROM slice ") +
        (pythonFunctions ? "WHERE cat = 'python_function'" : "NOT INDEXED WHERE (cat IS NULL OR cat != 'python_function')") +
        " ORDER BY track_id, timestamp, id";
    const auto select = database.CreatePreparedStatement(query);
    const auto update = select ? database.CreatePreparedStatement(TEXT_UPDATE) : nullptr;
    if (!select || !update) {
        ServerLog::Error("Failed to prepare Text operator depth statements.");
        return false;
    }
    const auto rows = select->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to query Text operator depth input: ", select->GetErrorMessage());
        return false;
    }
    sqlite3_stmt* raw = select->GetRawStatement();
    std::vector<DepthRecord> buffer;
    DepthUpdates updates;
    bool anyRow = false;
    uint64_t previousTrack = 0;
    while (rows->Next()) {
        const uint64_t track = NonNegative(raw, 0);
        if (anyRow && track != previousTrack) {
            FlushDepthBatch(buffer, updates);
        }
        anyRow = true;
        previousTrack = track;
        DepthRecord record;
        record.id = NonNegative(raw, 1);
        record.start = NonNegative(raw, 2);
        record.end = NonNegative(raw, 3);
        record.groupKey = Database::GetColumnText(raw, 4);
        buffer.push_back(std::move(record));
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed while reading Text operator depth input: ", rows->GetErrorMessage());
        return false;
    }
    FlushDepthBatch(buffer, updates);
    return WriteDepths(updates, *update, "slice", true);
}

bool OperatorDepthPersistenceService::CalculateAndPersistTextDepth(TextTraceDatabase& database,
                                                                   const std::string& rankId)
{
    if (!database.AddGroupIdColumn()) {
        ServerLog::Error("Failed to prepare Text slice schema for operator depth. rankId: ", rankId);
        return false;
    }
    return RunWithStatusAndTransaction(database, [&database, &rankId]() {
        if (!database.CheckTableExist("slice")) {
            return true;
        }
        if (!PersistTextDepthPass(database, false) || !PersistTextDepthPass(database, true)) {
            ServerLog::Error("Failed to persist Text operator depth. rankId: ", rankId);
            return false;
        }
        return true;
    });
}

bool OperatorDepthPersistenceService::PersistTableDepth(Database& database, const std::string& table,
                                                        const std::string& query, int32_t partitionColumns)
{
    const auto select = database.CreatePreparedStatement(query);
    const auto update =
        select ? database.CreatePreparedStatement("UPDATE " + table + " SET depth = ? WHERE ROWID = ?") : nullptr;
    if (!select || !update) {
        ServerLog::Error("Failed to prepare Full DB operator depth statements. table: ", table);
        return false;
    }
    const auto rows = select->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to query Full DB operator depth input. table: ", table,
                         ", error: ", select->GetErrorMessage());
        return false;
    }
    sqlite3_stmt* raw = select->GetRawStatement();
    std::vector<DepthRecord> buffer;
    DepthUpdates updates;
    std::vector<std::string> partition(static_cast<size_t>(partitionColumns));
    std::vector<std::string> previous;
    bool anyRow = false;
    while (rows->Next()) {
        for (int32_t column = 0; column < partitionColumns; ++column) {
            partition[static_cast<size_t>(column)] = Database::GetColumnText(raw, column);
        }
        if (anyRow && partition != previous) {
            FlushDepthBatch(buffer, updates);
        }
        anyRow = true;
        previous = partition;
        DepthRecord record;
        record.id = NonNegative(raw, partitionColumns);
        record.start = NonNegative(raw, partitionColumns + 1);
        record.end = NonNegative(raw, partitionColumns + 2);
        buffer.push_back(std::move(record));
    }
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed while reading Full DB operator depth input. table: ", table,
                         ", error: ", rows->GetErrorMessage());
        return false;
    }
    FlushDepthBatch(buffer, updates);
    return WriteDepths(updates, *update, table, false);
}

bool OperatorDepthPersistenceService::CheckKvixDomainOwnership(Database& database)
{
    const auto check = database.CreatePreparedStatement(
        "SELECT main.ROWID FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON main.connectionId = "
        "kvix.connectionId GROUP BY main.ROWID HAVING COUNT(DISTINCT kvix.domainId) > 1 LIMIT 1");
    if (!check) {
        ServerLog::Error("Failed to prepare TASK KVIX domain ownership validation.");
        return false;
    }
    const auto rows = check->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to validate TASK KVIX domain ownership: ", check->GetErrorMessage());
        return false;
    }
    if (rows->Next()) {
        ServerLog::Error("A TASK row is linked to multiple KVIX domains. rowId: ",
                         static_cast<int64_t>(NonNegative(check->GetRawStatement(), 0)));
        return false;
    }
    return rows->GetResultCode() == SQLITE_DONE;
}

// Profiler files may declare startNs as TEXT, whose values of different lengths sort as text
// ("10" before "9"): the rows of a partition come in start order only when the ordering casts,
// and only then does the layout take the sorted path.
bool OperatorDepthPersistenceService::PersistAllTableDepths(Database& database)
{
    if (database.CheckTableExist("VRAX_API") &&
        !PersistTableDepth(database, "VRAX_API",
                           "SELECT globalTid, type, ROWID, startNs, endNs FROM VRAX_API ORDER BY globalTid, type, "
                           "CAST(startNs AS INTEGER), ROWID",
                           2)) {
        return false;
    }
    if (database.CheckTableExist("PYTORCH_API")) {
        const std::string select = "SELECT globalTid, ROWID, startNs, endNs FROM PYTORCH_API";
        const std::string order = " ORDER BY globalTid, CAST(startNs AS INTEGER), ROWID";
        if (!PersistTableDepth(database, "PYTORCH_API", select + " WHERE type IS NULL OR type != 50003" + order, 1) ||
            !PersistTableDepth(database, "PYTORCH_API", select + " WHERE type = 50003" + order, 1)) {
            return false;
        }
    }
    const bool hasKvix = database.CheckTableExist("KVIX_EVENTS");
    if (hasKvix && !PersistTableDepth(database, "KVIX_EVENTS",
                                      "SELECT globalTid, domainId, ROWID, startNs, endNs FROM KVIX_EVENTS ORDER BY "
                                      "globalTid, domainId, CAST(startNs AS INTEGER), ROWID",
                                      2)) {
        return false;
    }
    if (database.CheckTableExist("DPU_TASK") &&
        !PersistTableDepth(database, "DPU_TASK",
                           "SELECT globalTid, dpuDeviceId, streamId, ROWID, startNs, endNs FROM DPU_TASK WHERE "
                           "globalTid IS NOT NULL AND dpuDeviceId IS NOT NULL AND streamId IS NOT NULL ORDER BY "
                           "globalTid, dpuDeviceId, streamId, CAST(startNs AS INTEGER), ROWID",
                           3)) {
        return false;
    }
    if (!database.CheckTableExist("TASK")) {
        return true;
    }
    std::string taskQuery = "SELECT deviceId, streamId, ROWID, startNs, endNs FROM TASK";
    if (hasKvix) {
        taskQuery += " WHERE connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS)";
    }
    taskQuery += " ORDER BY deviceId, streamId, CAST(startNs AS INTEGER), ROWID";
    if (!PersistTableDepth(database, "TASK", taskQuery, 2)) {
        return false;
    }
    if (!hasKvix) {
        return true;
    }
    if (!CheckKvixDomainOwnership(database)) {
        return false;
    }
    return PersistTableDepth(database, "TASK",
                             "SELECT DISTINCT main.deviceId, main.streamId, kvix.domainId, main.ROWID, main.startNs, "
                             "main.endNs FROM TASK AS main INNER JOIN KVIX_EVENTS AS kvix ON main.connectionId = "
                             "kvix.connectionId ORDER BY main.deviceId, main.streamId, kvix.domainId, "
                             "CAST(main.startNs AS INTEGER), main.ROWID",
                             3);
}

bool OperatorDepthPersistenceService::CalculateAndPersistDbDepth(FullDb::DbTraceDataBase& database,
                                                                 const std::string& dbId)
{
    return RunWithStatusAndTransaction(database, [&database, &dbId]() {
        if (!PersistAllTableDepths(database)) {
            ServerLog::Error("Failed to persist Full DB operator depth. dbId: ", dbId);
            return false;
        }
        return true;
    });
}

}  // namespace Vorn::Module::Timeline
