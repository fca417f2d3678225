/*
 * Joins a database's path and write times into one key, once the parse states show nothing
 * pending; otherwise the key is empty.
 */
#include "common/SettledDatabaseKey.h"

#include <filesystem>
#include <system_error>

#include "common/KeptRows.h"
#include "common/ParseStatusManager.h"

namespace Vorn::Module {

namespace {

// The path and the last write times of the database and of its write-ahead log.
std::string WrittenKey(const std::string& dbPath)
{
    std::string key;
    AppendKeyField(key, dbPath);
    // SQLite in write-ahead mode commits to the log first, so the database file's own time may not
    // move.
    for (const std::string& file : {dbPath, dbPath + "-wal"}) {
        std::error_code error;
        const auto written = std::filesystem::last_write_time(file, error);
        // A missing log gives "-" instead of throwing, so its appearing or vanishing changes the
        // key.
        AppendKeyField(key, error ? std::string("-") : std::to_string(written.time_since_epoch().count()));
    }
    return key;
}

}  // namespace

std::string SettledDatabaseKey(const std::string& dbPath)
{
    std::string pending;
    if (ParseStatusManager::Instance().FindUnfinished(pending) != 1) {
        return {};
    }
    return WrittenKey(dbPath);
}

std::string SettledClusterKey(const std::string& dbPath)
{
    if (ParseStatusManager::Instance().IsAnyClusterParsePending()) {
        return {};
    }
    return WrittenKey(dbPath);
}

}  // namespace Vorn::Module
