#pragma once
// The names of the counter (PMU) columns an operator database lists. They come from the user's
// file and enter later statements quoted, so each must match "^(?!.*--)[a-zA-Z0-9\s\-_]+$":
// letters, digits, white space, "-" and "_", never two "-" in a row.
//   "aicore_time_us_", "mac ratio-2"   -> taken
//   "x\"); DROP TABLE t; --"           -> refused: the read stops there

#include <set>
#include <string>

#include <sqlite3.h>

namespace Vorn::Module::Summary {

// Adds the names `sql` lists on `db` (the first column of each row) to `names`. A statement that
// does not prepare adds none and is logged as `prepareFailure` followed by SQLite's message and
// code. At the first name the pattern refuses, logs `refusal` (an error line whose "%" is the
// name) and returns false; the names added before it stay. True otherwise.
bool ReadCounterColumnNames(sqlite3* db, const std::string& sql, std::set<std::string>& names,
                            const char* prepareFailure, const char* refusal);

}  // namespace Vorn::Module::Summary
