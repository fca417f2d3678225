#include "modules/snapshot/MemSnapshotDatabases.h"

namespace Vorn::Module::Timeline {

MemSnapshotDatabaseHandle CreateMemSnapshotDatabase(const std::string& path)
{
    const auto database = DataBaseManager::Instance().CreatePathDatabase(DatabaseKind::MEM_SNAPSHOT, path);
    return DatabaseOfKind<FullDb::MemSnapshotDatabase>(database);
}

std::unique_ptr<Database> MakeMemSnapshotDatabase(DataType, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    return std::make_unique<FullDb::MemSnapshotDatabase>(pathLock);
}

}  // namespace Vorn::Module::Timeline
