// Time ranges, card ids and the rank and device map of a profiler database.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/RankIds.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/NpuInfoRepo.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// The one card id that QueryCardIds gives for a threading analysis database, where neither
// NPU_INFO nor RANK_DEVICE_MAP is consulted.
constexpr const char* THREADING_CARD_ID = "Threading";
// The file flag under which RANK_DEVICE_MAP is consulted; under 0 devices come from NPU_INFO only.
constexpr int32_t RANK_DEVICE_MAP_FLAG = 1;
constexpr int32_t NPU_INFO_ONLY_FLAG = 0;

// Removes the prefix once, from the front only. Text that doesn't start with it, or an empty
// prefix, leaves the string as it was.
void StripPrefix(std::string& text, std::string_view prefix)
{
    if (!prefix.empty() && StringUtil::StartsWith(text, prefix)) {
        text.erase(0, prefix.size());
    }
}

}  // namespace

// ---- Time ranges ----

bool DbTraceDataBase::QueryExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp)
{
    // Any other kind of database counts as success with both outputs untouched, so a caller that
    // needs real times must check the kind first, as UpdateSessionTime does.
    if (!IsThreadingAnalysisDb()) {
        return true;
    }
    const HostCoreTables tables = QueryHostCoreTables();
    if (tables.processTable.empty()) {
        return false;
    }
    auto statement = CreatePreparedStatement("SELECT MIN(start_ts) AS minTs, MAX(end_ts) AS maxTs FROM " +
                                             tables.processTable);
    if (!statement) {
        return false;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows || !rows->Next()) {
        return false;
    }
    minTimestamp = rows->GetUint64("minTs");
    maxTimestamp = rows->GetUint64("maxTs");
    // Equal bounds pass, so a table covering the single instant 500 to 500 is still a valid range.
    return maxTimestamp >= minTimestamp;
}

// Picks the query that ReadSessionRanges runs. SESSION_TIME_INFO wins when both tables exist, and
// PYTORCH_API is folded into one row by the aggregates. Both forms must select start first and end
// second, since the reader takes the columns by position.
std::string DbTraceDataBase::SessionTimeSql()
{
    // PYTORCH_API declares its times TEXT: compared as text, "999" would beat "1000".
    if (CheckTableExist(TableName::PYTORCH_API) && !CheckTableExist(TableName::SESSION_TIME_INFO)) {
        return std::string("SELECT min(CAST(startNs AS INTEGER)) as startTimeNs, max(CAST(endNs AS INTEGER)) as "
                           "endTimeNs FROM ") +
               TableName::PYTORCH_API;
    }
    return std::string("SELECT startTimeNs, endTimeNs FROM ") + TableName::SESSION_TIME_INFO;
}

// Widens four records with one range: the process-wide bounds, the file's minimum, the file's
// range and the host's range. Files with the same host name share the last key. Both times must be
// non-negative, because the cast would turn -1 into 18446744073709551615; ReadSessionRanges drops
// such rows beforehand.
void DbTraceDataBase::RegisterSessionRange(const std::string& fileId, int64_t start, int64_t end)
{
    TraceTimeManager& times = TraceTimeManager::Instance();
    const auto startNs = static_cast<uint64_t>(start);
    const auto endNs = static_cast<uint64_t>(end);
    times.UpdateMinMax(startNs, endNs);
    times.UpdateFileMin(fileId, startNs);
    times.UpdateKeyRange(fileId, startNs, endNs);
    times.UpdateKeyRange(GetHostName() + "Host", startNs, endNs);
}

// Threading databases take their range from the host process table and register it without a host
// key. Others register each row of ReadSessionRanges separately. If the times can't be read,
// nothing is registered.
void DbTraceDataBase::UpdateSessionTime(const std::string& fileId)
{
    if (IsThreadingAnalysisDb()) {
        uint64_t minTimestamp = 0;
        uint64_t maxTimestamp = 0;
        if (!QueryExtremumTimestamp(minTimestamp, maxTimestamp)) {
            return;
        }
        TraceTimeManager& times = TraceTimeManager::Instance();
        times.UpdateMinMax(minTimestamp, maxTimestamp);
        times.UpdateFileMin(fileId, minTimestamp);
        times.UpdateKeyRange(fileId, minTimestamp, maxTimestamp);
        return;
    }
    const auto ranges = ReadSessionRanges();
    // Only a statement that failed to prepare gives no value here. An empty list goes on,
    // registers nothing and still reaches the log line.
    if (!ranges) {
        return;
    }
    for (const auto& [start, end] : *ranges) {
        RegisterSessionRange(fileId, start, end);
    }
    ServerLog::Info("Update start and end time. ");
}

