#pragma once
// The platform (NUMA metrics) databases the database manager keeps, one shared object per
// path, typed.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "modules/numa/VirtualPlatformDataBase.h"

namespace Vorn::Module::Timeline {

using PlatformDatabase = std::shared_ptr<Platform::VirtualPlatformDataBase>;

// The rank key's alias ends at the smallest normalised path among its platform databases.
PlatformDatabase CreatePlatformDatabase(const std::string& rankKey, const std::string& path);
// Through the id's alias only, else under its lane source; a miss is logged.
PlatformDatabase GetPlatformDatabase(const FileId& platformFile);
std::vector<PlatformDatabase> GetAllPlatformDatabases();

// The factory of the platform kind: one class, whatever the DataType.
std::unique_ptr<Database> MakePlatformDatabase(DataType type, const std::shared_ptr<std::recursive_mutex>& pathLock);

}  // namespace Vorn::Module::Timeline
