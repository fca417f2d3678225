#pragma once
// The cluster database over a profiler's database (also the communication-detail database
// of a profiler-database file).

#include <memory>
#include <mutex>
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

protected:
    std::string parseStatus = PARSE_STATUS_UNFINISHED;
};

}  // namespace Vorn::Module::FullDb
