/*
 * Ties the NPU_INFO table to its record for the shared table base: the table's name, and one
 * setter per column that fetches its value by column name.
 */
#include "database/NpuInfoTable.h"

namespace Vorn::Module::Timeline {

NpuInfoTable::~NpuInfoTable() = default;

const NpuInfoTable::ColumnMappers& NpuInfoTable::GetColumnMappers() const
{
    static const ColumnMappers mappers{
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetStringByName("name"); }},
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
    };
    return mappers;
}

const std::string& NpuInfoTable::GetTableName() const
{
    static const std::string name("NPU_INFO");
    return name;
}

}  // namespace Vorn::Module::Timeline
