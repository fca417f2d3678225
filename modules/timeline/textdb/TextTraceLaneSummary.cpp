// The stored lane summary of an imported rank: what "parse/success" needs of the slice and
// counter tables, taken once when the import completes and read back on every later open.
//
//   import:  rows, indexes, depths -> SetParseStatusWithLaneSummary(key)   one transaction
//   re-open: EnsureLaneSummary(key) -> QueryUnitMetadata, QueryExtremumTimestamp read it
//
// The model ids of the hardware streams come from slices as well and are kept beside them.
// A summary is current while its stamp holds the parse status the rank has now and the six
// guard triggers exist. A build without the summary drops slice and counter (and so their
// triggers) when it imports the rank again; any write to those tables after the summary was
// taken runs a trigger that empties the stamp. Either way the next reader scans again.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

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
    "CREATE TABLE lane_summary_model (tid, track_id, args);"
    "CREATE TABLE lane_summary_answer (key TEXT PRIMARY KEY, answer INTEGER);"
    "CREATE TABLE lane_summary_stamp (parse_status, min_timestamp, max_timestamp);"
    "CREATE TABLE lane_summary_digest (track_id INTEGER PRIMARY KEY, digest BLOB);";
// One pass over slice serves both depth maps of the lane tree. SQLite sorts for the GROUP BY
// (0.9 s for 6e5 slices, through the track index 1.4-2.5 s); the plain scan below sums up the
// same in 0.2 s and leaves only ranks with depths or tracks of another type to this statement.
constexpr const char* FILL_DEPTH_SQL =
    "INSERT INTO lane_summary_depth SELECT track_id, cat IS 'python_function', MAX(depth) FROM slice GROUP BY 1, 2;";
constexpr const char* SCAN_DEPTH_SQL = "SELECT track_id, cat IS 'python_function', depth FROM slice NOT INDEXED";

// One (track, python or not) group; a NULL track id is a group of its own, as in GROUP BY.
struct DepthGroup {
    bool nullTrack = false;
    int64_t track = 0;
    int64_t python = 0;
    bool operator<(const DepthGroup& other) const
    {
        return std::tie(nullTrack, track, python) < std::tie(other.nullTrack, other.track, other.python);
    }
};
// MAX(depth) of a group: none while every depth was NULL.
using DepthMaxima = std::map<DepthGroup, std::optional<int64_t>>;

bool IsIntegerOrNull(int type)
{
    return type == SQLITE_INTEGER || type == SQLITE_NULL;
}

// The maxima by a sequential scan; nothing when a track id or depth is neither an integer nor
// NULL (SQLite's ordering of mixed types is its aggregate's business) or the scan fails.
std::optional<DepthMaxima> ScanDepthMaxima(SqliteStatement& scan)
{
    DepthMaxima maxima;
    sqlite3_stmt* rows = scan.GetRawStatement();
    int code = SQLITE_OK;
    while ((code = sqlite3_step(rows)) == SQLITE_ROW) {
        const int trackType = sqlite3_column_type(rows, 0);
        const int depthType = sqlite3_column_type(rows, 2);
        if (!IsIntegerOrNull(trackType) || !IsIntegerOrNull(depthType)) {
            return std::nullopt;
        }
        const DepthGroup group{trackType == SQLITE_NULL, sqlite3_column_int64(rows, 0), sqlite3_column_int64(rows, 1)};
        std::optional<int64_t>& maximum = maxima[group];
        if (depthType == SQLITE_INTEGER) {
            const int64_t depth = sqlite3_column_int64(rows, 2);
            maximum = maximum.has_value() ? std::max(*maximum, depth) : depth;
        }
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    return maxima;
}

// The maxima the depth pass handed over, in the groups of a scan (its track ids are never NULL).
DepthMaxima KnownDepthMaxima(const std::vector<LaneDepthMaximum>& known)
{
    DepthMaxima maxima;
    for (const LaneDepthMaximum& group : known) {
        maxima[DepthGroup{false, group.trackId, group.python ? 1 : 0}] = static_cast<int64_t>(group.maxDepth);
    }
    return maxima;
}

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
    for (const char* table : {LaneSummarySql::DEPTH_TABLE, LaneSummarySql::COUNTER_TABLE, LaneSummarySql::MODEL_TABLE,
                              LaneSummarySql::ANSWER_TABLE, LaneSummarySql::STAMP_TABLE,
                              LaneSummarySql::DIGEST_TABLE}) {
        sql += std::string("DROP TABLE IF EXISTS ") + table + ";";
    }
    return ExecSql(sql);
}

std::optional<bool> TextTraceDatabase::QueryStoredAnswer(const std::string& key)
{
    const auto lock = LockPath();
    if (!HasCurrentLaneSummary()) {
        return std::nullopt;
    }
    auto statement = CreatePreparedStatement("SELECT answer FROM lane_summary_answer WHERE key = ?");
    if (!statement) {
        return std::nullopt;
    }
    statement->BindText(1, key);
    auto rows = statement->ExecuteQuery();
    if (!rows || !rows->Next()) {
        return std::nullopt;
    }
    return rows->GetInt64("answer") != 0;
}

