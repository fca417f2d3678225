/*
 * Gives typed access to the platform databases, which the shared DataBaseManager keeps under the
 * kind PLATFORM. Creation and lookups go through that manager, and the results are narrowed to
 * VirtualPlatformDataBase.
 */
#include "modules/numa/PlatformDatabases.h"

#include "framework/ServerLog.h"
#include "modules/numa/DbPlatformDataBase.h"

namespace Vorn::Module::Timeline {

PlatformDatabase CreatePlatformDatabase(const std::string& rankKey, const std::string& path)
{
    const auto database = DataBaseManager::Instance().CreateRankDatabase(DatabaseKind::PLATFORM, rankKey, path);
    Server::ServerLog::Info("[Platform] Database created for rankId: ", rankKey, path);
    return DatabaseOfKind<Platform::VirtualPlatformDataBase>(database);
}

PlatformDatabase GetPlatformDatabase(const FileId& platformFile)
{
    const auto found = DataBaseManager::Instance().FindDatabaseByAlias(DatabaseKind::PLATFORM, platformFile.Text());
    PlatformDatabase database = DatabaseOfKind<Platform::VirtualPlatformDataBase>(found.database);
    // A miss is logged and then returned as null, so callers have to test the pointer.
    if (!database) {
        Server::ServerLog::Error("Can't find platform database. FileId:", found.key);
    }
    return database;
}

std::vector<PlatformDatabase> GetAllPlatformDatabases()
{
    const auto databases = DataBaseManager::Instance().GetAllDatabases(DatabaseKind::PLATFORM);
    return DatabasesOfKind<Platform::VirtualPlatformDataBase>(databases);
}

// The data type is left unnamed because the same class is made for each value of it.
std::unique_ptr<Database> MakePlatformDatabase(DataType, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    return std::make_unique<FullDb::DbPlatformDataBase>(pathLock);
}

}  // namespace Vorn::Module::Timeline
