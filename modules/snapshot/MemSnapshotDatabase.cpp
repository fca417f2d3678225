/*
 * Opens a snapshot file, checks that it has the expected tables and loads small lookup maps from
 * it. Init drives the sequence: the table check collects the table names, and the context step
 * then reads the dictionary and the largest entry id per device. The device and dictionary lookups
 * answer from those maps without touching the file, so they find nothing until Init has succeeded.
 * Block id ranges are instead read on first request and then remembered.
 */
#include "modules/snapshot/MemSnapshotDatabase.h"

#include <filesystem>
#include <system_error>

#include "common/StringFormat.h"
#include "database/DataBaseManager.h"
#include "database/SqlIdentifier.h"
#include "framework/ServerLog.h"
#include "modules/snapshot/SnapshotSqlText.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using StringUtil::FormatString;

namespace {

// A text shorter than the prefix is simply unequal: "blo" does not start with "block_".
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Bases are initialised before members, so SharedDatabase receives its copy of the pointer before
// dbLock moves from it.
MemSnapshotDatabase::MemSnapshotDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : SharedDatabase(lock), dbLock(std::move(lock))
{
}

MemSnapshotDatabase::~MemSnapshotDatabase() = default;

bool MemSnapshotDatabase::Init(const std::string& path)
{
    if (IsOpen()) {
        ServerLog::Warn(SnapshotSql::Tag("The database connection has been opened. Nothing to do."));
        return true;
    }
    // An earlier Init that failed halfway may have filled some of these, and a retry on the same
    // object must not mix in names or devices of another file.
    blockTableNames.clear();
    traceEntryTableNames.clear();
    deviceMaxEntryIds.clear();
    dictionaryMap.clear();
    blockIdRanges.clear();
    if (!OpenExistingDb(path)) {
        ServerLog::Error(SnapshotSql::Tag("Failed to open snapshot db with path: %."), path);
        return false;
    }
    if (!CheckAllTablesExist()) {
        ServerLog::Error(SnapshotSql::Tag("Failed to check all table exists."));
        // Without the close, the next Init would find the connection open and report success for
        // an object whose maps were never loaded.
        Close();
        return false;
    }
    if (!InitContext()) {
        ServerLog::Error(SnapshotSql::Tag("Failed to initialize snapshot database context."));
        Close();
        return false;
    }
    return true;
}

bool MemSnapshotDatabase::OpenExistingDb(const std::string& path)
{
    // The base would create a missing file; a lookup must never leave one in the user's folder.
    std::error_code error;
    // The overload with an error code reports a failed lookup as false instead of throwing. A
    // directory is refused as well.
    if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
        ServerLog::Error(SnapshotSql::Tag("Snapshot db file does not exist: %."), path);
        return false;
    }
    return OpenDb(path, false);
}

// Also fills the two table name lists; InitDeviceMaxEntryIdMap walks one of them, so this has to
// run before InitContext.
bool MemSnapshotDatabase::CheckAllTablesExist()
{
    blockTableNames = GetTableNamesByPrefix(blockTablePrefix);
    if (blockTableNames.empty()) {
        ServerLog::Error(SnapshotSql::Tag("Check table exist: The snapshot database does not have block table."));
        return false;
    }
    traceEntryTableNames = GetTableNamesByPrefix(traceEntryTablePrefix);
    if (traceEntryTableNames.empty()) {
        ServerLog::Error(
            SnapshotSql::Tag("Check table exist: The snapshot database does not have trace entry table."));
        return false;
    }
    if (blockTableNames.size() != traceEntryTableNames.size()) {
        ServerLog::Error(SnapshotSql::Tag("Check table exist: The snapshot database block table number is not equal "
                                          "to trace entry table number."));
        return false;
    }
    return CheckTableExist(dictionaryTableName);
}

