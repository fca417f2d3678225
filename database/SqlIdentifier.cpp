/*
 * Builds the quoted name in one pass; the reserve covers the outer quotes, so only embedded quotes
 * can outgrow it.
 */
#include "database/SqlIdentifier.h"

namespace Vorn::Module {

std::string QuoteIdentifier(std::string_view name)
{
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    for (char c : name) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace Vorn::Module
