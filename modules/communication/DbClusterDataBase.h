#pragma once
// The cluster database over a profiler's database (also the communication-detail database
// of a profiler-database file).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module::FullDb {

class DbClusterDataBase : public VirtualClusterDatabase {
public:
    static constexpr const char* PARSE_STATUS_UNFINISHED = "UN_FINISH";

    // Not opened here: the pool opens it with OpenDb.
    explicit DbClusterDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbClusterDataBase() override;

    std::string GetParseStatus() const { return parseStatus; }

    // The step comes back bare: "step12" reads as "12".
    bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                  Protocol::CommunicationKernelResponse& body) override;
    // With RANK_DETAIL_SOURCE the rank's own "CommAnalyzer" tables (no rank condition),
    // otherwise the cluster tables of `rankId`.
    bool QueryDurationList(const std::string& rankId, const std::string& operatorName,
                           CommunicationDetailTime& detail, int32_t sourceFlag) override;
    // `host` is the host name immediately followed by its uid; an empty host resolves the
    // device only when the map holds exactly one host.
    std::optional<std::string> QueryRankIdByDevice(const std::string& host, const std::string& deviceId) override;

protected:
    std::string parseStatus = PARSE_STATUS_UNFINISHED;
};

}  // namespace Vorn::Module::FullDb