bool TextTraceDatabase::StoreAnswer(const std::string& key, bool answer)
{
    const auto lock = LockPath();
    if (!HasCurrentLaneSummary()) {
        return false;
    }
    auto statement = CreatePreparedStatement("INSERT OR REPLACE INTO lane_summary_answer (key, answer) VALUES (?, ?)");
    if (!statement) {
        return false;
    }
    statement->BindText(1, key);
    statement->BindInt(2, answer ? 1 : 0);
    return statement->Execute();
}

bool TextTraceDatabase::StoreLaneDigests(const FileLaneDigests& digests)
{
    // Encoded before the path's lock is taken: the other connections of the file wait only
    // for the writes.
    std::vector<std::pair<uint64_t, std::string>> blobs;
    blobs.reserve(digests.size());
    for (const auto& [trackId, digest] : digests) {
        blobs.emplace_back(trackId, SerializeLaneDigest(digest));
    }
    const auto lock = LockPath();
    if (!HasCurrentLaneSummary() || !CheckTableExist(LaneSummarySql::DIGEST_TABLE)) {
        return false;
    }
    auto kept = CreatePreparedStatement("SELECT EXISTS (SELECT 1 FROM lane_summary_digest)");
    auto keptRows = kept ? kept->ExecuteQuery() : nullptr;
    if (!keptRows || !keptRows->Next()) {
        return false;
    }
    if (sqlite3_column_int64(kept->GetRawStatement(), 0) != 0) {
        return true;  // stored by an earlier open
    }
    auto insert = CreatePreparedStatement("INSERT INTO lane_summary_digest (track_id, digest) VALUES (?, ?)");
    if (!insert || !BeginImmediateTransaction()) {
        return false;
    }
    bool written = true;
    for (const auto& [trackId, blob] : blobs) {
        insert->Reset();
        sqlite3_stmt* raw = insert->GetRawStatement();
        written = sqlite3_bind_int64(raw, 1, static_cast<sqlite3_int64>(trackId)) == SQLITE_OK &&
                  sqlite3_bind_blob64(raw, 2, blob.data(), blob.size(), SQLITE_TRANSIENT) == SQLITE_OK &&
                  insert->Execute();
        if (!written) {
            break;
        }
    }
    if (written && Commit()) {
        return true;
    }
    ServerLog::Warn("Failed to store the lane digests of an imported rank: ", GetErrorMessage());
    if (!Rollback()) {
        ServerLog::Error("Failed to roll back the lane digests.");
    }
    return false;
}

SharedFileLaneDigests TextTraceDatabase::ReadStoredLaneDigests()
{
    const auto lock = LockPath();
    if (!HasCurrentLaneSummary() || !CheckTableExist(LaneSummarySql::DIGEST_TABLE)) {
        return nullptr;
    }
    auto select = CreatePreparedStatement("SELECT track_id, digest FROM lane_summary_digest");
    if (!select) {
        return nullptr;
    }
    sqlite3_stmt* raw = select->GetRawStatement();
    auto digests = std::make_shared<FileLaneDigests>();
    int code = SQLITE_OK;
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(raw, 1));
        const int size = sqlite3_column_bytes(raw, 1);
        std::optional<LaneDigest> digest;
        if (sqlite3_column_type(raw, 0) == SQLITE_INTEGER && sqlite3_column_int64(raw, 0) >= 0 &&
            sqlite3_column_type(raw, 1) == SQLITE_BLOB) {
            digest = ParseLaneDigest(std::string_view(blob, static_cast<size_t>(size)));
        }
        if (!digest) {
            ServerLog::Warn("A stored lane digest is damaged; the lanes are read from the slices.");
            return nullptr;
        }
        digests->emplace(static_cast<uint64_t>(sqlite3_column_int64(raw, 0)), std::move(*digest));
    }
    return code == SQLITE_DONE ? digests : nullptr;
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

bool TextTraceDatabase::FillLaneDepths()
{
    std::optional<DepthMaxima> maxima;
    if (knownLaneDepths.has_value()) {
        maxima = KnownDepthMaxima(*knownLaneDepths);
        knownLaneDepths.reset();
    } else {
        auto scan = CreatePreparedStatement(SCAN_DEPTH_SQL);
        maxima = scan ? ScanDepthMaxima(*scan) : std::nullopt;
    }
    if (!maxima.has_value()) {
        return ExecSql(FILL_DEPTH_SQL);
    }
    auto insert = CreatePreparedStatement("INSERT INTO lane_summary_depth (track_id, python, max_depth) VALUES (?, ?, ?)");
    if (!insert) {
        return false;
    }
    for (const auto& [group, maximum] : *maxima) {
        insert->Reset();
        if (group.nullTrack) {
            insert->BindNull(1);
        } else {
            insert->BindInt64(1, group.track);
        }
        insert->BindInt64(2, group.python);
        if (maximum.has_value()) {
            insert->BindInt64(3, *maximum);
        } else {
            insert->BindNull(3);
        }
        if (!insert->Execute()) {
            return false;
        }
    }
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
    bool written = DropLaneSummary() && ExecSql(CREATE_TABLES_SQL) && FillLaneDepths() &&
                   ExecSql(std::string("INSERT INTO lane_summary_counter ") + AllCounterInfoSql() + ";") &&
                   ExecSql("INSERT INTO lane_summary_model " + StreamModelIdSql());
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
