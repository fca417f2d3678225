#pragma once
// The platform (NUMA metrics) database interface. One shared object per database path,
// handed out by the database manager under the platform file ids of its profiler file.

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

    // The counter points of the platform metric a "unit/counter" request names, appended to
    // `points`; false when they cannot be read. `minTimestamp` is the timeline's: platform
    // points are relative to the platform data's own origin.
    virtual bool QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                                  std::vector<Protocol::UnitCounterPoint>& points) = 0;
};

}  // namespace Vorn::Module::Platform
