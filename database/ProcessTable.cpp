/*
 * Gives the table layer what it needs to read process rows: the table's name and, for each mapped
 * column, a function that copies that column from the current result row into a ProcessPO.
 */
#include "database/ProcessTable.h"

namespace Vorn::Module::Timeline {

ProcessTable::~ProcessTable() = default;

const ProcessTable::ColumnMappers& ProcessTable::GetColumnMappers() const
{
    // Built once, on the first call, and shared by later calls. The key and the name inside its
    // lambda must both be the column's name, since the compiler compares neither.
    static const ColumnMappers mappers{
        {"pid", [](Record& row, ResultSetPtr& rows) { row.pid = rows->GetStringByName("pid"); }},
        {"process_name",
         [](Record& row, ResultSetPtr& rows) { row.process_name = rows->GetStringByName("process_name"); }},
        {"label", [](Record& row, ResultSetPtr& rows) { row.label = rows->GetStringByName("label"); }},
        {"process_sort_index",
         [](Record& row, ResultSetPtr& rows) { row.process_sort_index = rows->GetUint64("process_sort_index"); }},
    };
    return mappers;
}

const std::string& ProcessTable::GetTableName() const
{
    static const std::string name("process");
    return name;
}

}  // namespace Vorn::Module::Timeline
