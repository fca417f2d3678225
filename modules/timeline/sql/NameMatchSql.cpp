/*
 * Picks the SQL comparison for a name; each form holds exactly one placeholder, so callers bind
 * the text once whatever the flags, and `column` is pasted unquoted.
 */
#include "modules/timeline/sql/NameMatchSql.h"

namespace Vorn::Module::Timeline::NameMatchSql {

std::string Condition(const std::string& column, bool matchExact, bool matchCase)
{
    if (matchExact) {
        return matchCase ? column + " = ?" : "casefold(" + column + ") = casefold(?)";
    }
    return matchCase ? "instr(" + column + ", ?) > 0" : ContainsIgnoringCase(column);
}

std::string ContainsIgnoringCase(const std::string& column)
{
    return "instr(casefold(" + column + "), casefold(?)) > 0";
}

}  // namespace Vorn::Module::Timeline::NameMatchSql
