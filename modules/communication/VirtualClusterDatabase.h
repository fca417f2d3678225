#pragma once
// The common interface of the cluster databases (cluster-analysis results and the per-file
// communication details). Cluster connections are lent by the database manager's pools.

#include <memory>
#include <mutex>

#include "database/Database.h"

namespace Vorn::Module {

class VirtualClusterDatabase : public Database {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualClusterDatabase() override;
};

}  // namespace Vorn::Module
