#include "modules/numa/DbPlatformDataBase.h"

#include <utility>

#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

DbPlatformDataBase::DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Platform::VirtualPlatformDataBase(std::move(lock))
{
}

DbPlatformDataBase::~DbPlatformDataBase() = default;

void DbPlatformDataBase::Reset()
{
    ServerLog::Info("DbPlatformDataBase::Reset - started");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : manager.GetAllPlatformDatabases()) {
        try {
            database->Close();
        } catch (const std::exception&) {
            ServerLog::Error("CloseDB failed during DbPlatformDataBase::Reset");
        }
    }
    ServerLog::Info("DbPlatformDataBase::Reset - DBs closed");
    manager.ClearDatabases(Timeline::DatabaseKind::PLATFORM);
    ServerLog::Info("DbPlatformDataBase::Reset - completed");
}

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Platform {

std::string MakePlatformFileId(const std::string& fileId)
{
    return fileId + "#platform";
}

}  // namespace Vorn::Module::Platform

namespace Vorn::Module::Numa {

bool HasNumaMetricsTable(const std::vector<std::shared_ptr<Database>>& databases)
{
    return !databases.empty() && databases.front() && databases.front()->IsOpen() &&
           databases.front()->CheckTableExist("NUMA_METRICS");
}

}  // namespace Vorn::Module::Numa
