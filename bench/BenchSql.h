#pragma once
// Statements of the benchmarks' generators, with nothing but SQLite: run them, failing by
// exception or by ending the program, and count rows in SQL itself.
//
//   Bench::ExecOrThrow(db, Bench::Numbers(1000) + "INSERT INTO t SELECT i FROM n;");

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace Bench {

// Runs the statements; throws SQLite's message when one fails.
inline void ExecOrThrow(sqlite3* connection, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message == nullptr ? "" : message;
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// Runs the statements; a generator cannot go on after a failure, so it ends the program after
// "SQL failed: <message>" and the head of the statements.
inline void Exec(sqlite3* connection, const std::string& sql)
{
    try {
        ExecOrThrow(connection, sql);
    } catch (const std::runtime_error& error) {
        std::cerr << "SQL failed: " << error.what() << "\n" << sql.substr(0, 2000) << std::endl;
        std::exit(1);
    }
}

// The head of a statement that selects i = 0 .. count - 1 from "n".
inline std::string Numbers(int64_t count)
{
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
           ") ";
}

}  // namespace Bench
