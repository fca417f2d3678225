/*
 * Fills a VRAXApiPO from a row of the VRAX_API table, one column per mapper, with the mappers and
 * the table name built once and shared by all objects.
 */
#include "database/VRAXApiTable.h"

namespace Vorn::Module::Timeline {

VRAXApiTable::~VRAXApiTable() = default;

const VRAXApiTable::ColumnMappers& VRAXApiTable::GetColumnMappers() const
{
    // connectionId is read unsigned here but signed in TaskTable, so code that matches calls to
    // tasks has to bring both to one type.
    static const ColumnMappers mappers{
        {"connectionId", [](Record& row, ResultSetPtr& rows) { row.connectionId = rows->GetUint64("connectionId"); }},
        {"startNs", [](Record& row, ResultSetPtr& rows) { row.startNs = rows->GetUint64("startNs"); }},
        {"endNs", [](Record& row, ResultSetPtr& rows) { row.endNs = rows->GetUint64("endNs"); }},
        {"type", [](Record& row, ResultSetPtr& rows) { row.type = rows->GetUint64("type"); }},
        {"globalTid", [](Record& row, ResultSetPtr& rows) { row.globalTid = rows->GetUint64("globalTid"); }},
        {"name", [](Record& row, ResultSetPtr& rows) { row.name = rows->GetUint64("name"); }},
        {"depth", [](Record& row, ResultSetPtr& rows) { row.depth = rows->GetUint64("depth"); }},
    };
    return mappers;
}

const std::string& VRAXApiTable::GetTableName() const
{
    static const std::string name("VRAX_API");
    return name;
}

}  // namespace Vorn::Module::Timeline