std::optional<std::vector<std::pair<int64_t, int64_t>>> DbTraceDataBase::ReadSessionRanges()
{
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(db.get(), SessionTimeSql(), &result);
    if (!statement) {
        ServerLog::Error("Failed to Update Start Time. Msg: ", GetErrorMessage(), " ", result);
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, int64_t>> ranges;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        // A row without times (the aggregate of an empty table) says nothing; taken as 0 it
        // would pull the process-wide minimum down to 0.
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL ||
            sqlite3_column_type(statement.get(), 1) == SQLITE_NULL) {
            continue;
        }
        const int64_t start = sqlite3_column_int64(statement.get(), 0);
        const int64_t end = sqlite3_column_int64(statement.get(), 1);
        // One negative time discards the whole row: (-1, 500) is not kept as a range starting at
        // 0.
        if (start >= 0 && end >= 0) {
            ranges.emplace_back(start, end);
        }
    }
    return ranges;
}

// Fills the output in three steps: compute intervals, communication intervals, then the overall
// range of the device's tasks. It may return false with some of these already filled, so callers
// should rely on the output only after true.
bool DbTraceDataBase::QueryDeviceTimeRange(const std::string& deviceId, DeviceTimeRange& out)
{
    // Kept in a named local so that it lasts until the function returns, through the table checks
    // and all the queries.
    const auto lock = LockPath();
    // Swapping with a temporary releases the old buffer, which clear() would keep. The reset comes
    // before the first return, so a failed call can't leave the previous device's intervals
    // behind.
    std::vector<TaskInterval>().swap(out.computeIntervals);
    std::vector<TaskInterval>().swap(out.communicationIntervals);
    out.range.reset();
    if (!CheckTableExist(TableName::TASK)) {
        return false;
    }
    if (CheckTableExist(TableName::COMPUTE_TASK_INFO)) {
        // The times and the device come from TASK; the inner join keeps only tasks that also have
        // a compute record.
        const std::string sql = std::string("SELECT main.startNs, main.endNs FROM ") + TableName::TASK +
                                " main INNER JOIN " + TableName::COMPUTE_TASK_INFO +
                                " info ON info.globalTaskId = main.globalTaskId WHERE main.deviceId = ?";
        if (!CollectIntervals(sql, deviceId, true, 0, out.computeIntervals)) {
            return false;
        }
    }
    if (CheckTableExist(TableName::COMMUNICATION_OP)) {
        // Without a deviceId column the operations can't be told apart by device, so all of them
        // are taken. The same flag decides whether the SQL has a placeholder and whether
        // CollectIntervals binds one.
        const bool byDevice = CheckColumnExist(TableName::COMMUNICATION_OP, "deviceId");
        const std::string sql = std::string("SELECT startNs, endNs FROM ") + TableName::COMMUNICATION_OP +
                                (byDevice ? " WHERE deviceId = ?" : "");
        if (!CollectIntervals(sql, deviceId, byDevice, 1, out.communicationIntervals)) {
            return false;
        }
    }
    int result = SQLITE_OK;
    // The range spans every task of the device, not just those collected above. Tasks of 100-200,
    // 150-400 and 500-500 give 100 to 400, as the last has no length.
    const SqliteStatementHandle statement = PrepareStatement(
        db.get(), std::string("SELECT MIN(startNs), MAX(endNs) FROM ") + TableName::TASK + " WHERE deviceId = ? AND endNs > startNs",
        &result);
    if (!statement) {
        return false;
    }
    sqlite3_bind_text(statement.get(), firstParamIndex, deviceId.c_str(), static_cast<int>(deviceId.size()),
                      SQLITE_TRANSIENT);
    // An aggregate returns a row even when no task matches, with NULL in both columns, so the NULL
    // checks are what keep the range unset.
    if (sqlite3_step(statement.get()) == SQLITE_ROW && sqlite3_column_type(statement.get(), 0) != SQLITE_NULL &&
        sqlite3_column_type(statement.get(), 1) != SQLITE_NULL) {
        out.range.emplace(sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1));
    }
    return out.range.has_value() && (!out.computeIntervals.empty() || !out.communicationIntervals.empty());
}

