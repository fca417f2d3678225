#pragma once
// The platform (NUMA metrics) database interface. One shared object per database path,
// handed out by the database manager under the rank keys of its platform data.

#include <memory>
#include <mutex>

#include "database/SharedDatabase.h"

namespace Vorn::Module::Platform {

class VirtualPlatformDataBase : public SharedDatabase {
public:
    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualPlatformDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualPlatformDataBase() override;
};

}  // namespace Vorn::Module::Platform
