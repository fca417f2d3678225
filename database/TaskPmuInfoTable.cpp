/*
 * Maps TASK_PMU_INFO rows to records for the inherited query template, which runs just the mappers
 * of the selected columns, so fields left out of a select keep their initial values.
 */
#include "database/TaskPmuInfoTable.h"

#include "database/TableQuery.h"

namespace Vorn::Module::Timeline {

TaskPmuInfoTable::~TaskPmuInfoTable() = default;

const TaskPmuInfoTable::ColumnMappers& TaskPmuInfoTable::GetColumnMappers() const
{
    static const ColumnMappers mappers{
        {"rowid", [](Record& row, ResultSetPtr& rows) { row.rowid = rows->GetUint64("rowid"); }},
        {"globalTaskId", [](Record& row, ResultSetPtr& rows) { row.globalTaskId = rows->GetUint64("globalTaskId"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetUint64("name"); }},
        {"value", [](Record& row, ResultSetPtr& rows) { row.value = rows->GetDouble("value"); }},
        {"timestampNs",
         [](Record& row, ResultSetPtr& rows) {
             // Tolerates a result without this column by leaving the field unchanged, whereas the
             // direct getters above raise an exception for a missing column.
             TableQuery::ReadOptionalUint64(*rows, "timestampNs", row.timestampNs);
         }},
    };
    return mappers;
}

const std::string& TaskPmuInfoTable::GetTableName() const
{
    static const std::string name("TASK_PMU_INFO");
    return name;
}

}  // namespace Vorn::Module::Timeline