// Appends to the list without clearing it and stamps each interval with the kind: 0 for compute, 1
// for communication. No rows is still success; false means the statement could not be prepared.
// bindDevice must be true exactly when the SQL contains a placeholder.
bool DbTraceDataBase::CollectIntervals(const std::string& sql, const std::string& deviceId, bool bindDevice,
                                       int64_t kind, std::vector<TaskInterval>& intervals)
{
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(db.get(), sql, &result);
    if (!statement) {
        return false;
    }
    if (bindDevice) {
        sqlite3_bind_text(statement.get(), firstParamIndex, deviceId.c_str(), static_cast<int>(deviceId.size()),
                          SQLITE_TRANSIENT);
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const int64_t start = sqlite3_column_int64(statement.get(), 0);
        const int64_t end = sqlite3_column_int64(statement.get(), 1);
        // Drops empty and reversed intervals. SQLite reads NULL as 0, so a row of 500 and NULL
        // becomes 500 to 0 and is dropped here too.
        if (start < end) {
            intervals.push_back({start, end, kind});
        }
    }
    return true;
}

// ---- Ranks and devices ----

const std::vector<uint64_t>& DbTraceDataBase::OwnNpuIds()
{
    // NPU_INFO is the profiler's own data: it does not change while the file is open.
    if (!npuIds) {
        // Loaded on first use and then kept. The caller gets a reference into this member, so it
        // must not outlive the object.
        npuIds = Timeline::SharedNpuInfoRepo().QueryNpuInfo(db.get());
    }
    return *npuIds;
}

// The open database's own file is answered from the cached list through its handle; any other
// file, or a closed database, goes through TraceSql on each call.
std::vector<uint64_t> DbTraceDataBase::QueryNpuIds(const std::string& fileId)
{
    if (IsOpen() && fileId == GetDbPath()) {
        return OwnNpuIds();
    }
    return Timeline::TraceSql::QueryNpuIds(fileId);
}

// False for no NPU as well as for several.
bool DbTraceDataBase::HasSingleNpu(const std::string& fileId)
{
    return QueryNpuIds(fileId).size() == 1;
}

// Maps a device id or a rank id to a device id, depending on the number of NPUs. The map is empty
// when the file flag differs, the table has no rows or the query fails, which sends
// ResolveDeviceId to its other sources.
DbTraceDataBase::RankDeviceMap DbTraceDataBase::QueryRankDeviceMap()
{
    RankDeviceMap map;
    const int32_t flag = Timeline::DataBaseManager::Instance().GetFileFlag(GetDbPath());
    if (flag != RANK_DEVICE_MAP_FLAG || !TableHasRows(TableName::RANK_DEVICE_MAP)) {
        return map;
    }
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(
        db.get(), std::string("SELECT DISTINCT deviceId, rankId FROM ") + TableName::RANK_DEVICE_MAP, &result);
    if (!statement) {
        ServerLog::Error("Failed to query rank id device map. Msg: ", GetErrorMessage(), " ", result);
        return map;
    }
    // Rows (device 0, rank 4) and (device 1, rank 5) give 0→0 and 1→1 with two NPUs. With one NPU,
    // the row (device 0, rank 4) gives 4→0.
    const bool keyByDevice = QueryNpuIds(GetDbPath()).size() > 1;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        std::string device = GetColumnText(statement.get(), 0);
        if (device == "-1") {
            continue;
        }
        std::string key = keyByDevice ? device : GetColumnText(statement.get(), 1);
        // The key is its own copy, so moving it leaves device intact for the next line. A new key
        // starts with an empty value; a repeated key passes its earlier device to MaxNumberText.
        std::string& value = map[std::move(key)];
        value = StringUtil::MaxNumberText(device, value);
    }
    return map;
}

// Tries the rank and device map first, then the device recorded by RankResolver, and finally falls
// back to the id itself. With host name "node" and the map 4→0, "node4" is stripped to "4" and
// resolves to "0".
std::string DbTraceDataBase::ResolveDeviceId(const std::string& requestedId)
{
    const std::string key = GetHostName();
    const RankDeviceMap map = QueryRankDeviceMap();
    // The baseline's card names the rank it was made of.
    std::string id = RankOfBaselineId(requestedId).value_or(requestedId);
    StripPrefix(id, key);
    if (const auto found = map.find(id); found != map.end()) {
        return found->second;
    }
    // The lookup uses the id as requested, with any host prefix still on it, unlike the map lookup
    // above.
    std::string recorded = RankResolver::Instance().FindRankDeviceId(DbPath(GetDbPath()), RankId(requestedId));
    return recorded.empty() ? id : recorded;
}

