#pragma once
// The bare baseline of the operator memory benchmarks: every stored column of every operator row
// of an imported rank's memory database stepped once on a read-only connection of its own, in
// the benchmark's process: what any first answer over those rows has to read at least.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Vorn::Bench {

// The memory database the import wrote into a rank's folder (the one that holds "operator").
inline std::filesystem::path ImportedMemoryDatabase(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".db") {
            continue;
        }
        sqlite3* db = nullptr;
        sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* probe = nullptr;
        const bool hasOperators =
            sqlite3_prepare_v2(db, "SELECT 1 FROM operator LIMIT 1", -1, &probe, nullptr) == SQLITE_OK;
        sqlite3_finalize(probe);
        sqlite3_close(db);
        if (hasOperators) {
            return entry.path();
        }
    }
    throw std::runtime_error("no memory database in " + folder.string());
}

// Seconds to step every stored column of the operator rows of `database`.
inline double BareOperatorRead(const std::filesystem::path& database)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + database.string());
    }
    sqlite3_stmt* statement = nullptr;
    const auto start = std::chrono::steady_clock::now();
    sqlite3_prepare_v2(db, "SELECT rowid, * FROM operator", -1, &statement, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const int type = sqlite3_column_type(statement, column);
            sum += type == SQLITE_TEXT ? sqlite3_column_bytes(statement, column)
                                       : (type == SQLITE_FLOAT ? static_cast<int64_t>(sqlite3_column_double(statement, column))
                                                               : sqlite3_column_int64(statement, column));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return sum == -1 ? 0 : seconds;
}

}  // namespace Vorn::Bench
