/*
 * Turns a SQLite version number below the floor into a refusal text, and puts the linked library's
 * own number and text through the same comparison.
 */
#include "database/sqlite/SqliteVersion.h"

namespace Vorn::Module {

std::string SqliteVersionRefusal(int number, const std::string& text)
{
    if (number >= SQLITE_VERSION_FLOOR) {
        return {};
    }
    return "it needs SQLite " + std::string(SQLITE_VERSION_FLOOR_TEXT) + " or later and runs with SQLite " + text;
}

std::string LinkedSqliteRefusal()
{
    return SqliteVersionRefusal(sqlite3_libversion_number(), sqlite3_libversion());
}

}  // namespace Vorn::Module
