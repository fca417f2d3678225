/*
 * Builds one shared in-memory SQLite database per rank key and publishes it to the database
 * manager and the rank resolver. CreateOverlapDb draws a fresh id under the lock, fills the
 * database through its keep-alive connection without the lock, registers it, and only then swaps
 * it into the map. Whatever the swap displaces is closed afterwards, so a key's earlier database
 * stays registered until the new one is ready. CloseOverlapDb undoes the registration for
 * replaced, failed and cleared databases alike.
 */
#include "database/OverlapDbRegistry.h"

#include <utility>

#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module {

namespace {

// The tables and the FINISH row are committed one by one before BEGIN; the transaction left open
// at the end takes the row inserts, and FillOverlapDb commits it.
constexpr const char* SCHEMA_SQL =
    "CREATE TABLE OVERLAP_ANALYSIS(id INTEGER PRIMARY KEY AUTOINCREMENT,deviceId INTEGER,startNs INTEGER,"
    "endNs INTEGER,type INTEGER);"
    "CREATE TABLE status_info(id INTEGER PRIMARY KEY AUTOINCREMENT,key TEXT,value TEXT);"
    "INSERT INTO status_info(key,value) VALUES('OVERLAP_ANALYSIS','FINISH');"
    "BEGIN TRANSACTION;";
constexpr const char* INSERT_SQL = "INSERT INTO OVERLAP_ANALYSIS(deviceId,startNs,endNs,type) VALUES(?,?,?,?)";

// FNV-1a: stable across runs; the sequence number alone already keeps URIs unique.
uint64_t HashKey(const std::string& key)
{
    uint64_t hash = 14695981039346656037ULL;
    // Bytes are taken as unsigned so that values above 127 are not sign-extended before the XOR;
    // the multiplication wraps modulo 2^64.
    for (const unsigned char byte : key) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool Exec(sqlite3* connection, const char* sql)
{
    return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back what was begun and closes the connection.
bool Abandon(SqliteConnectionHandle& connection)
{
    // Undoes the inserts only. The tables, already committed, go when the last connection to this
    // in-memory database closes.
    Exec(connection.get(), "ROLLBACK;");
    connection.reset();
    return false;
}

// Stops at the first row that fails and leaves the rollback to the caller. No rows is a success:
// the database then has an empty OVERLAP_ANALYSIS, still marked FINISH.
bool InsertRows(sqlite3_stmt* statement, const std::string& deviceId, const std::vector<OverlapRow>& rows)
{
    for (const OverlapRow& row : rows) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        // The device id is bound as text, but the column's INTEGER affinity stores "3" as the
        // number 3; text that is not a number stays text.
        sqlite3_bind_text(statement, 1, deviceId.c_str(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, row.startNs);
        sqlite3_bind_int64(statement, 3, row.endNs);
        sqlite3_bind_int64(statement, 4, row.type);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            return false;
        }
    }
    return true;
}

}  // namespace

OverlapDbRegistry& OverlapDbRegistry::Instance()
{
    static OverlapDbRegistry instance;
    return instance;
}

std::string OverlapDbRegistry::BuildOverlapUri(const std::string& key, uint64_t sequence)
{
    return "file:quorlet_overlap_" + std::to_string(HashKey(key)) + "_" + std::to_string(sequence) +
           "?mode=memory&cache=shared";
}

std::string OverlapDbRegistry::CreateOverlapDb(const std::string& key, const std::string& deviceId,
                                               const std::vector<OverlapRow>& rows)
{
    if (key.empty() || deviceId.empty()) {
        return "";
    }
    OverlapDbEntry entry;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Not reset by Clear, so an id is not handed out twice by one registry, and a replacement
        // never shares a database with the one it replaces.
        ++creationCounter;
        entry.dbId = BuildOverlapUri(key, creationCounter);
    }
    if (!FillOverlapDb(entry, deviceId, rows)) {
        CloseOverlapDb(key, entry);
        return "";
    }
    auto& manager = Timeline::DataBaseManager::Instance();
    manager.SetDataType(Timeline::DataType::DB, entry.dbId);
    if (!manager.CreateDerivedTraceConnectionPool(entry.dbId, entry.dbId, true)) {
        // The pool under this id is not ours: only our own connection goes.
        entry.keepAliveConnection.reset();
        return "";
    }
    RankResolver::Instance().SetRankDeviceId(DbPath(entry.dbId), RankId(key), deviceId);

    // Copied first, because the entry is moved into the map below.
    const std::string dbId = entry.dbId;
    OverlapDbEntry replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto existing = entries.find(key);
        if (existing != entries.end()) {
            replaced = std::move(existing->second);
            existing->second = std::move(entry);
        } else {
            entries.emplace(key, std::move(entry));
        }
    }
    // Closed outside the lock. The rank's device id is filed under the database id as well as the
    // key, so removing the old pair leaves the new one in place.
    if (!replaced.dbId.empty()) {
        CloseOverlapDb(key, replaced);
    }
    return dbId;
}

bool OverlapDbRegistry::FillOverlapDb(OverlapDbEntry& entry, const std::string& deviceId,
                                      const std::vector<OverlapRow>& rows)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(entry.dbId.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                           SQLITE_OPEN_FULLMUTEX,
                                       nullptr);
    // SQLite usually hands back a connection even when opening fails, so it is owned before the
    // result is checked.
    entry.keepAliveConnection.reset(raw);
    if (opened != SQLITE_OK) {
        entry.keepAliveConnection.reset();
        return false;
    }
    sqlite3* connection = entry.keepAliveConnection.get();
    if (!Exec(connection, SCHEMA_SQL)) {
        return Abandon(entry.keepAliveConnection);
    }
    SqliteStatementHandle statement = PrepareStatement(connection, INSERT_SQL);
    if (!statement || !InsertRows(statement.get(), deviceId, rows)) {
        // The statement is finalised before the connection goes, since SQLite does not fully close
        // a connection with live statements.
        statement.reset();
        return Abandon(entry.keepAliveConnection);
    }
    statement.reset();
    // A failed commit leaves nothing half-written behind a reported success.
    if (!Exec(connection, "COMMIT;")) {
        return Abandon(entry.keepAliveConnection);
    }
    return true;
}

void OverlapDbRegistry::CloseOverlapDb(const std::string& key, OverlapDbEntry& entry)
{
    auto& manager = Timeline::DataBaseManager::Instance();
    RankResolver::Instance().RemoveRankDeviceId(DbPath(entry.dbId), RankId(key));
    // The manager lets go of the database before the keep-alive connection does, so the rows
    // outlast its registration.
    manager.DeleteFileDatabases(entry.dbId);
    entry.keepAliveConnection.reset();
}

std::string OverlapDbRegistry::GetDbId(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(key);
    return found == entries.end() ? std::string() : found->second.dbId;
}

void OverlapDbRegistry::Clear()
{
    std::map<std::string, OverlapDbEntry> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taken out in one step, so the closing below runs unlocked; a database published
        // meanwhile lands in the emptied map and stays.
        dropped.swap(entries);
    }
    for (auto& [key, entry] : dropped) {
        if (!entry.dbId.empty()) {
            CloseOverlapDb(key, entry);
        }
    }
}

}  // namespace Vorn::Module