bool MemSnapshotDatabase::InitContext()
{
    if (!InitDictionaryMap()) {
        ServerLog::Error(SnapshotSql::Tag("Failed to initialize mem snapshot database context; failed to initialize "
                                          "table dictionary map."));
        return false;
    }
    if (!InitDeviceMaxEntryIdMap()) {
        ServerLog::Error(SnapshotSql::Tag("Failed to initialize device ids and max entry id map."));
        return false;
    }
    return true;
}

bool MemSnapshotDatabase::InitDictionaryMap()
{
    if (!isOpen) {
        ServerLog::Error(SnapshotSql::Tag(
            "Failed to initialize table dictionary map; database connection has not been established."));
        return false;
    }
    SqliteStatement statement(db.get());
    if (!statement.Prepare(FormatString("SELECT * FROM {};", QuoteIdentifier(dictionaryTableName)))) {
        ServerLog::Error(
            SnapshotSql::Tag("Failed to initialize table dictionary map; failed to prepare sql. Error: "),
            GetErrorMessage());
        return false;
    }
    sqlite3_stmt* raw = statement.GetRawStatement();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        // The query selects *, so the values are taken by position: table, column, code, text. A
        // different column order in the file would mix them up.
        std::string table = GetColumnText(raw, firstColumnIndex);
        const std::string column = GetColumnText(raw, firstColumnIndex + 1);
        const int32_t code = sqlite3_column_int(raw, firstColumnIndex + 2);
        // Every device's table files its codes under the bare prefix, so all devices share them.
        if (StartsWith(table, blockTablePrefix)) {
            table = blockTablePrefix;
        } else if (StartsWith(table, traceEntryTablePrefix)) {
            table = traceEntryTablePrefix;
        }
        // A row ("block_0", "state", 1, "active_allocated") is filed under "block_.state" with
        // code 1. If several devices define the same code, the row read last wins.
        dictionaryMap[FormatString("{}.{}", table, column)][code] = GetColumnText(raw, firstColumnIndex + 3);
    }
    return true;
}

// Derives the device ids from the table names, "trace_entry_0" giving "0". The keys of this map
// are what HasDevice and GetDeviceIds go by.
bool MemSnapshotDatabase::InitDeviceMaxEntryIdMap()
{
    for (const auto& name : traceEntryTableNames) {
        if (!StartsWith(name, traceEntryTablePrefix)) {
            ServerLog::Error(
                SnapshotSql::Tag("Failed initialize device max entry id map, trace entry table name is not valid: %"),
                name);
            return false;
        }
        const std::string deviceId = name.substr(traceEntryTablePrefix.size());
        SqliteStatement statement(db.get());
        if (!statement.Prepare(FormatString("SELECT MAX({}) FROM {};", "id", QuoteIdentifier(name)))) {
            ServerLog::Error(SnapshotSql::Tag("Failed prepared query max entry id sql, error: "), GetErrorMessage());
            return false;
        }
        sqlite3_stmt* raw = statement.GetRawStatement();
        // MAX over an empty table is NULL and reads as 0, so a device without entries is still
        // registered, with 0. That differs from the -1 GetMaxEntryId returns for an unknown
        // device.
        int64_t largest = 0;
        if (sqlite3_step(raw) == SQLITE_ROW) {
            largest = sqlite3_column_int64(raw, firstColumnIndex);
        }
        deviceMaxEntryIds[deviceId] = largest;
    }
    return true;
}

bool MemSnapshotDatabase::HasDevice(const std::string& deviceId) const
{
    return deviceMaxEntryIds.count(deviceId) != 0;
}

int64_t MemSnapshotDatabase::GetMaxEntryId(const std::string& deviceId) const
{
    const auto found = deviceMaxEntryIds.find(deviceId);
    if (found == deviceMaxEntryIds.end()) {
        ServerLog::Warn(SnapshotSql::Tag("Cannot get max entry id for device: %"), deviceId);
        return -1;
    }
    return found->second;
}

