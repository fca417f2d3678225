#pragma once
// The oldest SQLite the backend runs on, checked when it builds (the headers) and when it starts
// (the library it is linked with, which the system may have swapped since). 3.37 is the first
// with pragma_table_list, which the walk of a profiler database reads; DROP COLUMN, UPDATE ...
// FROM and MATERIALIZED come before it.

#include <string>

#include <sqlite3.h>

namespace Vorn::Module {

inline constexpr int SQLITE_VERSION_FLOOR = 3037000;
inline constexpr const char* SQLITE_VERSION_FLOOR_TEXT = "3.37.0";

static_assert(SQLITE_VERSION_NUMBER >= SQLITE_VERSION_FLOOR, "pendrask needs the headers of SQLite 3.37.0 or later");

// Why a library of version `number` (written `text`) cannot serve; empty when it can.
std::string SqliteVersionRefusal(int number, const std::string& text);

// The same of the library this process runs with.
std::string LinkedSqliteRefusal();

}  // namespace Vorn::Module
