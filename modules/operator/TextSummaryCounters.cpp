// The counter (PMU) columns of an imported rank's "kernel_detail": the columns from
// "aicore_time_us_" on, each passing the counter name pattern (CounterColumnNames.h).

#include <mutex>
#include <set>
#include <string>

#include "modules/operator/CounterColumnNames.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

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
    if (!ReadCounterColumnNames(db.get(), sql, pmuHeaders_, "Failed to get Detail Info. Msg:",
                                "There is an SQL injection attack on this parameter. error param: %")) {
        return {};
    }
    return pmuHeaders_;
}

}  // namespace Vorn::Module::Summary
