/*
 * Steps through a statement's rows and collects the names that pass one fixed pattern.
 */
#include "modules/operator/CounterColumnNames.h"

#include <regex>

#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"

namespace Vorn::Module::Summary {

bool ReadCounterColumnNames(sqlite3* db, const std::string& sql, std::set<std::string>& names,
                            const char* prepareFailure, const char* refusal)
{
    SqliteStatementHandle prepared = PrepareStatement(db, sql);
    if (!prepared) {
        Server::ServerLog::Error(prepareFailure, sqlite3_errmsg(db), " ", sqlite3_errcode(db));
        // False is kept for a refused name, so a caller cannot tell this failure from an empty
        // list.
        return true;
    }
    OperatorStatement statement{std::move(prepared)};
    // Built on the first call and reused, as compiling a regex is slow.
    static const std::regex pattern("^(?!.*--)[a-zA-Z0-9\\s\\-_]+$");
    while (statement.Step()) {
        const std::string name = statement.Text(0);
        // An empty name is refused too: the pattern needs at least one character.
        if (!std::regex_match(name, pattern)) {
            Server::ServerLog::Error(refusal, name);
            return false;
        }
        names.insert(name);
    }
    return true;
}

}  // namespace Vorn::Module::Summary
