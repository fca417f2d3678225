#pragma once
// The cluster database the system builds from imported cluster-analysis output.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module {

class TextClusterDatabase : public VirtualClusterDatabase {
public:
    // Not opened here: the pool opens it with OpenDb.
    explicit TextClusterDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextClusterDatabase() override;

    bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                  Protocol::CommunicationKernelResponse& body) override;
    // Only the cluster-wide tables (flag 0); any other flag clears `detail` and gives false.
    // The device-to-rank map is not kept here: QueryRankIdByDevice never answers.
    bool QueryDurationList(const std::string& rankId, const std::string& operatorName,
                           CommunicationDetailTime& detail, int32_t sourceFlag) override;
};

}  // namespace Vorn::Module
