#pragma once
// SQL functions of our own that every connection gets when it opens:
//
//   casefold(text)   the text case-folded as common/CaseFold does (NULL stays NULL), so that
//                    "instr(casefold(name), casefold(?)) > 0" ignores the case of any letter,
//                    where SQLite's lower() folds only ASCII.
//   round(x, n)      the very value SQLite's own round(x, n) gives, bit for bit, without the
//                    text it prints and reads back for every row (most of a curve's read); one
//                    near a half is still asked of SQLite's own. round(x) stays SQLite's.

struct sqlite3;

namespace Vorn::Module {

// True when the functions were registered on `connection`.
bool RegisterSqlFunctions(sqlite3* connection);

}  // namespace Vorn::Module
