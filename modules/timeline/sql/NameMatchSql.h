#pragma once
// The name conditions of the slice search, shared by both kinds of trace database. The search
// text is one bound value and matches literally: "%" and "_" are the name's own characters.
// Ignoring case folds every letter (the connection's casefold(), not SQLite's ASCII lower()):
//
//   exact, case:  "name = ?"                    exact:  "casefold(name) = casefold(?)"
//   case:         "instr(name, ?) > 0"          neither: "instr(casefold(name), casefold(?)) > 0"
//
// No form uses an index on the column (the LIKE forms used none either): each reads the names
// once, and instr() finds a text faster than a LIKE pattern does.

#include <string>

namespace Vorn::Module::Timeline::NameMatchSql {

std::string Condition(const std::string& column, bool matchExact, bool matchCase);

// The name filter: the column contains the bound text, in any case.
std::string ContainsIgnoringCase(const std::string& column);

}  // namespace Vorn::Module::Timeline::NameMatchSql
