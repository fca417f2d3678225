/*
 * Names the table and maps its two unsigned 64-bit columns onto `ConnectionIdsPO`, from
 * function-local statics returned by reference.
 */
#include "database/ConnectionIdsTable.h"

namespace Vorn::Module::Timeline {

ConnectionIdsTable::~ConnectionIdsTable() = default;

const ConnectionIdsTable::ColumnMappers& ConnectionIdsTable::GetColumnMappers() const
{
    // `id` and `connectionId` have the same type, so swapped fields would compile and silently
    // reverse the mapping.
    static const ColumnMappers mappers{
        {"id", [](Record& row, ResultSetPtr& rows) { row.id = rows->GetUint64("id"); }},
        {"connectionId", [](Record& row, ResultSetPtr& rows) { row.connectionId = rows->GetUint64("connectionId"); }},
    };
    return mappers;
}

const std::string& ConnectionIdsTable::GetTableName() const
{
    static const std::string name("CONNECTION_IDS");
    return name;
}

}  // namespace Vorn::Module::Timeline
