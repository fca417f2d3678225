#include "modules/communication/ClusterDatabases.h"

#include "modules/communication/DbClusterDataBase.h"
#include "modules/communication/TextClusterDatabase.h"

namespace Vorn::Module::Timeline {

ClusterConnection GetClusterDatabase(const std::string& clusterKey)
{
    return DatabaseOfKind<VirtualClusterDatabase>(DataBaseManager::Instance().GetClusterConnection(clusterKey));
}

std::vector<ClusterConnection> GetAllClusterDatabases()
{
    return DatabasesOfKind<VirtualClusterDatabase>(DataBaseManager::Instance().GetAllClusterConnections());
}

ClusterConnection GetClusterConnection(DataBaseManager::ClusterPool& pool)
{
    return DatabaseOfKind<VirtualClusterDatabase>(pool.GetConnection());
}

std::unique_ptr<Database> MakeClusterDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock)
{
    if (type == DataType::DB) {
        return std::make_unique<FullDb::DbClusterDataBase>(pathLock);
    }
    return std::make_unique<TextClusterDatabase>(pathLock);
}

}  // namespace Vorn::Module::Timeline
