/*
 * Ties the garbage-collection table to its record: GetTableName names the table and
 * GetColumnMappers says how each column of a result row fills a PythonGCPO.
 */
#include "database/PythonGCTable.h"

namespace Vorn::Module::Timeline {

PythonGCTable::~PythonGCTable() = default;

const PythonGCTable::ColumnMappers& PythonGCTable::GetColumnMappers() const
{
    // A function-local static, so the returned reference stays valid after the call and the map
    // isn't rebuilt.
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"startNs", [](Record& row, ResultSetPtr& rows) { row.startNs = rows->GetUint64("startNs"); }},
        {"endNs", [](Record& row, ResultSetPtr& rows) { row.endNs = rows->GetUint64("endNs"); }},
    };
    return mappers;
}

const std::string& PythonGCTable::GetTableName() const
{
    static const std::string name("GC_RECORD");
    return name;
}

}  // namespace Vorn::Module::Timeline
