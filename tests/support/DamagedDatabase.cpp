#include "tests/support/DamagedDatabase.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sqlite3.h>

namespace Vorn::Test {

namespace {

void GarblePage(const std::string& path, std::uintmax_t pageSize, std::uintmax_t pageNumber)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((pageNumber - 1) * pageSize));
    file << std::string(pageSize, '\x5a');
    // A new change counter, as another writer leaves it: open connections drop their cached pages.
    constexpr std::streamoff CHANGE_COUNTER = 24;
    char counter[4] = {};
    file.seekg(CHANGE_COUNTER);
    file.read(counter, sizeof(counter));
    counter[3] = static_cast<char>(counter[3] + 1);
    file.seekp(CHANGE_COUNTER);
    file.write(counter, sizeof(counter));
    if (!file) {
        throw std::runtime_error("cannot garble a page of " + path);
    }
}

int64_t ReadOne(sqlite3* db, const std::string& sql, const std::string& text)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("page statistics: ") + sqlite3_errmsg(db));
    }
    if (!text.empty()) {
        sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    const int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return value;
}

}  // namespace

void GarbleLastPage(const std::string& path)
{
    constexpr std::uintmax_t PAGE = 4096;
    GarblePage(path, PAGE, std::filesystem::file_size(path) / PAGE);
}

void GarbleMiddleLeafOf(const std::string& path, const std::string& table)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    const int64_t pageSize = ReadOne(db, "PRAGMA page_size", "");
    const int64_t leaves = ReadOne(db, "SELECT COUNT(*) FROM dbstat WHERE name = ?1 AND pagetype = 'leaf'", table);
    const int64_t middle = ReadOne(db,
                                   "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path "
                                   "LIMIT 1 OFFSET " + std::to_string(leaves / 2),
                                   table);
    sqlite3_close(db);
    if (leaves < 3) {
        throw std::runtime_error(table + " has fewer than three leaf pages: no row would read before the damage");
    }
    GarblePage(path, static_cast<std::uintmax_t>(pageSize), static_cast<std::uintmax_t>(middle));
}

}  // namespace Vorn::Test
