#pragma once
// The common interface of the cluster databases (cluster-analysis results and the per-file
// communication details). Cluster connections are lent by the database manager's pools.

#include <memory>
#include <mutex>
#include <string>

#include "database/Database.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module {

class VirtualClusterDatabase : public Database {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualClusterDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualClusterDatabase() override;

    // The step and the group rank set in which the named communication operator ran on the
    // rank, into `body.step` and `body.group` (the last matching row wins; no row leaves them
    // as they were). True whenever the statement was prepared, also with no row.
    virtual bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& /*params*/,
                                          Protocol::CommunicationKernelResponse& /*body*/)
    {
        return false;
    }

protected:
    // Runs `sql` (operator name at ?1, rank id at ?2; step and group as columns 0 and 1) for
    // both storages.
    bool ReadIterationAndGroup(const std::string& sql, const Protocol::CommunicationKernelParams& params,
                               Protocol::CommunicationKernelResponse& body);
};

}  // namespace Vorn::Module
