#pragma once
// SQL functions of our own that every connection gets when it opens:
//
//   casefold(text)   the text case-folded as common/CaseFold does (NULL stays NULL), so that
//                    "instr(casefold(name), casefold(?)) > 0" ignores the case of any letter,
//                    where SQLite's lower() folds only ASCII.

struct sqlite3;

namespace Vorn::Module {

// True when the functions were registered on `connection`.
bool RegisterTextFunctions(sqlite3* connection);

}  // namespace Vorn::Module
