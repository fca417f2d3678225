#pragma once
// The cluster and communication-detail databases as the database manager's pools lend them,
// typed; the connection goes back to its pool when the last copy is released.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module::Timeline {

using ClusterConnection = std::shared_ptr<VirtualClusterDatabase>;

// A connection of the cluster key's pool; empty (not logged) when there is none.
ClusterConnection GetClusterDatabase(const std::string& clusterKey);
// One connection per cluster pool, in path order; an entry is empty when its borrow failed.
std::vector<ClusterConnection> GetAllClusterDatabases();
// A connection of a cluster or communication-detail pool; empty when it lends none.
ClusterConnection GetClusterConnection(DataBaseManager::ClusterPool& pool);

// The factory of the cluster kind: a profiler-style cluster database for DataType::DB, one
// built from the cluster-analysis text outputs otherwise.
std::unique_ptr<Database> MakeClusterDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
