#pragma once
// The platform database over a profiler database read in place, and the ids its data goes
// by: the platform data of a profiler file is kept under "<first rank id>#platform".

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/Database.h"
#include "modules/numa/VirtualPlatformDataBase.h"

namespace Vorn::Module::FullDb {

class DbPlatformDataBase : public Platform::VirtualPlatformDataBase {
public:
    explicit DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbPlatformDataBase() override;

    // Closes and forgets every platform database.
    static void Reset();
};

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Platform {

// "<fileId>#platform".
std::string MakePlatformFileId(const std::string& fileId);

}  // namespace Vorn::Module::Platform

namespace Vorn::Module::Numa {

// True when the first database is open and holds the table NUMA_METRICS.
bool HasNumaMetricsTable(const std::vector<std::shared_ptr<Database>>& databases);

}  // namespace Vorn::Module::Numa
