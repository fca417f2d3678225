/*
 * Creates and lists the leak databases through the shared DataBaseManager and hands them out as
 * FullDb::LodrinDatabase handles instead of generic ones. The factory gives each new object the
 * path lock it was passed.
 */
#include "modules/leaks/LodrinDatabases.h"

namespace Vorn::Module::Timeline {

LodrinDatabaseHandle CreateLodrinDatabase(const std::string& path)
{
    const auto database = DataBaseManager::Instance().CreatePathDatabase(DatabaseKind::LODRIN, path);
    return DatabaseOfKind<FullDb::LodrinDatabase>(database);
}

std::vector<LodrinDatabaseHandle> GetAllLodrinDatabases()
{
    const auto databases = DataBaseManager::Instance().GetAllDatabases(DatabaseKind::LODRIN);
    return DatabasesOfKind<FullDb::LodrinDatabase>(databases);
}

std::unique_ptr<Database> MakeLodrinDatabase(DataType, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    return std::make_unique<FullDb::LodrinDatabase>(pathLock);
}

}  // namespace Vorn::Module::Timeline
