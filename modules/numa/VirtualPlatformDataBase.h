#pragma once
// The platform (NUMA metrics) database interface. One shared object per database path,
// handed out by the database manager under the rank keys of its platform data.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "database/SharedDatabase.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Platform {

class VirtualPlatformDataBase : public SharedDatabase {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualPlatformDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualPlatformDataBase() override;

    // The samples of the lane's platform metric inside the window, earliest first, appended to
    // `samples`; false when they cannot be read. No platform reader answers yet.
    virtual bool QueryUnitCounter(const Protocol::UnitCounterParams& /* params */, uint64_t /* minTimestamp */,
                                  std::vector<Protocol::UnitCounterPoint>& /* samples */)
    {
        return false;
    }
};

}  // namespace Vorn::Module::Platform
