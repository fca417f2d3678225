/*
 * Hooks into SQLite's statement trace, which calls back as each statement starts, and stores the
 * SQL texts in order. The connection is borrowed and must outlive the log, whose destructor
 * removes the hook. SQLite keeps one trace callback per connection, so two logs on the same one
 * would displace each other.
 */
#pragma once
// The SQL of every statement a connection runs while the log lives.

#include <string>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Test {

class StatementLog {
public:
    explicit StatementLog(sqlite3* connection) : raw(connection)
    {
        sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, &StatementLog::Record, this);
    }
    ~StatementLog() { sqlite3_trace_v2(raw, 0, nullptr, nullptr); }
    // SQLite holds the address of this object, so a copy would not be the one recording.
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    const std::vector<std::string>& Statements() const { return statements; }

    // Whether any statement read `table` (after FROM or JOIN).
    bool AnyReads(const std::string& table) const
    {
        for (const std::string& sql : statements) {
            if (sql.find("FROM " + table + " ") != std::string::npos ||
                sql.find("FROM " + table + ")") != std::string::npos || sql.ends_with("FROM " + table) ||
                sql.find(" JOIN " + table) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static int Record(unsigned /*type*/, void* self, void* statement, void* /*text*/)
    {
        // sqlite3_sql returns the text as prepared, with placeholders rather than bound values.
        static_cast<StatementLog*>(self)->statements.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
    }

    sqlite3* raw;
    std::vector<std::string> statements;
};

}  // namespace Vorn::Test
