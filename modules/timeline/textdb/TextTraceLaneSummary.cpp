// The stored lane summary of an imported rank: what "parse/success" needs of the slice and
// counter tables, taken once when the import completes and read back on every later open.
//
//   import:  rows, indexes, depths -> SetParseStatusWithLaneSummary(key)   one transaction
//   re-open: EnsureLaneSummary(key) -> QueryUnitMetadata, QueryExtremumTimestamp read it
//
// A summary is current while its stamp holds the parse status the rank has now and the six
// guard triggers exist. A build without the summary drops slice and counter (and so their
// triggers) when it imports the rank again; any write to those tables after the summary was
// taken runs a trigger that empties the stamp. Either way the next reader scans again.
#include <array>
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextLaneSummarySql.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr std::array<const char*, 2> GUARDED_TABLES = {"slice", "counter"};
constexpr std::array<const char*, 3> GUARDED_EVENTS = {"INSERT", "UPDATE", "DELETE"};

// Columns without a type keep the values exactly as the statements gave them.
constexpr const char* CREATE_TABLES_SQL =
    "CREATE TABLE lane_summary_depth (track_id, python, max_depth);"
    "CREATE TABLE lane_summary_counter (pid, name, args);"
    "CREATE TABLE lane_summary_stamp (parse_status, min_timestamp, max_timestamp);";
// One pass over slice serves both depth maps of the lane tree.
constexpr const char* FILL_DEPTH_SQL =
    "INSERT INTO lane_summary_depth SELECT track_id, cat IS 'python_function', MAX(depth) FROM slice GROUP BY 1, 2;";

std::string GuardName(const char* table, const char* event)
{
    return std::string("lane_summary_") + table + "_" + event;
}

using Guards = std::set<std::pair<std::string, std::string>>;

// (trigger, table) of every guard the summary needs.
Guards ExpectedGuards()
{
    Guards guards;
    for (const char* table : GUARDED_TABLES) {
        for (const char* event : GUARDED_EVENTS) {
            guards.emplace(GuardName(table, event), table);
        }
    }
    return guards;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool TextTraceDatabase::SetParseStatusWithLaneSummary(const std::string& value)
{
    const auto start = std::chrono::steady_clock::now();
    const auto lock = LockPath();
    if (WriteLaneSummary(value)) {
        ServerLog::Info("Lane summary stored. time(ms):", MillisecondsSince(start));
        return true;
    }
    ServerLog::Warn("Failed to store the lane summary; the parse status is written alone.");
    DropLaneSummary();
    return SetParseStatus(value);
}

bool TextTraceDatabase::EnsureLaneSummary(const std::string& value)
{
    const auto start = std::chrono::steady_clock::now();
    const auto lock = LockPath();
    if (HasCurrentLaneSummary()) {
        return true;
    }
    if (!CheckParseStatus(value)) {
        return false;
    }
    if (!WriteLaneSummary(value)) {
        ServerLog::Warn("Failed to store the lane summary of an imported rank.");
        return false;
    }
    ServerLog::Info("Lane summary stored for an earlier import. time(ms):", MillisecondsSince(start));
    return true;
}

bool TextTraceDatabase::HasCurrentLaneSummary()
{
    if (!isOpen || !CheckTableExist(LaneSummarySql::STAMP_TABLE)) {
        return false;
    }
    if (ReadGuards() != ExpectedGuards()) {
        return false;
    }
    auto stamp = CreatePreparedStatement("SELECT parse_status FROM lane_summary_stamp");
    auto rows = stamp ? stamp->ExecuteQuery() : nullptr;
    if (!rows || !rows->Next() || rows->IsNull("parse_status")) {
        return false;
    }
    return CheckParseStatus(rows->GetStringByName("parse_status"));
}

std::set<std::pair<std::string, std::string>> TextTraceDatabase::ReadGuards()
{
    Guards guards;
    auto statement =
        CreatePreparedStatement("SELECT name, tbl_name FROM sqlite_schema WHERE type = 'trigger' AND name LIKE "
                                "'lane_summary_%'");
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    while (rows && rows->Next()) {
        guards.emplace(rows->GetStringByName("name"), rows->GetStringByName("tbl_name"));
    }
    return guards;
}

bool TextTraceDatabase::DropLaneSummary()
{
    const auto lock = LockPath();
    std::string sql;
    for (const char* table : GUARDED_TABLES) {
        for (const char* event : GUARDED_EVENTS) {
            sql += "DROP TRIGGER IF EXISTS " + GuardName(table, event) + ";";
        }
    }
    for (const char* table : {LaneSummarySql::DEPTH_TABLE, LaneSummarySql::COUNTER_TABLE, LaneSummarySql::STAMP_TABLE}) {
        sql += std::string("DROP TABLE IF EXISTS ") + table + ";";
    }
    return ExecSql(sql);
}

bool TextTraceDatabase::ReadStoredExtremumTimestamp(uint64_t& minTimestamp, uint64_t& maxTimestamp)
{
    const auto lock = LockPath();
    if (!HasCurrentLaneSummary()) {
        return false;
    }
    auto statement = CreatePreparedStatement(LaneSummarySql::EXTREMUM_SQL);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    if (!rows || !rows->Next()) {
        return false;
    }
    minTimestamp = rows->GetUint64("totalMinTimestamp");
    maxTimestamp = rows->GetUint64("totalMaxTimestamp");
    return true;
}

bool TextTraceDatabase::WriteLaneSummary(const std::string& parseStatus)
{
    if (!BeginImmediateTransaction()) {
        return false;
    }
    std::string guards;
    for (const char* table : GUARDED_TABLES) {
        for (const char* event : GUARDED_EVENTS) {
            guards += "CREATE TRIGGER " + GuardName(table, event) + " AFTER " + event + " ON " + table +
                      " BEGIN DELETE FROM lane_summary_stamp; END;";
        }
    }
    bool written = DropLaneSummary() && ExecSql(CREATE_TABLES_SQL) && ExecSql(FILL_DEPTH_SQL) &&
                   ExecSql(std::string("INSERT INTO lane_summary_counter ") + AllCounterInfoSql() + ";");
    if (written) {
        auto stamp = CreatePreparedStatement("INSERT INTO lane_summary_stamp SELECT ?, totalMinTimestamp, "
                                             "totalMaxTimestamp FROM (" + ExtremumTimestampSql() + ")");
        written = stamp && stamp->BindText(1, parseStatus) == SQLITE_OK && stamp->Execute();
    }
    written = written && ExecSql(guards) && SetParseStatus(parseStatus);
    if (written && Commit()) {
        return true;
    }
    if (!Rollback()) {
        ServerLog::Error("Failed to roll back the lane summary.");
    }
    return false;
}

}  // namespace Vorn::Module::Timeline
