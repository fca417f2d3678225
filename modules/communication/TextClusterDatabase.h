#pragma once
// The cluster database the system builds from imported cluster-analysis output.

#include <memory>
#include <mutex>

#include "modules/communication/VirtualClusterDatabase.h"

namespace Vorn::Module {

class TextClusterDatabase : public VirtualClusterDatabase {
public:
    // Not opened here: the pool opens it with OpenDb.
    explicit TextClusterDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextClusterDatabase() override;

    bool QueryIterationsAndGroups(const Protocol::CommunicationKernelParams& params,
                                  Protocol::CommunicationKernelResponse& body) override;
};

}  // namespace Vorn::Module
