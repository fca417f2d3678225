#pragma once
// Small text helpers shared by the snapshot database's files.

#include <string>

namespace Vorn::Module::FullDb::SnapshotSql {

inline constexpr const char* LOG_PREFIX = "[MemSnapshotDb] ";

// The message with the class's log prefix in front.
inline std::string Tag(const char* text)
{
    return std::string(LOG_PREFIX) + text;
}

// SQLite's KB expression of a byte column.
inline constexpr const char* KB_TEMPLATE = "ROUND({}/1024.0, 3)";

}  // namespace Vorn::Module::FullDb::SnapshotSql
