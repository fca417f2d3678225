#include "modules/communication/VirtualClusterDatabase.h"

#include <utility>

#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

VirtualClusterDatabase::VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> lock) : Database(std::move(lock))
{
}

VirtualClusterDatabase::~VirtualClusterDatabase() = default;

bool VirtualClusterDatabase::ReadIterationAndGroup(const std::string& sql,
                                                   const Protocol::CommunicationKernelParams& params,
                                                   Protocol::CommunicationKernelResponse& body)
{
    std::unique_ptr<SqliteStatement> statement = CreateStatement();
    if (!statement || !statement->Prepare(sql)) {
        Server::ServerLog::Error("Failed to prepare query iteration and communication group statement. error:",
                                 statement ? statement->GetErrorMessage() : GetErrorMessage());
        return false;
    }
    statement->BindText(statement->TakeNextParamIndex(), params.name);
    statement->BindText(statement->TakeNextParamIndex(), params.rankId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    while (rows && rows->Next()) {
        body.step = rows->GetString(0);
        body.group = rows->GetString(1);
    }
    return true;
}

}  // namespace Vorn::Module
