#pragma once
// SQLite's own checks of a database file, run and read in one place: PRAGMA cell_size_check,
// PRAGMA quick_check and PRAGMA integrity_check, and what their messages (English text meant for
// people) name. A message that names no table or index we can find names "the file".
//
//   "row 12 missing from index i_task"            -> the index i_task of the table TASK
//   "Multiple uses for byte 560 of page 112"      -> the owner of page 112 (dbstat), or the file
//   "Tree 5 page 1004 cell 3: ..."                 -> the table or index whose root page is 5

#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module::SqliteIntegrity {

// Turns on SQLite's check of every cell's size as pages are read; false when the linked library
// does not keep it on (pages are then read without that check).
bool EnableCellSizeCheck(sqlite3* connection);

enum class Depth {
    QUICK,  // pages, cells, overflow chains, free list: every kind of damage but index-to-table mismatches
    FULL,   // also every index entry against its row: slower
};

struct Outcome {
    int code = SQLITE_OK;               // the check's own failure (it could not run), SQLITE_OK when it ran
    std::vector<std::string> problems;  // SQLite's messages; empty when the file is "ok"
};

// Runs the check over the whole file, or over `table` and its indexes alone; at most `most`
// problems are kept.
Outcome Run(sqlite3* connection, Depth depth, const std::string& table = "", int most = 1);

// What a problem message names, as a walk of the file names it: "the index i of the table T",
// "the table T", or "the file (<message>)" when it names nothing we can find.
std::string WhereOf(sqlite3* connection, const std::string& problem);

}  // namespace Vorn::Module::SqliteIntegrity
