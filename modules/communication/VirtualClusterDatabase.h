#pragma once
// The common interface of the cluster databases (cluster-analysis results and the per-file
// communication details). Cluster connections are lent by the database manager's pools.
//
// Each storage builds its own SQL; the shared readers here prepare, bind and read, so both
// storages' statements of one operation have the same placeholders and result columns.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "database/Database.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include <optional>
#include <string>

#include "database/Database.h"
#include "modules/communication/CommunicationDetailRecords.h"

namespace Vorn::Module {

class VirtualClusterDatabase : public Database {
public:
    // The source flag of QueryDurationList for a rank's own communication-detail database;
    // any other flag reads the cluster-wide tables, whose rows carry a rank id.
    static constexpr int32_t RANK_DETAIL_SOURCE = 1;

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

    // Transit and wait time and the agreed bandwidth per transport of one operator. True only
    // with exactly one complete time row; otherwise `detail` is cleared. This storage has no
    // such data.
    virtual bool QueryDurationList(const std::string& rankId, const std::string& operatorName,
                                   CommunicationDetailTime& detail, int32_t sourceFlag);
    // The rank id a device (on a host, when one is given) maps to. This storage knows none.
    virtual std::optional<std::string> QueryRankIdByDevice(const std::string& host, const std::string& deviceId);

protected:
    // Runs `sql` (operator name at ?1, rank id at ?2; step and group as columns 0 and 1) for
    // both storages.
    bool ReadIterationAndGroup(const std::string& sql, const Protocol::CommunicationKernelParams& params,
                               Protocol::CommunicationKernelResponse& body);

    struct DurationListSql {
        std::string timeSql;
        std::string bandwidthSql;
        bool bindRankId = true;
    };

    bool ReadDurationList(const DurationListSql& sql, const std::string& rankId, const std::string& operatorName,
                          CommunicationDetailTime& detail);

private:
    struct DurationRow {
        std::string iteration;
        std::string group;
    };

    bool ReadDurationTime(const DurationListSql& sql, const std::string& rankId, const std::string& operatorName,
                          CommunicationDetailTime& detail, DurationRow& row);
    bool ReadDurationBandwidth(const DurationListSql& sql, const std::string& rankId,
                               const std::string& operatorName, const DurationRow& row,
                               CommunicationDetailTime& detail);
};

}  // namespace Vorn::Module
