#include "database/HostInfoTable.h"

#include "database/DataBaseManager.h"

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

std::string HostInfoTable::GetHostName(const std::string& fileId)
{
    const DataBaseManager::TraceConnection database = DataBaseManager::Instance().GetTraceDatabase(fileId);
    if (!database) {
        ResetQuery();
        return std::string();
    }
    return database->GetHostName();
}

}  // namespace Vorn::Module::Timeline