// The ids come in the map's text order, so "10" stands before "2".
std::vector<std::string> MemSnapshotDatabase::GetDeviceIds() const
{
    std::vector<std::string> devices;
    for (const auto& entry : deviceMaxEntryIds) {
        devices.push_back(entry.first);
    }
    return devices;
}

void MemSnapshotDatabase::QueryBlockIdRange(const std::string& deviceId, int64_t& minId, int64_t& maxId)
{
    // The remembered range is served until the next Init that opens a file; blocks added in
    // between would not show.
    if (const auto cached = blockIdRanges.find(deviceId); cached != blockIdRanges.end()) {
        minId = cached->second.first;
        maxId = cached->second.second;
        return;
    }
    SqliteStatement statement(db.get());
    if (!statement.Prepare(
            FormatString("SELECT MIN({}), MAX({}) FROM {};", "id", "id", QuoteIdentifier(BlockTableName(deviceId))))) {
        ServerLog::Error(SnapshotSql::Tag("Failed prepared query block id range sql, error: "), GetErrorMessage());
        return;
    }
    sqlite3_stmt* raw = statement.GetRawStatement();
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return;
    }
    // A device with an empty block table gets the range 0 to 0, since both NULLs read as 0.
    minId = sqlite3_column_int64(raw, firstColumnIndex);
    maxId = sqlite3_column_int64(raw, firstColumnIndex + 1);
    // Stored only after a row was read, so a failed attempt is repeated on the next call.
    blockIdRanges[deviceId] = {minId, maxId};
}

// Expects the bare prefix, as the map is keyed that way: "block_" finds an entry where "block_0"
// would fall back to the number.
std::string MemSnapshotDatabase::GetDictionaryText(const std::string& tablePrefix, const std::string& column,
                                                   int32_t code) const
{
    const auto key = dictionaryMap.find(FormatString("{}.{}", tablePrefix, column));
    if (key == dictionaryMap.end()) {
        return std::to_string(code);
    }
    const auto text = key->second.find(code);
    return text == key->second.end() ? std::to_string(code) : text->second;
}

int32_t MemSnapshotDatabase::GetDictionaryKey(const std::string& tablePrefix, const std::string& column,
                                              const std::string& text) const
{
    const auto key = dictionaryMap.find(FormatString("{}.{}", tablePrefix, column));
    if (key == dictionaryMap.end()) {
        ServerLog::Warn(SnapshotSql::Tag("Failed to get key in table dictionary map, table: %, col: %"), tablePrefix,
                        column);
        return -1;
    }
    // The map iterates in ascending code order, which makes the first match the smallest code: if
    // 2 and 5 share a text, the result is 2.
    for (const auto& [code, value] : key->second) {
        if (value == text) {
            return code;
        }
    }
    ServerLog::Warn(SnapshotSql::Tag("Failed to get key in table dictionary map, table: %, col: %, val: %"),
                    tablePrefix, column, text);
    return -1;
}

// Clears the manager's whole MEM_SNAPSHOT kind rather than one object's state, hence static.
void MemSnapshotDatabase::Reset()
{
    ServerLog::Info(SnapshotSql::Tag("MemSnapshot db reset."));
    Timeline::DataBaseManager::Instance().ClearDatabases(Timeline::DatabaseKind::MEM_SNAPSHOT);
}

// Returns null after logging, so callers must test the result before binding or stepping. The
// failure text goes in front of SQLite's message. The statement is built on a raw connection
// pointer and must not outlive this object's open connection.
std::unique_ptr<SqliteStatement> MemSnapshotDatabase::PrepareOrLog(const std::string& sql, const char* failure)
{
    auto statement = std::make_unique<SqliteStatement>(db.get());
    if (!statement->Prepare(sql)) {
        ServerLog::Error(SnapshotSql::Tag(failure), GetErrorMessage());
        return nullptr;
    }
    return statement;
}

}  // namespace Vorn::Module::FullDb
