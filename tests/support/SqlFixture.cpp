#include "tests/support/SqlFixture.h"

#include <memory>
#include <stdexcept>

#include <sqlite3.h>

namespace Vorn::Test {

namespace {

struct ConnectionCloser {
    void operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
};

void Exec(sqlite3* connection, const std::string& sql, const std::string& path)
{
    char* error = nullptr;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
        return;
    }
    const std::string message = error != nullptr ? error : sqlite3_errmsg(connection);
    sqlite3_free(error);
    sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw std::runtime_error("Cannot write the fixture database " + path + ": " + message);
}

}  // namespace

void WriteSqlDatabase(const std::string& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, ConnectionCloser> connection(raw);
    if (code != SQLITE_OK) {
        throw std::runtime_error("Cannot open the fixture database " + path + ": " + sqlite3_errstr(code));
    }
    Exec(connection.get(), "BEGIN;", path);
    Exec(connection.get(), sql, path);
    Exec(connection.get(), "COMMIT;", path);
}

}  // namespace Vorn::Test
