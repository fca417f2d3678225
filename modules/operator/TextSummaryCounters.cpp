// The counter (PMU) columns of an imported rank's "kernel_detail": the columns from
// "aicore_time_us_" on, each passing a name pattern (they come from the user's file and enter the
// statements only quoted).

#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/operator/OperatorStatement.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Server::ServerLog;
using namespace TextSummarySql;

std::set<std::string> TextSummaryDataBase::GetPmuColumns()
{
    // The state lock before the result lock, never inside it: the import takes the result lock
    // while holding the path lock, which the open takes inside the state lock.
    const bool open = IsOpen();
    std::lock_guard<std::mutex> guard(resultMutex_);
    if (!open || db == nullptr || !pmuHeaders_.empty()) {
        return pmuHeaders_;
    }
    const std::string table = KERNEL_TABLE;
    const std::string sql = "SELECT name FROM pragma_table_info('" + table +
                            "') WHERE cid >= (     SELECT cid     FROM pragma_table_info('" + table +
                            "')     WHERE name = 'aicore_time_us_');";
    SqliteStatementHandle prepared = PrepareStatement(db.get(), sql);
    if (!prepared) {
        ServerLog::Error("Failed to get Detail Info. Msg:", GetErrorMessage(), " ", sqlite3_errcode(db.get()));
        return pmuHeaders_;
    }
    OperatorStatement statement{std::move(prepared)};
    static const std::regex pattern("^(?!.*--)[a-zA-Z0-9\\s\\-_]+$");
    while (statement.Step()) {
        const std::string name = statement.Text(0);
        if (!std::regex_match(name, pattern)) {
            ServerLog::Error("There is an SQL injection attack on this parameter. error param: %", name);
            return {};
        }
        pmuHeaders_.insert(name);
    }
    return pmuHeaders_;
}

}  // namespace Vorn::Module::Summary
