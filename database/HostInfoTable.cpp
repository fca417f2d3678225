/*
 * Maps the two text columns of "HOST_INFO" into its record and names the table; both results are
 * function statics, so the references handed out stay valid after the object is gone.
 */
#include "database/HostInfoTable.h"

namespace Vorn::Module::Timeline {

HostInfoTable::~HostInfoTable() = default;

const HostInfoTable::ColumnMappers& HostInfoTable::GetColumnMappers() const
{
    static const ColumnMappers mappers{
        {"hostUid", [](Record& row, ResultSetPtr& rows) { row.hostUid = rows->GetStringByName("hostUid"); }},
        {"hostName", [](Record& row, ResultSetPtr& rows) { row.hostName = rows->GetStringByName("hostName"); }},
    };
    return mappers;
}

const std::string& HostInfoTable::GetTableName() const
{
    static const std::string name("HOST_INFO");
    return name;
}

}  // namespace Vorn::Module::Timeline