// Computes the list once and returns copies of it afterwards. The result is never empty: when no
// id is found, the database path stands in, and that fallback is cached like any other answer.
std::vector<std::string> DbTraceDataBase::QueryCardIds()
{
    if (!cardIdList.empty()) {
        return cardIdList;
    }
    if (IsThreadingAnalysisDb()) {
        cardIdList.emplace_back(THREADING_CARD_ID);
        return cardIdList;
    }
    const int32_t flag = Timeline::DataBaseManager::Instance().GetFileFlag(GetDbPath());
    std::string sql;
    if (flag == NPU_INFO_ONLY_FLAG) {
        sql = std::string("SELECT id FROM ") + TableName::NPU_INFO;
    } else if (flag == RANK_DEVICE_MAP_FLAG) {
        sql = TableHasRows(TableName::RANK_DEVICE_MAP)
                  ? std::string("SELECT DISTINCT rankId FROM ") + TableName::RANK_DEVICE_MAP
                  : std::string("SELECT DISTINCT id FROM ") + TableName::NPU_INFO;
    }
    // A flag other than the two above leaves the SQL empty and goes straight to the path fallback.
    if (!sql.empty()) {
        int result = SQLITE_OK;
        const SqliteStatementHandle statement = PrepareStatement(db.get(), sql, &result);
        if (!statement) {
            ServerLog::Error("Failed to get Statistic Num. Msg: ", GetErrorMessage(), " ", result);
            cardIdList.push_back(GetDbPath());
            return cardIdList;
        }
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            cardIdList.push_back(GetColumnText(statement.get(), 0));
        }
    }
    if (cardIdList.empty()) {
        cardIdList.push_back(GetDbPath());
    }
    return cardIdList;
}

// Asks the memory records first, then TASK, then NPU_INFO, and stops at the first non-empty id. An
// empty result means that none of them named a device.
std::string DbTraceDataBase::QueryFirstDeviceId()
{
    std::string deviceId = QueryFirstText(TableName::MEMORY_RECORD, "SELECT deviceId FROM ", " limit 1");
    if (!deviceId.empty()) {
        return deviceId;
    }
    // A profile recorded without memory data is normal: its device tables name the device too.
    struct DeviceSource {
        const char* table;
        const char* select;
    };
    const DeviceSource sources[] = {{TableName::TASK, "SELECT min(deviceId) FROM "},
                                    {TableName::NPU_INFO, "SELECT min(id) FROM "}};
    for (const DeviceSource& source : sources) {
        deviceId = QueryFirstText(source.table, source.select, "");
        if (!deviceId.empty()) {
            ServerLog::Info("No memory record names the device of ", GetDbPath(), "; device id ", deviceId,
                            " taken from ", source.table, ".");
            return deviceId;
        }
    }
    return {};
}

// Joins the three pieces as they are, so select must end with a space and a non-empty tail must
// begin with one. A missing table, a failed statement and a result without rows all give an empty
// string, which lets the caller simply try its next source.
std::string DbTraceDataBase::QueryFirstText(const char* table, const char* select, const char* tail)
{
    if (!CheckTableExist(table)) {
        return {};
    }
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(db.get(), select + std::string(table) + tail, &result);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return {};
    }
    return GetColumnText(statement.get(), 0);
}

// Adds to the caller's set, so ids already there stay and duplicates merge. The set orders them as
// text, with "10" before "2". If the statement can't be prepared, the set is unchanged.
void DbTraceDataBase::QueryStepTraceDeviceIds(std::set<std::string>& deviceIds)
{
    int result = SQLITE_OK;
    const SqliteStatementHandle statement = PrepareStatement(
        db.get(), std::string("SELECT DISTINCT deviceId from ") + TableName::STEP_TRACE_TIME, &result);
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query deviceId in StepTraceTime. Error: ", GetErrorMessage());
        return;
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        deviceIds.insert(GetColumnText(statement.get(), 0));
    }
}

}  // namespace Vorn::Module::FullDb
