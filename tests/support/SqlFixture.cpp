/*
 * Writes and queries database files through the plain SQLite C interface. Each public function
 * opens its own connection and closes it before it returns or throws, so no state passes between
 * calls. Writing wraps the caller's SQL in a transaction; both readers share one query loop and
 * differ only in the callback that turns a row into text.
 */
#include "tests/support/SqlFixture.h"

#include <memory>
#include <vector>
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
    // The text is copied before the ROLLBACK, which would overwrite the connection's own error
    // message. The rollback's result is ignored, because after a failed BEGIN there is nothing to
    // undo.
    const std::string message = error != nullptr ? error : sqlite3_errmsg(connection);
    sqlite3_free(error);
    sqlite3_exec(connection, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw std::runtime_error("Cannot write the fixture database " + path + ": " + message);
}

using RowCallback = void (*)(sqlite3_stmt* statement, std::vector<std::string>& out);

// The callback is a plain function pointer, so the lambdas passed in cannot capture anything. Only
// the first statement in `sql` runs.
std::vector<std::string> Query(const std::filesystem::path& path, const std::string& sql, RowCallback row)
{
    sqlite3* raw = nullptr;
    // Read-only mode makes a missing file an error instead of creating an empty one.
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        throw std::runtime_error("cannot open " + path.string());
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    // A running backend may be writing the file: wait for its lock rather than fail the read.
    sqlite3_busy_timeout(db.get(), 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
    }
    // Declared after `db` and so finalized before it: sqlite3_close refuses to close a connection
    // that still has a statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, &sqlite3_finalize);
    std::vector<std::string> out;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        row(statement, out);
    }
    // The loop stops at any code but SQLITE_ROW. Only SQLITE_DONE means the result is complete; a
    // lock timeout or a read error must not pass for a short result.
    if (code != SQLITE_DONE) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
    }
    return out;
}

std::string Cell(sqlite3_stmt* statement, int column)
{
    // SQLite converts numbers to text here, and its pointer lasts only until the next step, hence
    // the copy. A stored text "NULL" looks the same as a real NULL.
    const auto* text = sqlite3_column_text(statement, column);
    return text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
}

}  // namespace

void WriteSqlDatabase(const std::string& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before the check, so a handle from a failed open is closed too.
    std::unique_ptr<sqlite3, ConnectionCloser> connection(raw);
    if (code != SQLITE_OK) {
        throw std::runtime_error("Cannot open the fixture database " + path + ": " + sqlite3_errstr(code));
    }
    // A running backend may still hold the file's write lock for a moment.
    sqlite3_busy_timeout(connection.get(), 10000);
    Exec(connection.get(), "BEGIN;", path);
    // The SQL must not hold its own BEGIN or COMMIT, as it runs between the two here.
    Exec(connection.get(), sql, path);
    Exec(connection.get(), "COMMIT;", path);
}

std::vector<std::string> ReadSqlRows(const std::filesystem::path& path, const std::string& sql)
{
    return Query(path, sql, [](sqlite3_stmt* statement, std::vector<std::string>& out) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            // A row of 1, NULL and 'a' becomes "1|NULL|a".
            row += (column > 0 ? "|" : "") + Cell(statement, column);
        }
        out.push_back(row);
    });
}

std::vector<std::string> ReadSqlColumn(const std::filesystem::path& path, const std::string& sql)
{
    return Query(path, sql,
                 [](sqlite3_stmt* statement, std::vector<std::string>& out) { out.push_back(Cell(statement, 0)); });
}

}  // namespace Vorn::Test
